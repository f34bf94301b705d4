// Waiting on a region condition: the waiter sleeps on a wait block of its own thread, named in its element by
// a token of this process's wait-block table and the wait's generation. The event responder resolves the
// token under the table's lock to wake it, and only a block still at that generation, so a wake-up that
// arrives after the wait has ended finds another generation or no block instead of a dead frame. The waiter
// sleeps on its element's word in region memory as well (on a kernel without the wait on two words, on that
// word alone: platform/dce), so that a waker in another process hands the element over directly, without the
// two thread hops through the event responder. Lock order: the caller's region mutex, then the condition's
// mutex; the table's lock alone.
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_condthen.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/pr/src/suppr_element.h"
#include "sup/pr/src/suppr_held.h"
#include "sup/pr/src/suppr_spin.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta_event.h"

#include <ctime>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A wait's block: bits 15-1 the wait's generation, bit 0 set by the handler, by an exchange from the
// generation alone, so that a handler late for an earlier wait on the same block changes nothing.
struct WaitBlock {
    uint32_t Word;
};

// Tokens: bit 31 SUPPR_DIRECT_WAITER (every waiter sleeps on its element's word), bits 30-16 the wait's
// generation (1 to 0x7FFF), bits 15-0 the slot index + 1; never 0.
struct Slot {
    WaitBlock *Block = nullptr;
    uint16_t Generation = 1; // the next holder's first
};
constexpr uint16_t GENERATION_MASK = 0x7FFF;
constexpr size_t MAX_SLOTS = 0xFFFF;

std::mutex tableLock;
std::vector<Slot> slots;
std::vector<uint16_t> freeSlots;

uint16_t nextGeneration(uint16_t generation) {
    const uint16_t next = (generation + 1) & GENERATION_MASK;
    return next == 0 ? 1 : next;
}
uint32_t wordOf(uint16_t generation) {
    return uint32_t(generation) << 1;
}

// A slot for block: its index + 1 with its first generation in *generation, or 0 when the table is full.
uint32_t registerBlock(WaitBlock *block, uint16_t *generation) {
    std::lock_guard<std::mutex> guard(tableLock);
    size_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else {
        if (slots.size() == MAX_SLOTS) return 0;
        try {
            slots.emplace_back();
            freeSlots.reserve(slots.size());
        } catch (const std::bad_alloc &) {
            return 0;
        }
        index = slots.size() - 1;
    }
    slots[index].Block = block;
    *generation = slots[index].Generation;
    return uint32_t(index + 1);
}

// The slot of a token whose block is still registered, or null. The caller holds tableLock.
Slot *resolve(uint32_t token) {
    const size_t index = (token & 0xFFFFu);
    if (index == 0 || index > slots.size()) return nullptr;
    Slot &slot = slots[index - 1];
    return slot.Block != nullptr ? &slot : nullptr;
}

// Gives a slot up after its last generation: once this returns no handler can reach its block.
void releaseSlot(uint32_t index, uint16_t last) {
    std::lock_guard<std::mutex> guard(tableLock);
    Slot &slot = slots[index - 1];
    slot.Block = nullptr;
    slot.Generation = nextGeneration(last);
    freeSlots.push_back(static_cast<uint16_t>(index - 1));
}

// A thread's own block stays on its slot from the thread's first wait to its end, a new generation a wait:
// a wait takes no lock for it. A wait that begins while the thread's block is in use has a block of its own
// for the wait.
struct OwnBlock {
    WaitBlock Block;
    uint32_t Index; // the slot's index + 1; 0 before the first wait
    uint16_t Generation;
    bool Busy;
};
// Reached without a call to __tls_get_addr (the region library is always loaded with its process); the
// slot goes back at the thread's end through ownRelease, set up at the registration.
__thread OwnBlock ownBlock __attribute__((tls_model("initial-exec")));
struct OwnRelease {
    bool Armed = false;
    ~OwnRelease() {
        if (ownBlock.Index != 0) releaseSlot(ownBlock.Index, ownBlock.Generation);
        ownBlock.Index = 0;
    }
};
thread_local OwnRelease ownRelease;

