// The benchmarks' temporary region: a data path with a registry file naming it and a region named from the
// letter and the process id, set in the environment (before any thread starts) so that the region's names
// resolve; everything goes again at the end. And the region pool mapped at its base address, made by the
// process that measures and opened by the processes it starts, with the region control area at its start.
#pragma once

#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class BenchRegionNames {
  public:
    explicit BenchRegionNames(char letter) {
        char dir[] = "/tmp/kovabench.XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        root_ = dir;
        char name[16];
        std::snprintf(name, sizeof name, "%c%07X", letter, static_cast<unsigned>(getpid()) & 0xFFFFFFFu);
        regionDir_ = root_ + "/data/kova_regions/" + name;
        std::filesystem::create_directories(regionDir_);
        std::ofstream(root_ + "/registry")
            << "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" << root_ << "/data\n";
        setenv("KOVA_REGISTRY", (root_ + "/registry").c_str(), 1);
        setenv("KOVAREGION", name, 1);
        ok_ = SupPR_InitNames(nullptr) == 0;
    }
    ~BenchRegionNames() {
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    BenchRegionNames(const BenchRegionNames &) = delete;
    BenchRegionNames &operator=(const BenchRegionNames &) = delete;
    // Whether the names of the region resolve.
    bool ok() const { return ok_; }
    const std::string &regionDir() const { return regionDir_; }

  private:
    std::string root_, regionDir_;
    bool ok_ = false;
};

namespace benchregion {

constexpr uint32_t kPoolSize = 1u << 20;

// Maps pool 31 of the region named by the environment (create: makes it) and points the region control
// area at it; false when it cannot.
inline bool mapPool(bool create) {
    void *user = nullptr;
    int32_t id = 0, error = 0;
    const uint32_t rc =
        create ? SupOS_SharedMemCreate(kPoolSize, reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase)),
                                       &user, SUPOS_POOL_REGION, &id, &error)
               : SupOS_SharedMemOpen(reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase) + 4), &user,
                                     SUPOS_POOL_REGION, SUPOS_POOL_REGION, &error);
    if (rc != 0) return false;
    ConCO_RCAptr = static_cast<RCA *>(user);
    ConCO_MemKey = 0;
    ConCO_MemAttached = 1;
    return true;
}

// Ends the region storage that StoRE_Initialise started in this process and removes both pools and the
// region's system mutexes.
inline void endStorage() {
    if (ConCO_RCAptr != nullptr) StoRE_Terminate();
    for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED}) {
        if (SupOS_ShMemArray[pool].MapHandle >= 0) SupOS_SharedMemDestroy(pool, nullptr);
        SupOS_SharedMemUnlink(pool, nullptr);
    }
    SupOS_MutexArenaRemove(SupPR_GetNames(0));
}

} // namespace benchregion
