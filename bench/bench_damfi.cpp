// File control on real tables of a private cluster with fsync on, issued through kova_api_exec_c as a
// program issues its commands, beside the same work done without it, in one run (each iteration does both):
// READ by key against the backend's read alone on the same handle (goal: file control adds at most 5 us) and
// against a bare prepared point SELECT inside a transaction (goal: within 1.3x); WRITE of a new key against
// a bare INSERT ... ON CONFLICT DO NOTHING (goal: within 1.3x), and beside the backend's write alone; READ
// UPDATE + REWRITE + SYNCPOINT beside the bare one- and two-phase transactions (goal: within 1.2x); a browse
// of 10,000 records beside a bare cursor fetched 100 rows at a time. The
// unit of work of the READ and WRITE rows stays open, as the bare transaction does. The bare side uses tables
// of its own.
#include "bench/bench_pair.h"
#include "bench/bench_pg.h"
#include "bench/bench_server.h"
#include "dam/db/damdb.h"
#include "dam/db/test/damdb_process.h"
#include "dam/fi/damfi.h"
#include "platform/sqlrt/sqlrt.h"
#include "reg/fi/regfi.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Run by hand (make bench) the region finds its libraries in the staged tree, as under CTest; a KOVAPATH
// already set is kept.
const bool kStaged = setenv("KOVAPATH", KOVA_STAGE_DIR, 0) == 0;

constexpr uint32_t kRows = 10000;
constexpr int kServers = 8;

const TasLU_SwitchTable kRelational = {
#define BENCH_DAMDB_ENTRY(name, slot, params) DamDB_##name,
    TASLU_SWITCH_OPERATIONS(BENCH_DAMDB_ENTRY)
#undef BENCH_DAMDB_ENTRY
};

// The template's default stanza of class FD with key and the given lines in place of its own.
std::string fileStanza(const std::string &regionDir, const std::string &key,
                       const std::vector<std::pair<std::string, std::string>> &values) {
    const std::string text = kovatest::readFile(regionDir + "/database/FD/FD.stanza");
    const size_t at = text.find(":ml13\n");
    std::string stanza = text.substr(at + 6, text.find("\n\n", at) - at - 5);
    for (const auto &[name, value] : values) {
        const size_t line = stanza.find(name + "=");
        stanza.replace(line, stanza.find('\n', line) - line, name + "=" + value);
    }
    return key + ":\n" + stanza + "\n";
}

struct Setup {
    PGconn *bare = nullptr;
    std::unique_ptr<benchserver::Server> server;
    uint8_t *eib = nullptr;

    Setup() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        bare = PQconnectdb(conninfo.c_str());
        if (PQstatus(bare) != CONNECTION_OK) fail("no connection");
        exec("DROP TABLE IF EXISTS kova.benchfr, kova.benchfw, kova.benchfx, kova.benchfrb, kova.benchfwb;"
             " SELECT kova_dict.define_table('BENCHFR', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[4,100]);"
             " SELECT kova_dict.define_index('BENCHFR_I', 'BENCHFR', ARRAY['K'], true);"
             " INSERT INTO kova.benchfr SELECT int4send(g), decode(repeat('ab', 100), 'hex')"
             " FROM generate_series(0, 9999) g;"
             " SELECT kova_dict.define_table('BENCHFW', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[4,100]);"
             " SELECT kova_dict.define_index('BENCHFW_I', 'BENCHFW', ARRAY['K'], true);"
             " SELECT kova_dict.define_table('BENCHFX', ARRAY['K','D'], ARRAY['RAW','RAW'], ARRAY[4,100]);"
             " SELECT kova_dict.define_index('BENCHFX_I', 'BENCHFX', ARRAY['K'], true);"
             " CREATE TABLE kova.benchfrb (k bytea PRIMARY KEY, d bytea NOT NULL);"
             " INSERT INTO kova.benchfrb SELECT * FROM kova.benchfr;"
             " CREATE TABLE kova.benchfwb (k bytea PRIMARY KEY, d bytea NOT NULL)");
        PQclear(PQprepare(bare, "sel", "SELECT t.*, ctid FROM kova.benchfrb t WHERE k = $1", 0, nullptr));
        PQclear(PQprepare(bare, "ins", "INSERT INTO kova.benchfwb VALUES ($1, $2) ON CONFLICT DO NOTHING", 0,
                          nullptr));
        exec("BEGIN ISOLATION LEVEL READ COMMITTED");

