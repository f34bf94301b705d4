// Handles: a task takes one from its server's ASFBlock of the file (a FREE one keeps its descriptor, so a
// busy server opens each file once; the embedded one without MasterMutex, damfs_own), or a new one with a
// descriptor cloned from the server's first handle or opened by name. A failed hand-out leaves the chains
// as they were.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

bool lost(jorv_status_t st) {
    return st == JORV_OFD_INVALID || st == JORV_COMMUNICATION_ERROR;
}

// Opens a descriptor of m by name and makes it ready: error isolation, the same file, the whole index
// selected, the region's label. 0 with *ofd, or DAMFS_EILLOGIC with nothing left open.
uint32_t openByName(MasterBlock *m, const jorv_openOptions_t &options, int32_t timeout, jorv_ofd_t *ofd) {
    jorv_status_t st = damfs::timed(jorv_OpenFile, m->ServerFileName.get(), &options, timeout, ofd);
    if (st != JORV_OK) {
        DamFS_InternalMapErrors(st, damfs::task(), "DamFS_DupHandle", __LINE__, m);
        damfs::logStatus(0x06401005u, 40, m, st);
        return DAMFS_EILLOGIC;
    }
    if (m->ErrorIsolation == 0 && m->Consistency == 0) damfs::timed(jorv_SetOfdErrorIsolation, *ofd, 0);
    uint32_t same = 0;
    if (DamFS_CheckFileInfo(m, *ofd, &same) != 0 || same == 0) {
        damfs::setReason(DAMFS_REASON_FILE_CHANGED);
        damfs::closeAfterFailure(m, *ofd, 41);
        return DAMFS_EILLOGIC;
    }
    if (st = damfs::timed(jorv_SelectKeyRange, *ofd, m->IndexName.get(), JORV_FROM_FIRST, nullptr,
                          JORV_TO_LAST, nullptr, 0);
        st != JORV_OK) {
        DamFS_InternalMapErrors(st, damfs::task(), "DamFS_DupHandle", __LINE__, m);
        damfs::logStatus(0x06401005u, 42, m, st);
        damfs::closeAfterFailure(m, *ofd, 43);
        return DAMFS_EILLOGIC;
    }
    char label[JORV_MAX_LABEL_SIZE];
    damfs::regionLabel(label);
    if (st = damfs::timed(jorv_SetOfdLabel, *ofd, label); st != JORV_OK)
        damfs::logStatus(0x06430192u, 44, m, st);
    return 0;
}

// A further handle's descriptor, cloned from the server's first one; by name when that one is lost.
uint32_t clone(MasterBlock *m, DamFS_Handle *first, const jorv_openOptions_t &options, int32_t timeout,
               jorv_ofd_t *ofd) {
    jorv_status_t st = damfs::timed(jorv_OpenFileByOfd, first->Ofd, timeout, options.isolation, -1, 0, ofd);
    if (st == JORV_OK && m->ErrorIsolation == 0 && m->Consistency == 0) {
        if (const jorv_status_t ei = damfs::timed(jorv_SetOfdErrorIsolation, *ofd, 0); lost(ei)) st = ei;
    }
    if (st == JORV_OK) return 0;
    if (!lost(st)) {
        damfs::logStatus(0x06401005u, 45, m, st);
        return DAMFS_EILLOGIC;
    }
    return openByName(m, options, timeout, ofd);
}

// h second on first's chain, where the newest further handle goes. The caller holds MasterMutex.
void linkFurther(DamFS_Handle *first, DamFS_Handle *h) {
    h->NextHandlePtr = first->NextHandlePtr;
    if (first->NextHandlePtr) first->NextHandlePtr->PrevHandlePtr = h;
    first->NextHandlePtr = h;
    h->PrevHandlePtr = first;
}

void unlinkFurther(DamFS_Handle *h) {
    h->PrevHandlePtr->NextHandlePtr = h->NextHandlePtr;
    if (h->NextHandlePtr) h->NextHandlePtr->PrevHandlePtr = h->PrevHandlePtr;
}

} // namespace

