// The debit-credit program of the benchmark beside pgbench in a started region, on both kinds of file
// backend, run through the region's RPC listener by the benchmark's synchronous clients: every transaction
// that answered commits its account, teller, branch and history record together, and one that abends half
// way (a teller or branch the files do not hold) leaves nothing of itself, so the balances always agree with
// the history; the region then shuts down normally. The same clients while an application server is
// killed every 10 seconds (at any point but one holding a crucial mutex, which halts the region by design):
// every call answered done committed whole once, every call answered failed left nothing, and the balances
// agree. The same clients go on while the database ends its sessions or stops and starts again: the region
// serves again soon after, and no answer hides a commit.
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "dam/fi/test/damfi_kinds_region.h"
#include "test/support/serverkill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace damfi_debitcredit_region_test {

using namespace std::chrono_literals;
using fctest::Kind;
using kovatest::eventually;

// Standard output of command, without its last line end.
std::string output(const std::string &command) {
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
std::string benchScript(const std::string &file, const std::string &suffix, const std::string &vars) {
    return output("psql -X -q -d '" + kovatest::pgConnInfo() + "' -v suffix=" + suffix + " " + vars +
                  " -f " KOVA_DC_SOURCE "/" + file + " 2>&1");
}

// The number after "name=" or "name " in line; -1 when it is missing.
long number(const std::string &line, const std::string &name) {
    for (const char *sep : {"=", " "}) {
        const size_t at = line.find(name + sep);
        if (at != std::string::npos) return std::stol(line.substr(at + name.size() + 1));
    }
    return -1;
}

// The balances of the files of suffix (vars: the kind's psql options) agree with their history of expected
// records.
void expectAgreeing(const std::string &suffix, const std::string &vars, long expected,
                    const std::string &context) {
    const std::string sums = benchScript("dccheck.sql", suffix, vars);
    EXPECT_EQ(number(sums, "history"), expected) << sums << "\n" << context;
    const long total = number(sums, "sum");
    for (const char *balances : {"accounts", "tellers", "branches"})
        EXPECT_EQ(number(sums, balances), total) << balances << ": " << sums;
    EXPECT_EQ(number(sums, "bad-tellers"), 0) << sums;
    EXPECT_EQ(number(sums, "bad-branches"), 0) << sums;
}

struct Files {
    const char *name;
    const char *programScale; // the scale the program draws its keys from; the files hold scale 1
    bool allFound;
};
void PrintTo(const Files &f, std::ostream *out) {
    *out << f.name;
}

// A region of the test's kind with the benchmark's transaction DCTX and its four files of scale 1.
class DebitCreditRegion : public fctest::KindRegion {
  protected:
    void SetUp() override {
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(script("dcload.sql", "-v scale=1"), "");
        addPrograms(KOVA_DC_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("DCTX", "DCTX"));
        for (const auto &[file, tag] : {std::pair{"ACCOUNTS", "ACC"}, std::pair{"TELLERS", "TEL"},
                                        std::pair{"BRANCHES", "BRA"}, std::pair{"HISTORY", "HIS"}}) {
            ids_[base(tag)] = ""; // dropped at the end
            define(file, tag, keyIndex(tag), true);
        }
    }
    // The psql options that name the test's kind of files to the benchmark's scripts.
    std::string kindVars() const { return kind_ == Kind::Structured ? "-v server=srv1" : ""; }
    // The benchmark's SQL script file run by psql on the tests' cluster over the test's files.
    std::string script(const std::string &file, const std::string &vars) const {
        return benchScript(file, std::to_string(getpid()), kindVars() + " " + vars);
    }
    std::string mapDir() const {
        for (const auto &e : std::filesystem::recursive_directory_iterator(region_.dataPath()))
            if (e.is_directory() && e.path().filename() == "epmap") return e.path().string();
        return "";
    }
    // The benchmark's client line of clients running DCTX for what (seconds, or "xN" calls each).
    std::string clients(int clients, const std::string &what) const {
        return output("KOVA_EPMAP_DIR='" + mapDir() + "' " KOVA_DC_CLIENT " " + region_.regionName() +
                      " DCTX " + std::to_string(clients) + " " + what);
    }
};

class DebitCredit : public DebitCreditRegion, public testing::WithParamInterface<std::tuple<Kind, Files>> {
  protected:
    void SetUp() override {
        kind_ = std::get<0>(GetParam());
        DebitCreditRegion::SetUp();
    }
};

TEST_P(DebitCredit, EveryAnsweredTransactionCommitsWholeAndTheBalancesAgreeWithTheHistory) {
    const Files files = std::get<1>(GetParam());
    startOn("", {{"KOVA_DC_SCALE", files.programScale}});
    ASSERT_TRUE(running()) << console();
    const std::string ran = clients(2, "x40");
    const long done = number(ran, "transactions");
    EXPECT_EQ(done, 80) << ran << "\n" << console();
    const long failed = number(ran, "failed");
    if (files.allFound) {
        EXPECT_EQ(failed, 0) << ran << "\n" << console() << symptoms();
    } else {
        // A missing key abends the transaction: its caller is told, and nothing of it stays.
        EXPECT_GT(failed, 0) << ran;
        EXPECT_LT(failed, done) << ran;
        EXPECT_TRUE(consoleLine({"DCER", "DCTX"})) << console();
    }
    expectAgreeing(std::to_string(getpid()), kindVars(), done - failed, ran);
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the files were used ends the region\n"
                               << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebitCredit,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured),
                                          testing::Values(Files{"AllRecordsThere", "1", true},
                                                          Files{"HalfTheKeysMissing", "2", false})),
                         [](const testing::TestParamInfo<std::tuple<Kind, Files>> &info) {
                             return std::string(std::get<0>(info.param) == Kind::Relational ? "Relational"
                                                                                            : "Structured") +
                                    std::get<1>(info.param).name;
                         });