        const std::string sqlrt = std::string(KOVA_STAGE_DIR) + "/lib/libkovasqlrt.so";
        server = std::make_unique<benchserver::Server>(
            sqlrt.c_str(), conninfo, [](const kovatest::TempRegion &region) {
                const std::string fd = region.regionDir() + "/database/FD/FD.stanza";
                std::string text = kovatest::readFile(fd);
                auto define = [&](const std::string &name, const std::string &table) {
                    text += fileStanza(region.regionDir(), name,
                                       {{"ActivateOnStartup", "yes"},
                                        {"OpenStatus", "closed"},
                                        {"EmptyOpt", "do_not_empty"},
                                        {"BaseName", "\"" + table + "\""},
                                        {"IndexName", "\"" + table + "_I\""}});
                };
                for (const char *name : {"BENCHFR", "BENCHFW", "BENCHFX"})
                    define(name, name);
                for (int n = 1; n <= kServers; ++n) // the eight-server rows' own files of the read table
                    define("BENCHF" + std::to_string(n), "BENCHFR");
                kovatest::writeFile(fd, text);
            });
        if (!server->ok || TasLU_TMXAGetXARegistered() != 1) fail("no application server with its XA branch");
        eib = benchserver::eib;
        // The backend's anchor as region start sets it up.
        DamDB_TheAnchor()->MasterChainHead = nullptr;
        SupPR_MutexInit(&DamDB_TheAnchor()->MasterChainMutex, 1, "QMV8201M");
        FSSwitchTable = &kRelational;
        DamFI_Initialise();
        server->beforeEnd = [] {
            DamFI_TaskExit(1);
            damdbtest::endProcessUse();
            FSSwitchTable = nullptr;
        };
    }
    ~Setup() {
        server.reset();
        exec("ROLLBACK; DROP TABLE IF EXISTS kova.benchfr, kova.benchfw, kova.benchfx, kova.benchfrb,"
             " kova.benchfwb");
        PQfinish(bare);
    }
    void exec(const char *sql) {
        PGresult *r = PQexec(bare, sql);
        const ExecStatusType status = PQresultStatus(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(PQerrorMessage(bare));
    }
    [[noreturn]] static void fail(const char *what) {
        std::fprintf(stderr, "bench_damfi: %s\n", what);
        std::exit(2);
    }
    uint32_t resp() const { return kova_eib_word(eib, KOVA_EIB_RESP); }
    // The handle of the first FRTE of file name (the one its plain READs share), or null.
    static DamFS_Handle *frteHandle(const char *name) {
        RegDC_HashEntry *bucket = nullptr;
        RegDC_Private_t *entry = nullptr;
        if (RegDC_FindRun(ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_FI], name, &bucket, &entry) !=
            QMV_OK)
            return nullptr;
        SupPR_MutexUnlockFP(&bucket->Mutex);
        const auto *f = static_cast<const FRTE *>(reinterpret_cast<RegFI_IEntry *>(entry)->FRTEBrowse.get());
        return f != nullptr ? f->Handle.get() : nullptr;
    }
};

// The bare prepared SELECT of key n in the open transaction; false when it found no row.
bool bareRead(PGconn *c, uint32_t n) {
    const uint32_t key = htonl(n);
    const char *values[1] = {reinterpret_cast<const char *>(&key)};
    int lengths[1] = {4}, formats[1] = {1};
    PGresult *r = PQexecPrepared(c, "sel", 1, values, lengths, formats, 1);
    const bool found = PQntuples(r) == 1;
    benchmark::DoNotOptimize(PQgetvalue(r, 0, 1));
    PQclear(r);
    return found;
}

// A command of fn with the FILE slot and option bits (FILE and NOHANDLE added) as a program issues it; its
// EIBRESP. fill sets the other slots.
template <typename F>
uint32_t fileCommand(uint8_t *eib, int16_t fn, const char *name, uint32_t bits, F &&fill) {
    PinCA_ArgBlock b = kova_block(fn, bits | 1u << KOVA_BIT_NOHANDLE | 1u);
    kova_slot_set_name(b.ArgValues[0], name);
    fill(b);
    if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&b);
    return kova_eib_word(eib, KOVA_EIB_RESP);
}