// The block, generation and token of one wait.
class WaitTicket {
  public:
    WaitTicket() {
        OwnBlock &own = ownBlock;
        if (!own.Busy) {
            if (own.Index != 0) {
                own.Generation = nextGeneration(own.Generation);
            } else if ((own.Index = registerBlock(&own.Block, &own.Generation)) == 0) {
                return;
            } else {
                ownRelease.Armed = true;
            }
            own.Busy = true;
            own_ = &own;
            block_ = &own.Block;
            index_ = own.Index;
            generation_ = own.Generation;
        } else if ((index_ = registerBlock(&local_, &generation_)) != 0) {
            block_ = &local_;
        }
        if (block_ != nullptr) __atomic_store_n(&block_->Word, wordOf(generation_), __ATOMIC_RELEASE);
    }
    ~WaitTicket() {
        if (own_ != nullptr)
            own_->Busy = false;
        else if (block_ != nullptr)
            releaseSlot(index_, generation_);
    }
    WaitTicket(const WaitTicket &) = delete;
    WaitTicket &operator=(const WaitTicket &) = delete;
    // 0 when no slot was left.
    uint32_t token() const {
        return block_ == nullptr ? 0 : SUPPR_DIRECT_WAITER | (uint32_t(generation_) << 16) | uint32_t(index_);
    }
    WaitBlock *block() const { return block_; }
    // The block's word while the wait's wake-up has not come.
    uint32_t asleepWord() const { return wordOf(generation_); }

  private:
    OwnBlock *own_ = nullptr;
    WaitBlock *block_ = nullptr;
    WaitBlock local_{};
    uint32_t index_ = 0;
    uint16_t generation_ = 0;
};

// Checks what every wait needs; false after the task abend (A57A).
bool validWait(const SupPR_Cond *cond, const SupPR_Mutex *mutex) {
    if (cond == nullptr || mutex == nullptr) {
        SUPER_ABEND_TASK("(Cond != NULL && Mutex != NULL)", KOVA_COMP_SUPPR, 220,
                         "Condition wait without a condition or a mutex");
        return false;
    }
    if (TasTA_MyTCA()->AppSrvId == 0) {
        // Id 0 means "the first element" to the chain operations: such a waiter's element is anybody's.
        SUPER_ABEND_TASK("(TaskId != 0)", KOVA_COMP_SUPPR, 221,
                         "Condition wait by a process without an application-server id");
        return false;
    }
    return true;
}

bool validElement(const SupPR_EventElement *element) {
    if (element != nullptr) return true;
    SUPER_ABEND_TASK("(Element != NULL)", KOVA_COMP_SUPPR, 225, "Condition wait without a waiter element");
    return false;
}

// Disposes of an element that only this waiter can reach any more.
void releaseOwnElement(SupPR_EventElement *element) {
    if (suppr_ReleaseEventElement(element) != 0)
        SUPER_HALT_REGION_U5701("(result == QMV_OK)", KOVA_COMP_SUPPR, 222,
                                "Should not get error freeing storage");
}

bool handed(const SupPR_EventElement *element) {
    return __atomic_load_n(&element->EventNumber, __ATOMIC_ACQUIRE) == SUPPR_ELEMENT_HANDED;
}

bool wokenDirect(const WaitBlock *block) {
    return (__atomic_load_n(&block->Word, __ATOMIC_ACQUIRE) & 1u) != 0;
}

// The time left of a wait that ends at deadline (monotonic clock), or false when none is left.
bool timeLeft(const timespec &deadline, timespec *left) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left->tv_sec = deadline.tv_sec - now.tv_sec;
    left->tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left->tv_nsec < 0) {
        left->tv_nsec += 1000000000;
        --left->tv_sec;
    }
    return left->tv_sec > 0 || (left->tv_sec == 0 && left->tv_nsec > 0);
}

