// One unit of work over two regions: a shipped READ UPDATE + REWRITE of a 200-byte record and the
// SYNCPOINT, over wexa_tcp (both regions prepare and commit as one, sync level syncpoint) beside the same
// over kova_tcp (the requester commits and then tells the mirror) and beside a bare two-phase commit of two
// PostgreSQL sessions (UPDATE, PREPARE TRANSACTION in each, then COMMIT PREPARED in each) on the private
// cluster (goal: wexa_tcp within 1.3x of the bare two-phase commit). Two real regions A and B on the loopback
// network, B's file BENCHF a table of the cluster; A's program FSUS times its own loops.
// `bench_twophase` (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <string>

namespace {

double kovaNs = 0, wexaNs = 0;
std::string bareTable;

// Two sessions' UPDATE of their own row each, prepared in both and then committed in both.
void BM_BareTwoPhaseCommitOfTwoSessions(benchmark::State &state) {
    PGconn *c[2] = {PQconnectdb(kovatest::pgConnInfo().c_str()), PQconnectdb(kovatest::pgConnInfo().c_str())};
    const auto run = [](PGconn *on, const std::string &sql) {
        PGresult *r = PQexec(on, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    };
    const std::string prefix = "bench2pc" + std::to_string(getpid()) + "_";
    long round = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int i = 0; i < 2; ++i)
            ok = ok && run(c[i], "BEGIN") &&
                 run(c[i], "UPDATE kova." + bareTable + " SET d = convert_to(repeat('" +
                               std::string(1, char('a' + round % 26)) + "', 192), 'SQL_ASCII') WHERE k = " +
                               "convert_to('BENCH00" + std::to_string(i + 1) + "', 'SQL_ASCII')") &&
                 run(c[i], "PREPARE TRANSACTION '" + prefix + std::to_string(round) + "_" +
                               std::to_string(i) + "'");
        for (int i = 0; i < 2; ++i)
            ok = ok && run(c[i], "COMMIT PREPARED '" + prefix + std::to_string(round) + "_" +
                                     std::to_string(i) + "'");
        if (!ok) {
            state.SkipWithError(PQerrorMessage(c[0]));
            break;
        }
        ++round;
    }
    PQfinish(c[0]);
    PQfinish(c[1]);
}

class TwoPhase : public benchregions::RegionPair {
  protected:
    const std::string table_ = "T136BENCH" + std::to_string(getpid());
    void TearDown() override {
        RegionPair::TearDown();
        (void)kovatest::pgQuery(kovatest::pgConnInfo(), "DROP TABLE IF EXISTS kova." + table_ + " CASCADE");
    }
};

TEST_F(TwoPhase, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    const std::string made = kovatest::pgQuery(
        kovatest::pgConnInfo(),
        "DROP TABLE IF EXISTS kova." + table_ + " CASCADE; SELECT kova_dict.define_table('" + table_ +
            "', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[8,192]); SELECT kova_dict.define_index('" + table_ +
            "I', '" + table_ + "', ARRAY['K'], true); INSERT INTO kova." + table_ +
            " VALUES (convert_to('BENCH001', 'SQL_ASCII'), convert_to(repeat('r', 192), 'SQL_ASCII')), "
            "(convert_to('BENCH002', 'SQL_ASCII'), convert_to(repeat('r', 192), 'SQL_ASCII'))");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
    bareTable = table_;
    connectExecutives();
    addShippingPrograms();
    a_.addStanza("TD", kovatest::runningTransactionStanza("FSUS", "FSUS"));
    a_.addStanza("FD", kovatest::fileStanza("REMK", "", 200, "BENCHF", "RGB"));
    a_.addStanza("FD", kovatest::fileStanza("REMW", "", 200, "BENCHF", "WXB"));
    b_.addStanza("FD", kovatest::fileStanza("BENCHF", table_, 200));
    envA_ = {{"KOVATEST_START", "FSUS"}, {"KOVATEST_ROUNDS", std::to_string(rounds)}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(awaitNote(a_, "done")) << consoles();
    kovaNs = perRound(a_, "kova.ns", rounds);
    wexaNs = perRound(a_, "wexa.ns", rounds);
    ASSERT_FALSE(HasFailure());
    benchmark::RegisterBenchmark("BM_TwoPhaseUnitOfWork/bare", BM_BareTwoPhaseCommitOfTwoSessions)
        ->Iterations(rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours-kovatcp", &kovaNs, rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours", &wexaNs, rounds);
    benchregions::runSpecified();
    std::printf("wexa_tcp %.0f ns, kova_tcp %.0f ns a unit of work (goal: wexa_tcp within 1.3x of the bare "
                "two-phase commit)\n",
                wexaNs, kovaNs);
}

} // namespace
