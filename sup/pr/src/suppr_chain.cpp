// Chains of event elements: a condition's waiters and a task's event queue are both {First, Last} chains
// linked through the elements' Next words, appended at Last and unlinked anywhere. One walk serves every
// take, so each chain kind is walked the same way.
#include "sup/pr/suppr_event.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <atomic>

namespace {

void *addr(const SupPR_EventElement *e) {
    return const_cast<SupPR_EventElement *>(e);
}

// Checks the chain before a take: First is 0 only with Last 0, and nothing follows Last. False (after the
// region halt) when it is broken.
bool soundForTake(const SupPR_EventChain *chain, uint32_t msn) {
    if (!chain->First && chain->Last) {
        SUPER_HALT_REGION_U5701(
            "(Chain->First != NULL || Chain->Last == NULL)", KOVA_COMP_SUPPR, msn,
            "Should not have inconsistent first and last pointers (#%p and #%p) when taking "
            "from event chain",
            addr(chain->First), addr(chain->Last));
        return false;
    }
    if (chain->Last && chain->Last->Next) {
        SUPER_HALT_REGION_U5701("(Chain->Last == NULL || Chain->Last->Next == NULL)", KOVA_COMP_SUPPR,
                                msn + 1,
                                "Should not have last pointer (#%p) with non-null next pointer (#%p)",
                                addr(chain->Last), addr(chain->Last->Next));
        return false;
    }
    return true;
}

// Unlinks and returns the first element for which match holds, walking from First and stopping at Last;
// 0 when none does.
template <typename Match> SupPR_EventElement *takeWhere(SupPR_EventChain *chain, Match match) {
    SupPR_EventElement *previous = nullptr;
    for (SupPR_EventElement *e = chain->First; e != nullptr; previous = e, e = e->Next) {
        if (match(e)) {
            if (previous == nullptr)
                chain->First = e->Next;
            else
                previous->Next = e->Next;
            if (chain->Last == e) chain->Last = previous;
            e->Next = nullptr;
            return e;
        }
        if (e == chain->Last) break;
    }
    return nullptr;
}

} // namespace

void SupPR_AddToChain(SupPR_EventChain *chain, SupPR_EventElement *element) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(chain), addr(element));
    const bool hasLast = chain->Last;
    if (hasLast != bool(chain->First)) {
        SUPER_HALT_REGION_U5701(
            hasLast ? "(Chain->First != NULL)" : "(Chain->First == NULL)", KOVA_COMP_SUPPR, 200,
            "Cannot cope with inconsistent first and last pointers (#%p and #%p) when adding "
            "to event chain",
            addr(chain->First), addr(chain->Last));
        INFTR_RETURN_VOID();
    }
    element->Next = nullptr;
    if (hasLast)
        chain->Last->Next = element;
    else // a task's event responder looks at an empty queue's first word without the mutex
        std::atomic_ref<RegionPtr<SupPR_EventElement>>(chain->First)
            .store(element, std::memory_order_release);
    chain->Last = element;
    INFTR_EXIT_VOID();
}

SupPR_EventElement *SupPR_TakeFromChain(SupPR_EventChain *chain, int32_t taskId) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %d)", static_cast<void *>(chain), taskId);
    SupPR_EventElement *e =
        soundForTake(chain, 202)
            ? takeWhere(chain,
                        [taskId](const SupPR_EventElement *x) { return taskId == 0 || x->TaskId == taskId; })
            : nullptr;
    void *taken = e;
    INFTR_EXIT_VALUE(taken, 0);
    return e;
}

int32_t SupPR_UnlinkFromChain(SupPR_EventChain *chain, SupPR_EventElement *element) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(chain), addr(element));
    const int32_t found =
        soundForTake(chain, 204) &&
        takeWhere(chain, [element](const SupPR_EventElement *x) { return x == element; }) != nullptr;
    INFTR_EXIT_VALUE(found, 0);
    return found;
}