// READ FILE(name) INTO(area) RIDFLD(key) as a program issues it; its EIBRESP.
uint32_t readCommand(uint8_t *eib, const char *name, uint32_t *key, char *area) {
    return fileCommand(eib, KOVA_FN_READ, name, 1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD,
                       [&](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], key);
                       });
}

// Each run has a region and tables of its own: the region's units of work end before the toolkit's
// process state does.
void BM_FileReadByKey(benchmark::State &state) {
    Setup s;
    char area[104];
    uint32_t key = 0, n = 0;
    if (readCommand(s.eib, "BENCHFR", &key, area) != 0) {
        state.SkipWithError("the first READ failed");
        return;
    }
    DamFS_Handle *h = Setup::frteHandle("BENCHFR");
    if (h == nullptr) {
        state.SkipWithError("no FRTE after the first READ");
        return;
    }
    benchpair::Pair vsBackend, vsBare;
    int failed = 0;
    for (auto _ : state) {
        const uint32_t k = n++ % kRows;
        vsBackend.run(
            [&] {
                key = htonl(k);
                uint32_t length = 0;
                failed += DamDB_ReadByKey(h, 4, &key, 0, DAMFS_NOLOCK, sizeof area, area, &length) != 0;
            },
            [&] {
                key = htonl(k);
                failed += readCommand(s.eib, "BENCHFR", &key, area) != 0;
            });
        vsBare.run([&] { failed += !bareRead(s.bare, k); },
                   [&] {
                       key = htonl(k);
                       failed += readCommand(s.eib, "BENCHFR", &key, area) != 0;
                   });
    }
    const double iterations = double(state.iterations());
    state.counters["backend_us"] = vsBackend.bare / iterations;
    state.counters["read_us"] = vsBackend.ours / iterations;
    state.counters["added_us"] = (vsBackend.ours - vsBackend.bare) / iterations;
    state.counters["bare_us"] = vsBare.bare / iterations;
    state.counters["ratio"] = vsBare.ours / vsBare.bare;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_FileReadByKey)->Name("FileRead")->MinTime(2.0);

// WRITE FILE(name) FROM(record) LENGTH(104) RIDFLD(key) as a program issues it; its EIBRESP.
uint32_t writeCommand(Setup &s, const char *name, char *record, uint32_t *key) {
    return fileCommand(s.eib, KOVA_FN_WRITE, name,
                       1u << KOVA_BIT_WRITE_FROM | 1u << KOVA_BIT_WRITE_LENGTH | 1u << KOVA_BIT_WRITE_RIDFLD,
                       [&](PinCA_ArgBlock &b) {
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_FROM], record);
                           kova_slot_set16(b.ArgValues[KOVA_BIT_WRITE_LENGTH], 104);
                           kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITE_RIDFLD], key);
                       });
}

