// PERFORM STATISTICS RECORD ALL in a region with 100 file, program and transaction definitions beside the
// bare write(2) of the same records, one call each, to a file opened and closed as the production does: what
// the production's lock, its section records and the producers' walks of the definitions cost over the
// writes themselves (goal: within 2x). The region's storage, the store and the statistics are started for
// real in a temporary region; the components without a producer's area here write their summaries from zeroed
// sections.
#include "bench/bench_region.h"
#include "dam/ts/damts.h"
#include "inf/cs/infcs.h"
#include "inf/st/infst.h"
#include "pin/ca/pinca.h"
#include "reg/fi/regfi.h"
#include "reg/pr/regpr.h"
#include "reg/tr/regtr.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int DEFINITIONS = 100;
std::string statFile;
std::vector<std::string> records; // the bytes of each record one production writes

uint32_t acceptInsert(const char *, void *) {
    return 0;
}

uint32_t performAll() {
    PincaOptions o{};
    o.Function = KOVA_FN_PERFORM_STATISTICS_RECORD;
    o.OpMask = 1u << KOVA_BIT_PERFORM_STATISTICS_RECORD_ALL;
    return InfCS_Perform(&o);
}

void BM_PerformStatisticsRecordAll(benchmark::State &state) {
    for (auto _ : state) {
        performAll();
        state.PauseTiming();
        ::truncate(statFile.c_str(), 0);
        state.ResumeTiming();
    }
    state.counters["records"] = double(records.size());
}
BENCHMARK(BM_PerformStatisticsRecordAll)->Name("StatisticsRecordAll/ours")->Unit(benchmark::kMicrosecond);

void BM_WriteTheSameRecords(benchmark::State &state) {
    for (auto _ : state) {
        const int fd = ::open(statFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        for (const std::string &r : records)
            if (::write(fd, r.data(), r.size()) != ssize_t(r.size())) state.SkipWithError("write failed");
        ::close(fd);
        state.PauseTiming();
        ::truncate(statFile.c_str(), 0);
        state.ResumeTiming();
    }
    state.counters["records"] = double(records.size());
}
BENCHMARK(BM_WriteTheSameRecords)->Name("StatisticsRecordAll/bare")->Unit(benchmark::kMicrosecond);

struct Statistics {
    benchregion::Region region;
    bool ok = false;

    Statistics() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 65536;
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        statFile = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/statsfile";
        std::snprintf(ConCO_RCAptr->Perm.RegionRecord->StatFile,
                      sizeof ConCO_RCAptr->Perm.RegionRecord->StatFile, "%s", statFile.c_str());
        for (int32_t c : {REGDC_CLASS_FI, REGDC_CLASS_PR, REGDC_CLASS_TR})
            TasTA_MyTCA()->Perm.RegDC.ClassCallbacks[c][REGDC_CB_PROCESSINSERT] =
                KovaFT_TokenOf(acceptInsert);
        for (int i = 0; i < DEFINITIONS; ++i) {
            char name[9];
            std::vector<char> entry(RegDC_ClassEntrySize(REGDC_CLASS_FI));
            std::snprintf(name, sizeof name, "FILE%03d", i);
            RegFI_InitStats(entry.data());
            if (RegDC_InsertRun(REGDC_CLASS_FI, name, entry.data()) != QMV_OK) return;
            entry.assign(RegDC_ClassEntrySize(REGDC_CLASS_PR), 0);
            std::snprintf(name, sizeof name, "PROG%03d", i);
            RegPR_InitStats(entry.data());
            if (RegDC_InsertRun(REGDC_CLASS_PR, name, entry.data()) != QMV_OK) return;
            entry.assign(RegDC_ClassEntrySize(REGDC_CLASS_TR), 0);
            std::snprintf(name, sizeof name, "T%03d", i);
            RegTR_InitStats(entry.data());
            if (RegDC_InsertRun(REGDC_CLASS_TR, name, entry.data()) != QMV_OK) return;
        }
        // The units of work's control block, whose counts the production reads, without the rest of their
        // start (the recovery log is not there).
        void *control = nullptr;
        if (StoRE_RegionAllocate(sizeof(TasLU_Control), "QMV16CON", 16, &control) != QMV_OK) return;
        auto *units = static_cast<TasLU_Control *>(control);
        SupPR_MutexInit(&units->Stats.StatsMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                        TasLU_Stats::StatsMutexSignature);
        ConCO_RCAptr->TasLU_Anchor = units;
        // Temporary storage's region block likewise, without its queue files.
        void *ts = nullptr;
        if (StoRE_RegionAllocate(sizeof(DamTS_RCA), "QMV23RCA", 23, &ts) != QMV_OK) return;
        SupPR_MutexInit(&static_cast<DamTS_RCA *>(ts)->Mutex, SUPPR_MUTEXTYPE_CRUCIAL,
                        DamTS_RCA::MutexSignature);
        ConCO_RCAptr->DamTS_RCA = ts;
        InfST_Init();
        InfST_InitAS();
        // One production, read back, gives the records the baseline writes.
        ::truncate(statFile.c_str(), 0);
        performAll();
        std::string bytes;
        if (FILE *f = std::fopen(statFile.c_str(), "rb")) {
            char buf[65536];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                bytes.append(buf, n);
            std::fclose(f);
        }
        size_t at = 0;
        InfST_Record r;
        for (size_t before = 0; InfST_ReadRecord(bytes.data(), bytes.size(), &at, &r) == 1; before = at)
            records.push_back(bytes.substr(before, at - before));
        ::truncate(statFile.c_str(), 0);
        ok = records.size() > 3 * DEFINITIONS;
        if (!ok) std::fprintf(stderr, "bench_stats: a production wrote %zu records\n", records.size());
    }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Statistics>(argc, argv, "bench_stats", "set up the statistics");
}
