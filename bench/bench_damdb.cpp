// A relational file's operations beside the bare libpq statements doing the same work inside a transaction
// on a connection of their own, in one run against a private cluster with fsync on (each iteration does
// both; "ratio" is ours over bare). The read by key (no lock, unique key, statement cached) against the
// prepared point SELECT, goal within 1.3x; READ UPDATE + REWRITE against SELECT ... FOR UPDATE and UPDATE by
// row identity, goal within 1.3x; WriteByKey and WriteByRBA against INSERT ... ON CONFLICT DO NOTHING, goal
// within 1.2x; a browse of the 10,000 rows (SetBrowseFirst, ReadNext to the end, EndBrowse) on a unique and
// a non-unique index against a bare cursor fetched 100 rows at a time, each row's columns copied into a
// record and its key out as a read delivers them, goal within 1.5x per record.
// "statements" counts the round trips of one operation. Ours and bare use tables of their own, so neither
// waits for the other's row locks. The region's storage is started for real.
#include "bench/bench_pg.h"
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Times pairs of lambdas, one bare and one ours, over a single Setup that the first benchmark to
// run builds and every later one reuses. Each benchmark fetches it through setup(), hands its two
// operations to sideBySide and adds its own count of failures. Both sides stay inside one open
// transaction each from Setup's constructor to its destructor, so no commit falls within a
// measurement. kRows must agree with the generate_series(0, 9999) that fills the tables: the read
// and update benchmarks wrap their keys with it and count a key without a row as a failure.
constexpr uint32_t kRows = 10000;

struct Setup {
    kovatest::TempRegion region;
    PGconn *bare = nullptr;
    // Each handle stands for one table: handle for BENCHDB (reads and the unique browse), update
    // for BENCHDBU, write for BENCHDBW, entry for BENCHDBE and duplicates for BENCHDBN. The last
    // four come from open().
    DamFS_Handle *handle = nullptr, *update = nullptr, *write = nullptr, *entry = nullptr,
                 *duplicates = nullptr;
    // Kept as a member because the destructor must name the same branch to roll it back.
    XID xid{};

