// Interval-control work at the end of a unit of work: a TIDE ties an element to the unit of work that made
// the request, on one of two lists (protected STARTs; RETRIEVE and CANCEL), each registered with the unit of
// work when it gets its first TIDE; the commit and backout upcalls act on the ending unit's TIDEs only.
#include "kon/ti/src/conti_area.h"

#include "base/functoken.h"
#include "dam/ts/damts.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// The block of the process's task, in region storage so that the unit of work's 32-bit data word can name
// its lists. A server runs one task at a time and every unit of work ends before its task does.
ConTI_TaskBlock *mine = nullptr;

ConTI_TaskBlock *block() {
    if (mine == nullptr) {
        void *area = nullptr;
        if (StoRE_RegionAllocate(sizeof(ConTI_TaskBlock), nullptr, KOVA_COMP_IC, &area) != QMV_OK)
            return nullptr;
        std::memset(area, 0, sizeof(ConTI_TaskBlock));
        mine = static_cast<ConTI_TaskBlock *>(area);
    }
    return mine;
}

const TasLU_Upcalls kUpcalls[2] = {
    {TASLU_UC_EMPTY, 0, TASLU_UC_CONTI_COMMITSTART, TASLU_UC_CONTI_COMMITSTART, TASLU_UC_CONTI_ABORTSTART,
     TASLU_UC_CONTI_ABORTSTART, TASLU_UC_EMPTY, 0},
    {TASLU_UC_EMPTY, 0, TASLU_UC_CONTI_COMMITRETCAN, TASLU_UC_CONTI_COMMITRETCAN, TASLU_UC_CONTI_ABORTRETCAN,
     TASLU_UC_CONTI_ABORTRETCAN, TASLU_UC_EMPTY, 0},
};

ConTI_TideList *listOf(uint32_t arg) {
    return reinterpret_cast<ConTI_TideList *>(uintptr_t(arg));
}

bool sameTid(const ConTI_TIDE *t, const ::Tid *tid) {
    return std::memcmp(&t->Tid, tid, sizeof t->Tid) == 0;
}

// Calls act(ice) for each TIDE of tid, in list order, and deletes the TIDE.
template <typename Act> void forEachOf(ConTI_TideList *list, const ::Tid *tid, Act act) {
    for (ConTI_TIDE *t = list->Head; t != nullptr;) {
        ConTI_TIDE *next = t->Next;
        if (sameTid(t, tid)) {
            act(t->ICE.get());
            ConTI_DeleteTIDE(t, list);
        }
        t = next;
    }
}

} // namespace

void ConTI_ForgetTaskBlock() {
    mine = nullptr;
}

ConTI_TaskBlock *ConTI_MyTaskBlock() {
    return block();
}

ConTI_TideList *ConTI_TaskTideList(uint32_t type) {
    ConTI_TaskBlock *b = block();
    return b != nullptr && type <= CONTI_TIDETYPE_RETCAN ? &b->Lists[type] : nullptr;
}

uint32_t ConTI_CreateTIDE(uint32_t type, ConTI_ICE *ice, const ::Tid *tid, ConTI_TIDE **out) {
    SUPER_ASSERT(type <= CONTI_TIDETYPE_RETCAN, KOVA_COMP_IC, 60, "A57A", SUPER_HALT_TASK,
                 "TIDE is of no recognised type");
    ConTI_TideList *list = ConTI_TaskTideList(type);
    void *block = nullptr;
    if (list == nullptr || StoRE_RegionAllocate(sizeof(ConTI_TIDE), nullptr, KOVA_COMP_IC, &block) != QMV_OK)
        return CONTI_ENOMEMORY;
    auto *tide = static_cast<ConTI_TIDE *>(block);
    tide->ICE = ice;
    std::memcpy(&tide->Tid, tid, sizeof tide->Tid);
    tide->Next = nullptr;
    if (list->Head) {
        ConTI_TIDE *last = list->Head;
        while (last->Next)
            last = last->Next;
        last->Next = tide;
        ++list->Count;
    } else {
        list->Head = tide;
        list->Count = 1;
        ::Tid copy = *tid;
        const uint32_t rc = TasLU_Register(&copy, &kUpcalls[type], RegionWordChecked(list));
        if (rc != QMV_OK) {
            // An unregistered list would never be resolved: the TIDE leaves it again.
            ConTI_DeleteTIDE(tide, list);
            return rc == QMV_ABEND ? QMV_ABEND : CONTI_ENOMEMORY;
        }
    }
    if (out != nullptr) *out = tide;
    return QMV_OK;
}

