// What every open of a file does, in both builds: a new MasterBlock with its names, then the table's
// description and texts, the opener's ASFBlock with its descriptors, chained at the head of the region's
// chain. A failed open leaves no block, chain entry or mutex behind.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

DamDB_Anchor *DamDB_TheAnchor() {
    return reinterpret_cast<DamDB_Anchor *>(ConCO_RCAptr->DamDB_RCA);
}
static_assert(sizeof(DamDB_Anchor) == sizeof(RCA::DamDB_RCA), "the anchor fills the backend's section");

namespace damdb {

void openEvent(uint32_t id, const char *name) {
    char data[61] = {};
    std::snprintf(data, sizeof data, "%s", name);
    INFTR_EVENT(DAMDB_COMPONENT, id, sizeof data, data);
}

uint32_t newMaster(const char *sys, const char *name, const char *index, int32_t consistency,
                   DamDB_MasterBlock **out) {
    const size_t lengths = std::strlen(sys) + std::strlen(name) + std::strlen(index) + 3;
    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(sizeof(DamDB_MasterBlock) + lengths), "QMV82MAS", DAMDB_COMPONENT,
                             &block) != QMV_OK)
        return noStorage();
    auto *m = static_cast<DamDB_MasterBlock *>(block);
    char *next = reinterpret_cast<char *>(m + 1);
    m->Sys = DamDB_MyStrCpy(next, sys, &next);
    m->FileName = DamDB_MyStrCpy(next, name, &next);
    m->IndexName = DamDB_MyStrCpy(next, index, &next);
    m->BlockLength = uint32_t(sizeof(DamDB_MasterBlock) + lengths);
    m->Consistency = consistency;
    SupPR_MutexInit(&m->MasterMutex, 2, DamDB_MasterBlock::MasterMutexSignature);
    *out = m;
    return 0;
}

uint32_t finishOpen(DamDB_MasterBlock *m, DamFS_FileInfo *info, void **masterOut) {
    DamDB_ASFBlock *asf = nullptr;
    bool described = false;
    uint32_t rc = DamDB_GetMasterInfo(m->FileName.get(), m, m->IndexName.get());
    if (rc == 0) {
        described = true;
        rc = DamDB_SQLOpenMaster(m, m->FileName.get(), m->IndexName.get());
    }
    if (rc == 0) {
        *info = m->FileInfo;
        if (m->FileInfo.BaseOrg == DAMFS_ACCESSORG_ESDS && DamDB_InitialiseRBA(m) != 0) {
            SupER_StoreAbend(SupER_StrToAb("A82E", 0x800000u));
            rc = QMV_ABEND;
        }
    }
    if (rc == 0) {
        void *a = nullptr;
        if (StoRE_RegionAllocate(uint32_t(DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED + m->FileInfo.KeyLen),
                                 "QMV82ASF", DAMDB_COMPONENT, &a) != QMV_OK)
            rc = noStorage();
        asf = static_cast<DamDB_ASFBlock *>(a);
    }
    if (rc == 0) {
        asf->ServerId = TasTA_MyTCA()->AppSrvId;
        asf->StatementCache = cache;
        asf->CloseEventPosted = 0;
        DamFS_Handle *first = DamDB_FirstHandle(asf);
        std::memcpy(first->Tag, "QMV82HB", 8);
        first->State = DAMFS_STATE_FREE;
        first->ASFPtr = asf;
        first->NextHandlePtr = nullptr;
        first->NextBrowseSlot = first->PrevBrowseSlot = -1;
        rc = DamDB_SQLOpenASF(asf, m->FileName.get(), m->IndexName.get(), m);
    }
    if (rc != 0) {
        if (asf != nullptr) StoRE_RegionDeallocate(asf, 0);
        if (described) DamDB_SQLCloseMaster(m);
        if (m->SqlInfo.RBAInitialised == 1) SupPR_MutexTerminate(&m->SqlInfo.RBAMutex);
        SupPR_MutexTerminate(&m->MasterMutex);
        StoRE_RegionDeallocate(m, 0);
        return rc;
    }
    DamDB_LinkASFBlock(m, asf);
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    DamDB_MasterBlock *head = anchor->MasterChainHead.get();
    m->NextMasterPtr = head;
    if (head != nullptr) head->PrevMasterPtr = m;
    m->PrevMasterPtr = nullptr;
    anchor->MasterChainHead = m;
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    *masterOut = m;
    openEvent(2, m->FileName.get());
    return 0;
}

} // namespace damdb
