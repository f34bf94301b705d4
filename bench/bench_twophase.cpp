// One unit of work over two regions: a shipped READ UPDATE + REWRITE of a 200-byte record and the
// SYNCPOINT, over wexa_tcp (both regions prepare and commit as one, sync level syncpoint) beside the same
// over kova_tcp (the requester commits and then tells the mirror) and beside a bare two-phase commit over two
// PostgreSQL clusters (in each a row of the same table read for update and rewritten, PREPARE TRANSACTION,
// then COMMIT PREPARED in each; goal: wexa_tcp within 1.3x of the bare two-phase commit). Both clusters are
// private ones with fsync on: the regions' (B's file BENCHF a table of it) and a second one. Two real
// regions A and B on the loopback network; A's program FSUS times its own loops.
// `bench_twophase` (KOVATEST_ROUNDS rounds a loop, 2000 by default).
#include "bench/bench_regions.h"
#include "test/support/pgcluster.h"
#include "test/support/stanzas.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

double kovaNs = 0, wexaNs = 0;
std::string bareTable;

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

// In each of the two clusters the row BENCH001 read for update and rewritten, as B's file control does,
// and prepared; then committed in each.
void BM_BareTwoPhaseCommitOverTwoClusters(benchmark::State &state) {
    PGconn *c[2] = {PQconnectdb(kovatest::pgConnInfo().c_str()),
                    PQconnectdb(kovatest::pgBenchConnInfo().c_str())};
    const auto run = [](PGconn *on, const std::string &sql) { return commandOk(PQexec(on, sql.c_str())); };
    bool ok = true;
    for (PGconn *on : c)
        ok = ok &&
             commandOk(PQprepare(
                 on, "rd", ("SELECT d FROM kova." + bareTable + " WHERE k = $1::bytea FOR UPDATE").c_str(), 1,
                 nullptr)) &&
             commandOk(PQprepare(
                 on, "up", ("UPDATE kova." + bareTable + " SET d = $1::bytea WHERE k = $2::bytea").c_str(), 2,
                 nullptr));
    const std::string prefix = "bench2pc" + std::to_string(getpid()) + "_";
    const char key[] = "BENCH001";
    char data[192];
    long round = 0;
    for (auto _ : state) {
        if (!ok) break;
        std::memset(data, 'a' + round % 26, sizeof data);
        const char *values[2] = {data, key};
        const int lengths[2] = {int(sizeof data), 8}, formats[2] = {1, 1};
        for (int i = 0; i < 2; ++i)
            ok = ok && run(c[i], "BEGIN") &&
                 commandOk(PQexecPrepared(c[i], "rd", 1, values + 1, lengths + 1, formats + 1, 1)) &&
                 commandOk(PQexecPrepared(c[i], "up", 2, values, lengths, formats, 0)) &&
                 run(c[i], "PREPARE TRANSACTION '" + prefix + std::to_string(round) + "_" +
                               std::to_string(i) + "'");
        for (int i = 0; i < 2; ++i)
            ok = ok && run(c[i], "COMMIT PREPARED '" + prefix + std::to_string(round) + "_" +
                                     std::to_string(i) + "'");
        ++round;
    }
    if (!ok) state.SkipWithError((std::string(PQerrorMessage(c[0])) + PQerrorMessage(c[1])).c_str());
    PQfinish(c[0]);
    PQfinish(c[1]);
}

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

TEST_F(TwoPhase, Measure) {
    const long rounds = benchregions::rounds("KOVATEST_ROUNDS");
    const std::string made =
        makeTable(kovatest::pgConnInfo(), table_) + makeTable(kovatest::pgBenchConnInfo(), table_);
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
    benchmark::RegisterBenchmark("BM_TwoPhaseUnitOfWork/bare", BM_BareTwoPhaseCommitOverTwoClusters)
        ->Iterations(rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours-kovatcp", &kovaNs, rounds);
    benchregions::registerRegionLoop("BM_TwoPhaseUnitOfWork/ours", &wexaNs, rounds);
    benchregions::runSpecified();
    std::printf("wexa_tcp %.0f ns, kova_tcp %.0f ns a unit of work (goal: wexa_tcp within 1.3x of the bare "
                "two-phase commit)\n",
                wexaNs, kovaNs);
}

} // namespace