void ConTI_DeleteTIDE(ConTI_TIDE *tide, ConTI_TideList *list) {
    if (list->Head.get() == tide) {
        list->Head = tide->Next;
    } else {
        ConTI_TIDE *t = list->Head;
        while (t != nullptr && t->Next.get() != tide)
            t = t->Next;
        SUPER_ASSERT(t != nullptr, KOVA_COMP_IC, 61, "A57A", SUPER_HALT_TASK, "Unable to find TIDE in chain");
        t->Next = tide->Next;
    }
    --list->Count;
    StoRE_RegionDeallocate(tide, 1);
}

void ConTI_CommitStart(::Tid *tid, uint32_t arg) {
    ConTI_ControlArea *a = ConTI_Area();
    forEachOf(listOf(arg), tid, [&](ConTI_ICE *ice) {
        SupPR_MutexLockFP(&a->ICQMutex);
        if (ice->Status == CONTI_ICESTATUS_DELETED)
            ConTI_DeleteICE(ice);
        else
            ConTI_ExpirableICE(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
    });
}

void ConTI_AbortStart(::Tid *tid, uint32_t arg) {
    ConTI_ControlArea *a = ConTI_Area();
    forEachOf(listOf(arg), tid, [&](ConTI_ICE *ice) {
        // A start-data queue in main storage (item 1 is the element's image) does not follow the unit of
        // work: it goes before its element, so that no restart makes the element again. A recoverable
        // queue the unit of work made goes with the unit's backout (before this one, or after it).
        if (ice->StartKind != CONTI_STARTKIND_INTERNAL && ice->Unhashed == 0 &&
            ConTI_MayHaveQueue(ice->ReqId)) {
            char queue[9] = {};
            std::memcpy(queue, ice->ReqId, 8);
            uint32_t storage = 0;
            DamTS_AMDelete(queue, 0, &storage);
        }
        SupPR_MutexLockFP(&a->ICQMutex);
        ConTI_DeleteICE(ice);
        SupPR_MutexUnlockFP(&a->ICQMutex);
    });
}

void ConTI_CommitRetCan(::Tid *tid, uint32_t arg) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    forEachOf(listOf(arg), tid, [](ConTI_ICE *ice) { ConTI_DeleteICE(ice); });
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

void ConTI_AbortRetCan(::Tid *tid, uint32_t arg) {
    ConTI_ControlArea *a = ConTI_Area();
    // The flag tells of this backout only: one left from an earlier unit of work was already acted on.
    if (ConTI_TaskBlock *b = block()) b->Flags &= ~uint32_t(CONTI_TASKFLAG_PROTECTED_RETRIEVE);
    forEachOf(listOf(arg), tid, [&](ConTI_ICE *ice) {
        SupPR_MutexLockFP(&a->ICQMutex);
        switch (ice->Status) {
        case CONTI_ICESTATUS_RETRIEVED:
        case CONTI_ICESTATUS_EXTRACTED_RETRIEVED:
            ice->Status = CONTI_ICESTATUS_EXPIRED;
            [[fallthrough]];
        case CONTI_ICESTATUS_STARTED:
        case CONTI_ICESTATUS_EXTRACTEDSTART:
            ConTI_DeleteICE(ice);
            // The task's end deletes the start data the backout left.
            if (ConTI_TaskBlock *b = block()) b->Flags |= CONTI_TASKFLAG_PROTECTED_RETRIEVE;
            break;
        case CONTI_ICESTATUS_DELETED:
            ConTI_ExpirableICE(ice);
            break;
        default:
            break;
        }
        SupPR_MutexUnlockFP(&a->ICQMutex);
    });
}

KOVA_FUNCTOKEN_FIXED(commitStart, TASLU_UC_CONTI_COMMITSTART, ConTI_CommitStart);
KOVA_FUNCTOKEN_FIXED(abortStart, TASLU_UC_CONTI_ABORTSTART, ConTI_AbortStart);
KOVA_FUNCTOKEN_FIXED(commitRetCan, TASLU_UC_CONTI_COMMITRETCAN, ConTI_CommitRetCan);
KOVA_FUNCTOKEN_FIXED(abortRetCan, TASLU_UC_CONTI_ABORTRETCAN, ConTI_AbortRetCan);