uint32_t DamFS_DupHandle(void *master, void *ientry, DamFS_Handle **handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterBlock %#x)", RegionWord(master));
    auto *m = static_cast<MasterBlock *>(master);
    if (DamFS_Handle *first = damfs::takeOwnFirst(m); first != nullptr) {
        first->OperationTimeout = -1;
        *handle = first;
        INFTR_RETURN_RC(QMV_OK);
    }
    const int32_t timeout = damfs::lockTimeout();
    const uint32_t handleSize = DamFS_HandleSize(m->FileInfo.KeyLen);
    SupPR_MutexLockFP(&m->MasterMutex);
    ASFBlock *asf = nullptr;
    DamFS_Handle *h = nullptr;
    bool newBlock = false, newHandle = false;
    if (DamFS_FindASFBlock(m, &asf) == 0) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(uint32_t(DAMFS_ASF_FIXED + handleSize), "QMV25ASF", DAMFS_COMPONENT,
                                 &block) != QMV_OK) {
            SupPR_MutexUnlockFP(&m->MasterMutex);
            INFTR_RETURN_RC(damfs::noStorage());
        }
        asf = static_cast<ASFBlock *>(block);
        std::memset(reinterpret_cast<char *>(asf) + 8, 0, DAMFS_ASF_FIXED + handleSize - 8);
        asf->ServerId = damfs::serverId();
        DamFS_LinkASFBlock(m, asf);
        h = DamFS_FirstHandle(asf);
        std::memcpy(h->Tag, "QMV25HB", 8);
        h->State = DAMFS_STATE_NOTUSED;
        newBlock = true;
    } else {
        for (DamFS_Handle *c = DamFS_FirstHandle(asf); c != nullptr && h == nullptr; c = c->NextHandlePtr)
            if (damfs::claim(c)) h = c;
        if (h == nullptr) {
            void *block = nullptr;
            if (StoRE_RegionAllocate(handleSize, "QMV25HB", DAMFS_COMPONENT, &block) != QMV_OK) {
                SupPR_MutexUnlockFP(&m->MasterMutex);
                INFTR_RETURN_RC(damfs::noStorage());
            }
            h = static_cast<DamFS_Handle *>(block);
            std::memset(reinterpret_cast<char *>(h) + 8, 0, handleSize - 8);
            h->State = DAMFS_STATE_NOTUSED;
            // Linked in use under the mutex before its descriptor is made: a close meanwhile sees it.
            linkFurther(DamFS_FirstHandle(asf), h);
            newHandle = true;
        }
    }
    h->ASFPtr = asf;
    h->OperationTimeout = -1;
    SupPR_MutexUnlockFP(&m->MasterMutex);
    DamFS_Handle *first = DamFS_FirstHandle(asf);
    if (newBlock || newHandle) {
        jorv_openOptions_t options = damfs::openOptions(m);
        options.access = damfs::accessOf(ientry);
        jorv_ofd_t ofd = 0;
        const uint32_t rc =
            newHandle ? clone(m, first, options, timeout, &ofd) : openByName(m, options, timeout, &ofd);
        if (rc != 0) {
            SupPR_MutexLockFP(&m->MasterMutex);
            if (newBlock) {
                ASFBlock *gone = nullptr;
                DamFS_UnlinkASFBlock(m, &gone, asf->ServerId);
                StoRE_RegionDeallocate(asf, 0);
            }
            if (newHandle) {
                unlinkFurther(h);
                StoRE_RegionDeallocate(h, 0);
            }
            SupPR_MutexUnlockFP(&m->MasterMutex);
            *handle = nullptr;
            INFTR_RETURN_RC(DAMFS_EILLOGIC);
        }
        h->Ofd = ofd;
    }
    if (h != first && asf->OnTaskChain == 0) {
        DamFS_TaskWords *words = DamFS_TheTaskWords();
        asf->TaskNextASF = words->TaskASFChain;
        asf->OnTaskChain = 1;
        words->TaskASFChain = asf;
    }
    damfs::rememberOwn(asf);
    *handle = h;
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t DamFS_FreeHandle(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    __atomic_store_n(&handle->State, uint32_t(DAMFS_STATE_FREE), __ATOMIC_RELEASE);
    INFTR_RETURN_RC(0);
}
