// The log-file manager ("ours") beside the bare system calls doing the same work ("bare") on the same file
// system (the directory KOVA_BENCH_DIR, else /var/tmp): a forced 200-byte record against a pwritev append of
// the same 240 bytes plus fdatasync into a pre-written file, and with the control record's write-through
// after it (bare-control, the two-flush protocol); buffered records (the log commits every 10th)
// against the same append with an fdatasync every 10th, and with the control record's write-through beside
// it (bare-control); a forward cursor over 100,000 records against sequential preads. The SameLoop rows run
// both sides in one loop.
#include "dam/jo/damjo_log.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kData = 200;
constexpr uint32_t kRecord = kData + 40;
constexpr uint32_t kReadRecords = 100000;

struct Place {
    std::string dir;
    Place() {
        const char *base = std::getenv("KOVA_BENCH_DIR");
        std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/kova-bench-log-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        if (DamJO_LogInit(1, 0, dir.c_str()) != 0) std::abort();
    }
    ~Place() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};
Place &place() {
    static Place p;
    return p;
}

DamJO_LogHandle openLog(const std::string &name) {
    place();
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    if (DamJO_LogOpen(name.c_str(), nullptr, &created, &log) != 0) std::abort();
    return log;
}

// A file of size bytes already written, as a log's reserved extent is.
int preWritten(const std::string &name, size_t size) {
    const std::string path = place().dir + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> zeros(1 << 20);
    for (size_t done = 0; done < size; done += zeros.size())
        if (pwrite(fd, zeros.data(), zeros.size(), off_t(done)) != ssize_t(zeros.size())) std::abort();
    fdatasync(fd);
    return fd;
}

// Each log is opened once for all runs of its benchmark, so that its records follow one another.
DamJO_LogHandle logNamed(const std::string &name) {
    static std::map<std::string, DamJO_LogHandle> logs;
    DamJO_LogHandle &log = logs[name];
    if (log == nullptr) log = openLog(name);
    return log;
}

// The bare pattern and the log's side by side in one loop, each step timed alone, so that both meet the same
// disk: on a shared machine the flush time drifts more between two benchmarks than the ratio does. Counters:
// bare and log nanoseconds per record and their ratio.
void pairedAppend(benchmark::State &state, int syncEvery, uint32_t mode, const char *name,
                  bool control = false) {
    constexpr size_t kSize = 64u << 20;
    const int fd = preWritten(std::string("pair") + name, kSize);
    const std::string controlPath = place().dir + "/pair" + name + ".ctl";
    const int cfd =
        control ? open(controlPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0600) : -1;
    const char record[24] = {};
    DamJO_LogHandle log = logNamed(std::string("pair") + name);
    char header[32] = {}, data[kData] = {}, trailer[8] = {};
    iovec v[3] = {{header, sizeof header}, {data, sizeof data}, {trailer, sizeof trailer}};
    const void *buffers[1] = {data};
    const uint32_t lengths[1] = {kData};
    uint64_t at = 0;
    double bareNs = 0, logNs = 0;
    int64_t records = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < syncEvery; ++i) {
            if (pwritev(fd, v, 3, off_t(at)) != ssize_t(kRecord)) std::abort();
            at = (at + kRecord) % (kSize - kRecord);
        }
        fdatasync(fd);
        if (cfd >= 0 && pwrite(cfd, record, sizeof record, 0) != ssize_t(sizeof record)) std::abort();
        const auto t1 = Clock::now();
        DamJO_LSN lsn;
        for (int i = 0; i < syncEvery; ++i)
            if (DamJO_WriteLog(log, 1, buffers, lengths, 7, 0, mode, &lsn) != 0) std::abort();
        const auto t2 = Clock::now();
        bareNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        logNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        records += syncEvery;
    }
    state.counters["bare_ns"] = bareNs / double(records);
    state.counters["log_ns"] = logNs / double(records);
    state.counters["ratio"] = bareNs > 0 ? logNs / bareNs : 0;
    if (cfd >= 0) close(cfd);
    close(fd);
}

void BM_PairForced(benchmark::State &state) {
    pairedAppend(state, 1, DAMJO_LOG_FORCE, "forced");
}
// The same, the bare side also writing the 24-byte control record through after its flush: the protocol
// of a force whose control record is written through (two flushes).
void BM_PairForcedWithControl(benchmark::State &state) {
    pairedAppend(state, 1, DAMJO_LOG_FORCE, "forced-control", true);
}
// Ten buffered records: the log commits at the tenth (the count runs from its last force).
void BM_PairBufferedTen(benchmark::State &state) {
    pairedAppend(state, 10, DAMJO_LOG_BUFFER, "buffered");
}

// The same, the bare side also writing a 24-byte record through after its flush, as the log's commit does:
// the floor that the commit rule sets.
void BM_PairBufferedTenWithControl(benchmark::State &state) {
    pairedAppend(state, 10, DAMJO_LOG_BUFFER, "floor", true);
}

