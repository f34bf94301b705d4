// A crash soak on the structured file server: each cycle starts the region (cold the first time, then
// auto), notes what the queues hold, lets four servers run units of work that read and write a logical TD
// queue, write a recoverable TS queue and issue protected STARTs, and kills every process of the region at
// a random moment. After each restart the queues and the pending STARTs are what the committed units of
// work left, the one unit of work whose commit a kill may have cut short either wholly there or wholly
// gone, and no record that a committed unit of work read is read again.
#include "dam/td/test/damtd_ip_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

constexpr int WORKERS = 4, UNITS = 4, CYCLES = 20;

// What one worker's committed units of work left.
struct Worker {
    std::vector<std::string> items;  // its TS queue
    std::deque<std::string> records; // its TD queue, unread
    std::set<std::string> starts;    // its pending protected STARTs
    bool operator==(const Worker &o) const {
        return items == o.items && records == o.records && starts == o.starts;
    }
};

// A unit of work as the worker noted it: its number, the record it read ("-": none) and its failures.
struct Unit {
    int k = 0;
    std::string read, failed;
    bool ended = false;
    std::string resp;
};

class TDCrashSoak : public damtd_ip_region_test::TDIntraRegion {
  protected:
    void SetUp() override {
        TDIntraRegion::SetUp();
        if (HasFatalFailure()) return;
        for (int w = 1; w <= WORKERS; ++w) {
            addStanza("TDD", kovatest::intrapartitionStanza("SKL" + std::to_string(w), "logical"));
            addStanza("TD", kovatest::transactionStanza("SKW" + std::to_string(w), "TDSW"));
        }
        addStanza("TD", kovatest::transactionStanza("SKR", "TDN"));
        addStanza("TSD", kovatest::recoverableTSStanza("SK"));
    }
    void run(int cycle) {
        auto env = kovatest::pgEnvironment();
        env.emplace_back("KOVATEST_CYCLE", std::to_string(cycle));
        if (cycle == CYCLES) env.emplace_back("KOVATEST_NOWORK", "1"); // the last start only looks
        const std::vector<std::string> more = {"MinServer=5", "MaxServer=5"};
        if (cycle == 0)
            startWith("TDSV", more, env);
        else
            autoStartWith("TDSV", more, env);
    }
    // Every note line "key=value" of key, in order.
    std::vector<std::string> lines(const std::string &key) const {
        std::vector<std::string> out;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            if (line.size() > key.size() && line.compare(0, key.size() + 1, key + "=") == 0)
                out.push_back(line.substr(key.size() + 1));
        return out;
    }
    // The units of work worker w began in cycle c, in order.
    std::vector<Unit> units(int w, int c) const {
        std::vector<Unit> out;
        const std::string prefix = std::to_string(c) + ".";
        for (const std::string &b : lines("b" + std::to_string(w))) {
            if (b.compare(0, prefix.size(), prefix) != 0) continue;
            Unit u;
            const size_t colon = b.find(':'), second = b.find(':', colon + 1);
            u.k = std::stoi(b.substr(prefix.size(), colon - prefix.size()));
            u.read = b.substr(colon + 1, second - colon - 1);
            u.failed = b.substr(second + 1);
            out.push_back(u);
        }
        for (const std::string &e : lines("e" + std::to_string(w))) {
            if (e.compare(0, prefix.size(), prefix) != 0) continue;
            const size_t colon = e.find(':');
            const int k = std::stoi(e.substr(prefix.size(), colon - prefix.size()));
            for (Unit &u : out)
                if (u.k == k) {
                    u.ended = true;
                    u.resp = e.substr(colon + 1);
                }
        }
        return out;
    }
    size_t ended(int c) const {
        size_t n = 0;
        for (int w = 1; w <= WORKERS; ++w)
            for (const Unit &u : units(w, c))
                n += u.ended;
        return n;
    }
    // What the restart of cycle c found for worker w.
    Worker found(int c, int w) const {
        Worker out;
        const std::string v = "v" + std::to_string(c);
        out.items = lines(v + ".t" + std::to_string(w));
        for (const std::string &r : lines(v + ".l" + std::to_string(w)))
            out.records.push_back(r);
        const std::string prefix = "SK" + std::to_string(w);
        for (const std::string &s : lines(v + ".s"))
            if (s.compare(0, prefix.size(), prefix) == 0) out.starts.insert(s);
        return out;
    }
};

