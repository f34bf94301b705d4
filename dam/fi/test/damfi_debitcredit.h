// What the debit-credit tests share: the benchmark's scripts over its four files, its synchronous RPC
// clients, and the check that every call a client was answered kept its promise in the history file.
#pragma once

#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "test/support/pgcluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace dcregion {

// Standard output of command, without its last line end.
inline std::string output(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The benchmark's SQL script file run by psql on the tests' cluster over the files of suffix, with further
// psql options vars.
inline std::string benchScript(const std::string &file, const std::string &suffix, const std::string &vars) {
    return output("psql -X -q -d '" + kovatest::pgConnInfo() + "' -v suffix=" + suffix + " " + vars +
                  " -f " KOVA_DC_SOURCE "/" + file + " 2>&1");
}

// The number after "name=" or "name " in line; -1 when it is missing.
inline long number(const std::string &line, const std::string &name) {
    for (const char *sep : {"=", " "}) {
        const size_t at = line.find(name + sep);
        if (at != std::string::npos) return std::stol(line.substr(at + name.size() + 1));
    }
    return -1;
}

// The balances of the files of suffix (vars: the kind's psql options) agree with their history of expected
// records.
inline void expectAgreeing(const std::string &suffix, const std::string &vars, long expected,
                           const std::string &context) {
    const std::string sums = benchScript("dccheck.sql", suffix, vars);
    EXPECT_EQ(number(sums, "history"), expected) << sums << "\n" << context;
    const long total = number(sums, "sum");
    for (const char *balances : {"accounts", "tellers", "branches"})
        EXPECT_EQ(number(sums, balances), total) << balances << ": " << sums;
    EXPECT_EQ(number(sums, "bad-tellers"), 0) << sums;
    EXPECT_EQ(number(sums, "bad-branches"), 0) << sums;
}

// The files of one suffix made by the benchmark's loader on the relational kind, dropped at the end.
struct BareFiles {
    std::string suffix = "H" + std::to_string(getpid());
    std::string made = benchScript("dcload.sql", suffix, "-v scale=1");
    ~BareFiles() {
        std::string tables;
        for (const char *tag : {"acc", "tel", "bra", "his"})
            tables += (tables.empty() ? "kova." : ", kova.") + (tag + suffix);
        kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS " + tables + " CASCADE");
    }
};

// Seconds of the realtime clock, as the program takes it for its history record.
inline double realNow() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One synchronous run of a client: how it was answered and when it was under way.
struct Call {
    uint32_t task = 0;
    int result = -1; // -1: the call raised
    std::string abend;
    double began = 0, ended = 0;
    bool done() const { return result == COMRL_OK && abend.empty(); }
    bool failed() const { return result > 0; }
};

struct KillClient {
    rpc_binding_handle_t binding = nullptr;
    std::vector<Call> calls;
};

inline void runOnce(void *p) {
    auto *c = static_cast<KillClient *>(p);
    static thread_local ComRL_Buffer32K_t out;
    static thread_local ComRL_Buffer1K_t out2;
    char tran[] = "DCTX", none[] = "", next[5] = "", option = 0, abend[5] = "";
    ComRL_Buffer_t empty{};
    uint8_t notWaited = 0;
    Call &call = c->calls.back();
    call.result =
        int(ComRL_v1_1_c_epv.ComRL_RunTransaction(c->binding, tran, none, none, 0, &empty, &empty, &call.task,
                                                  &notWaited, next, &option, abend, &out, &out2));
    call.abend.assign(abend, strnlen(abend, 4));
}

// count clients, each calling DCTX in a row on a thread of its own until until.
class Clients {
  public:
    template <typename Until>
    Clients(const std::string &region, int count, Until until) : clients_(size_t(count)) {
        for (KillClient &c : clients_)
            threads_.emplace_back([&c, region, until] {
                if (ComRL_BindListener(region.c_str(), "ncacn_kova_ipc", &c.binding) != 0) return;
                while (std::chrono::steady_clock::now() < until) {
                    c.calls.emplace_back();
                    c.calls.back().began = realNow();
                    if (ComRL_Guard(runOnce, &c) != 0) c.calls.back().result = -1;
                    c.calls.back().ended = realNow();
                }
                ComRL_FreeBinding(&c.binding);
            });
    }
    ~Clients() { join(); }
    // Waits for their end: what they were answered.
    const std::vector<KillClient> &join() {
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
        return clients_;
    }

  private:
    std::vector<KillClient> clients_;
    std::vector<std::thread> threads_;
};

// The calls of clients against the history file of the files of suffix (vars: the kind's psql options):
// each call's records are those of its task number written while it was under way; a call that raised was
// given no task number, and may own one record written while it was under way that no other owns. Every
// call answered done has one record, every one answered failed none, one told an abend at most one.
class CallCheck {
  public:
    CallCheck(const std::vector<KillClient> &clients, std::string vars,
              std::string suffix = std::to_string(getpid()))
        : clients_(clients), vars_(std::move(vars)), suffix_(std::move(suffix)) {}
    // True when every call and record agree; the counts and faults of this check.
    bool operator()() {
        rows_ = history();
        std::multimap<uint32_t, size_t> byTask;
        for (size_t i = 0; i < rows_.size(); ++i)
            byTask.emplace(rows_[i].task, i);
        std::vector<int> owners(rows_.size(), 0);
        std::vector<const Call *> unnumbered;
        done = failed = abended = raised = wrong = 0;
        faults.clear();
        auto fault = [&](const std::string &text) {
            if (++wrong <= 20) faults += text + "\n";
        };
        for (const KillClient &c : clients_)
            for (const Call &call : c.calls) {
                if (call.result < 0) {
                    ++raised;
                    unnumbered.push_back(&call);
                    continue;
                }
                long n = 0;
                for (auto [at, end] = byTask.equal_range(call.task); at != end; ++at)
                    if (rows_[at->second].at >= call.began && rows_[at->second].at <= call.ended) {
                        ++n;
                        ++owners[at->second];
                    }
                done += call.done();
                failed += call.failed();
                abended += !call.done() && !call.failed();
                if (!(call.done() ? n == 1 : call.failed() ? n == 0 : n <= 1))
                    fault("task " + std::to_string(call.task) + " result " + std::to_string(call.result) +
                          " abend '" + call.abend + "': " + std::to_string(n) + " records");
            }
        std::map<const Call *, int> taken;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (owners[i] == 0)
                for (const Call *call : unnumbered)
                    if (rows_[i].at >= call->began && rows_[i].at <= call->ended) {
                        ++owners[i];
                        if (++taken[call] > 1) fault("a call that raised has two records");
                    }
            if (owners[i] != 1)
                fault("the record of task " + std::to_string(rows_[i].task) + " at " +
                      std::to_string(rows_[i].at) + " belongs to " + std::to_string(owners[i]) + " calls");
        }
        return wrong == 0;
    }
    long records() const { return long(rows_.size()); }
    std::string summary() const {
        return std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
               std::to_string(abended) + " told an abend after a commit began, " + std::to_string(raised) +
               " raised, " + std::to_string(rows_.size()) + " records";
    }
    long done = 0, failed = 0, abended = 0, raised = 0, wrong = 0;
    std::string faults;

  private:
    // The history records' keys: seconds, nanoseconds, the server's pid, the task number (packed).
    struct Record {
        uint32_t task;
        double at;
    };
    std::vector<Record> history() const {
        const std::string text = output(
            "psql -X -q -At -d '" + kovatest::pgConnInfo() + "' -v suffix=" + suffix_ + " " + vars_ +
            " -f " KOVA_DC_SOURCE "/dcviews.sql -c \"SELECT encode(substr(r, 1, 16), 'hex') FROM his\"");
        std::vector<Record> rows;
        std::istringstream in(text);
        for (std::string hexKey; std::getline(in, hexKey);) {
            if (hexKey.size() != 32) continue;
            Record r{0, double(std::stoul(hexKey.substr(0, 8), nullptr, 16)) +
                            double(std::stoul(hexKey.substr(8, 8), nullptr, 16)) / 1e9};
            for (size_t i = 24; i < 31; ++i)
                r.task = r.task * 10 + uint32_t(hexKey[i] - '0');
            rows.push_back(r);
        }
        return rows;
    }
    const std::vector<KillClient> &clients_;
    std::string vars_, suffix_;
    std::vector<Record> rows_;
};

} // namespace dcregion
