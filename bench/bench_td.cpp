// WRITEQ TD of a 100-byte record to an extrapartition variable-length queue through its handler, beside the
// bare work it stands on: a write(2) of the 102 bytes the record takes on disk to a file opened with
// O_APPEND (a write takes no region mutex and no file status); the same WRITEQ TD issued as a program issues
// it (kova_api_exec_c), and the definition store's part of it alone (the queue's entry
// pinned, its quick use taken and ended), for their shares; and JOURNAL WAIT of
// 100 bytes to user journal 07 beside a write(2) of the 122 bytes its record takes on disk (framing, header,
// data) and an fdatasync. The region's storage, the store, the recovery log's area and transient data are
// started for real in a temporary region; both sides append to files of the region's data directory.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "pin/ca/kova_api.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/jo/regjo.h"
#include "reg/td/regtd.h"
#include "sto/ta/stota.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int16_t RECORD = 100;
constexpr int64_t ITERATIONS = 200000; // 20 MB a side

void BM_WriteqTD_ours(benchmark::State &state) {
    char data[RECORD] = {};
    PincaOptions o{};
    o.Function = KOVA_FN_WRITEQ_TD;
    o.OpMask =
        1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM | 1u << KOVA_BIT_WRITEQ_TD_LENGTH;
    std::strcpy(o.Values.TDQUEUE.Str, "BNCH");
    o.Values.FROM.Ptr = data;
    o.Values.LENGTH.Half = RECORD;
    for (auto _ : state) {
        if (DamTD_Write(&o) != QMV_OK) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteqTD_ours)->Name("WriteqTD/ours")->Iterations(ITERATIONS);

uint8_t *eib = nullptr;

void BM_WriteqTD_command(benchmark::State &state) {
    char data[RECORD] = {};
    PinCA_ArgBlock b = {};
    b.FnCode = KOVA_FN_WRITEQ_TD;
    b.StatementNo = -1;
    b.OpMask =
        1u << KOVA_BIT_WRITEQ_TD_QUEUE | 1u << KOVA_BIT_WRITEQ_TD_FROM | 1u << KOVA_BIT_WRITEQ_TD_LENGTH;
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TD_QUEUE], "BNCH");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TD_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TD_LENGTH], RECORD);
    for (auto _ : state)
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&b);
    if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) state.SkipWithError("the command failed");
}
BENCHMARK(BM_WriteqTD_command)->Name("WriteqTD/command")->Iterations(ITERATIONS);

// The store's steps of every WRITEQ TD to an extrapartition queue: the entry pinned by name, the pin turned
// into the task's quick use, the use ended.
void BM_WriteqTD_store(benchmark::State &state) {
    for (auto _ : state) {
        void *pinned = nullptr;
        RegDC_UseControl_t *use = nullptr;
        if (RegDC_PinRun(REGDC_CLASS_TD, "BNCH", &pinned) != QMV_OK ||
            RegDC_UsePinnedIEntry(REGDC_CLASS_TD, pinned, &use) != QMV_OK || RegTD_EndUseRun(use) != QMV_OK) {
            state.SkipWithError("the store failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteqTD_store)->Name("WriteqTD/store-steps")->Iterations(ITERATIONS);

void BM_WriteqTD_bare(benchmark::State &state) {
    const std::string path = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DATA)) + "/bare.dat";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    char record[RECORD + 2] = {0, RECORD};
    for (auto _ : state)
        if (write(fd, record, sizeof record) != ssize_t(sizeof record)) {
            state.SkipWithError("the write failed");
            break;
        }
    close(fd);
}
BENCHMARK(BM_WriteqTD_bare)->Name("WriteqTD/bare")->Iterations(ITERATIONS);

constexpr int64_t FORCED = 1000;

void BM_JournalWait_ours(benchmark::State &state) {
    char data[RECORD] = {};
    uint32_t reqId = 0;
    PincaOptions o{};
    o.Function = KOVA_FN_JOURNAL;
    o.OpMask = 1u << KOVA_BIT_JOURNAL_JFILEID | 1u << KOVA_BIT_JOURNAL_JTYPEID | 1u << KOVA_BIT_JOURNAL_FROM |
               1u << KOVA_BIT_JOURNAL_LENGTH | 1u << KOVA_BIT_JOURNAL_REQID | 1u << KOVA_BIT_JOURNAL_WAIT;
    o.Values.JFILEID.Half = 7;
    std::memcpy(o.Values.JTYPEID.Raw, "BN", 2);
    o.Values.FROM.Ptr = data;
    o.Values.LENGTH.Half = RECORD;
    o.Values.REQID.Ptr = &reqId;
    for (auto _ : state) {
        if (DamJO_ECWrite(&o) != QMV_OK) {
            state.SkipWithError("the journal write failed");
            break;
        }
    }
}
BENCHMARK(BM_JournalWait_ours)->Name("JournalWait/ours")->Iterations(FORCED)->UseRealTime();

void BM_JournalWait_bare(benchmark::State &state) {
    const std::string path = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DATA)) + "/bare-journal.dat";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    char record[RECORD + 22] = {0, RECORD + 20};
    for (auto _ : state)
        if (write(fd, record, sizeof record) != ssize_t(sizeof record) || fdatasync(fd) != 0) {
            state.SkipWithError("the write failed");
            break;
        }
    close(fd);
}
BENCHMARK(BM_JournalWait_bare)->Name("JournalWait/bare")->Iterations(FORCED)->UseRealTime();

struct Region {
    benchregion::Region region;
    bool ok = false;

    Region() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.FileSystemType = 0;
            def.CheckpointInterval = 0xFFFFFFFFu; // the recovery log asks for no checkpoint while they run
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        if ((eib = benchregion::commandArea(region.tca)) == nullptr) return;
        mkdir(SupPR_GetNames(SUPPR_NAME_REGION_DATA), 0700);
        DamJO_InitRegion();
        DamTD_Initialise();
        DamTD_TaskInit(1);
        RegTD_IEntry q{};
        q.DestType = REGTD_DESTTYPE_EXTRAPARTITION;
        q.IOMode = 227;
        q.OpenMode = 1;
        q.RecordType = 1;
        std::strcpy(q.ExtrapartitionFile, "bench.dat");
        if (RegTD_InsertRun("BNCH", &q) != QMV_OK || StoTA_Initialise() != QMV_OK) return;
        RegJO_IEntry j{};
        j.DiskAStatus = REGJO_DISK_CURRENT;
        j.DiskBStatus = REGJO_DISK_READY;
        j.CrucialFlag = REGJO_CRUCIAL_NO;
        ok = RegJO_InsertRun("07", &j) == QMV_OK && DamJO_OpenJournal("07") == QMV_OK;
    }
};

} // namespace

int main(int argc, char **argv) {
    Region region;
    const int rc = benchregion::runBenchmarks(argc, argv, region.ok, "bench_td", "set up the region");
    if (DamTD_TaskData() != nullptr) DamTD_CallOnExit(1);
    TasTA_TheTCA = nullptr;
    return rc;
}
