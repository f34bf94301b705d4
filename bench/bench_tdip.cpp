// WRITEQ TD and then READQ TD of a 100-byte record on a non-recoverable intrapartition queue through their
// handlers, beside the structured-file backend's bare WriteByKey and ReadByKey of the 112-byte record (key
// and data) on a file of the same layout: goal within 1.5x. Both files are queue files of a private cluster
// of the benchmark's own (fsync on); the region's storage, the store, the recovery log's area and transient
// data are started for real in a temporary region, this process its server 1.
#include "bench/bench_pair.h"
#include "bench/bench_region.h"
#include "dam/fs/damfs.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "pin/ca/pinca.h"
#include "reg/td/regtd.h"
#include "sto/ta/stota.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" const TasLU_SwitchTable *kovaswld(void);

namespace {

constexpr int16_t RECORD = 100;

struct Setup {
    benchregion::Region region;
    DamFS_Handle *bare = nullptr;
    bool ok = false;

    Setup() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        PGconn *c = PQconnectdb(conninfo.c_str());
        if (PQstatus(c) != CONNECTION_OK) return;
        for (const char *f : {"TDNR", "TDBARE"}) {
            PQclear(PQexec(c, ("SELECT kova_jorv.drop_file('bench', '" + std::string(f) + "')").c_str()));
            PGresult *r = PQexec(c, ("SELECT kova_jorv.define_file('bench', '" + std::string(f) +
                                     R"(', 2, '[["KEY",10,12],["DATA",12,32768]]', )"
                                     R"('[{"name":"PRIMARY","unique":true,"keys":[["KEY",0]]}]'))")
                                        .c_str());
            const bool made = PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            if (!made) return;
        }
        PQfinish(c);
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.FileSystemType = REGRE_FS_JORV;
            def.CheckpointInterval = 0xFFFFFFFFu; // the recovery log asks for no checkpoint while they run
            std::strcpy(def.DefaultFileServer, "bench");
            std::strcpy(def.NonRecTDQFile, "TDNR");
            std::strcpy(def.NonRecTDQIndex, "PRIMARY");
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        void *eib = nullptr;
        if (StoRE_RegionAllocate(sizeof(EIB), "QMV14EIB", 14, &eib) != QMV_OK) return;
        TasTA_TheTCA->Task.EIBPtr = static_cast<EIB *>(eib);
        if (StoTA_Initialise() != QMV_OK) return; // the set buffer is task-private storage
        DamJO_InitRegion();
        DamTD_Initialise();
        DamTD_TaskInit(1);
        DamFS_Initialise();
        jorv_SetConnectionInfo(conninfo.c_str());
        FSSwitchTable = kovaswld();
        RegTD_IEntry q{};
        q.DestType = REGTD_DESTTYPE_INTRAPARTITION;
        q.RecoveryType = 30;
        if (RegTD_InsertRun("BNQ", &q) != QMV_OK) return;
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (DamFS_GetHandleByName("bench", "TDBARE", "PRIMARY", 1, 2, 1, 0, 1, 1, 0, nullptr, &master, &fi) !=
            0)
            return;
        ok = DamFS_DupHandle(master, nullptr, &bare) == 0;
    }
};

Setup *theSetup = nullptr;
uint32_t bareNumber = 0; // the bare side's next key, across repetitions

void BM_WriteqReadqTD(benchmark::State &state) {
    Setup &s = *theSetup;
    char data[RECORD] = {}, into[RECORD] = {};
    PincaOptions w{}, r{};
    w.Function = KOVA_FN_WRITEQ_TD;
    w.OpMask =
        1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM | 1u << KOVA_BIT_WRITEQ_TD_LENGTH;
    std::strcpy(w.Values.TDQUEUE.Str, "BNQ");
    w.Values.FROM.Ptr = data;
    w.Values.LENGTH.Half = RECORD;
    r.Function = KOVA_FN_READQ_TD;
    r.OpMask = 1u << KOVA_BIT_READQ_TD_QUEUE | 1u << KOVA_BIT_READQ_TD_INTO | 1u << KOVA_BIT_READQ_TD_LENGTH;
    std::strcpy(r.Values.TDQUEUE.Str, "BNQ");
    r.Values.INTO.Ptr = into;
    int16_t length = RECORD;
    r.Values.LENGTH_2.Ptr = &length;
    r.Values.LENGTH.Half = RECORD;
    char record[RECORD + 12] = {}, buffer[2048];
    int failed = 0;
    benchpair::Pair p;
    for (auto _ : state) {
        std::snprintf(record, 13, "BARE%08x", bareNumber++);
        p.run(
            [&] {
                uint32_t got = 0;
                failed += DamFS_WriteByKey(s.bare, sizeof record, record, 0, 0) != 0;
                failed += DamFS_ReadByKey(s.bare, 12, record, 0, DAMFS_BRACKETREADLOCK, sizeof buffer, buffer,
                                          &got) != 0;
            },
            [&] {
                failed += DamTD_Write(&w) != QMV_OK || TasTA_TheTCA->Task.EIBPtr->EIBRESP != 0;
                failed += DamTD_Read(&r) != QMV_OK || TasTA_TheTCA->Task.EIBPtr->EIBRESP != 0;
            });
        if (failed != 0) {
            state.SkipWithError("a write or read failed");
            break;
        }
    }
    p.report(state, "tdq");
}
BENCHMARK(BM_WriteqReadqTD)->Name("WriteqReadqTD/nonrecoverable")->Iterations(500)->Repetitions(5);

} // namespace

int main(int argc, char **argv) {
    Setup setup;
    theSetup = &setup;
    const int rc = benchregion::runBenchmarks(argc, argv, setup.ok, "bench_tdip", "set up the region");
    if (DamTD_TaskData() != nullptr) DamTD_CallOnExit(1);
    TasTA_TheTCA = nullptr;
    return rc;
}
