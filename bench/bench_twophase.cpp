// One unit of work over two regions: a shipped READ UPDATE + REWRITE of a 200-byte record and the
// SYNCPOINT, over wexa_tcp (both regions prepare and commit as one, sync level syncpoint) beside the same
// over kova_tcp (the requester commits and then tells the mirror) and beside a bare two-phase commit over two
// PostgreSQL clusters (in each a row of the same table read for update and rewritten, PREPARE TRANSACTION,
// then COMMIT PREPARED in each; goal: wexa_tcp within 1.3x of the bare two-phase commit). Both clusters are
// private ones with fsync on: the regions' (B's file BENCHF a table of it) and a second one. Two real
// regions A and B on the loopback network; A's program FSUS times its own loops, taking turns with the bare
// side slice by slice. `bench_twophase` (KOVATEST_ROUNDS rounds a loop, 2000 by default, in KOVATEST_SLICES
// slices, 10 by default; KOVATEST_ONLY=REMW or REMK times that path alone, for a trace of one path).
#include "bench/bench_regions.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

double kovaNs = 0, wexaNs = 0, bareNs = 0;

// The benchmark's table: 8-byte key, 192 bytes of data, the rows BENCH001 and BENCH002, made on conninfo.
std::string makeTable(const std::string &conninfo, const std::string &table) {
    return kovatest::pgQuery(
        conninfo,
        "DROP TABLE IF EXISTS kova." + table + " CASCADE; SELECT kova_dict.define_table('" + table +
            "', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[8,192]); SELECT kova_dict.define_index('" + table +
            "I', '" + table + "', ARRAY['K'], true); INSERT INTO kova." + table +
            " VALUES (convert_to('BENCH001', 'SQL_ASCII'), convert_to(repeat('r', 192), 'SQL_ASCII')), "
            "(convert_to('BENCH002', 'SQL_ASCII'), convert_to(repeat('r', 192), 'SQL_ASCII'))");
}

