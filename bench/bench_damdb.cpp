// A relational file's read by key (DamDB_ReadByKey without lock on a unique key, statement cached) beside the
// bare prepared point SELECT inside a transaction on a libpq connection of its own, in one run against a
// private cluster with fsync on (each iteration does both; "ratio" is ours over bare, goal within 1.3x).
// "statements" counts the round trips of one read (goal 1). The region's storage is started for real.
#include "base/procwords.h"
#include "dam/db/damdb.h"
#include "kon/co/conco_rca.h"
#include "platform/sqlrt/sqlrt.h"
#include "platform/toolkit/ombrix_xa.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/pgcluster.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kRows = 10000;

struct Setup {
    kovatest::TempRegion region;
    PGconn *bare = nullptr;
    DamFS_Handle *handle = nullptr;
    XID xid{};

    Setup() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) fail("no connection");
        PQclear(PQexec(
            bare, "DROP TABLE IF EXISTS kova.benchdb;"
                  " SELECT kova_dict.define_table('BENCHDB', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                  " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDB_I', 'BENCHDB', ARRAY['K'], true);"
                  " INSERT INTO kova.benchdb SELECT int4send(g), decode(repeat('ab', 100), 'hex')"
                  " FROM generate_series(0, 9999) g"));
        PQclear(PQprepare(bare, "sel", "SELECT t.*, ctid FROM kova.benchdb t WHERE k = $1", 0, nullptr));
        PQclear(PQexec(bare, "BEGIN ISOLATION LEVEL READ COMMITTED"));

        if (!kovatest::initNames()) fail("no region names");
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        def.MaxRegionPool = 8u << 20;
        def.MaxTSHPool = 1u << 20;
        if (kovatest::startRegionStorage(def) == nullptr) fail("no region storage");
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) fail("no TCA");
        auto *tca = static_cast<TCA *>(block);
        tca->SizeOfTCA = sizeof(TCA);
        tca->AppSrvId = 1;
        TasTA_TheTCA = tca;
        SupPR_MutexInit(&DamDB_TheAnchor()->MasterChainMutex, 1, "QMV8201M");
        std::string info = conninfo + " kova_region=BENCHDB";
        if (KOVA_XA_Init()->xa_open_entry(info.data(), 0, TMNOFLAGS) != XA_OK) fail("xa_open");
        xid.formatID = 1;
        xid.gtrid_length = 4;
        xid.bqual_length = 1;
        std::memcpy(xid.data, "benc1", 5);
        if (KOVA_XA_Init()->xa_start_entry(&xid, 0, TMNOFLAGS) != XA_OK) fail("xa_start");
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (DamDB_GetHandleByName("KOVADB", "BENCHDB", "BENCHDB_I", 0, 0, 0, 0, 0, 0, 0, nullptr, &master,
                                  &fi) != 0)
            fail("open");
        if (DamDB_DupHandle(master, nullptr, &handle) != 0) fail("DupHandle");
    }
    ~Setup() {
        KOVA_XA_Init()->xa_rollback_entry(&xid, 0, TMNOFLAGS);
        KOVA_XA_Init()->xa_close_entry(nullptr, 0, TMNOFLAGS);
        PQclear(PQexec(bare, "ROLLBACK; DROP TABLE IF EXISTS kova.benchdb"));
        PQfinish(bare);
        TasTA_TheTCA = nullptr;
        kovatest::endRegionStorage();
    }
    [[noreturn]] static void fail(const char *what) {
        std::fprintf(stderr, "bench_damdb: %s\n", what);
        std::exit(2);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

template <typename F> double timed(F &&f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DamDB_ReadByKey(benchmark::State &state) {
    Setup &s = setup();
    double bare = 0, ours = 0;
    uint64_t statements = 0, reads = 0, turn = 0;
    int failed = 0;
    uint32_t n = 0;
    char buffer[104];
    for (auto _ : state) {
        const uint32_t key = htonl(n++ % kRows);
        auto bareRead = [&] {
            const char *values[1] = {reinterpret_cast<const char *>(&key)};
            int lengths[1] = {4}, formats[1] = {1};
            PGresult *r = PQexecPrepared(s.bare, "sel", 1, values, lengths, formats, 1);
            failed += PQntuples(r) != 1;
            benchmark::DoNotOptimize(PQgetvalue(r, 0, 1));
            PQclear(r);
        };
        auto ourRead = [&] {
            uint32_t length = 0;
            const uint64_t before = SqlRt_StatementsSent();
            failed +=
                DamDB_ReadByKey(s.handle, 4, &key, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length) != 0;
            statements += SqlRt_StatementsSent() - before;
            ++reads;
        };
        if (turn++ % 2 == 0) {
            bare += timed(bareRead);
            ours += timed(ourRead);
        } else {
            ours += timed(ourRead);
            bare += timed(bareRead);
        }
    }
    const double iterations = double(state.iterations());
    state.counters["bare_us"] = bare / iterations;
    state.counters["ours_us"] = ours / iterations;
    state.counters["ratio"] = ours / bare;
    state.counters["statements"] = double(statements) / double(reads);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_DamDB_ReadByKey)->MinTime(2.0);

} // namespace