// Applies unit u of worker w in cycle c to what it left; false when its read was not the next record.
bool apply(Worker &m, int w, int c, const Unit &u) {
    const std::string next = m.records.empty() ? "-" : m.records.front();
    if (u.read != next) return false;
    if (!m.records.empty()) m.records.pop_front();
    char text[32], reqid[32];
    std::snprintf(text, sizeof text, "c%02dw%dk%d", c % 100, w % 10, u.k % 10);
    std::snprintf(reqid, sizeof reqid, "SK%d%02d%03d", w % 10, c % 100, u.k % 1000);
    m.items.push_back(text);
    m.records.push_back(std::string(text) + "a");
    m.records.push_back(std::string(text) + "b");
    m.starts.insert(reqid);
    return true;
}

std::string show(const Worker &m) {
    std::string out = "items";
    for (const auto &i : m.items)
        out += " " + i;
    out += "; records";
    for (const auto &r : m.records)
        out += " " + r;
    out += "; starts " + std::to_string(m.starts.size());
    return out;
}

TEST_F(TDCrashSoak, EveryRestartAfterAKillFindsExactlyTheCommittedWork) {
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Worker> model(WORKERS + 1);
    for (int c = 0; c <= CYCLES; ++c) {
        SCOPED_TRACE("cycle " + std::to_string(c));
        run(c);
        ASSERT_TRUE(eventually([&] { return notes().count("v" + std::to_string(c) + ".done") == 1; }, 120s))
            << console() << symptoms();
        // The last cycle's work, held against what this start found.
        for (int w = 1; c > 0 && w <= WORKERS; ++w) {
            Worker without = model[w];
            bool cut = false;
            for (const Unit &u : units(w, c - 1)) {
                EXPECT_EQ(u.failed, "") << "worker " << w << " unit " << u.k;
                if (u.ended) {
                    EXPECT_EQ(u.resp, "0") << "worker " << w << " unit " << u.k;
                    ASSERT_FALSE(cut) << "a unit of work after an unfinished commit";
                    ASSERT_TRUE(apply(without, w, c - 1, u))
                        << "worker " << w << " unit " << u.k << " read " << u.read << ": " << show(without);
                } else {
                    Worker with = without;
                    ASSERT_TRUE(apply(with, w, c - 1, u)) << "worker " << w << " read " << u.read;
                    cut = true;
                    model[w] = with; // decided below
                }
            }
            const Worker now = found(c, w);
            if (cut && now == model[w]) continue; // the cut commit went through, wholly
            EXPECT_EQ(show(now), show(without)) << "worker " << w;
            model[w] = without;
        }
        if (c == CYCLES) break;
        // Kill at a random point of the work: after some units of work have ended, or once every worker
        // waits in its last one.
        const size_t after = std::uniform_int_distribution<size_t>(0, WORKERS * UNITS)(random);
        ASSERT_TRUE(eventually(
            [&] {
                if (ended(c) >= after) return true;
                const std::string cycle = std::to_string(c) + ".";
                for (int w = 1; w <= WORKERS; ++w) {
                    const auto open = lines("o" + std::to_string(w));
                    if (open.empty() || open.back().compare(0, cycle.size(), cycle) != 0) return false;
                }
                return true;
            },
            120s))
            << console() << symptoms();
        crash();
    }
    size_t committed = 0;
    for (const Worker &m : model)
        committed += m.items.size();
    EXPECT_GE(committed, size_t(CYCLES)) << "most kills came before any work";
    // The clean shutdown after a crash's restart is the restart tests' to show; the soak ends as it went.
    crash();
}

} // namespace
