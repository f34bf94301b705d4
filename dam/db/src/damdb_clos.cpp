// Closing a file in every server: this server's ASFBlock is released here, every other server's is marked
// and sent to it with event 13, whose handler takes it off the chain and frees it with its cache slots and
// descriptors. A block sent stays on the file's chain until then, so that the end of its server (or the
// clean-up of a server that died before its handler ran) finds and frees it. An ASFBlock a task still
// holds handles of stays until that task ends; the last block gone frees the MasterBlock.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace damdb;

constexpr uint32_t kCloseEvent = 13;
constexpr int kPostTries = 10;

// The handler and this server's end take their blocks under it; after the end the handler has none.
std::mutex ownBlocks;
bool serverEnded = false;

// Tests: KOVA_DAMDB_HOLD naming a file stops this process's first close event before its block is freed
// (the file made holding the process id) until the file is removed, at most two minutes.
void holdForTest() {
    static bool held = false;
    const char *file = std::getenv("KOVA_DAMDB_HOLD");
    if (file == nullptr || *file == '\0' || held) return;
    held = true;
    const int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char pid[16];
    const int n = std::snprintf(pid, sizeof pid, "%d\n", int(getpid()));
    const bool written = write(fd, pid, size_t(n)) == n;
    close(fd);
    struct stat st;
    for (int i = 0; written && i < 1200 && stat(file, &st) == 0; ++i)
        usleep(100000);
}

// Frees a block of this process: its remembered use, cache slots, descriptors and storage.
void freeOwnBlock(DamDB_ASFBlock *asf) {
    const uint32_t tokens[] = {asf->SelectSqlda,     asf->KeySelectSqlda,  asf->EqualBindSqlda,
                               asf->InsertBindSqlda, asf->UpdateBindSqlda, asf->RangeBindSqlda,
                               asf->RowidBindSqlda};
    forgetOwn(asf);
    DamDB_SQLCloseASF(asf);
    StoRE_RegionDeallocate(asf, 0);
    for (uint32_t token : tokens)
        descFree(token);
}

// Every server's embedded handle goes from FREE to CLOSING by the step that takes it (a server takes
// it without the mutex: either it has it first, in use, or it finds it marked and waits for the mutex);
// the allocated handles, which only a holder of the mutex hands out, are looked at. False, with the
// marks taken back, when a handle is in use.
bool markClosing(DamDB_MasterBlock *m) {
    bool idle = true;
    for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr && idle; a = a->NextASFPtr) {
        DamFS_Handle *first = DamDB_FirstHandle(a);
        uint32_t state = DAMFS_STATE_FREE;
        idle = __atomic_compare_exchange_n(&first->State, &state, DAMDB_STATE_CLOSING, false,
                                           __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ||
               state == DAMDB_STATE_CLOSING;
        for (DamFS_Handle *h = first->NextHandlePtr; h != nullptr && idle; h = h->NextHandlePtr)
            idle = __atomic_load_n(&h->State, __ATOMIC_ACQUIRE) == DAMFS_STATE_FREE;
    }
    if (!idle)
        for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr) {
            uint32_t state = DAMDB_STATE_CLOSING;
            __atomic_compare_exchange_n(&DamDB_FirstHandle(a)->State, &state, uint32_t(DAMFS_STATE_FREE),
                                        false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
        }
    return idle;
}

} // namespace