// Each iteration writes four new keys: through file control into BENCHFW beside a bare INSERT into a table of
// its own, and through file control into BENCHFX beside the backend alone on the handle those writes use
// (keys with the top bit set). Each pair's tables grow alike.
void BM_FileWrite(benchmark::State &state) {
    Setup s;
    uint32_t next = 0, key = 0;
    char record[104];
    std::memset(record + 4, 'w', 100);
    key = htonl(0x7FFFFFFF);
    std::memcpy(record, &key, 4);
    if (writeCommand(s, "BENCHFX", record, &key) != 0 || writeCommand(s, "BENCHFW", record, &key) != 0) {
        state.SkipWithError("the first WRITE failed");
        return;
    }
    DamFS_Handle *h = Setup::frteHandle("BENCHFX");
    if (h == nullptr) {
        state.SkipWithError("no FRTE after the first WRITE");
        return;
    }
    benchpair::Pair vsBackend, vsBare;
    uint64_t statements = 0;
    int failed = 0;
    auto ours = [&](const char *name, uint32_t k) {
        key = k;
        std::memcpy(record, &k, 4);
        const uint64_t before = SqlRt_StatementsSent();
        failed += writeCommand(s, name, record, &key) != 0;
        statements += SqlRt_StatementsSent() - before;
    };
    for (auto _ : state) {
        const uint32_t k = next++;
        vsBackend.run(
            [&] {
                const uint32_t b = htonl(k | 0x80000000u);
                std::memcpy(record, &b, 4);
                failed += DamDB_WriteByKey(h, 104, record, 0, 0) != 0;
            },
            [&] { ours("BENCHFX", htonl(k)); });
        vsBare.run(
            [&] {
                const uint32_t b = htonl(k);
                const char *values[2] = {reinterpret_cast<const char *>(&b), record + 4};
                int lengths[2] = {4, 100}, formats[2] = {1, 1};
                PGresult *r = PQexecPrepared(s.bare, "ins", 2, values, lengths, formats, 0);
                failed += PQresultStatus(r) != PGRES_COMMAND_OK || std::strcmp(PQcmdTuples(r), "1") != 0;
                PQclear(r);
            },
            [&] { ours("BENCHFW", htonl(k)); });
    }
    const double iterations = double(state.iterations());
    state.counters["backend_us"] = vsBackend.bare / iterations;
    state.counters["write_us"] = (vsBackend.ours + vsBare.ours) / (2 * iterations);
    state.counters["added_us"] = (vsBackend.ours - vsBackend.bare) / iterations;
    state.counters["bare_us"] = vsBare.bare / iterations;
    state.counters["ratio"] = vsBare.ours / vsBare.bare;
    state.counters["statements"] = double(statements) / (2 * iterations);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_FileWrite)->Name("FileWrite")->MinTime(2.0);

// READ UPDATE + REWRITE + SYNCPOINT of one record through the command interface, beside the bare BEGIN,
// SELECT ... FOR UPDATE, UPDATE by row identity and COMMIT (one phase), and beside the same with PREPARE
// TRANSACTION and COMMIT PREPARED (two phases); goal within 1.2x of the bare path that matches.
void BM_FileRewriteSyncpoint(benchmark::State &state) {
    Setup s;
    s.exec("COMMIT");
    PQclear(PQprepare(s.bare, "selu", "SELECT t.*, ctid FROM kova.benchfrb t WHERE k = $1 FOR UPDATE", 0,
                      nullptr));
    PQclear(PQprepare(s.bare, "upd", "UPDATE kova.benchfrb SET d = $1 WHERE ctid = $2::tid", 0, nullptr));
    char area[104], record[104], data[100];
    std::memset(data, 'r', sizeof data);
    uint32_t key = 0, n = 0;
    int failed = 0;
    auto bare = [&](uint32_t k, bool twoPhase) {
        const uint32_t bk = htonl(k);
        s.exec("BEGIN ISOLATION LEVEL READ COMMITTED");
        failed += benchpg::readForUpdateAndRewrite(s.bare, "selu", "upd", &bk, data, sizeof data);
        if (twoPhase) {
            s.exec("PREPARE TRANSACTION 'benchfi'");
            s.exec("COMMIT PREPARED 'benchfi'");
        } else {
            s.exec("COMMIT");
        }
    };
    auto ours = [&](uint32_t k) {
        key = htonl(k);
        failed +=
            fileCommand(s.eib, KOVA_FN_READ, "BENCHFR",
                        1u << KOVA_BIT_READ_INTO | 1u << KOVA_BIT_READ_RIDFLD | 1u << KOVA_BIT_READ_UPDATE,
                        [&](PinCA_ArgBlock &b) {
                            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_INTO], area);
                            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READ_RIDFLD], &key);
                        }) != 0;
        std::memcpy(record, &key, 4);
        std::memcpy(record + 4, data, sizeof data);
        failed += fileCommand(s.eib, KOVA_FN_REWRITE, "BENCHFR", 1u << KOVA_BIT_REWRITE_FROM,
                              [&](PinCA_ArgBlock &b) {
                                  kova_slot_set_ptr(b.ArgValues[KOVA_BIT_REWRITE_FROM], record);
                              }) != 0;
        PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 0);
        if (KOVA_ARM_RUN_FRAME(s.eib) == 0) kova_api_exec_c(&b);
        failed += s.resp() != 0;
    };
    benchpair::Pair onePhase, twoPhase;
    for (auto _ : state) {
        const uint32_t k = n++ % kRows;
        onePhase.run([&] { bare(k, false); }, [&] { ours(k); });
        twoPhase.run([&] { bare(k, true); }, [&] { ours(k); });
    }
    const double iterations = double(state.iterations());
    state.counters["ours_us"] = (onePhase.ours + twoPhase.ours) / (2 * iterations);
    state.counters["bare1_us"] = onePhase.bare / iterations;
    state.counters["bare2_us"] = twoPhase.bare / iterations;
    state.counters["ratio1"] = onePhase.ours / onePhase.bare;
    state.counters["ratio2"] = twoPhase.ours / twoPhase.bare;
    state.counters["failed"] = failed;
    s.exec("BEGIN");
}
BENCHMARK(BM_FileRewriteSyncpoint)->Name("FileRewriteSyncpoint")->MinTime(2.0);

