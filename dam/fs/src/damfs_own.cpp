// This server's blocks: the process remembers its own block of each file, so that a free embedded handle is
// taken by one compare-and-swap without MasterMutex. A close marks every embedded handle CLOSING by the same
// step before it frees anything, and only the server's own process frees its block while it lives: another
// server's close puts it on the section's chain of blocks sent and hands it over on event 7. A block is
// forgotten here, and any take in flight waited out, before it is freed.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"

#include <sched.h>

#include <atomic>

namespace {

constexpr uint32_t kOwnSlots = 64;
std::atomic<ASFBlock *> own[kOwnSlots];
std::atomic<uint32_t> takesInFlight{0};

std::atomic<ASFBlock *> &ownSlot(const MasterBlock *m) {
    return own[(RegionWord(m) >> 4) % kOwnSlots];
}

// Takes the blocks sent to server (any server when 0, at most one when only) off the section's chain.
std::vector<ASFBlock *> takeSent(int32_t server, const ASFBlock *only) {
    std::vector<ASFBlock *> taken;
    DamFS_RCASection *section = DamFS_TheSection();
    SupPR_MutexLockFP(&section->MasterChainMutex);
    for (RegionPtr<ASFBlock> *prior = &section->SentChain; *prior;) {
        ASFBlock *a = *prior;
        // An event's block is compared before it is read: its server's end may have freed it already.
        if ((only == nullptr || a == only) && (server == 0 || a->ServerId == server)) {
            *prior = a->NextASFPtr;
            a->NextASFPtr = nullptr;
            taken.push_back(a);
            if (only != nullptr) break;
        } else {
            prior = &a->NextASFPtr;
        }
    }
    SupPR_MutexUnlockFP(&section->MasterChainMutex);
    return taken;
}

} // namespace

namespace damfs {

bool claim(DamFS_Handle *h) {
    uint32_t expected = DAMFS_STATE_FREE;
    return __atomic_compare_exchange_n(&h->State, &expected, uint32_t(DAMFS_STATE_NOTUSED), false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

DamFS_Handle *takeOwnFirst(MasterBlock *m) {
    // The count before the look, the forget's store before its wait for the count: one sees the other.
    takesInFlight.fetch_add(1, std::memory_order_seq_cst);
    DamFS_Handle *h = nullptr;
    ASFBlock *a = ownSlot(m).load(std::memory_order_seq_cst);
    if (a != nullptr && a->MasterPtr.get() == m && a->ServerId == serverId() && claim(DamFS_FirstHandle(a)))
        h = DamFS_FirstHandle(a);
    takesInFlight.fetch_sub(1, std::memory_order_release);
    return h;
}

void rememberOwn(ASFBlock *a) {
    ownSlot(a->MasterPtr.get()).store(a, std::memory_order_seq_cst);
}

void forgetOwn(ASFBlock *a) {
    ASFBlock *expected = a;
    ownSlot(a->MasterPtr.get()).compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    // A take that found the block before the store may still be looking at it; takes never block.
    while (takesInFlight.load(std::memory_order_seq_cst) != 0)
        sched_yield();
}

std::vector<jorv_ofd_t> freeBlock(ASFBlock *a) {
    std::vector<jorv_ofd_t> ofds;
    DamFS_Handle *first = DamFS_FirstHandle(a);
    for (DamFS_Handle *h = first, *next = nullptr; h != nullptr; h = next) {
        next = h->NextHandlePtr;
        if (h->Ofd != 0) ofds.push_back(h->Ofd);
        if (h->SpanBuffer) StoRE_RegionDeallocate(h->SpanBuffer.get(), 0);
        if (h != first) StoRE_RegionDeallocate(h, 0);
    }
    StoRE_RegionDeallocate(a, 0);
    return ofds;
}

uint32_t handOver(ASFBlock *a) {
    __atomic_store_n(&DamFS_FirstHandle(a)->State, DAMFS_CLOSING, __ATOMIC_SEQ_CST);
    DamFS_RCASection *section = DamFS_TheSection();
    SupPR_MutexLockFP(&section->MasterChainMutex);
    a->NextASFPtr = section->SentChain;
    section->SentChain = a;
    SupPR_MutexUnlockFP(&section->MasterChainMutex);
    const int32_t server = a->ServerId;
    const uint32_t rc = SupPR_PostEvent(server, SUPPR_PROCESSTYPE_APPSERV, kCloseEvent, RegionWord(a));
    // Short of storage, or a server still known that was not reached: its end or clean-up takes the block.
    if (rc == 0 || rc == SUPPR_EVENT_NO_STORAGE ||
        TasTA_FindTCA(uint32_t(server), TASTA_KEY_APPSRVID) != nullptr)
        return rc;
    // That server is gone, and its descriptors with its connection: nobody else frees its block.
    for (ASFBlock *gone : takeSent(server, a))
        freeBlock(gone);
    return rc;
}

std::vector<ASFBlock *> takeSentTo(int32_t server) {
    return takeSent(server, nullptr);
}

bool takeSentBlock(ASFBlock *a, int32_t server) {
    return !takeSent(server, a).empty();
}

} // namespace damfs