// One look at a direct wait: true when the element has been handed over or the handler woke the block. An
// element whose word shows neither (taken off the chain to be delivered as an event, or disposed of) is not
// read again: *watching turns false and only the block's word counts from then on.
bool arrived(const SupPR_EventElement *element, const WaitBlock *block, volatile bool *watching) {
    if (wokenDirect(block)) return true;
    if (*watching) {
        const uint32_t word = __atomic_load_n(&element->EventNumber, __ATOMIC_ACQUIRE);
        if (word == SUPPR_ELEMENT_HANDED) return true;
        *watching = word == SUPPR_EVENT_COND_WAKEUP;
    }
    return false;
}

// A hand-over often comes within microseconds (a server back for more work while its requester is still
// scheduling): a short look before sleeping saves the sleep and the switch back. Bounded, so a waiter that
// gets nothing costs a few microseconds of one processor, and given up for a while by a thread whose looks
// keep finding nothing (suppr_spin.h).
constexpr int SPIN_LOOKS = 256;

__thread constinit suppr::SpinHistory spinHistory __attribute__((tls_model("initial-exec")));

bool arrivedWhileSpinning(const SupPR_EventElement *element, const WaitBlock *block,
                          volatile bool *watching) {
    suppr::SpinHistory &history = spinHistory;
    if (!history.look()) return false;
    for (int i = 0; i < SPIN_LOOKS && *watching; ++i) {
        if (arrived(element, block, watching)) {
            history.caught();
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    history.missed();
    return false;
}

// The asleep mark of an element inside another record while its waiter sleeps on the word (a cancel
// leaves through the destructor too).
class Asleep {
  public:
    explicit Asleep(SupPR_EventElement *e) : e_(e->Static != 0 ? e : nullptr) {
        if (e_ != nullptr) __atomic_fetch_or(&e_->Static, SUPPR_ELEMENT_ASLEEP, __ATOMIC_SEQ_CST);
    }
    ~Asleep() {
        if (e_ != nullptr) __atomic_fetch_and(&e_->Static, ~SUPPR_ELEMENT_ASLEEP, __ATOMIC_SEQ_CST);
    }
    Asleep(const Asleep &) = delete;
    Asleep &operator=(const Asleep &) = delete;

  private:
    SupPR_EventElement *e_;
};

// The sleep of a direct wait: until the element is handed over, the handler wakes the block (event 6), or
// the time-out (seconds; 0 and below: no limit); *watching as in arrived. Returns true on the time-out; a
// cancel leaves as the cancel exception.
bool sleepDirect(SupPR_EventElement *element, WaitBlock *block, uint32_t asleepWord, int32_t timeout,
                 volatile bool *watching) {
    timespec deadline{};
    if (timeout > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout;
    }
    if (arrivedWhileSpinning(element, block, watching)) return false;
    for (;;) {
        if (arrived(element, block, watching)) return false;
        timespec left;
        if (timeout > 0 && !timeLeft(deadline, &left)) return true;
        const timespec *limit = timeout > 0 ? &left : nullptr;
        int rc;
        if (*watching) {
            // An element of our own record: marked asleep for the waker first (see handOver).
            Asleep mark(element);
            if (arrived(element, block, watching)) return false;
            rc = dce_cancellable_wait_shared(&block->Word, asleepWord, &element->EventNumber,
                                             SUPPR_EVENT_COND_WAKEUP, limit);
        } else {
            rc = dce_cancellable_wait(&block->Word, asleepWord, limit);
        }
        if (rc == 1) return true;
    }
}

// After a direct wait that saw no hand-over nor wake-up: the element is taken back off the chain, or, when a
// waker has it already, the hand-over (or the event) is awaited as long as this process's event responder
// can still deliver an event. An element no longer watched is another's: only the event is awaited. Runs
// with cancellation off, since a cancel here would leave the element or the token behind.
void reclaimDirect(SupPR_Cond *cond, SupPR_EventElement *element, WaitBlock *block, bool watching) {
    if (!watching) {
        const drav_Time pause = {0, 1000};
        while (!wokenDirect(block) && TasTA_EventResponderRunning()) {
            drav_ThreadYield();
            drav_ThreadSleep(&pause);
        }
        return;
    }
    if (handed(element)) {
        releaseOwnElement(element);
        return;
    }
    SupPR_MutexLockFP(&cond->Mutex);
    const int32_t mine = SupPR_UnlinkFromChain(&cond->Chain, element);
    SupPR_MutexUnlockFP(&cond->Mutex);
    if (mine) {
        releaseOwnElement(element);
        return;
    }
    const drav_Time pause = {0, 1000};
    while (!wokenDirect(block) && TasTA_EventResponderRunning()) {
        if (handed(element)) {
            releaseOwnElement(element);
            return;
        }
        drav_ThreadYield();
        drav_ThreadSleep(&pause);
    }
}

// The wait of SupPR_DoCondTimedWait and its forms; with relock false the caller's mutex stays given up.
uint32_t waitBody(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout, SupPR_EventElement *element,
                  bool cancellable, void (*released)(void *), void *arg, bool relock) {
    const TCA *tca = TasTA_MyTCA();
    const WaitTicket ticket;
    const uint32_t token = ticket.token();
    if (token == 0) {
        SUPER_ABEND_TASK("(Token != 0)", KOVA_COMP_SUPPR, 223,
                         "No wait-block token left for a condition wait");
        return 0;
    }
    element->EventNumber = SUPPR_EVENT_COND_WAKEUP;
    element->TaskId = tca->AppSrvId;
    element->Data1 = static_cast<uint32_t>(tca->ProcessType);
    element->Data2 = token;
    // On the chain before the caller's mutex goes: a waker that changes the predicate under it finds us.
    SupPR_AddToCondQueue(cond, element);
    SupPR_MutexUnlockFP(mutex);
    if (released != nullptr) released(arg);

    EXCEPTION *volatile caught = nullptr;
    volatile bool timedOut = false, watching = true;
    int32_t savedCancel = SUPTM_CANCEL_DISABLE;
    int32_t *volatile saved = &savedCancel;
    // clang-format off
    TRY
        if (cancellable) SupPR_SetCancel(SUPTM_CANCEL_ENABLE, saved);
        timedOut = sleepDirect(element, ticket.block(), ticket.asleepWord(), timeout, &watching);
    CATCH_ALL
        caught = THIS_CATCH;
    ENDTRY
    // clang-format on

    if (wokenDirect(ticket.block())) {
        // Delivered as event 6: the receiver has disposed of the element.
    } else if (!timedOut && caught == nullptr) {
        releaseOwnElement(element); // handed over: the waiter's now
    } else {
        int32_t state = 0;
        drav_SetCancel(SUPTM_CANCEL_DISABLE, &state);
        reclaimDirect(cond, element, ticket.block(), watching);
        drav_SetCancel(state, nullptr);
    }
    if (caught != nullptr) exc_raise(caught);
    if (cancellable) SupPR_SetCancel(SUPTM_CANCEL_RESTORE, saved);
    if (relock) SupPR_MutexLockFP(mutex);
    return timedOut ? SUPPR_COND_TIMEDOUT : QMV_OK;
}

uint32_t waitOn(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout, SupPR_EventElement *element,
                bool cancellable, void (*released)(void *) = nullptr, void *arg = nullptr) {
    // The caller's mutex comes back before the wait returns: the lines kept under it wait for its unlock.
    const suppr::NoLineFlush keep;
    return waitBody(cond, mutex, timeout, element, cancellable, released, arg, true);
}

uint32_t allocatingWait(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout, bool cancellable) {
    if (!validWait(cond, mutex)) return 0;
    SupPR_EventElement *element = suppr_AllocEventElement();
    if (element == nullptr) {
        if (timeout != SUPPR_COND_NO_LIMIT) return SUPPR_COND_NO_STORAGE;
        SUPER_FAIL("(Element != NULL)", KOVA_COMP_SUPPR, 224, "A561", SUPER_HALT_TASK,
                   "Memory allocation failure for event element");
        return SUPPR_COND_NO_STORAGE;
    }
    return cancellable ? SupPR_DoCondTimedWaitCancellable(cond, mutex, timeout, element, 0)
                       : SupPR_DoCondTimedWait(cond, mutex, timeout, element, 0);
}

} // namespace

uint32_t SupPR_DoCondTimedWait(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                               SupPR_EventElement *element, uint32_t traceWord) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %d, %p, %u)", static_cast<void *>(cond),
                static_cast<void *>(mutex), timeout, static_cast<void *>(element), traceWord);
    if (!validWait(cond, mutex) || !validElement(element)) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(waitOn(cond, mutex, timeout, element, false));
}

