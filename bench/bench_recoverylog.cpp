// The recovery log ("ours") beside the log-file manager and the bare system calls doing the same work, in
// one region started for real: a forced server record through DamJO_WriteByTid (prefix, RSN under its
// mutex, chain and archive-tail checks) against DamJO_WriteLog of the same 220 bytes; a checkpoint of 50
// server ids and 10,000 queue records of 64 bytes (one module's 640,000 bytes) against a bare write of the
// same bytes and fdatasync into a pre-written file, and beside the forced writes the log's checkpoint must
// make on bare files (its floor); and the RsnMutex hold of the checkpoint's snapshot (the
// lock, the walk of the 50 ids and the unlock).
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "dam/jo/damjo_rca.h"
#include "dam/jo/src/damjo_rl.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kModule = 22; // a queue manager whose data the benchmark gives
constexpr uint32_t kData = 200;
constexpr uint32_t kQueueBytes = 10000 * 64;
constexpr uint32_t kServers = 50;

std::vector<uint8_t> gQueues(kQueueBytes, 0x5A);
DamJO_LogHandle gServerLog = nullptr, gMasterLog = nullptr;

const damjo::ModuleFunctions kQueueModule = {[](void **data, uint32_t *length, uint32_t, int32_t *freeIt) {
                                                 *data = gQueues.data();
                                                 *length = kQueueBytes;
                                                 *freeIt = 0;
                                                 return 0u;
                                             },
                                             [](const void *, uint32_t, uint32_t) {}};

DamJO_LogHandle openLog(const std::string &name) {
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    if (DamJO_LogOpen(name.c_str(), nullptr, &created, &log) != 0) std::abort();
    return log;
}

int preWritten(const std::string &name, size_t size) {
    const std::string path = damjo::logDirectory() + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> zeros(1 << 20);
    for (size_t done = 0; done < size; done += zeros.size())
        if (pwrite(fd, zeros.data(), zeros.size(), off_t(done)) != ssize_t(zeros.size())) std::abort();
    fdatasync(fd);
    return fd;
}

// Both sides in one loop, each step timed alone: counters are nanoseconds per record and their ratio.
void BM_ForcedServerRecord(benchmark::State &state) {
    damjo::ownTca()->LogHandle = gServerLog;
    DamJO_LogHandle plain = openLog("plain");
    const Tid tid = {1, 7};
    char data[kData] = {};
    DamJO_ASPrefix prefix = {kModule, DAMJO_CHAIN_END, 1, 1, 7};
    const void *same[2] = {&prefix, data};
    const uint32_t sameLengths[2] = {sizeof prefix, kData};
    double plainNs = 0, oursNs = 0;
    int64_t n = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const void *buffers[2] = {nullptr, data};
        uint32_t lengths[2] = {0, kData};
        DamJO_RecordHandle handle;
        DamJO_LSN at;
        const auto t0 = Clock::now();
        if (DamJO_WriteLog(plain, 2, same, sameLengths, 1, 0, DAMJO_LOG_FORCE, &at) != 0) std::abort();
        const auto t1 = Clock::now();
        DamJO_WriteByTid(kModule, &tid, 1, DAMJO_WRITE_FORCE, DAMJO_CHAIN_END, 1, buffers, lengths, &handle);
        const auto t2 = Clock::now();
        plainNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ++n;
    }
    state.counters["writelog_ns"] = plainNs / double(n);
    state.counters["writebytid_ns"] = oursNs / double(n);
    state.counters["ratio"] = plainNs > 0 ? oursNs / plainNs : 0;
    DamJO_LogClose(plain);
}
BENCHMARK(BM_ForcedServerRecord)->UseRealTime();

// The forced writes a checkpoint of the log must make, on bare files: the records' bytes into space reserved
// a byte at each end of every page, the extent's fdatasync, then the control file's three writes (the
// control record after the forced END_CKPT into the cache; the restart slot and the control record after the
// tail moved, each flushed). What this costs beyond the bare write and fdatasync is the floor the checkpoint
// cannot go below.
struct FloorFiles {
    int extent, control;
    uint64_t at = 0;
};

// A full 4 MiB extent starts again empty, as the log's next extent does (its creation is not counted).
void floorCheckpoint(FloorFiles &f, const std::vector<uint8_t> &image) {
    constexpr uint64_t kExtent = 4u << 20;
    if (f.at + image.size() > kExtent) {
        if (ftruncate(f.extent, 0) != 0) std::abort();
        f.at = 0;
    }
    const char one = 1, last = char(0xFF);
    for (uint64_t page = f.at; page < f.at + image.size(); page += 4096)
        if (pwrite(f.extent, &one, 1, off_t(page)) != 1 ||
            pwrite(f.extent, &last, 1, off_t(page + 4095)) != 1)
            std::abort();
    if (pwrite(f.extent, image.data(), image.size(), off_t(f.at)) != ssize_t(image.size())) std::abort();
    fdatasync(f.extent);
    char control[24] = {}, slot[64] = {};
    if (pwrite(f.control, control, sizeof control, 0) != ssize_t(sizeof control) ||
        pwrite(f.control, slot, sizeof slot, 4096) != ssize_t(sizeof slot) || fdatasync(f.control) != 0 ||
        pwrite(f.control, control, sizeof control, 0) != ssize_t(sizeof control) || fdatasync(f.control) != 0)
        std::abort();
    f.at += image.size();
}

