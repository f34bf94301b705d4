// Ending a unit of work through the PostgreSQL XA switch beside the bare libpq commands doing the same work,
// in one run (each iteration does both, the counter "ratio" is XA over bare) against a private cluster of
// its own with fsync on: a one-row update committed in one phase (goal within
// 1.1x of BEGIN/UPDATE/COMMIT), in two phases (within 1.1x of BEGIN/UPDATE/PREPARE TRANSACTION/COMMIT
// PREPARED), and a read-only branch (one COMMIT and no PREPARE, within 1.1x of BEGIN/SELECT/COMMIT).
#include "bench/bench_pair.h"
#include "platform/sqlrt/sqlrt.h"
#include "platform/toolkit/ombrix_xa.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The host variables carry no names when a statement is executed, so In must follow the order in
// this text: d first, then k. The bare statement numbers its parameters the same way.
const char *kUpdate = "UPDATE kova.benchxa SET d = :d WHERE k = :k";
const char *kSelect = "SELECT d FROM kova.benchxa WHERE k = :k";

// Both sides reach the same server through one conninfo: bare is a plain libpq connection, and the
// XA side opens its own from the same string plus a region name. Failure to open either ends the
// process with status 2, as there would be nothing to compare.
struct Cluster {
    std::string conninfo;
    PGconn *bare = nullptr;
    Cluster() {
        conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) {
            std::fprintf(stderr, "bench: no connection: %s", PQerrorMessage(bare));
            std::exit(2);
        }
        // The inserted key equals the bytes of kKey, so both sides work on this single row.
        PQclear(PQexec(
            bare, "SELECT kova_dict.define_table('BENCHXA', ARRAY['K','D'], ARRAY['RAW','RAW'],"
                  " ARRAY[4,8]); SELECT kova_dict.define_index('BENCHXA_I', 'BENCHXA', ARRAY['K'], true);"
                  " INSERT INTO kova.benchxa VALUES ('\\x00000001', '\\x0000000000000000')"));
        // Parsing once here keeps it out of the timed loops, matching the statements Branch
        // prepares in its constructor. With no types given, the server infers them from the
        // columns.
        PQclear(PQprepare(bare, "upd", "UPDATE kova.benchxa SET d = $1 WHERE k = $2", 0, nullptr));
        PQclear(PQprepare(bare, "sel", "SELECT d FROM kova.benchxa WHERE k = $1", 0, nullptr));
        std::string info = conninfo + " kova_region=BENCH";
        if (KOVA_XA_Init()->xa_open_entry(info.data(), 0, TMNOFLAGS) != XA_OK) std::exit(2);
    }
};

Cluster &cluster() {
    static Cluster c;
    return c;
}

const char kKey[4] = {0, 0, 0, 1};

void bareCommand(PGconn *c, const char *sql) {
    PGresult *r = PQexec(c, sql);
    PQclear(r);
}

// Format 1 sends raw bytes with explicit lengths. In text form kKey would end at its first zero
// byte and arrive as an empty string.
void bareUpdate(PGconn *c, uint64_t n) {
    char d[8];
    std::memcpy(d, &n, 8);
    const char *values[2] = {d, kKey};
    int lengths[2] = {8, 4}, formats[2] = {1, 1};
    PQclear(PQexecPrepared(c, "upd", 2, values, lengths, formats, 1));
}

struct Branch {
    SqlRt_Sqlca ca{};
    uint32_t context = 1;
    uint64_t serial = 0;
    XID xid{};
    Branch() {
        SqlRt_Statement st{};
        st.Kind = SQLRT_PREPARE;
        st.Number = 1;
        st.Text = kUpdate;
        st.Sqlca = &ca;
        sqlcxt(nullptr, &context, &st, nullptr);
        st.Number = 2;
        st.Text = kSelect;
        sqlcxt(nullptr, &context, &st, nullptr);
        // data holds the two parts back to back: bytes 0 to 7 are the global id and byte 8 is the
        // branch qualifier.
        xid.formatID = 1;
        xid.gtrid_length = 8;
        xid.bqual_length = 1;
    }
    // A new serial gives each unit of work its own global id. TMNOFLAGS starts a new branch, and
    // XA refuses that for an id that is already known.
    void start() {
        ++serial;
        std::memcpy(xid.data, &serial, 8);
        xid.data[8] = 1;
        KOVA_XA_Init()->xa_start_entry(&xid, 0, TMNOFLAGS);
    }
    void update(uint64_t n) {
        char d[8];
        std::memcpy(d, &n, 8);
        SqlRt_HostVar in[2] = {{d, 8, SQLRT_TYPE_RAW, nullptr},
                               {const_cast<char *>(kKey), 4, SQLRT_TYPE_RAW, nullptr}};
        SqlRt_Statement st{};
        st.Kind = SQLRT_EXECUTE;
        st.Number = 1;
        st.InCount = 2;
        st.In = in;
        st.Sqlca = &ca;
        sqlcxt(nullptr, &context, &st, nullptr);
    }
    void select() {
        char d[8];
        SqlRt_HostVar in{const_cast<char *>(kKey), 4, SQLRT_TYPE_RAW, nullptr};
        SqlRt_HostVar out{d, 8, SQLRT_TYPE_RAW, nullptr};
        SqlRt_Statement st{};
        st.Kind = SQLRT_OPEN;
        // Number 3 is the cursor and Statement 2 the prepared select it opens. The fetch below
        // must name the same cursor.
        st.Number = 3;
        st.Statement = 2;
        st.InCount = 1;
        st.In = &in;
        st.Sqlca = &ca;
        sqlcxt(nullptr, &context, &st, nullptr);
        // Clearing the block keeps the input variables and statement number of the open out of the
        // fetch.
        st = SqlRt_Statement{};
        st.Kind = SQLRT_FETCH;
        st.Number = 3;
        st.OutCount = 1;
        st.Out = &out;
        st.Sqlca = &ca;
        sqlcxt(nullptr, &context, &st, nullptr);
    }
};

