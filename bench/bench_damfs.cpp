// The structured-file backend's browse and batch beside bare libpq doing the same work, in one run, on a
// private cluster of its own with fsync on. A browse of 1,000 records with KOVA_BROWSE_CACHE=20
// (SetBrowseFirst, ReadNext to the end, EndBrowse) against the same 51 keyset statements (20 rows each)
// that the backend sends, prepared once, goal within 1.5x; a batch of 16 queue-file writes (StartBatch, 16
// BatchWriteByKey, EndBatch) against 16 single prepared inserts each its own commit, goal at most 1/8.
// "statements" counts our round trips of one operation. The region's storage is started for real, this
// process its server 1.
#include "bench/bench_pair.h"
#include "base/procwords.h"
#include "dam/fs/damfs.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/pgcluster.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchpair::Pair;

constexpr int kRecords = 1000;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_damfs: %s\n", what);
    std::exit(2);
}

std::string key(uint32_t n) {
    const std::string digits = std::to_string(n);
    return std::string(11 - digits.size(), '0') + digits;
}

struct Setup {
    kovatest::TempRegion region;
    PGconn *bare = nullptr;
    DamFS_Handle *browse = nullptr, *queue = nullptr;
    std::string browseTable, bareTable;

    Setup() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) fail("no connection");
        const char *fields = "'[[\"KEY\",10,11],[\"DATA\",12,32768]]'";
        const char *primary = "'[{\"name\":\"PRIMARY\",\"unique\":true,\"keys\":[[\"KEY\",0]]}]'";
        for (const char *f : {"BROWSE", "QUEUE", "BARE"}) {
            PQclear(PQexec(bare, ("SELECT kova_jorv.drop_file('bench', '" + std::string(f) + "')").c_str()));
            PGresult *r = PQexec(bare, ("SELECT kova_jorv.define_file('bench', '" + std::string(f) +
                                        "', 2, " + fields + ", " + primary + ")")
                                           .c_str());
            if (PQresultStatus(r) != PGRES_TUPLES_OK) fail(PQresultErrorMessage(r));
            const std::string table = std::string("kova_jorv.f") + PQgetvalue(r, 0, 0);
            PQclear(r);
            if (std::strcmp(f, "BROWSE") == 0) browseTable = table;
            if (std::strcmp(f, "BARE") == 0) bareTable = table;
        }
        // The browsed records: an 11-byte key and 45 bytes of data, as temporary storage writes them.
        PQclear(PQexec(bare, ("INSERT INTO " + browseTable +
                              " (fixed, var, k0) SELECT convert_to(lpad(g::text, 11, '0'), 'SQL_ASCII'),"
                              " convert_to(repeat('d', 45), 'SQL_ASCII'), convert_to(lpad(g::text, 11, '0'),"
                              " 'SQL_ASCII') FROM generate_series(0, 999) g; ANALYZE " +
                              browseTable)
                                 .c_str()));
        PQclear(PQprepare(bare, "ins",
                          ("INSERT INTO " + bareTable + " (fixed, var, k0) VALUES ($1, $2, $1)").c_str(), 2,
                          nullptr));

        if (!kovatest::initNames()) fail("no region names");
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        def.MaxRegionPool = 8u << 20;
        def.MaxTSHPool = 1u << 20;
        if (kovatest::startServerStorage(def, 1) == nullptr) fail("no region storage");
        ConCO_RCAptr->Perm.SizeofRCA = sizeof(RCA);
        std::memcpy(ConCO_RCAptr->Perm.RegionInstanceName + 8, "261219000000", 12);
        DamFS_Initialise();
        jorv_SetConnectionInfo(conninfo.c_str());
        browse = open("BROWSE");
        queue = open("QUEUE");
    }
    // The region's storage goes with the benchmark: its pools and mutexes are shared memory.
    ~Setup() {
        PQfinish(bare);
        TasTA_TheTCA = nullptr;
        kovatest::endRegionStorage();
    }
    static DamFS_Handle *open(const char *file) {
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (DamFS_GetHandleByName("bench", file, "PRIMARY", 1, 3, 0, 0, 0, 0, 0, nullptr, &master, &fi) != 0)
            fail("open");
        DamFS_Handle *h = nullptr;
        if (DamFS_DupHandle(master, nullptr, &h) != 0) fail("DupHandle");
        return h;
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_DamFS_Browse1000(benchmark::State &state) {
    Setup &s = setup();
    setenv("KOVA_BROWSE_CACHE", "20", 1);
    // The backend's own keyset statements, prepared once: the first 20 rows, then the 20 after the last key
    // read, until a statement finds fewer (51 statements for 1,000 rows, as ours sends).
    const std::string select =
        "SELECT t.rid, t.fixed, t.var, t.k0, t.k0, false FROM " + s.browseTable + " t WHERE true";
    PQclear(PQprepare(s.bare, "bfirst", (select + " ORDER BY t.k0 LIMIT 20").c_str(), 0, nullptr));
    PQclear(PQprepare(s.bare, "bnext", (select + " AND t.k0 > $1::bytea ORDER BY t.k0 LIMIT 20").c_str(), 1,
                      nullptr));
    Pair p;
    int failed = 0;
    uint64_t bareRows = 0, ourRows = 0, statements = 0;
    char buffer[64];
    for (auto _ : state)
        p.run(
            [&] {
                std::string last;
                for (bool first = true;; first = false) {
                    const char *values[1] = {last.data()};
                    const int lengths[1] = {int(last.size())}, formats[1] = {1};
                    PGresult *r = first ? PQexecPrepared(s.bare, "bfirst", 0, nullptr, nullptr, nullptr, 1)
                                        : PQexecPrepared(s.bare, "bnext", 1, values, lengths, formats, 1);
                    const int n = PQntuples(r);
                    for (int i = 0; i < n; ++i)
                        benchmark::DoNotOptimize(PQgetvalue(r, i, 2));
                    if (n > 0) last.assign(PQgetvalue(r, n - 1, 3), size_t(PQgetlength(r, n - 1, 3)));
                    bareRows += uint64_t(n);
                    PQclear(r);
                    if (n < 20) break;
                }
            },
            [&] {
                const uint64_t sent = jorv_StatementsSent();
                failed += DamFS_SetBrowseFirst(s.browse, DAMFS_NOLOCK) != 0;
                uint32_t length = 0, rc = 0;
                char out[11];
                while ((rc = DamFS_ReadNext(s.browse, sizeof buffer, DAMFS_NOLOCK, buffer, &length, out)) ==
                       0)
                    ++ourRows;
                failed += rc != DAMFS_WENDFILE;
                DamFS_EndBrowse(s.browse);
                statements += jorv_StatementsSent() - sent;
            });
    p.report(state, "damfs");
    state.counters["failed"] = failed + int(bareRows != ourRows);
    state.counters["statements"] = double(statements) / double(state.iterations());
    unsetenv("KOVA_BROWSE_CACHE");
}

void BM_DamFS_Batch16(benchmark::State &state) {
    Setup &s = setup();
    Pair p;
    static uint32_t n = 0; // every run of the function writes new keys
    int failed = 0;
    uint64_t statements = 0;
    for (auto _ : state) {
        std::vector<std::string> bareKeys, ourRecords;
        for (int i = 0; i < 16; ++i) {
            bareKeys.push_back(key(n++));
            ourRecords.push_back(key(n++) + std::string(45, 'b'));
        }
        p.run(
            [&] {
                for (const std::string &k : bareKeys) {
                    const std::string data(45, 'b');
                    const char *values[2] = {k.data(), data.data()};
                    int lengths[2] = {11, 45}, formats[2] = {1, 1};
                    PGresult *r = PQexecPrepared(s.bare, "ins", 2, values, lengths, formats, 1);
                    failed += PQresultStatus(r) != PGRES_COMMAND_OK;
                    PQclear(r);
                }
            },
            [&] {
                const uint64_t sent = jorv_StatementsSent();
                failed += DamFS_StartBatch() != 0;
                for (const std::string &r : ourRecords)
                    failed += DamFS_BatchWriteByKey(s.queue, uint32_t(r.size()), r.data()) != 0;
                uint32_t position = 0;
                failed += DamFS_EndBatch(&position) != 0;
                statements += jorv_StatementsSent() - sent;
            });
    }
    p.report(state, "damfs");
    state.counters["failed"] = failed;
    state.counters["statements"] = double(statements) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_DamFS_Browse1000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_DamFS_Batch16)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
