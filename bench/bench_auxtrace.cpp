// Auxiliary trace file throughput: event records written to the calling thread's auxiliary file, beside a
// plain buffered write (stdio) of the same bytes to a file in the same directory. Both loop at the same size,
// so the file stays in the page cache; the ratio of the two byte rates is printed at the end.
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_files.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr uint16_t kComponent = 99;
constexpr uint32_t kProcessType = 1;
constexpr uint32_t kLoopSize = 64u << 20; // both files loop at 64 MiB

InfTR_MasterTraceArea master = {};
std::string directory;
uint8_t payload[INFTR_MAXSIZE_DATA];

// Record sizes (header and data) as a function's entry or exit, a logged event and the largest record.
uint32_t recordBytes(const benchmark::State &state) {
    return static_cast<uint32_t>(state.range(0));
}

void BM_AuxTraceFile(benchmark::State &state) {
    const uint32_t bytes = recordBytes(state);
    master.LevelTable1[kComponent * INFTR_PROCESS_TYPES + kProcessType] = 5;
    for (auto _ : state)
        InfTR_TraceEvent(kComponent, 1, bytes - INFTR_HEADER_SIZE - 4, payload);
    master.LevelTable1[kComponent * INFTR_PROCESS_TYPES + kProcessType] = 0;
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_AuxTraceFile)->Arg(64)->Arg(256)->Arg(4096);

void BM_PlainBufferedWrite(benchmark::State &state) {
    const uint32_t bytes = recordBytes(state);
    const std::string path = directory + "/plain.out";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        state.SkipWithError("cannot create the plain file");
        return;
    }
    uint64_t written = 16;
    std::fwrite(payload, 1, 16, f);
    for (auto _ : state) {
        if (written + bytes > kLoopSize) {
            std::fseek(f, 16, SEEK_SET);
            written = 16;
        }
        std::fwrite(payload, 1, bytes, f);
        written += bytes;
    }
    std::fclose(f);
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_PlainBufferedWrite)->Arg(64)->Arg(256)->Arg(4096);

// The console report, keeping each run's byte rate for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates; // "aux/256", "plain/256" -> bytes per second
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Of repetitions, the median alone: the other aggregates are no rates.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.benchmark_name();
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            const std::string size = name.substr(name.find('/') + 1);
            rates[(name.rfind("BM_Aux", 0) == 0 ? "aux/" : "plain/") + size] = rate->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void removeDirectory() {
    if (DIR *d = opendir(directory.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((directory + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(directory.c_str());
}

} // namespace

int main(int argc, char **argv) {
    char dir[] = "/tmp/bench_auxtrace.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::fprintf(stderr, "bench_auxtrace: cannot make a directory\n");
        return 1;
    }
    directory = dir;
    std::memcpy(master.Tag, "QMV49MST", 8);
    master.TraceMaxSizeBuffer = 1u << 20;
    master.TraceMaxSizeAux = kLoopSize;
    std::snprintf(master.TraceDirectorySystem, sizeof master.TraceDirectorySystem, "%s", dir);
    master.Selector = 1;
    master.TraceFlagMaster = master.TraceFlagSystem = master.TraceFlagAux = 1;
    if (InfTR_StartProcessTrace(&master, "/opt/kova/bin/bench_auxtrace", "BENCH", 1, kProcessType) != 0) {
        std::fprintf(stderr, "bench_auxtrace: cannot start the process's trace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto &[key, rate] : reporter.rates) {
        if (key.rfind("aux/", 0) != 0) continue;
        const auto plain = reporter.rates.find("plain/" + key.substr(4));
        if (plain != reporter.rates.end() && plain->second > 0)
            std::printf("record %s bytes: aux file %.1f MB/s, plain buffered write %.1f MB/s, ratio %.2f\n",
                        key.substr(4).c_str(), rate / 1e6, plain->second / 1e6, rate / plain->second);
    }
    InfTR_ThreadExit(kComponent, "main", 0);
    benchmark::Shutdown();
    removeDirectory();
    return 0;
}
