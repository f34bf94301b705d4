// The region pool of tests and benchmarks. The pool's object is unlinked first: one a crashed run left
// behind under the same region name must not be taken over.
#include "test/support/regionpool.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>

#include <cstdio>

namespace kovatest {
namespace {

void *poolBase() {
    return reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase));
}

void attached(void *user) {
    ConCO_RCAptr = static_cast<RCA *>(user);
    ConCO_MemKey = 0;
    ConCO_MemAttached = 1;
}

} // namespace

RegionPool::RegionPool(uint32_t size, int32_t appSrvId) : size_(size) {
    oldAppSrvId_ = TasTA_MyTCA()->AppSrvId;
    if (SupPR_InitNames(region_.regionName().c_str()) != 0) return;
    TasTA_MyTCA()->AppSrvId = appSrvId;
    void *user = nullptr;
    int32_t id = 0, error = 0;
    SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
    const uint32_t rc = SupOS_SharedMemCreate(size, poolBase(), &user, SUPOS_POOL_REGION, &id, &error);
    if (rc != 0) {
        std::fprintf(stderr, "region pool: 0x%08X (%d)\n", rc, error);
        return;
    }
    attached(user);
    SupPR_MutexPackageInit();
    ok_ = true;
}

RegionPool::~RegionPool() {
    // A task area this process made in the pool ends with it: nothing may reach it once it is unmapped.
    const auto *base = static_cast<const char *>(poolBase());
    const auto *mine = reinterpret_cast<const char *>(TasTA_TheTCA);
    if (ok_ && mine >= base && mine < base + size_) TasTA_TheTCA = nullptr;
    TasTA_MyTCA()->AppSrvId = oldAppSrvId_;
    int32_t error = 0;
    if (ConCO_RCAptr != nullptr) {
        SupOS_MutexArenaRemove(region_.regionName().c_str());
        SupOS_SharedMemDestroy(SUPOS_POOL_REGION, &error);
        SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error);
    }
    ConCO_RCAptr = nullptr;
    ConCO_MemKey = -1;
    ConCO_MemAttached = 0;
}

void removeRegionPools(const char *region) {
    for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED}) {
        if (SupOS_ShMemArray[pool].MapHandle >= 0) SupOS_SharedMemDestroy(pool, nullptr);
        SupOS_SharedMemUnlink(pool, nullptr);
    }
    SupOS_MutexArenaRemove(region);
}

void removeSignalResponder(const std::string &region) {
    shm_unlink(("/supos_kovamain_wkmutexkova." + region).c_str());
    sem_unlink(("/supos_kovamain_wksemaphorekova." + region).c_str());
}

char *RegionPool::at(uint32_t offset) const {
    return reinterpret_cast<char *>(ConCO_RCAptr) + offset;
}

bool RegionPool::attachChild(int32_t appSrvId) {
    if (SupPR_InitNames(nullptr) != 0) return false;
    TasTA_MyTCA()->AppSrvId = appSrvId;
    void *user = nullptr;
    int32_t error = 0;
    // Any address inside the pool names it.
    if (SupOS_SharedMemOpen(static_cast<char *>(poolBase()) + 4, &user, SUPOS_POOL_REGION, SUPOS_POOL_REGION,
                            &error) != 0)
        return false;
    attached(user);
    return true;
}

bool initNames() {
    return SupPR_InitNames(nullptr) == 0;
}

} // namespace kovatest
