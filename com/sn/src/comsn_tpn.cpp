// The TPN queue in the SNA region section: transactions offered to SNA partners travel from whichever process
// installs their definitions to the SNA listener's register threads. Until a listener receives allocations
// the queue is not initialised and a registration does nothing.
#include "com/sn/comsn.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "kon/co/conco.h"
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

// Registrations are blocks in region storage, so one process can queue them and another can take
// them off. SupOS_SNARegisterTPN picks the names, registerOne makes a block for each, and
// SupOS_SNATPNQueueAdd links it in or destroys it. Add, Get and Disable test State once without
// the mutex, which is usable just between Init and Term, and again under it, because State may
// change while they wait for the lock. A block belongs to the queue while linked, and to the
// caller of SupOS_SNATPNQueueGet afterwards.
enum : uint32_t {
    INVOCATION_COMMS_LINK = 0x8,
};

struct Hold {
    explicit Hold(SupOS_SNATPNQueue_t *q) : queue(q) { SupPR_MutexLockFP(&queue->Mutex); }
    ~Hold() { SupPR_MutexUnlockFP(&queue->Mutex); }
    SupOS_SNATPNQueue_t *queue;
};

// Destroys every waiting registration, logging each at site when site is not 0; the caller holds the mutex.
void dropAll(SupOS_SNATPNQueue_t *q, uint32_t site) {
    uint32_t n = 0;
    while (SupOS_SNARegTPN_t *r = q->Head.get()) {
        // The head moves on before the block is destroyed, since its Next cannot be read after
        // that.
        q->Head = r->Next.get();
        if (site != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV058491E, site, r->Name);
        SupOS_SNARegTPNDestroy(r);
        if (++n > 1000000) break; // a damaged chain is not walked for ever
    }
    q->Head = nullptr;
    q->Tail = nullptr;
}

uint32_t registerOne(const char *name) {
    SupOS_SNARegTPN_t *r = nullptr;
    if (const uint32_t rc = SupOS_SNARegTPNCreate(name, &r); rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058117E, 269, name);
        return rc;
    }
    // From here the queue owns the block, whether it links it in or destroys it.
    return SupOS_SNATPNQueueAdd(&SupOS_SNARegion()->TPNQueue, r);
}

} // namespace

KOVA_EXPORT int32_t SupOS_SNATPNEligible(const RegTR_IEntry *Entry) {
    // One of the three marks is enough; in the invocation mode bit 0x8 decides, so 0xA passes and
    // 0x6 does not.
    return Entry->IsBackEndDTP != 0 || std::strcmp(Entry->ProgName, "KJWMIRS") == 0 ||
                   (Entry->InvocationMode & INVOCATION_COMMS_LINK) != 0
               ? 1
               : 0;
}

KOVA_EXPORT uint32_t SupOS_SNARegTPNCreate(const char *Name, SupOS_SNARegTPN_t **Registration) {
    *Registration = nullptr;
    void *block = nullptr;
    if (const uint32_t rc =
            StoRE_RegionAllocate(sizeof(SupOS_SNARegTPN_t), "QMV58REG", COMSN_COMPONENT_SUPPORT, &block);
        rc != QMV_OK)
        return rc;
    auto *r = static_cast<SupOS_SNARegTPN_t *>(block);
    std::memset(block, 0, sizeof *r);
    // The name is cut to 7 characters; an empty one stays empty, and the register thread reads it
    // as the wildcard.
    std::snprintf(r->Name, sizeof r->Name, "%.7s", Name);
    *Registration = r;
    return QMV_OK;
}

KOVA_EXPORT uint32_t SupOS_SNARegTPNDestroy(SupOS_SNARegTPN_t *Registration) {
    std::memset(Registration->Cleared, 0, sizeof Registration->Cleared);
    return StoRE_RegionDeallocate(Registration, 0);
}

KOVA_EXPORT uint32_t SupOS_SNATPNQueueInit(SupOS_SNATPNQueue_t *Queue) {
    SupPR_MutexInit(&Queue->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, SupOS_SNATPNQueue_t::MutexSignature);
    Queue->Head = nullptr;
    Queue->Tail = nullptr;
    // Set last, because other processes test State without the mutex and must then find the mutex
    // and both ends ready.
    Queue->State = SUPOS_TPNQ_ACTIVE;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNATPNQueueAdd(SupOS_SNATPNQueue_t *Queue, SupOS_SNARegTPN_t *Registration) {
    Registration->Next = nullptr;
    bool added = false;
    if (Queue->State == SUPOS_TPNQ_ACTIVE) {
        Hold hold(Queue);
        if (Queue->State == SUPOS_TPNQ_ACTIVE) {
            if (Queue->Tail.get() != nullptr)
                Queue->Tail->Next = Registration;
            else
                Queue->Head = Registration;
            Queue->Tail = Registration;
            added = true;
        }
    }
    if (added) return 0;
    // A disabled queue logs the lost registration, while one that is not initialised drops it
    // silently; either way the caller gets the result of freeing the block, not a refusal.
    if (Queue->State == SUPOS_TPNQ_DISABLED)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058491E, 320, Registration->Name);
    return SupOS_SNARegTPNDestroy(Registration);
}

