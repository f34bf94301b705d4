// The structured file client beside bare libpq doing the same work, in one run, on a private cluster of its
// own with fsync on: a READ by primary key (a position and jorv_Read: goal within 1.3x of PQexecPrepared of
// a SELECT by key), and a batch of 16 inserts (goal at most 1/8 of 16 single prepared inserts, each its own
// commit; BM_Batch16Floor shows what one bare multi-row INSERT reaches beside the same 16).
#include "bench/bench_pair.h"
#include "platform/jorv/jorv.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchpair::Pair;

// The keys 0 to 999 are loaded before the first row is timed, and the read row wraps around within
// them.
constexpr int kRecords = 1000;

// Both sides work on one table: the bare connection addresses it by name, the client through ofd.
// The steps of the constructor depend on each other: the file is defined before it is opened, and
// the statements need the table name. A failed connection, definition or open ends the process
// with status 2.
struct Cluster {
    PGconn *bare = nullptr;
    jorv_ofd_t ofd = 0;
    std::string table;
    Cluster() {
        std::string conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) {
            std::fprintf(stderr, "bench: no connection: %s", PQerrorMessage(bare));
            std::exit(2);
        }
        PGresult *r =
            PQexec(bare, "SELECT kova_jorv.define_file('bench', 'BENCHF', 2, '[[\"K\",10,8],[\"D\",10,56]]', "
                         "'[{\"name\":\"PRIMARY\",\"unique\":true,\"keys\":[[\"K\",0]]}]')");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "bench: no file: %s", PQresultErrorMessage(r));
            std::exit(2);
        }
        // The returned value completes the table's name, so a result of 7 gives kova_jorv.f7. It
        // is copied before PQclear, which frees the result's strings.
        table = std::string("kova_jorv.f") + PQgetvalue(r, 0, 0);
        PQclear(r);
        jorv_SetConnectionInfo(conninfo.c_str());
        jorv_openOptions_t opt{1, 0x1F, 1, 3, -1, 0, 1, 0};
        if (jorv_OpenFile("bench/BENCHF", &opt, -1, &ofd) != JORV_OK) std::exit(2);
        // Each record is 64 bytes: record 42 is 00000042 followed by 56 times d.
        for (int i = 0; i < kRecords; ++i) {
            std::string rec = key(uint32_t(i)) + std::string(56, 'd');
            jorv_record_t d{JORV_FORM_WHOLE,      rec.data(), uint32_t(rec.size()),
                            uint32_t(rec.size()), 0,          nullptr};
            jorv_Insert(ofd, &d);
        }
        // Prepared statements belong to their connection, so the rows must run them on bare.
        // Preparing here keeps parsing out of the timed executions.
        PQclear(PQprepare(bare, "sel", ("SELECT fixed, var FROM " + table + " WHERE k0 = $1").c_str(), 1,
                          nullptr));
        PQclear(PQprepare(bare, "ins",
                          ("INSERT INTO " + table + " (fixed, var, k0) VALUES ($1, NULL, $2)").c_str(), 2,
                          nullptr));
    }
    // Fixed width keeps every key at the 8 bytes the file defines: 42 gives 00000042, and the
    // ninth byte of k takes only the terminator. From 100000000 on, snprintf would drop the last
    // digit and different numbers would share a key.
    static std::string key(uint32_t n) {
        char k[9];
        std::snprintf(k, sizeof k, "%08u", n);
        return std::string(k, 8);
    }
};

// Built on the first call, which each row makes before its loop, so the set-up is not timed.
Cluster &cluster() {
    static Cluster c;
    return c;
}

// The bare side of the batches: one prepared insert per key, each its own commit; the failures.
int bareInserts(Cluster &c, const std::vector<std::string> &keys) {
    int failed = 0;
    for (const std::string &k : keys) {
        std::string whole = k + std::string(56, 'b');
        const char *values[2] = {whole.data(), k.data()};
        // Format 1 passes the bytes as binary, for which libpq needs the lengths. The key goes in
        // twice, inside the record and as k0.
        int lengths[2] = {int(whole.size()), 8}, formats[2] = {1, 1};
        PGresult *r = PQexecPrepared(c.bare, "ins", 2, values, lengths, formats, 1);
        failed += PQresultStatus(r) != PGRES_COMMAND_OK;
        PQclear(r);
    }
    return failed;
}