void BM_Checkpoint(benchmark::State &state) {
    damjo::ownTca()->LogHandle = gMasterLog;
    // The checkpoint's records as the log lays them out: headers and trailers of START, INDV and END.
    const size_t bytes = (40 + 8 + 4 * kServers) + (40 + 8 + kQueueBytes) + 40;
    constexpr size_t kFile = 64u << 20;
    const int fd = preWritten("bare-checkpoint", kFile);
    FloorFiles floor = {preWritten("floor-extent", 0), preWritten("floor-control", 12288)};
    close(floor.control);
    floor.control = open((damjo::logDirectory() + "/floor-control").c_str(), O_RDWR | O_CLOEXEC);
    if (ftruncate(floor.extent, 0) != 0 || floor.control < 0) std::abort();
    std::vector<uint8_t> image(bytes, 0x5A);
    uint64_t at = 0;
    double bareNs = 0, oursNs = 0, floorNs = 0;
    int64_t n = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (pwrite(fd, image.data(), image.size(), off_t(at)) != ssize_t(image.size())) std::abort();
        fdatasync(fd);
        at = (at + bytes) % (kFile - bytes);
        const auto t1 = Clock::now();
        DamJO_Checkpoint(0);
        const auto t2 = Clock::now();
        floorCheckpoint(floor, image);
        const auto t3 = Clock::now();
        bareNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        floorNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
        ++n;
    }
    state.counters["bare_us"] = bareNs / double(n) / 1000;
    state.counters["checkpoint_us"] = oursNs / double(n) / 1000;
    state.counters["floor_us"] = floorNs / double(n) / 1000;
    state.counters["ratio"] = bareNs > 0 ? oursNs / bareNs : 0;
    state.counters["floor_ratio"] = bareNs > 0 ? floorNs / bareNs : 0;
    state.counters["over_floor"] = floorNs > 0 ? oursNs / floorNs : 0;
    close(fd);
    close(floor.extent);
    close(floor.control);
}
BENCHMARK(BM_Checkpoint)->UseRealTime();

// What the checkpoint does under RsnMutex: the start number and the snapshot of the 50 ids.
void BM_CheckpointRsnMutexHold(benchmark::State &state) {
    DamJO_RCA *a = damjo::rca();
    std::vector<uint32_t> ids;
    ids.reserve(2 + kServers);
    for (auto _ : state) {
        SupPR_MutexLockFP(&a->RsnMutex);
        a->CkptStartRsn = a->CurrentRsn;
        ids.assign({a->CkptStartRsn, 0});
        for (DamJO_LogName *e = a->LogNameList; e != nullptr; e = e->Next)
            ids.push_back(e->AppSrvId);
        SupPR_MutexUnlockFP(&a->RsnMutex);
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_CheckpointRsnMutexHold);

// A temporary region with its storage and the store started, the recovery-log area laid out (its start
// browses the journal definitions), module 23 registered with the queue module's data, 50 server logs in
// use, a server log and the master log open.
struct Region {
    benchregion::Region region;
    bool ok = false;

    Region() {
        const auto configure = [](RegRE_IEntry &def) {
            def.StartType = 0;
            def.CheckpointInterval = 0xFFFFFFFFu; // no checkpoint requests while the benchmarks run
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        ConCO_MemKey = SUPOS_POOL_REGION;
        ConCO_MemAttached = 1;
        DamJO_InitRegion();
        damjo::setModuleFunctions(kModule, &kQueueModule);
        DamJO_Register(kModule);
        for (uint32_t id = 101; id < 101 + kServers; ++id)
            if (DamJO_AddIdToList(id) != QMV_OK) return;
        gServerLog = openLog("KOVA_AS_1_BENCH");
        gMasterLog = openLog(damjo::masterLogName());
        ok = true;
    }

    ~Region() {
        damjo::ownTca()->LogHandle = nullptr;
        if (gServerLog != nullptr) DamJO_LogClose(gServerLog);
        if (gMasterLog != nullptr) DamJO_LogClose(gMasterLog);
    }
};

} // namespace

int main(int argc, char **argv) {
    Region region;
    return benchregion::runBenchmarks(argc, argv, region.ok, "bench_recoverylog",
                                      "start the region's recovery log");
}