uint32_t SupPR_DoCondTimedWaitThen(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                                   SupPR_EventElement *element, void (*released)(void *), void *arg) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %d, %p)", static_cast<void *>(cond), static_cast<void *>(mutex),
                timeout, static_cast<void *>(element));
    if (!validWait(cond, mutex) || !validElement(element)) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(waitOn(cond, mutex, timeout, element, false, released, arg));
}

void SupPR_DoCondWaitThenOpen(SupPR_Cond *cond, SupPR_Mutex *mutex, SupPR_EventElement *element,
                              void (*released)(void *), void *arg) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %p)", static_cast<void *>(cond), static_cast<void *>(mutex),
                static_cast<void *>(element));
    if (!validWait(cond, mutex) || !validElement(element)) {
        SupPR_MutexUnlockFP(mutex);
        released(arg);
        INFTR_RETURN_VOID();
    }
    waitBody(cond, mutex, SUPPR_COND_NO_LIMIT, element, false, released, arg, false);
    INFTR_EXIT_VOID();
}

uint32_t SupPR_DoCondTimedWaitCancellable(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout,
                                          SupPR_EventElement *element, uint32_t traceWord) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %d, %p, %u)", static_cast<void *>(cond),
                static_cast<void *>(mutex), timeout, static_cast<void *>(element), traceWord);
    if (!validWait(cond, mutex) || !validElement(element)) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(waitOn(cond, mutex, timeout, element, true));
}

