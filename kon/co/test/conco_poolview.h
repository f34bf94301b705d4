// The running region's pool as a test reads it, for tests of a real region.
#pragma once

#include "kon/co/conco.h"
#include "sup/pr/suppr_idpool.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/realregion.h"

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kovatest {

// The running region's pool as the test reads it: its shared-memory object mapped read-only, where a region
// address lies at its distance from the pool's base (the region control area's address less 4).
class PoolView {
  public:
    PoolView(const std::string &region, uint32_t rcaAddress) : base_(rcaAddress - 4) {
        const int fd = open(("/dev/shm/KOVA_" + region + "_31_POOL").c_str(), O_RDONLY | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        size_ = size_t(st.st_size);
        void *p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        map_ = p == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(p);
    }
    ~PoolView() {
        if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), size_);
    }
    template <typename T> const T *at(uint32_t address) const {
        if (map_ == nullptr || address < base_ || address - base_ + sizeof(T) > size_) return nullptr;
        return reinterpret_cast<const T *>(map_ + (address - base_));
    }
    // The region's control section and the application-server id pool's slots in use, by id.
    const ConCO_RCA *control(uint32_t rcaAddress) const {
        const RCA *rca = at<RCA>(rcaAddress);
        return rca != nullptr ? at<ConCO_RCA>(rca->Perm.ControlSection.word()) : nullptr;
    }
    std::vector<int32_t> applIdsInUse(uint32_t rcaAddress) const {
        std::vector<int32_t> out;
        const RCA *rca = at<RCA>(rcaAddress);
        const TasLU_Control *c = rca != nullptr ? at<TasLU_Control>(rca->TasLU_Anchor.word()) : nullptr;
        const UniqIdPool *pool = c != nullptr ? at<UniqIdPool>(c->ApplIdPool.word()) : nullptr;
        if (pool == nullptr) return out;
        for (int32_t i = 0; i <= pool->HighIndex; ++i) {
            const int32_t *slot =
                at<int32_t>(pool->Table.word() + sizeof(SupPR_UniqIdTable) + 4 * uint32_t(i));
            if (slot != nullptr && *slot != 0) out.push_back(pool->PoolRangeStart + i);
        }
        return out;
    }

    // Whether the task control area of process pid is chained and ready for events (the process has joined).
    bool joined(uint32_t rcaAddress, int32_t pid) const {
        const RCA *rca = at<RCA>(rcaAddress);
        uint32_t next = rca != nullptr ? rca->TCAChain.word() : 0;
        for (int n = 0; next != 0 && n < 100000; ++n) {
            const TCA *tca = at<TCA>(next);
            if (tca == nullptr) return false;
            if (tca->ProcessId == pid) return tca->TCAReady == 1;
            next = tca->ChainNext.word();
        }
        return false;
    }

    // Whether process pid of the region whose main process is mainPid has joined it, its pool found at the
    // region control area's address that its arguments name (the fifth).
    static bool joined(const std::string &region, pid_t mainPid, pid_t pid) {
        const auto all = sessionProcesses(mainPid);
        const auto it = all.find(pid);
        if (it == all.end() || it->second.size() < 5) return false;
        const uint32_t rca = uint32_t(std::stoul(it->second[4], nullptr, 16));
        return PoolView(region, rca).joined(rca, pid);
    }

  private:
    uint32_t base_;
    const uint8_t *map_ = nullptr;
    size_t size_ = 0;
};

} // namespace kovatest
