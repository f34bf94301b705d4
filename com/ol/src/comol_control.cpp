// The open-listener control block, the clean-up of a listener's registry entry, the stop event and the note
// on a dead server. Entries and request blocks are written by programs outside the region: every address
// read from them is checked to be a live region block of the record's size before it is read or freed, and
// each walk ends at the first one that is not, or at a cycle.
#include "com/ol/comol.h"

#include "base/functoken.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

ComOL_RegionArea_t *area() {
    return ConCO_RCAptr != nullptr ? static_cast<ComOL_RegionArea_t *>(ConCO_RCAptr->ComOL_Anchor.get())
                                   : nullptr;
}

template <typename T> bool live(const T *record) {
    return record != nullptr && StoRE_IsRegionBlock(record, sizeof(T)) != 0;
}

// The entry of processId and the entry before it on the chain (null for the head). The walk stops at a link
// that is not a live entry and at a cycle: a second pointer going at half the speed is met by the first.
ComOL_ListenerEntry_t *findEntry(ComOL_RegionArea_t *a, int32_t processId, ComOL_ListenerEntry_t **before) {
    *before = nullptr;
    ComOL_ListenerEntry_t *slow = a->First.get();
    uint32_t steps = 0;
    for (ComOL_ListenerEntry_t *e = a->First.get(); live(e); e = e->Next.get()) {
        if (e->ProcessId == processId) return e;
        *before = e;
        if (++steps % 2 == 0) slow = slow->Next.get();
        if (e->Next.get() == slow) return nullptr;
    }
    return nullptr;
}

// Frees a request block and its owned block. The owned word is the listener's: it may not name the block
// itself, the entry being cleaned up or the control block, whose frees would leave the walk on freed storage.
void freeRequest(ComOL_RequestBlock_t *block, const void *entry) {
    if (!live(block)) return;
    void *owned = block->Owned.get();
    if (owned != nullptr && owned != block && owned != entry && owned != area() &&
        StoRE_IsRegionBlock(owned, 1) != 0)
        StoRE_RegionDeallocate(owned, 0);
    std::memset(block->Tag, 0, sizeof block->Tag);
    StoRE_RegionDeallocate(block, 0);
}

} // namespace

KOVA_EXPORT void ComOL_Initialise(void) {
    INFTR_ENTRY(KOVA_COMP_OL, "()");
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof(ComOL_RegionArea_t), "QMV106RC", KOVA_COMP_OL, &block);
    if (rc != QMV_OK) {
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV106001E, 1, "A401", rc,
                              "Storage Alloc failed during ComOL init", nullptr);
        INFTR_RETURN_VOID();
    }
    auto *a = static_cast<ComOL_RegionArea_t *>(block);
    const char *name = SupPR_GetNames(SUPPR_NAME_REGION);
    if (name != nullptr && std::strlen(name) < sizeof a->RegionName)
        std::memcpy(a->RegionName, name, std::strlen(name) + 1);
    SupPR_MutexInit(&a->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, ComOL_RegionArea_t::MutexSignature);
    ConCO_RCAptr->ComOL_Anchor = block;
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_CleanUpRequestBlock(ComOL_RequestBlock_t *block, int32_t) {
    INFTR_ENTRY(KOVA_COMP_OL, "(%.8x)", RegionWord(block));
    freeRequest(block, nullptr);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_CleanUpOPENListener(int32_t processId) {
    INFTR_ENTRY(KOVA_COMP_OL, "(ProcessId=%d)", processId);
    ComOL_RegionArea_t *a = area();
    if (a == nullptr) INFTR_RETURN_VOID();
    SupPR_MutexLockFP(&a->Mutex);
    ComOL_ListenerEntry_t *before = nullptr;
    ComOL_ListenerEntry_t *e = findEntry(a, processId, &before);
    if (e == nullptr) {
        SupPR_MutexUnlockFP(&a->Mutex);
        INFTR_RETURN_VOID();
    }
    // The walk's predecessor, not the entry's back link: that one is only the listener's word.
    ComOL_ListenerEntry_t *after = e->Next.get();
    if (!live(after)) after = nullptr;
    (before != nullptr ? before->Next : a->First) = after;
    if (after != nullptr) after->Prev = before;
    SupPR_MutexUnlockFP(&a->Mutex);

    // Each block is freed as the walk passes it, so a chain that comes back to a block ends there.
    for (uint32_t i = 0; i < COMOL_CHAINS; ++i)
        for (ComOL_RequestBlock_t *b = e->Chains[i].get(); live(b);) {
            ComOL_RequestBlock_t *next = b->Next.get();
            freeRequest(b, e);
            b = next;
        }
    std::memset(e->Tag, 0, sizeof e->Tag);
    StoRE_RegionDeallocate(e, 0);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_StopListener(uint32_t pib, uint32_t eventWord) {
    INFTR_ENTRY(KOVA_COMP_OL, "(%.8x), (%d)", pib, int32_t(eventWord));
    auto *block = reinterpret_cast<ConCO_PIB *>(uintptr_t(pib));
    // Only this process's own block: the callback's address means something only here.
    if (!live(block) || block->ProcessId != uint32_t(getpid()) || block->Callback == 0) INFTR_RETURN_VOID();
    if (auto *callback = KovaFT_As<void(int32_t)>(block->Callback)) callback(1);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ComOL_ASTerminated(TCA *tca) {
    INFTR_ENTRY(KOVA_COMP_OL, "Server Id %d", tca != nullptr ? tca->AppSrvId : -1);
    if (tca != nullptr && tca->Task.StartKind == 7) std::fputs("Found an open listener request\n", stderr);
    INFTR_EXIT_VOID();
}