// STARTBR + 10,000 READNEXT + ENDBR over the whole read table, beside a bare cursor over the same rows in key
// order fetched 100 at a time; times per record (goal: within 2x plus the READ row's added time).
void BM_FileBrowse(benchmark::State &state) {
    Setup s;
    char area[104];
    uint32_t rid = 0;
    int failed = 0;
    uint64_t records = 0, bareRecords = 0;
    benchpair::Pair pair;
    for (auto _ : state) {
        pair.run(
            [&] {
                s.exec(
                    "DECLARE benchc NO SCROLL CURSOR FOR SELECT t.*, ctid FROM kova.benchfrb t ORDER BY k");
                for (;;) {
                    PGresult *r = PQexecParams(s.bare, "FETCH FORWARD 100 FROM benchc", 0, nullptr, nullptr,
                                               nullptr, nullptr, 1);
                    const int rows = PQntuples(r);
                    for (int i = 0; i < rows; ++i)
                        benchmark::DoNotOptimize(PQgetvalue(r, i, 1));
                    PQclear(r);
                    bareRecords += uint64_t(rows);
                    if (rows < 100) break;
                }
                s.exec("CLOSE benchc");
            },
            [&] {
                rid = 0;
                failed += fileCommand(s.eib, KOVA_FN_STARTBR, "BENCHFR", 1u << KOVA_BIT_STARTBR_RIDFLD,
                                      [&](PinCA_ArgBlock &b) {
                                          kova_slot_set_ptr(b.ArgValues[KOVA_BIT_STARTBR_RIDFLD], &rid);
                                      }) != 0;
                while (fileCommand(s.eib, KOVA_FN_READNEXT, "BENCHFR",
                                   1u << KOVA_BIT_READNEXT_INTO | 1u << KOVA_BIT_READNEXT_RIDFLD,
                                   [&](PinCA_ArgBlock &b) {
                                       kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_INTO], area);
                                       kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READNEXT_RIDFLD], &rid);
                                   }) == 0)
                    ++records;
                failed += s.resp() != 20;
                failed += fileCommand(s.eib, KOVA_FN_ENDBR, "BENCHFR", 0, [](PinCA_ArgBlock &) {}) != 0;
            });
    }
    const double perRecord = double(records), barePerRecord = double(bareRecords);
    state.counters["record_us"] = pair.ours / perRecord;
    state.counters["bare_record_us"] = pair.bare / barePerRecord;
    state.counters["ratio"] = (pair.ours / perRecord) / (pair.bare / barePerRecord);
    state.counters["records"] = perRecord / double(state.iterations());
    state.counters["failed"] = failed;
}
BENCHMARK(BM_FileBrowse)->Name("FileBrowse")->MinTime(2.0);

// What the benchmark and its eight servers share in region storage.
struct Crowd {
    uint32_t Ready;  // servers joined
    uint32_t Mode;   // 0 wait, 1 every server reads BENCHFR, 2 each reads its own file, 3 end
    uint32_t Failed; // READs that did not answer NORMAL
    uint32_t Spare;
    uint64_t Reads[kServers];
};