// Does not wait: an empty or inactive queue gives a null registration and still returns 0, so the
// caller must test the pointer.
KOVA_EXPORT uint32_t SupOS_SNATPNQueueGet(SupOS_SNATPNQueue_t *Queue, SupOS_SNARegTPN_t **Registration) {
    *Registration = nullptr;
    if (Queue->State != SUPOS_TPNQ_ACTIVE) return 0;
    Hold hold(Queue);
    if (Queue->State != SUPOS_TPNQ_ACTIVE) return 0;
    if (SupOS_SNARegTPN_t *r = Queue->Head.get()) {
        Queue->Head = r->Next.get();
        if (Queue->Head.get() == nullptr) Queue->Tail = nullptr;
        r->Next = nullptr;
        *Registration = r;
    }
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNATPNQueueCount(SupOS_SNATPNQueue_t *Queue) {
    if (Queue->State != SUPOS_TPNQ_ACTIVE) return 0;
    Hold hold(Queue);
    uint32_t n = 0;
    // The bound ends the count even if a damaged chain loops back on itself.
    for (const SupOS_SNARegTPN_t *r = Queue->Head.get(); r != nullptr && n < 1000000; r = r->Next.get())
        ++n;
    return n;
}

// Waiting registrations are logged and destroyed, but unlike in SupOS_SNATPNQueueTerm the mutex is
// kept, so a thread already waiting for it can still get it and see the new State.
KOVA_EXPORT uint32_t SupOS_SNATPNQueueDisable(SupOS_SNATPNQueue_t *Queue) {
    if (Queue->State != SUPOS_TPNQ_ACTIVE) return 0;
    Hold hold(Queue);
    if (Queue->State == SUPOS_TPNQ_ACTIVE) dropAll(Queue, 321);
    Queue->State = SUPOS_TPNQ_DISABLED;
    Queue->Head = nullptr;
    Queue->Tail = nullptr;
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNATPNQueueTerm(SupOS_SNATPNQueue_t *Queue) {
    if (Queue->State != SUPOS_TPNQ_ACTIVE) return 0;
    {
        // The inner scope releases the mutex before it is terminated below.
        Hold hold(Queue);
        dropAll(Queue, 0);
        Queue->State = SUPOS_TPNQ_UNINITIALISED;
    }
    SupPR_MutexTerminate(&Queue->Mutex);
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNARegisterTPN(const RegTR_IEntry *Entry, uint32_t Action) {
    // The region is tested first because the queue lies in its section; with no active or disabled
    // queue, registering is a quiet success.
    if (SupOS_SNARegionInitialised() == 0 || SupOS_SNARegion()->TPNQueue.State == SUPOS_TPNQ_UNINITIALISED)
        return 0;
    switch (Action) {
    case COMSN_REGISTER_WILDCARD:
        return registerOne("");
    case COMSN_REGISTER_ELIGIBLE: {
        if (const uint32_t rc = RegDC_StartBrowseRun(REGDC_CLASS_TR); rc != QMV_OK)
            SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMSN_COMPONENT_SUPPORT, 293,
                                    "Failed to register TRANSACTION RDO functions: reason code <%#x>",
                                    unsigned(rc));
        uint32_t rc = 0;
        bool added = false;
        char key[REGDC_KEY_MAX + 1];
        RegTR_IEntry entry;
        while (RegDC_NextBrowseRun(REGDC_CLASS_TR, key, &entry) == QMV_OK)
            if (SupOS_SNATPNEligible(&entry) != 0) {
                // The code returned is that of the last eligible transaction, while added
                // remembers whether one succeeded: results 5, 0 return 0, and results 0, 5 return
                // 5 without the warning.
                rc = registerOne(key);
                added = added || rc == 0;
            }
        RegDC_EndBrowseRun(REGDC_CLASS_TR);
        if (!added) SupER_Log(SUPER_CONSOLE, kova::msg::QMV058481W, 294);
        return rc;
    }
    case COMSN_REGISTER_ONE:
        // A null or ineligible entry is passed over with 0.
        return Entry != nullptr && SupOS_SNATPNEligible(Entry) != 0 ? registerOne(Entry->Key) : 0;
    default:
        return 0;
    }
}

KOVA_EXPORT uint32_t ComSN_AddTPN(const RegTR_IEntry *Entry) {
    return SupOS_SNARegisterTPN(Entry, COMSN_REGISTER_ONE);
}

KOVA_EXPORT uint32_t ComSN_DeleteTPN(const RegTR_IEntry *Entry) {
    return SupOS_SNARegisterTPN(Entry, COMSN_REGISTER_NONE);
}

KOVA_EXPORT void SupOS_SNAListenerCleanup(void) {
    // A second call does nothing, since the first leaves State uninitialised.
    if (ConCO_RCAptr != nullptr) SupOS_SNATPNQueueTerm(&SupOS_SNARegion()->TPNQueue);
}