namespace damdb {

void releaseMaster(DamDB_MasterBlock *m) {
    SupPR_MutexUnlockFP(&m->MasterMutex);
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    DamDB_MasterBlock *prev = m->PrevMasterPtr.get(), *next = m->NextMasterPtr.get();
    if (anchor->MasterChainHead.get() == m) {
        if (prev != nullptr) {
            SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
            SUPER_FAIL("MasterHandle->PrevMasterPtr == NULL", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                       "The first MasterBlock has a predecessor");
            return;
        }
        anchor->MasterChainHead = next;
    } else if (prev != nullptr) {
        prev->NextMasterPtr = next;
    }
    if (next != nullptr) next->PrevMasterPtr = prev;
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    // Ended only once off the chain: a server walking it (its end, a dump) takes this mutex under the
    // chain's.
    SupPR_MutexTerminate(&m->MasterMutex);
    if (m->FileInfo.BaseOrg == DAMFS_ACCESSORG_ESDS) SupPR_MutexTerminate(&m->SqlInfo.RBAMutex);
    DamDB_SQLCloseMaster(m);
    StoRE_RegionDeallocate(m, 0);
}

bool handOver(DamDB_ASFBlock *asf, bool onChain) {
    asf->CloseEventPosted = onChain ? DAMDB_SENT_ON_CHAIN : DAMDB_SENT_OFF_CHAIN;
    uint32_t posted = SUPPR_EVENT_NO_STORAGE;
    // Out of storage for the element: tried again for a while, then left to the server's end.
    for (int tries = 0; posted == SUPPR_EVENT_NO_STORAGE && tries < kPostTries; ++tries) {
        if (tries > 0) usleep(10000);
        posted = SupPR_PostEvent(asf->ServerId, 1, kCloseEvent, RegionWord(asf));
    }
    if (posted == 0 || posted == SUPPR_EVENT_NO_STORAGE) return false;
    // A server still known may take its queued element yet, or its clean-up finds the block on the chain.
    if (onChain && TasTA_FindTCA(uint32_t(asf->ServerId), TASTA_KEY_APPSRVID) != nullptr) return false;
    // That server is gone: nobody else frees its block, and its descriptors went with it.
    forgetOwn(asf);
    DamDB_SQLCloseASF(asf);
    StoRE_RegionDeallocate(asf, 0);
    return true;
}

void serverStarts() {
    const std::lock_guard<std::mutex> hold(ownBlocks);
    serverEnded = false;
}

std::unique_lock<std::mutex> serverEnding() {
    std::unique_lock<std::mutex> hold(ownBlocks);
    serverEnded = true;
    return hold;
}

} // namespace damdb

uint32_t DamDB_CloseMasterHandle(void *masterHandle) {
    auto *m = static_cast<DamDB_MasterBlock *>(masterHandle);
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterHandle %#x)", RegionWord(m));
    // Under the mutex, so that no server makes a new ASFBlock or hands out an allocated handle between
    // the test and the close; a server inside its open or DupHandle is waited for rather than halting the
    // region, and one taking its embedded handle without the mutex meets the marks.
    SupPR_MutexLockFP(&m->MasterMutex);
    if (!markClosing(m)) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        INFTR_RETURN_RC(DAMFS_EINUSE);
    }
    m->PendingCloseCount = 0;
    const int32_t me = TasTA_MyTCA()->AppSrvId;
    RegionPtr<DamDB_ASFBlock> *prior = &m->FirstASFPtr;
    while (*prior) {
        DamDB_ASFBlock *a = *prior;
        if (a->OnTaskList != 0) {
            ++m->PendingCloseCount;
            prior = &a->NextASFPtr;
        } else if (a->ServerId == me) {
            *prior = a->NextASFPtr;
            forgetOwn(a);
            DamDB_SQLCloseASF(a);
            StoRE_RegionDeallocate(a, 0);
        } else if (DamDB_ASFBlock *next = a->NextASFPtr; a->CloseEventPosted == 0 && handOver(a, true)) {
            *prior = next;
        } else {
            ++m->PendingCloseCount; // sent: its server's handler or end takes it off
            prior = &a->NextASFPtr;
        }
    }
    if (m->PendingCloseCount > 0) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        INFTR_RETURN_RC(0);
    }
    char data[61] = {};
    std::strncpy(data, m->FileName.get(), sizeof data - 1);
    INFTR_EVENT(DAMDB_COMPONENT, 3, sizeof data, data);
    releaseMaster(m);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_EventHandler(void *data, int32_t processType) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Event buffer %#x, Type %d)", RegionWord(data), processType);
    if (processType != SUPPR_PROCESSTYPE_APPSERV) {
        SUPER_FAIL("ProcessType == SUPPR_PROCESSTYPE_APPSERV", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Can only close a FILE in an application server.Current process type is %d", processType);
        INFTR_RETURN_RC(0);
    }
    auto *asf = static_cast<DamDB_ASFBlock *>(data);
    holdForTest();
    std::lock_guard<std::mutex> hold(ownBlocks);
    if (serverEnded) INFTR_RETURN_RC(0); // this server's end freed every block it had
    if (asf->CloseEventPosted == DAMDB_SENT_OFF_CHAIN) {
        freeOwnBlock(asf);
        INFTR_RETURN_RC(0);
    }
    // Still on its file's chain, counted among the close's pending blocks: the last one ends the file.
    DamDB_MasterBlock *m = asf->MasterPtr.get();
    SupPR_MutexLockFP(&m->MasterMutex);
    DamDB_ASFBlock *gone = nullptr;
    DamDB_UnlinkASFBlock(m, &gone, asf->ServerId);
    freeOwnBlock(asf);
    if (--m->PendingCloseCount == 0)
        releaseMaster(m);
    else
        SupPR_MutexUnlockFP(&m->MasterMutex);
    INFTR_RETURN_RC(0);
}