// Seconds of the realtime clock, as the program takes it for its history record.
double realNow() {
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

void runOnce(void *p) {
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

// The kill run's length in seconds: KOVA_DC_KILL_SECONDS, else 60.
double killRunSeconds() {
    const char *text = std::getenv("KOVA_DC_KILL_SECONDS");
    return text != nullptr && std::atof(text) > 0 ? std::atof(text) : 60;
}

class DebitCreditKills : public DebitCredit {};

TEST_P(DebitCreditKills, EveryCallAnsweredDoneCommittedOnceAndEveryFailedOneLeftNothing) {
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=8", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", mapDir().c_str());
    const std::string region = region_.regionName();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(killRunSeconds());
    std::vector<KillClient> clients(8);
    std::vector<std::thread> threads;
    for (KillClient &c : clients)
        threads.emplace_back([&c, &region, until] {
            if (ComRL_BindListener(region.c_str(), "ncacn_kova_ipc", &c.binding) != 0) return;
            while (std::chrono::steady_clock::now() < until) {
                c.calls.emplace_back();
                c.calls.back().began = realNow();
                if (ComRL_Guard(runOnce, &c) != 0) c.calls.back().result = -1;
                c.calls.back().ended = realNow();
            }
            ComRL_FreeBinding(&c.binding);
        });
    int kills = 0;
    for (auto next = std::chrono::steady_clock::now() + std::chrono::seconds(10); next < until;
         next += std::chrono::seconds(10)) {
        std::this_thread::sleep_until(next);
        // The servers in turn: with every client's call under way, each runs one of them.
        const auto servers = running("kovaas");
        if (servers.empty()) continue;
        auto victim = servers.begin();
        std::advance(victim, kills % servers.size());
        // A server killed holding a crucial mutex halts the region by design: such points are passed over.
        if (kovatest::killOutsideCrucialHolds(victim->second)) ++kills;
    }
    for (std::thread &t : threads)
        t.join();
    ASSERT_GT(kills, 0);

    // The history records' keys: seconds, nanoseconds, the server's pid, the task number (packed).
    struct Record {
        uint32_t task;
        double at;
    };
    auto history = [&] {
        const std::string text = output(
            "psql -X -q -At -d '" + kovatest::pgConnInfo() + "' -v suffix=" + std::to_string(getpid()) + " " +
            kindVars() +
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
    };
    // Each call's records are those of its task number written while it was under way; a call that raised
    // was given no task number, and may own one record written while it was under way that no other owns.
    long done = 0, failed = 0, abended = 0, raised = 0, wrong = 0;
    std::string faults;
    std::vector<Record> rows;
    auto check = [&] {
        rows = history();
        std::multimap<uint32_t, size_t> byTask;
        for (size_t i = 0; i < rows.size(); ++i)
            byTask.emplace(rows[i].task, i);
        std::vector<int> owners(rows.size(), 0);
        std::vector<const Call *> unnumbered;
        done = failed = abended = raised = wrong = 0;
        faults.clear();
        auto fault = [&](const std::string &text) {
            if (++wrong <= 20) faults += text + "\n";
        };
        for (const KillClient &c : clients)
            for (const Call &call : c.calls) {
                if (call.result < 0) {
                    ++raised;
                    unnumbered.push_back(&call);
                    continue;
                }
                long n = 0;
                for (auto [at, end] = byTask.equal_range(call.task); at != end; ++at)
                    if (rows[at->second].at >= call.began && rows[at->second].at <= call.ended) {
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
        for (size_t i = 0; i < rows.size(); ++i) {
            if (owners[i] == 0)
                for (const Call *call : unnumbered)
                    if (rows[i].at >= call->began && rows[i].at <= call->ended) {
                        ++owners[i];
                        if (++taken[call] > 1) fault("a call that raised has two records");
                    }
            if (owners[i] != 1)
                fault("the record of task " + std::to_string(rows[i].task) + " at " +
                      std::to_string(rows[i].at) + " belongs to " + std::to_string(owners[i]) + " calls");
        }
        return wrong == 0;
    };
    // A unit of work a dead server left prepared is resolved by its recovery server.
    const bool agreed = eventually(check, 60s);
    const std::string summary = std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
                                std::to_string(abended) + " told an abend after a commit began, " +
                                std::to_string(raised) + " raised, " + std::to_string(rows.size()) +
                                " records, " + std::to_string(kills) + " kills";
    std::printf("%s\n", summary.c_str());
    EXPECT_TRUE(agreed) << faults << summary << "\n" << console();
    EXPECT_GT(done, 0) << summary;
    EXPECT_GT(failed + abended + raised, 0) << summary;
    expectAgreeing(std::to_string(getpid()), kindVars(), long(rows.size()), summary);
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebitCreditKills,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured),
                                          testing::Values(Files{"AllRecordsThere", "1", true})),
                         [](const testing::TestParamInfo<std::tuple<Kind, Files>> &info) {
                             return std::string(std::get<0>(info.param) == Kind::Relational ? "Relational"
                                                                                            : "Structured");
                         });

// How the database is lost while the clients run: one of its sessions killed, which makes the server end and
// restart every session, or the server stopped at once and started again.
enum class Loss { KilledSession, Restart };

class DatabaseLoss : public DebitCreditRegion, public testing::WithParamInterface<std::tuple<Kind, Loss>> {
  protected:
    void SetUp() override {
        cluster_ = std::make_unique<kovatest::PgPrivateCluster>();
        kind_ = std::get<0>(GetParam());
        DebitCreditRegion::SetUp();
    }
    void TearDown() override {
        DebitCreditRegion::TearDown();
        cluster_.reset();
    }
    // Kills one session of the region's with SIGKILL; false when none was found.
    bool killSession() const {
        const std::string pid =
            outside("SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'kova%' "
                    "AND backend_type = 'client backend' ORDER BY backend_start DESC LIMIT 1");
        return !pid.empty() && pid.find("ERROR") == std::string::npos && kill(std::stoi(pid), SIGKILL) == 0;
    }
    // The records of the history file; -1 while the server takes no sessions.
    long history() const { return number(script("dccheck.sql", ""), "history"); }
    std::unique_ptr<kovatest::PgPrivateCluster> cluster_;
};

TEST_P(DatabaseLoss, TheRegionServesAgainSoonAfterTheDatabaseReturnsAndNoAnswerHidesACommit) {
    using Clock = std::chrono::steady_clock;
    startOn("", {{"KOVA_DC_SCALE", "1"}}, {"MinServer=8", "MaxServer=8"});
    ASSERT_TRUE(running()) << console();
    std::string ran;
    std::thread load([&] { ran = clients(8, "25"); });
    EXPECT_TRUE(kovatest::eventually([&] { return history() > 50; }, std::chrono::seconds(20))) << console();
    if (std::get<1>(GetParam()) == Loss::KilledSession) {
        EXPECT_TRUE(killSession());
        // The server is back once it takes sessions again.
        EXPECT_TRUE(kovatest::eventually([&] { return history() >= 0; }, std::chrono::seconds(30)));
    } else {
        EXPECT_TRUE(cluster_->halt());
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the region meets a database that is away
        EXPECT_TRUE(cluster_->resume());
    }
    const Clock::time_point back = Clock::now();
    std::string probe;
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            probe = clients(1, "x1");
            return number(probe, "transactions") == 1 && number(probe, "failed") == 0;
        },
        std::chrono::seconds(10)))
        << probe << "\n"
        << console();
    const auto servedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    load.join();
    const long done = number(ran, "transactions"), failed = number(ran, "failed");
    EXPECT_GT(done - failed, 0) << ran;
    // Every answered call committed once; every failed one left nothing; the probes count as well.
    expectAgreeing(std::to_string(getpid()), kindVars(), done - failed + 1, ran + "\n" + console());
    std::printf("served again %lld ms after the database's return; %s\n", (long long)servedAfter.count(),
                ran.c_str());
    std::fflush(stdout);
    const std::string messages = this->messages();
    // One console line for the loss and one for the return.
    const std::string shown = console();
    const auto lines = [&](uint32_t id) {
        const std::string name = kovatest::messageName(id);
        size_t n = 0;
        for (size_t at = shown.find(name); at != std::string::npos; at = shown.find(name, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(lines(0x04040192u), 1u) << messages;
    EXPECT_EQ(lines(0x04041194u), 1u) << messages;
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 154) << "a normal shutdown after the loss ends the region\n" << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseLoss,
                         testing::Combine(testing::Values(Kind::Relational, Kind::Structured),
                                          testing::Values(Loss::KilledSession, Loss::Restart)),
                         [](const testing::TestParamInfo<std::tuple<Kind, Loss>> &info) {
                             return std::string(std::get<0>(info.param) == Kind::Relational ? "Relational"
                                                                                            : "Structured") +
                                    (std::get<1>(info.param) == Loss::KilledSession ? "KilledSession"
                                                                                    : "Restart");
                         });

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

// The benchmark's bare sender, with two clients from one process and through the hand-overs of a call, on
// one set of relational files: every transaction it counted committed whole, and none else.
TEST(DebitCreditBare, EveryCountedTransactionCommitsWholeFromOneProcessAndThroughTheHandOvers) {
    const BareFiles files;
    ASSERT_EQ(files.made, "");
    long counted = 0;
    std::string ran;
    for (const char *mode : {"", " direct"}) {
        const std::string line = output("DC_CONNINFO='" + kovatest::pgConnInfo() + "' " KOVA_DC_HOPS " " +
                                        files.suffix + " 1 2 0.5" + mode);
        EXPECT_GT(number(line, "transactions"), 0) << line;
        EXPECT_EQ(number(line, "failed"), 0) << line;
        counted += number(line, "transactions");
        ran += line + "\n";
    }
    expectAgreeing(files.suffix, "", counted, ran);
    // A suffix goes into the statements' table names: only letters, digits and _ are taken.
    EXPECT_NE(output(KOVA_DC_HOPS " 'x;DROP' 1 1 1 2>&1").find("usage"), std::string::npos);
}

} // namespace damfi_debitcredit_region_test
