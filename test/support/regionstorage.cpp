// The start and end of a test's or benchmark's region storage, and an application server's task control area
// in it. Apart from regionpool.cpp: it calls the storage manager's own end, which only programs linked with
// the region's static library reach.
#include "test/support/regionpool.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <unistd.h>

namespace kovatest {
namespace {

// The task control area startServerStorage made: its callers let it go as their own before the end.
TCA *serverArea = nullptr;

void closeCatalogues(TCA *t) {
    SupER_Data &d = t->Perm.SupER_Data;
    if (d.EndUserCatalog > 0 && d.EndUserCatalog != d.SystemLogCatalog) drav_catclose(d.EndUserCatalog);
    if (d.SystemLogCatalog > 0) drav_catclose(d.SystemLogCatalog);
    d.SystemLogCatalog = d.EndUserCatalog = -1; // a second close of the same area finds nothing
}

} // namespace

RegRE_IEntry *startRegionStorage(RegRE_IEntry &def) {
    TasTA_MyTCA()->AppSrvId = 1;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(RegRE_IEntry), nullptr, 9, &block) != QMV_OK) return nullptr;
    auto *published = static_cast<RegRE_IEntry *>(block);
    *published = def;
    ConCO_RCAptr->Perm.RegionRecord = published;
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    return published;
}

TCA *startServerStorage(RegRE_IEntry &def, int32_t appSrvId) {
    if (startRegionStorage(def) == nullptr) return nullptr;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) return nullptr;
    auto *tca = static_cast<TCA *>(block);
    tca->SizeOfTCA = sizeof(TCA);
    tca->AppSrvId = appSrvId;
    TasTA_TheTCA = serverArea = tca;
    if (StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block) != QMV_OK) return nullptr;
    std::memset(block, 0, sizeof(EIB));
    tca->Task.EIBPtr = static_cast<EIB *>(block);
    return tca;
}

ServerRegion::ServerRegion(int32_t appSrvId) {
    if (!initNames()) return;
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 16u << 20;
    def.MaxTSHPool = 1u << 20;
    tca_ = startServerStorage(def, appSrvId);
    if (tca_ != nullptr) ConCO_RCAptr->Perm.SizeofRCA = sizeof(RCA);
}

ServerRegion::~ServerRegion() {
    TasTA_TheTCA = nullptr;
    endRegionStorage();
}

EIB *ServerRegion::eib() const {
    return tca_->Task.EIBPtr.get();
}

void closeTaskCatalogues() {
    for (TCA *t = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get()); t != nullptr; t = t->ChainNext.get())
        if (t->ProcessId == getpid()) closeCatalogues(t);
    for (TCA *t : {TasTA_TheTCA, serverArea})
        if (t != nullptr && StoRE_Overlap(t, sizeof(TCA))) closeCatalogues(t);
}

void endRegionStorage() {
    if (ConCO_RCAptr != nullptr) {
        closeTaskCatalogues();
        StoRE_Terminate();
    }
    serverArea = nullptr;
    removeRegionPools(SupPR_GetNames(0));
}

} // namespace kovatest