// Server n of the eight (application server 102 + n): READs by key while Mode asks for it, through file
// control on the relational backend, in one unit of work.
int crowdServer(int n, Crowd *c) {
    benchserver::Joined server(102 + n);
    if (!server.ok) return 2;
    FSSwitchTable = &kRelational;
    server.beforeEnd = [] {
        DamFI_TaskExit(1);
        DamDB_AppServExit();
        FSSwitchTable = nullptr;
    };
    const std::string own = "BENCHF" + std::to_string(n + 1);
    char area[104];
    uint32_t key = 0, k = uint32_t(n) * 1237u;
    __atomic_add_fetch(&c->Ready, 1, __ATOMIC_ACQ_REL);
    for (uint32_t mode; (mode = __atomic_load_n(&c->Mode, __ATOMIC_ACQUIRE)) != 3;) {
        if (mode == 0) {
            usleep(100);
            continue;
        }
        key = htonl(k++ % kRows);
        if (readCommand(benchserver::eib, mode == 1 ? "BENCHFR" : own.c_str(), &key, area) != 0)
            __atomic_add_fetch(&c->Failed, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&c->Reads[n], 1, __ATOMIC_RELEASE);
    }
    return 0;
}

uint64_t crowdReads(const Crowd *c) {
    uint64_t n = 0;
    for (const uint64_t &r : c->Reads)
        n += __atomic_load_n(&r, __ATOMIC_ACQUIRE);
    return n;
}

// Eight server processes READ by key for windows of 250 ms, all of one file, then each of a file of its
// own over the same table (the same database work; file control's entry lock, FRTE walk and statistics
// not shared), the two kinds of window taking turns; goal: the one-file throughput at least 0.7 of the
// eight-file one.
void BM_EightServers(benchmark::State &state) {
    Setup s;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(Crowd), nullptr, 21, &block) != QMV_OK) {
        state.SkipWithError("no region storage");
        return;
    }
    std::memset(block, 0, sizeof(Crowd));
    Crowd *c = static_cast<Crowd *>(block);
    std::string self = std::filesystem::read_symlink("/proc/self/exe"),
                address = std::to_string(RegionWord(c));
    std::vector<pid_t> pids;
    for (int n = 0; n < kServers; ++n) {
        std::string number = std::to_string(n);
        char *argv[] = {self.data(), const_cast<char *>("crowd"), number.data(), address.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
    for (int waited = 0; __atomic_load_n(&c->Ready, __ATOMIC_ACQUIRE) < uint32_t(kServers); ++waited) {
        if (waited == 60000 || pids.size() < size_t(kServers)) {
            state.SkipWithError("the servers did not start");
            break;
        }
        usleep(1000);
    }
    double seconds[2] = {0, 0};
    uint64_t reads[2] = {0, 0};
    int round = 0;
    auto window = [&](uint32_t mode) {
        const uint64_t before = crowdReads(c);
        const auto start = std::chrono::steady_clock::now();
        __atomic_store_n(&c->Mode, mode, __ATOMIC_RELEASE);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        __atomic_store_n(&c->Mode, 0, __ATOMIC_RELEASE);
        seconds[mode - 1] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the READs under way end
        reads[mode - 1] += crowdReads(c) - before;
    };
    for (auto _ : state) {
        if (state.error_occurred()) break;
        const uint32_t first = 1 + uint32_t(round++ % 2);
        window(first);
        window(3 - first);
    }
    __atomic_store_n(&c->Mode, 3, __ATOMIC_RELEASE);
    int failed = int(__atomic_load_n(&c->Failed, __ATOMIC_ACQUIRE));
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    const double one = double(reads[0]) / seconds[0], eight = double(reads[1]) / seconds[1];
    state.counters["one_file_per_s"] = one;
    state.counters["eight_files_per_s"] = eight;
    state.counters["ratio"] = one / eight;
    state.counters["failed"] = failed;
}
BENCHMARK(BM_EightServers)->Name("EightServers")->Iterations(8)->UseRealTime();

} // namespace

// A server of the eight-server rows is this program started again as "crowd N ADDRESS".
int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "crowd") == 0)
        return crowdServer(std::atoi(argv[2]),
                           reinterpret_cast<Crowd *>(uintptr_t(std::strtoul(argv[3], nullptr, 10))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