    Setup() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) fail("no connection");
        // Runs before the BEGIN below, so the tables are committed and the region's own connection
        // can see them. int4send gives the number in network byte order, so row 9999 has the key
        // 00 00 27 0F and byte order equals numeric order. With the 100 data bytes a row is 104
        // bytes, the size of the benchmarks' buffers.
        PQclear(PQexec(
            bare, "DROP TABLE IF EXISTS kova.benchdb;"
                  " SELECT kova_dict.define_table('BENCHDB', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                  " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDB_I', 'BENCHDB', ARRAY['K'], true);"
                  " INSERT INTO kova.benchdb SELECT int4send(g), decode(repeat('ab', 100), 'hex')"
                  " FROM generate_series(0, 9999) g"));
        // Needs the filled benchdb, from which the two update tables and the non-unique browse
        // table are copied. The three tables for writes start empty, so that new keys meet no
        // existing row.
        PQclear(PQexec(bare,
                       "DROP TABLE IF EXISTS kova.benchdbu, kova.benchdbw, kova.benchdbe, kova.benchub,"
                       " kova.benchwb;"
                       " SELECT kova_dict.define_table('BENCHDBU', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDBU_I', 'BENCHDBU', ARRAY['K'],"
                       " true); INSERT INTO kova.benchdbu SELECT * FROM kova.benchdb;"
                       " SELECT kova_dict.define_table('BENCHDBW', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDBW_I', 'BENCHDBW', ARRAY['K'],"
                       " true);"
                       " SELECT kova_dict.define_table('BENCHDBE', ARRAY['RBA','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDBE_I', 'BENCHDBE',"
                       " ARRAY['RBA'], true);"
                       // The bare sides' tables are dictionary tables too: the same column checks and index.
                       " SELECT kova_dict.define_table('BENCHUB', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHUB_I', 'BENCHUB', ARRAY['K'],"
                       " true); INSERT INTO kova.benchub SELECT * FROM kova.benchdb;"
                       " SELECT kova_dict.define_table('BENCHWB', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHWB_I', 'BENCHWB', ARRAY['K'],"
                       " true);"
                       " DROP TABLE IF EXISTS kova.benchdbn;"
                       " SELECT kova_dict.define_table('BENCHDBN', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                       " ARRAY[4,100]); SELECT kova_dict.define_index('BENCHDBN_I', 'BENCHDBN', ARRAY['K'],"
                       " false); INSERT INTO kova.benchdbn SELECT * FROM kova.benchdb; ANALYZE kova.benchdb;"
                       " ANALYZE kova.benchdbn"));
        // Prepared statements belong to the session, so these four serve every benchmark on this
        // connection. The types of the parameters are left to the server to infer.
        PQclear(PQprepare(bare, "sel", "SELECT t.*, ctid FROM kova.benchdb t WHERE k = $1", 0, nullptr));
        PQclear(PQprepare(bare, "selu", "SELECT t.*, ctid FROM kova.benchub t WHERE k = $1 FOR UPDATE", 0,
                          nullptr));
        // An update gives the row a new ctid, so the value must come from a read just before it
        // and cannot be kept for the next round over the same keys.
        PQclear(PQprepare(bare, "upd", "UPDATE kova.benchub SET d = $1 WHERE ctid = $2::tid", 0, nullptr));
        PQclear(PQprepare(bare, "ins", "INSERT INTO kova.benchwb VALUES ($1, $2) ON CONFLICT DO NOTHING", 0,
                          nullptr));
        // Stays open until the destructor's ROLLBACK. The browse depends on it too, since a cursor
        // declared without WITH HOLD is accepted only inside a transaction block.
        PQclear(PQexec(bare, "BEGIN ISOLATION LEVEL READ COMMITTED"));

        if (!kovatest::initNames()) fail("no region names");
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        // The limits are 8,388,608 and 1,048,576; they replace the defaults just filled in, so
        // they must follow RegRE_DefaultRecord and precede the start of the storage.
        def.MaxRegionPool = 8u << 20;
        def.MaxTSHPool = 1u << 20;
        if (kovatest::startRegionStorage(def) == nullptr) fail("no region storage");
        void *block = nullptr;
        // The task control area is taken from region storage, so this can only follow
        // startRegionStorage, and the pointer to it must be dropped before that storage ends.
        if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) fail("no TCA");
        auto *tca = static_cast<TCA *>(block);
        tca->SizeOfTCA = sizeof(TCA);
        tca->AppSrvId = 1;
        TasTA_TheTCA = tca;
        // Done by hand here, ahead of the first file opened below.
        SupPR_MutexInit(&DamDB_TheAnchor()->MasterChainMutex, 1, "QMV8201M");
        // A non-const string, because xa_open takes its information as a plain char pointer.
        std::string info = conninfo + " kova_region=BENCHDB";
        if (KOVA_XA_Init()->xa_open_entry(info.data(), 0, TMNOFLAGS) != XA_OK) fail("xa_open");
        xid.formatID = 1;
        xid.gtrid_length = 4;
        xid.bqual_length = 1;
        // The lengths split these five bytes into the global part "benc" and the branch part "1";
        // the terminating zero is not copied.
        std::memcpy(xid.data, "benc1", 5);
        // Every operation on our side runs in this branch, so it has to be started before the
        // first handle is used.
        if (KOVA_XA_Init()->xa_start_entry(&xid, 0, TMNOFLAGS) != XA_OK) fail("xa_start");
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (DamDB_GetHandleByName("KOVADB", "BENCHDB", "BENCHDB_I", 0, 0, 0, 0, 0, 0, 0, nullptr, &master,
                                  &fi) != 0)
            fail("open");
        if (DamDB_DupHandle(master, nullptr, &handle) != 0) fail("DupHandle");
        update = open("BENCHDBU", "BENCHDBU_I");
        write = open("BENCHDBW", "BENCHDBW_I");
        entry = open("BENCHDBE", "BENCHDBE_I");
        duplicates = open("BENCHDBN", "BENCHDBN_I");
    }
    // Looks up the table and index to get a master, then duplicates that into the handle the
    // benchmarks use. It ends the process on failure, so callers need not test the result.
    static DamFS_Handle *open(const char *table, const char *index) {
        void *master = nullptr;
        DamFS_FileInfo fi{};
        DamFS_Handle *h = nullptr;
        if (DamDB_GetHandleByName("KOVADB", table, index, 0, 0, 0, 0, 0, 0, 0, nullptr, &master, &fi) != 0)
            fail("open");
        if (DamDB_DupHandle(master, nullptr, &h) != 0) fail("DupHandle");
        return h;
    }
    ~Setup() {
        // The branch goes first: its transaction still holds locks on the tables it touched, and
        // the DROP TABLE on the other connection would wait for them.
        KOVA_XA_Init()->xa_rollback_entry(&xid, 0, TMNOFLAGS);
        KOVA_XA_Init()->xa_close_entry(nullptr, 0, TMNOFLAGS);
        PQclear(PQexec(bare, "ROLLBACK; DROP TABLE IF EXISTS kova.benchdb, kova.benchdbu, kova.benchdbw,"
                             " kova.benchdbe, kova.benchub, kova.benchwb, kova.benchdbn"));
        PQfinish(bare);
        // Cleared while the storage still exists, because the area it points to lies in that
        // storage.
        TasTA_TheTCA = nullptr;
        kovatest::endRegionStorage();
    }
    // Leaves through exit, which does not unwind the constructor, and a static whose constructor
    // has not finished has no destructor registered. So ~Setup does not run; tables left behind
    // are removed by the DROP TABLE IF EXISTS of the next start.
    [[noreturn]] static void fail(const char *what) {
        std::fprintf(stderr, "bench_damdb: %s\n", what);
        std::exit(2);
    }
};