KOVA_EXPORT uint32_t SupPR_CondTimedWait(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %d)", static_cast<void *>(cond), static_cast<void *>(mutex),
                timeout);
    INFTR_RETURN_RC(allocatingWait(cond, mutex, timeout, false));
}

uint32_t SupPR_CondTimedWaitCancellable(SupPR_Cond *cond, SupPR_Mutex *mutex, int32_t timeout) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %d)", static_cast<void *>(cond), static_cast<void *>(mutex),
                timeout);
    INFTR_RETURN_RC(allocatingWait(cond, mutex, timeout, true));
}

void SupPR_CondHandler(uint32_t waitBlock, uint32_t processType) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(0x%08X, %u)", waitBlock, processType);
    if (processType != static_cast<uint32_t>(TasTA_MyTCA()->ProcessType)) INFTR_RETURN_VOID();
    std::lock_guard<std::mutex> guard(tableLock);
    if (Slot *slot = resolve(waitBlock)) {
        WaitBlock *block = slot->Block;
        uint32_t asleep = wordOf(uint16_t((waitBlock >> 16) & GENERATION_MASK));
        if (__atomic_compare_exchange_n(&block->Word, &asleep, asleep | 1u, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            dce_wake(&block->Word, 1);
    }
    INFTR_EXIT_VOID();
}
