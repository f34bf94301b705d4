// A temporary region with its region pool made and mapped at the pool's base address, the region control
// area at its start: the set-up of tests and benchmarks that need real region memory and region mutexes.
// Apart from the test main, so that benchmarks use it too.
#pragma once

#include "test/support/tempregion.h"

#include <cstdint>
#include <string>

struct EIB;
struct RegRE_IEntry;
struct TCA;

namespace kovatest {

class RegionPool {
  public:
    // Makes the region (tempregion.h), sets up its names, makes this process application server appSrvId,
    // makes and maps pool 31 of size bytes (zeroed) and sets up the region mutex package. ok() tells whether
    // all of it worked.
    explicit RegionPool(uint32_t size = 1u << 20, int32_t appSrvId = 1);
    // Gives this process its application-server id back (a task area of this process inside the pool is
    // no longer its own), removes the region's system-mutex arena and the pool, detaches region memory and
    // removes the region.
    ~RegionPool();
    RegionPool(const RegionPool &) = delete;
    RegionPool &operator=(const RegionPool &) = delete;

    bool ok() const { return ok_; }
    const TempRegion &region() const { return region_; }
    // The address offset bytes into the pool (the region control area lies at offset 0).
    char *at(uint32_t offset) const;

    // In a process that the maker of the pool started (fork and exec, KOVAREGION inherited): sets up the
    // names, becomes application server appSrvId and maps the maker's pool. True when all of it worked.
    static bool attachChild(int32_t appSrvId);

  private:
    TempRegion region_;
    uint32_t size_ = 0;
    int32_t oldAppSrvId_ = 0;
    bool ok_ = false;
};

// Sets up the region names of the temporary region in this process: true when they resolve.
bool initNames();
// Makes this process application server 1 with region memory attached, starts region storage for def
// (StoRE_Initialise, which may amend def) and publishes a copy of def as the running region's record. The
// copy, or null when it cannot be allocated (kovatest_region only: regionstorage.cpp).
RegRE_IEntry *startRegionStorage(RegRE_IEntry &def);
// startRegionStorage, then a task control area in region storage for application server appSrvId, with a
// zeroed EIB, made this process's own (TasTA_TheTCA). The area, or null when a step failed
// (kovatest_region only).
TCA *startServerStorage(RegRE_IEntry &def, int32_t appSrvId);
// Closes the message catalogues that this process's task control areas in the region opened (those on the
// region's chain, its own and the one startServerStorage made): they go with the region, and a test program
// that starts many regions would otherwise run out of catalogue handles (kovatest_region only).
void closeTaskCatalogues();
// Closes the task catalogues, ends the region storage that StoRE_Initialise started in this process and
// removes both pools and the region's system mutexes (kovatest_region only: regionstorage.cpp).
void endRegionStorage();

// A temporary region whose storage this process starts (16 MiB region pool, 1 MiB task-shared pool) as
// application server appSrvId, with its task control area and EIB, the region control area sized as region
// start records it: the set-up of a backend's own tests. The storage ends with it (kovatest_region only).
class ServerRegion {
  public:
    explicit ServerRegion(int32_t appSrvId);
    ~ServerRegion();
    ServerRegion(const ServerRegion &) = delete;
    ServerRegion &operator=(const ServerRegion &) = delete;

    bool started() const { return tca_ != nullptr; }
    TCA *tca() const { return tca_; }
    EIB *eib() const;
    const TempRegion &region() const { return region_; }

  private:
    TempRegion region_;
    TCA *tca_ = nullptr;
};

// Unmaps the region pool and the task-shared pool where this process maps them, removes both and the
// region's system-mutex arena.
void removeRegionPools(const char *region);
// Removes what a region's main process publishes its signal responder under: a semaphore and its mutex.
void removeSignalResponder(const std::string &region);

} // namespace kovatest