void BM_ReadByKey(benchmark::State &state) {
    Cluster &c = cluster();
    Pair p;
    uint32_t n = 0;
    int failed = 0;
    char buf[64];
    for (auto _ : state) {
        // Made outside both sides, which then read the same key; the thousandth step is followed
        // by key 0 again.
        std::string k = Cluster::key(n++ % kRecords);
        p.run(
            [&] {
                const char *values[1] = {k.data()};
                int lengths[1] = {8}, formats[1] = {1};
                PGresult *r = PQexecPrepared(c.bare, "sel", 1, values, lengths, formats, 1);
                // An error result has no rows either, so this one test covers a missing record and
                // a failed query.
                failed += PQntuples(r) != 1;
                PQclear(r);
            },
            [&] {
                jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, k.data(), 8, 8, 0, nullptr}};
                jorv_record_t rec{JORV_FORM_WHOLE, buf, sizeof buf, 0, 0, nullptr};
                // The selection sets the position and the read fetches from it, so one bad pass
                // can count twice.
                failed += jorv_SelectSingleKeyRange(c.ofd, "PRIMARY", &key, 0) != JORV_OK;
                failed += jorv_Read(c.ofd, JORV_NEXT, JORV_NOLOCK, &rec) != JORV_OK;
            });
    }
    p.report(state, "jorv");
    state.counters["failed"] = failed;
}

void BM_Batch16(benchmark::State &state) {
    Cluster &c = cluster();
    Pair p;
    // The library may call the function several times, and a restarted count would repeat keys of
    // the unique index. A pass takes 32 keys, so 1531250 passes fit before the floor row's range
    // at 50000000.
    static uint32_t n = 1000000; // every run of the function writes new keys
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::string> bareKeys, ourRecs;
        for (int i = 0; i < 16; ++i) {
            // The sides take alternate numbers, 1000000 for the bare one and 1000001 for the
            // client, and so never collide.
            bareKeys.push_back(Cluster::key(n++));
            ourRecs.push_back(Cluster::key(n++) + std::string(56, 'b'));
        }
        p.run([&] { failed += bareInserts(c, bareKeys); },
              [&] {
                  // Requests point to inserts, inserts to records, records to strings. Each vector
                  // is filled before the next takes addresses in it, because a growing vector
                  // moves its elements.
                  std::vector<jorv_record_t> recs;
                  std::vector<jorv_batchInsert_t> ins;
                  std::vector<jorv_batchRequest_t> req;
                  for (std::string &r : ourRecs)
                      recs.push_back(
                          {JORV_FORM_WHOLE, r.data(), uint32_t(r.size()), uint32_t(r.size()), 0, nullptr});
                  for (jorv_record_t &r : recs)
                      ins.push_back({c.ofd, &r});
                  for (jorv_batchInsert_t &i : ins)
                      req.push_back({JORV_BATCH_INSERT, &i});
                  uint32_t position = 0;
                  // One status covers the batch, so a failure counts once here but up to 16 times
                  // on the bare side.
                  failed += jorv_Batch(16, req.data(), &position) != JORV_OK;
              });
    }
    p.report(state, "jorv");
    state.counters["failed"] = failed;
}

// The floor of the batch: the same 16 records as one bare multi-row INSERT (one commit) beside the 16 single
// inserts, to read BM_Batch16's ratio against.
void BM_Batch16Floor(benchmark::State &state) {
    Cluster &c = cluster();
    Pair p;
    static uint32_t n = 50000000;
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::string> bareKeys, floorKeys;
        for (int i = 0; i < 16; ++i) {
            bareKeys.push_back(Cluster::key(n++));
            floorKeys.push_back(Cluster::key(n++));
        }
        p.run([&] { failed += bareInserts(c, bareKeys); },
              [&] {
                  std::string sql = "INSERT INTO " + c.table + " (fixed, var, k0) VALUES ";
                  // Keys and filler hold only digits and the letter b, so the literals need no
                  // escaping. convert_to turns the text into bytes, as the binary parameters
                  // supply them.
                  for (size_t i = 0; i < floorKeys.size(); ++i)
                      sql += std::string(i ? ", " : "") + "(convert_to('" + floorKeys[i] +
                             std::string(56, 'b') + "', 'SQL_ASCII'), NULL, convert_to('" + floorKeys[i] +
                             "', 'SQL_ASCII'))";
                  PGresult *r = PQexec(c.bare, sql.c_str());
                  failed += PQresultStatus(r) != PGRES_COMMAND_OK;
                  PQclear(r);
              });
    }
    p.report(state, "floor");
    state.counters["failed"] = failed;
}

} // namespace

// In registration order the reads come first, while the table holds just the loaded records.
BENCHMARK(BM_ReadByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch16Floor)->Unit(benchmark::kMicrosecond);