Setup &setup() {
    // Built on the first call and destroyed at normal exit. The benchmarks call this before their
    // timed loop, so the building is not measured.
    static Setup s;
    return s;
}

// Returns microseconds as a double, so fractions are kept.
template <typename F> double timed(F &&f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Runs bareOp and ourOp once each per iteration, in alternating order, and sets the counters.
template <typename B, typename O> void sideBySide(benchmark::State &state, B &&bareOp, O &&ourOp) {
    double bare = 0, ours = 0;
    uint64_t statements = 0, turn = 0;
    // Takes the difference around our operation alone; the bare statements go straight to libpq
    // and are left out.
    auto counted = [&] {
        const uint64_t before = SqlRt_StatementsSent();
        ourOp();
        statements += SqlRt_StatementsSent() - before;
    };
    for (auto _ : state) {
        if (turn++ % 2 == 0) {
            bare += timed(bareOp);
            ours += timed(counted);
        } else {
            ours += timed(counted);
            bare += timed(bareOp);
        }
    }
    const double iterations = double(state.iterations());
    state.counters["bare_us"] = bare / iterations;
    state.counters["ours_us"] = ours / iterations;
    // A ratio of totals, not a mean of ratios: 100 us bare and 130 us ours per iteration give 1.3.
    state.counters["ratio"] = ours / bare;
    state.counters["statements"] = double(statements) / iterations;
}

void BM_DamDB_ReadByKey(benchmark::State &state) {
    Setup &s = setup();
    int failed = 0;
    uint32_t n = 0, key = 0;
    char buffer[104];
    sideBySide(
        state,
        [&] {
            // Network byte order matches the int4send keys; in host order on a little-endian
            // machine key 1 would be sent as 01 00 00 00 and find no row.
            key = htonl(n % kRows);
            const char *values[1] = {reinterpret_cast<const char *>(&key)};
            int lengths[1] = {4}, formats[1] = {1};
            PGresult *r = PQexecPrepared(s.bare, "sel", 1, values, lengths, formats, 1);
            failed += PQntuples(r) != 1;
            benchmark::DoNotOptimize(PQgetvalue(r, 0, 1));
            PQclear(r);
        },
        [&] {
            key = htonl(n++ % kRows);
            uint32_t length = 0;
            failed +=
                DamDB_ReadByKey(s.handle, 4, &key, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length) != 0;
        });
    state.counters["failed"] = failed;
}
BENCHMARK(BM_DamDB_ReadByKey)->MinTime(2.0);

void BM_DamDB_ReadUpdateRewrite(benchmark::State &state) {
    Setup &s = setup();
    int failed = 0;
    uint32_t n = 0, key = 0;
    char buffer[104], record[104] = {}, data[100];
    std::memset(data, 'r', sizeof data);
    auto bareOp = [&] {
        failed += benchpg::readForUpdateAndRewrite(s.bare, "selu", "upd", &key, data, sizeof data);
    };
    auto ourOp = [&] {
        uint32_t length = 0;
        failed += DamDB_ReadByKey(s.update, 4, &key, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length) != 0;
        std::memcpy(record, &key, 4);
        std::memset(record + 4, 'r', 100);
        // The call names no key, only the handle and the record, so it must follow the locking
        // read on the same handle, and the record must carry the key that was read.
        failed += DamDB_Rewrite(s.update, record, sizeof record) != 0;
    };
    sideBySide(
        state,
        [&] {
            key = htonl(n % kRows);
            bareOp();
        },
        [&] {
            key = htonl(n++ % kRows);
            ourOp();
        });
    state.counters["failed"] = failed;
}
BENCHMARK(BM_DamDB_ReadUpdateRewrite)->MinTime(2.0);

void BM_DamDB_Write(benchmark::State &state) {
    Setup &s = setup();
    const bool byRba = state.range(0) != 0;
    int failed = 0;
    // With repeated keys the bare INSERT would do nothing yet still report success, so the time
    // would be wrong with no failure counted. After a run of 1,000 iterations the next one starts
    // at key 1000 on both sides.
    static uint32_t n = 0; // new keys in every run of the benchmark, on both sides
    uint32_t bareKey = n;
    char record[104] = {}, data[100];
    std::memset(data, 'w', sizeof data);
    sideBySide(
        state,
        [&] {
            const uint32_t key = htonl(bareKey++);
            const char *values[2] = {reinterpret_cast<const char *>(&key), data};
            int lengths[2] = {4, sizeof data}, formats[2] = {1, 1};
            PGresult *r = PQexecPrepared(s.bare, "ins", 2, values, lengths, formats, 0);
            failed += PQresultStatus(r) != PGRES_COMMAND_OK;
            PQclear(r);
        },
        [&] {
            // Advances with byRBA as well, although that write passes no key, because the next run
            // takes the bare side's first key from n.
            const uint32_t key = htonl(n++);
            uint32_t rba = 0;
            if (byRba) {
                failed += DamDB_WriteByRBA(s.entry, sizeof data, data, 0, &rba) != 0;
            } else {
                std::memcpy(record, &key, 4);
                std::memcpy(record + 4, data, sizeof data);
                failed += DamDB_WriteByKey(s.write, sizeof record, record, 0, 0) != 0;
            }
        });
    state.counters["failed"] = failed;
}
BENCHMARK(BM_DamDB_Write)->Arg(0)->Arg(1)->ArgName("byRBA")->MinTime(2.0);

void BM_DamDB_Browse(benchmark::State &state) {
    Setup &s = setup();
    const bool unique = state.range(0) != 0;
    // The handle and the cursor's table must be chosen by the same flag, or the two sides would
    // browse different indexes.
    DamFS_Handle *h = unique ? s.handle : s.duplicates;
    const std::string cursor = std::string("DECLARE bc NO SCROLL CURSOR FOR SELECT t.*, ctid FROM kova.") +
                               (unique ? "benchdb" : "benchdbn") + " t WHERE k >= $1 AND k <= $2 ORDER BY k";
    int failed = 0;
    uint64_t bareRows = 0, ourRows = 0;
    char buffer[104], record[104];
    uint8_t bareKey[4];
    sideBySide(
        state,
        [&] {
            // A single zero byte sorts before 00 00 00 00, being a shorter prefix of it, and four
            // FF bytes are the highest four-byte key, so the range takes in every row.
            const char low[1] = {0}, high[4] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
            const char *values[2] = {low, high};
            int lengths[2] = {1, 4}, formats[2] = {1, 1};
            PQclear(PQexecParams(s.bare, cursor.c_str(), 2, nullptr, values, lengths, formats, 1));
            // For 10,000 rows this makes 101 fetches: 100 full ones and an empty one that ends the
            // loop. A failed fetch also has no tuples, so it ends the loop too and shows up as a
            // difference in the row totals.
            for (;;) {
                PGresult *r = PQexecParams(s.bare, "FETCH FORWARD 100 FROM bc", 0, nullptr, nullptr, nullptr,
                                           nullptr, 1);
                const int n = PQntuples(r);
                for (int i = 0; i < n; ++i) {
                    // The key and the data into the record, each within its room, and the key out.
                    const size_t k = std::min<size_t>(size_t(PQgetlength(r, i, 0)), 4);
                    std::memcpy(record, PQgetvalue(r, i, 0), k);
                    std::memcpy(bareKey, record, k);
                    const size_t d = std::min<size_t>(size_t(PQgetlength(r, i, 1)), sizeof record - 4);
                    std::memcpy(record + 4, PQgetvalue(r, i, 1), d);
                    benchmark::DoNotOptimize(record);
                    benchmark::DoNotOptimize(bareKey);
                }
                bareRows += uint64_t(n);
                PQclear(r);
                if (n == 0) break;
            }
            // The name bc must be free again before the next iteration declares it in the same
            // transaction.
            PQclear(PQexec(s.bare, "CLOSE bc"));
        },
        [&] {
            failed += DamDB_SetBrowseFirst(h, DAMFS_NOLOCK) != 0;
            uint32_t length = 0, rc = 0;
            uint8_t key[4];
            // DAMFS_WDUPKEY still counts as a delivered record; any other nonzero code stops the
            // loop, and only DAMFS_WENDFILE is then accepted as a proper end.
            while ((rc = DamDB_ReadNext(h, sizeof buffer, DAMFS_NOLOCK, buffer, &length, key)) == 0 ||
                   rc == DAMFS_WDUPKEY)
                ++ourRows;
            failed += rc != DAMFS_WENDFILE;
            DamDB_EndBrowse(h);
        });
    // Adds one failure if the totals differ. With equal totals the ratio of whole browses is also
    // the ratio per record.
    state.counters["failed"] = failed + int(bareRows != ourRows);
    state.counters["rows"] = double(ourRows) / double(state.iterations());
}
BENCHMARK(BM_DamDB_Browse)->Arg(1)->Arg(0)->ArgName("unique")->MinTime(2.0);

} // namespace