Branch &branch() {
    // The XA connection must be open before Branch prepares its statements, so the cluster is
    // built first.
    cluster();
    static Branch b;
    return b;
}

using benchpair::Pair;

// Argument 1: one-phase commit; 2: prepare and commit.
void BM_Commit(benchmark::State &state) {
    PGconn *c = cluster().bare;
    Branch &b = branch();
    const bool twoPhase = state.range(0) == 2;
    uint64_t n = 0;
    int failed = 0;
    Pair p;
    for (auto _ : state) {
        p.run(
            [&] {
                bareCommand(c, "BEGIN ISOLATION LEVEL READ COMMITTED");
                // Both sides share n, so every update writes a new value, for example 1 on one
                // side and 2 on the other. Each side must commit before the other runs, or the
                // second update would wait for the row lock.
                bareUpdate(c, ++n);
                if (twoPhase) {
                    // The fixed name can be reused because COMMIT PREPARED releases it within the
                    // same iteration.
                    bareCommand(c, "PREPARE TRANSACTION 'bench:bare'");
                    bareCommand(c, "COMMIT PREPARED 'bench:bare'");
                } else {
                    bareCommand(c, "COMMIT");
                }
            },
            [&] {
                b.start();
                b.update(++n);
                // The branch must be detached from the thread before it can be prepared or
                // committed.
                KOVA_XA_Init()->xa_end_entry(&b.xid, 0, TMSUCCESS);
                if (twoPhase) failed += KOVA_XA_Init()->xa_prepare_entry(&b.xid, 0, TMNOFLAGS) != XA_OK;
                // Each unsuccessful call adds one, so a two-phase iteration can add two.
                failed +=
                    KOVA_XA_Init()->xa_commit_entry(&b.xid, 0, twoPhase ? TMNOFLAGS : TMONEPHASE) != XA_OK;
            });
    }
    p.report(state, "xa");
    state.counters["failed"] = failed;
}

void BM_ReadOnlyBranch(benchmark::State &state) {
    PGconn *c = cluster().bare;
    Branch &b = branch();
    int notReadOnly = 0;
    Pair p;
    // Read after branch() so that the preparation of the statements is not counted.
    const uint64_t before = SqlRt_StatementsSent();
    for (auto _ : state) {
        p.run(
            [&] {
                bareCommand(c, "BEGIN ISOLATION LEVEL READ COMMITTED");
                const char *values[1] = {kKey};
                int lengths[1] = {4}, formats[1] = {1};
                PQclear(PQexecPrepared(c, "sel", 1, values, lengths, formats, 1));
                bareCommand(c, "COMMIT");
            },
            [&] {
                b.start();
                b.select();
                KOVA_XA_Init()->xa_end_entry(&b.xid, 0, TMSUCCESS);
                // XA_RDONLY means the branch already ended at prepare, so no commit call follows.
                notReadOnly += KOVA_XA_Init()->xa_prepare_entry(&b.xid, 0, TMNOFLAGS) != XA_RDONLY;
            });
    }
    const uint64_t sent = SqlRt_StatementsSent() - before;
    p.report(state, "xa");
    // BEGIN, the select and one COMMIT: three statements, no PREPARE.
    state.counters["statements"] = double(sent) / double(state.iterations());
    state.counters["not_readonly"] = notReadOnly;
}

} // namespace

// Most of the work happens in the server process, so wall time is measured; the client's CPU time
// would leave out the waiting.
BENCHMARK(BM_Commit)->Arg(1)->Arg(2)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ReadOnlyBranch)->UseRealTime()->MinTime(3.0);