bool commandOk(PGresult *r) {
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

// The bare side: in each of the two clusters the row BENCH001 read for update and rewritten, as B's file
// control does, and prepared; then committed in each. Timed in slices between the regions' own.
class BareTwoPhase {
  public:
    explicit BareTwoPhase(const std::string &table)
        : c_{PQconnectdb(kovatest::pgConnInfo().c_str()), PQconnectdb(kovatest::pgBenchConnInfo().c_str())} {
        for (PGconn *on : c_)
            ok_ = ok_ &&
                  commandOk(PQprepare(
                      on, "rd", ("SELECT d FROM kova." + table + " WHERE k = $1::bytea FOR UPDATE").c_str(),
                      1, nullptr)) &&
                  commandOk(PQprepare(
                      on, "up", ("UPDATE kova." + table + " SET d = $1::bytea WHERE k = $2::bytea").c_str(),
                      2, nullptr));
        (void)rounds(1); // the first one untimed, as the regions' first round
    }
    ~BareTwoPhase() {
        PQfinish(c_[0]);
        PQfinish(c_[1]);
    }
    BareTwoPhase(const BareTwoPhase &) = delete;
    BareTwoPhase &operator=(const BareTwoPhase &) = delete;
    // The nanoseconds of n rounds; -1 when a step failed (error() says why).
    double rounds(long n) {
        const auto run = [](PGconn *on, const std::string &sql) {
            return commandOk(PQexec(on, sql.c_str()));
        };
        const char key[] = "BENCH001";
        char data[192];
        const auto started = std::chrono::steady_clock::now();
        for (long end = round_ + n; ok_ && round_ < end; ++round_) {
            std::memset(data, 'a' + round_ % 26, sizeof data);
            const char *values[2] = {data, key};
            const int lengths[2] = {int(sizeof data), 8}, formats[2] = {1, 1};
            for (int i = 0; i < 2; ++i)
                ok_ = ok_ && run(c_[i], "BEGIN") &&
                      commandOk(PQexecPrepared(c_[i], "rd", 1, values + 1, lengths + 1, formats + 1, 1)) &&
                      commandOk(PQexecPrepared(c_[i], "up", 2, values, lengths, formats, 0)) &&
                      run(c_[i], "PREPARE TRANSACTION '" + gid(i) + "'");
            for (int i = 0; i < 2; ++i)
                ok_ = ok_ && run(c_[i], "COMMIT PREPARED '" + gid(i) + "'");
        }
        if (!ok_) return -1;
        return double(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                .count());
    }
    std::string error() const { return std::string(PQerrorMessage(c_[0])) + PQerrorMessage(c_[1]); }

  private:
    std::string gid(int i) const {
        return "bench2pc" + std::to_string(getpid()) + "_" + std::to_string(round_) + "_" + std::to_string(i);
    }
    PGconn *c_[2];
    bool ok_ = true;
    long round_ = 0;
};

class TwoPhase : public benchregions::RegionPair {
  protected:
    const std::string table_ = "T136BENCH" + std::to_string(getpid());
    // The regions' cluster, fsync on, in the tests' cluster's place for both regions and the bare side.
    std::unique_ptr<kovatest::PgPrivateCluster> cluster_;
    void SetUp() override {
        cluster_ = std::make_unique<kovatest::PgPrivateCluster>(kovatest::PgStandby::None, true);
        RegionPair::SetUp();
    }
    void TearDown() override {
        RegionPair::TearDown();
        (void)kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
        (void)kovatest::pgQuery(kovatest::pgBenchConnInfo(),
                                "DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
        cluster_.reset();
    }
};

// The bare side and A's two loops take turns slice by slice (KOVATEST_SLICES, 10 by default), so that each
// meets the machine as the others do: its disk's flushes after the clusters were made, other work beside.
TEST_F(TwoPhase, Measure) {
    const long total = benchregions::rounds("KOVATEST_ROUNDS");
    const char *given = std::getenv("KOVATEST_SLICES");
    const long slices = std::max(1L, given != nullptr ? std::atol(given) : 10L);
    const long per = std::max(1L, total / slices), rounds = per * slices;
    const std::string made =
        makeTable(kovatest::pgConnInfo(), table_) + makeTable(kovatest::pgBenchConnInfo(), table_);
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
    connectExecutives();
    addShippingPrograms();
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSUS", "FSUS"));
    a_.addStanza("FD", kovatest::fileStanza("REMK", "", 200, "BENCHF", "RGB"));
    a_.addStanza("FD", kovatest::fileStanza("REMW", "", 200, "BENCHF", "WXB"));
    b_.addStanza("FD", kovatest::fileStanza("BENCHF", table_, 200));
    envA_ = {{"KOVATEST_START", "FSUS"},
             {"KOVATEST_ROUNDS", std::to_string(rounds)},
             {"KOVATEST_SLICES", std::to_string(slices)}};
    const char *onlyGiven = std::getenv("KOVATEST_ONLY");
    const std::string only = onlyGiven != nullptr ? onlyGiven : "";
    if (!only.empty()) envA_.push_back({"KOVATEST_ONLY", only});
    // The nanoseconds a round of a loop that ran; 0 for one that KOVATEST_ONLY left out.
    const auto timed = [&](const std::string &file, const std::string &key, long n) {
        return only.empty() || only == file ? perRound(a_, key, n) : 0.0;
    };
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    BareTwoPhase bare(table_);
    for (long s = 1; s <= slices; ++s) {
        const double ns = bare.rounds(per);
        ASSERT_GE(ns, 0) << bare.error();
        bareNs += ns;
        const std::string n = std::to_string(s);
        std::ofstream(notesFile(a_), std::ios::app) << "go" << n << "=1\n";
        ASSERT_TRUE(awaitNote(a_, "slice" + n)) << consoles();
        const double kova = timed("REMK", "kova" + n + ".ns", per),
                     wexa = timed("REMW", "wexa" + n + ".ns", per);
        ASSERT_FALSE(HasFailure());
        std::printf("slice %ld: bare %.3f ms, kova_tcp %.3f ms, wexa_tcp %.3f ms (%.2fx)\n", s,
                    ns / per / 1e6, kova / 1e6, wexa / 1e6, wexa / (ns / per));
    }
    ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    kovaNs = timed("REMK", "kova.ns", rounds);
    wexaNs = timed("REMW", "wexa.ns", rounds);
    bareNs /= double(rounds);
    ASSERT_FALSE(HasFailure());
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/bare", &bareNs, rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours-kovatcp", &kovaNs, rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours", &wexaNs, rounds);
    benchregions::runSpecified();
    std::printf(
        "wexa_tcp %.0f ns, kova_tcp %.0f ns, bare %.0f ns a unit of work, %.2fx (goal: wexa_tcp within "
        "1.3x of the bare two-phase commit)\n",
        wexaNs, kovaNs, bareNs, wexaNs / bareNs);
}

} // namespace
