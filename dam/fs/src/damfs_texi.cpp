// The ends that give back descriptors and blocks: a task's further handles close at its end, a server's
// ASFBlocks (with their first handles' descriptors, and the blocks a close sent it) at its orderly end, and
// a dead server's are only freed, with no server call, since its descriptors went with its connection. A
// server's blocks are unlinked under the section mutex and then the file's MasterMutex, so that no close
// frees the MasterBlock meanwhile and no hand-out changes the chain; the server calls run after both are
// released.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <vector>

namespace {

// Statuses of a close that are recorded without a message.
constexpr jorv_status_t kCloseQuiet1 = 0x7715A023u;
constexpr jorv_status_t kCloseQuiet2 = 0x7715A042u;

DamFS_TaskWords *wordsOf(TCA *tca) {
    return reinterpret_cast<DamFS_TaskWords *>(&tca->Perm.DamFS);
}

void freeHandle(DamFS_Handle *h) {
    if (h->SpanBuffer) StoRE_RegionDeallocate(h->SpanBuffer.get(), 0);
    StoRE_RegionDeallocate(h, 0);
}

// Frees the further handles of a, closing their descriptors when close. The chain is detached under the
// file's MasterMutex, which a close and a dump's readers hold while they walk it.
void freeFurther(ASFBlock *a, bool close) {
    DamFS_Handle *first = DamFS_FirstHandle(a);
    MasterBlock *m = a->MasterPtr.get();
    SupPR_MutexLockFP(&m->MasterMutex);
    DamFS_Handle *h = first->NextHandlePtr;
    first->NextHandlePtr = nullptr;
    SupPR_MutexUnlockFP(&m->MasterMutex);
    while (h != nullptr) {
        DamFS_Handle *next = h->NextHandlePtr;
        if (close) DamFS_CloseOFD(h->Ofd);
        freeHandle(h);
        h = next;
    }
}

// The end of the task whose words tca holds: its batch, and the further handles of every block on its chain.
void endTask(TCA *tca, bool close) {
    DamFS_FreeBatchChain(tca);
    DamFS_TaskWords *words = wordsOf(tca);
    ASFBlock *a = words->TaskASFChain;
    words->TaskASFChain = nullptr;
    while (a != nullptr) {
        ASFBlock *next = a->TaskNextASF;
        a->TaskNextASF = nullptr;
        a->OnTaskChain = 0;
        freeFurther(a, close);
        a = next;
    }
}

// A block taken off its file, with the names its messages need (the MasterBlock may go once it is off).
struct Unlinked {
    ASFBlock *Block;
    char FileServer[DAMFS_MAX_SERVER_NAME_SIZE];
    char BaseName[DAMFS_MAX_FILE_NAME_SIZE];
};

std::vector<Unlinked> unlinkServer(int32_t serverId) {
    std::vector<Unlinked> gone;
    DamFS_RCASection *section = DamFS_TheSection();
    SupPR_MutexLockFP(&section->MasterChainMutex);
    for (MasterBlock *m = section->FirstMaster; m != nullptr; m = m->NextMasterPtr) {
        SupPR_MutexLockFP(&m->MasterMutex);
        ASFBlock *a = nullptr;
        if (DamFS_UnlinkASFBlock(m, &a, serverId) != 0) {
            Unlinked u{a, {}, {}};
            std::snprintf(u.FileServer, sizeof u.FileServer, "%s", m->FileServer.get());
            std::snprintf(u.BaseName, sizeof u.BaseName, "%s", m->BaseName.get());
            gone.push_back(u);
        }
        SupPR_MutexUnlockFP(&m->MasterMutex);
    }
    SupPR_MutexUnlockFP(&section->MasterChainMutex);
    return gone;
}

// Ends server serverId's blocks of every file, and those a close sent it that it has not taken: their
// descriptors are closed when close (its own end; a dead server's went with its connection).
void endServer(int32_t serverId, bool close) {
    for (const Unlinked &u : unlinkServer(serverId)) {
        if (close) {
            if (DamFS_FirstHandle(u.Block)->NextHandlePtr)
                SUPER_ABEND_TASK("ASFPtr->FirstHandle.NextHandlePtr == NULL", DAMFS_COMPONENT, 160,
                                 "ASFBlock for file %s should only have one handle active", u.BaseName);
            damfs::forgetOwn(u.Block);
        }
        // A server killed inside a hand-out may leave a further handle off its task's chain: freed with it.
        for (const jorv_ofd_t ofd : damfs::freeBlock(u.Block))
            if (close)
                if (const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd); st != JORV_OK)
                    SupER_Log(SUPER_CSMT, kova::msg::QMV025012E, 161, u.FileServer, u.BaseName, st,
                              damfs::statusText(st));
    }
    for (ASFBlock *a : damfs::takeSentTo(serverId)) {
        if (close) damfs::forgetOwn(a);
        for (const jorv_ofd_t ofd : damfs::freeBlock(a))
            if (close) damfs::timed(jorv_CloseOfd, ofd);
    }
}

} // namespace

void DamFS_CloseOFD(jorv_ofd_t ofd) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Ofd %u)", ofd);
    const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd);
    if (st == JORV_OFD_ASSOCIATED_WITH_TRANSACTION)
        SUPER_ABEND_TASK("JorvRet != JORV_OFD_ASSOCIATED_WITH_TRANSACTION", DAMFS_COMPONENT, 162,
                         "OFD associated with transaction");
    if (st == kCloseQuiet1 || st == kCloseQuiet2) {
        SupER_FormatDiag("%s", damfs::statusText(st));
        SupER_StoreSymptom(__func__, SupER_ServiceLevel25, __LINE__, 0, 163, 4, st, 0, SUPER_DIAG_FORMATTED);
        SupER_FlushSymptom();
    } else if (st != JORV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025106W, 164, ofd, st);
    }
    INFTR_EXIT_VOID();
}

uint32_t DamFS_TaskExit(uint32_t status) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(Status = %s)", status != 0 ? "TRUE" : "FALSE");
    if (TasTA_TheTCA != nullptr) endTask(TasTA_TheTCA, true);
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_AppServExit(void) {
    INFTR_ENTRY(DAMFS_COMPONENT, "()");
    endServer(damfs::serverId(), true);
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_CleanUpProcess(TCA *dead) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(TCA %#x)", RegionWord(dead));
    endTask(dead, false);
    endServer(dead->AppSrvId, false);
    INFTR_RETURN_RC(0);
}

extern "C" KOVA_EXPORT void dummy(int32_t) {}