// Rows of the table, each side a benchmark of its own (the runner interleaves their repetitions).
void bareAppend(benchmark::State &state, int syncEvery, bool control) {
    constexpr size_t kSize = 64u << 20;
    const int fd = preWritten("bare" + std::to_string(syncEvery) + (control ? "c" : ""), kSize);
    const std::string controlPath = place().dir + "/bare.ctl";
    const int cfd =
        control ? open(controlPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_DSYNC | O_CLOEXEC, 0600) : -1;
    char header[32] = {}, data[kData] = {}, trailer[8] = {};
    const char record[24] = {};
    iovec v[3] = {{header, sizeof header}, {data, sizeof data}, {trailer, sizeof trailer}};
    uint64_t at = 0;
    int n = 0;
    for (auto _ : state) {
        if (pwritev(fd, v, 3, off_t(at)) != ssize_t(kRecord)) std::abort();
        at = (at + kRecord) % (kSize - kRecord);
        if (++n % syncEvery != 0) continue;
        fdatasync(fd);
        if (cfd >= 0 && pwrite(cfd, record, sizeof record, 0) != ssize_t(sizeof record)) std::abort();
    }
    if (cfd >= 0) close(cfd);
    close(fd);
}

void logAppend(benchmark::State &state, uint32_t mode, const char *name) {
    DamJO_LogHandle log = logNamed(name);
    char data[kData] = {};
    const void *buffers[1] = {data};
    const uint32_t lengths[1] = {kData};
    DamJO_LSN lsn;
    for (auto _ : state)
        if (DamJO_WriteLog(log, 1, buffers, lengths, 7, 0, mode, &lsn) != 0) std::abort();
}

void BM_ForcedOurs(benchmark::State &state) {
    logAppend(state, DAMJO_LOG_FORCE, "forced");
}
void BM_ForcedBare(benchmark::State &state) {
    bareAppend(state, 1, false);
}
// One flush and the control record written through after it (the two-flush protocol's bare side).
void BM_ForcedBareControl(benchmark::State &state) {
    bareAppend(state, 1, true);
}
void BM_BufferedOurs(benchmark::State &state) {
    logAppend(state, DAMJO_LOG_BUFFER, "buffered");
}
void BM_BufferedBare(benchmark::State &state) {
    bareAppend(state, 10, false);
}
// The bare side with the control record's write-through after each flush: the floor the commit rule sets.
void BM_BufferedBareControl(benchmark::State &state) {
    bareAppend(state, 10, true);
}

void BM_BareSequentialReads(benchmark::State &state) {
    const int fd = preWritten("reads", size_t(kReadRecords) * kRecord + (1 << 20));
    char header[32], data[kData], trailer[8];
    for (auto _ : state) {
        // A header read, then data and trailer, as a reader that learns each record's length must.
        for (uint64_t at = 0, i = 0; i < kReadRecords; ++i, at += kRecord) {
            if (pread(fd, header, sizeof header, off_t(at)) != ssize_t(sizeof header)) std::abort();
            iovec v[2] = {{data, sizeof data}, {trailer, sizeof trailer}};
            if (preadv(fd, v, 2, off_t(at + sizeof header)) != ssize_t(sizeof data + sizeof trailer))
                std::abort();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadRecords);
    close(fd);
}

void BM_LogForwardCursor(benchmark::State &state) {
    static DamJO_LogHandle log = [] {
        DamJO_LogHandle made = openLog("cursor");
        char data[kData] = {};
        const void *buffers[1] = {data};
        const uint32_t lengths[1] = {kData};
        DamJO_LSN at;
        for (uint32_t i = 0; i < kReadRecords; ++i)
            if (DamJO_WriteLog(made, 1, buffers, lengths, 7, 0, DAMJO_LOG_BUFFER, &at) != 0) std::abort();
        DamJO_LogCheckLSN(made, DAMJO_LSN_LAST);
        return made;
    }();
    DamJO_LSN lsn;
    char buffer[kData];
    for (auto _ : state) {
        DamJO_LogCursor *c = nullptr;
        DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &c);
        uint32_t length = 0, type = 0, read = 0;
        while (DamJO_LogReadCursor(c, buffer, sizeof buffer, &length, &type, &lsn) == 0)
            ++read;
        DamJO_LogCloseCursor(c);
        if (read != kReadRecords) std::abort();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadRecords);
}

BENCHMARK(BM_ForcedOurs)->Name("LogForcedRecord/ours");
BENCHMARK(BM_ForcedBare)->Name("LogForcedRecord/bare");
BENCHMARK(BM_ForcedBareControl)->Name("LogForcedRecord/bare-control");
BENCHMARK(BM_BufferedOurs)->Name("LogBufferedRecord/ours");
BENCHMARK(BM_BufferedBare)->Name("LogBufferedRecord/bare");
BENCHMARK(BM_BufferedBareControl)->Name("LogBufferedRecord/bare-control");
BENCHMARK(BM_LogForwardCursor)->Name("LogForwardCursor/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSequentialReads)->Name("LogForwardCursor/bare")->Unit(benchmark::kMillisecond);
// Both sides in one loop, each step timed alone (counters bare_ns, log_ns, ratio): the flush time drifts less
// within one loop than between two benchmarks.
BENCHMARK(BM_PairForced)->Name("LogForcedSameLoop");
BENCHMARK(BM_PairForcedWithControl)->Name("LogForcedSameLoopControl");
BENCHMARK(BM_PairBufferedTen)->Name("LogBufferedTenSameLoop");
BENCHMARK(BM_PairBufferedTenWithControl)->Name("LogBufferedTenSameLoopControl");

} // namespace
