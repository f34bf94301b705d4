// Interval control's self-check (CLAM's periodic check): the element queue's links and reqid chains, which
// halt the region when broken, its expiry order, repaired in place, and the lock table's tags.
#include "kon/ti/src/conti_lock.h"
#include "msg/msgids.h"

#include "sup/er/super.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Walks the element queue from its head under ICQMutex and grades what it finds. A broken link or
// reqid chain goes to halt and does not return, a wrong signature is remembered while the walk
// goes on, and an element out of expiry order is taken out, inserted again and followed by a new
// choice of the next start. ConTI_Introspect then joins the queue's result with the lock table's
// into one verdict.
enum : uint32_t {
    CONTI_WREPAIRED = 0x3C00001u,
    CLAM_WARNING = 0x5400001u,
    CLAM_ERROR = 0x5200001u,
};

// Holds the text of one region address for a log call. A temporary lives until the end of the full
// expression, so s stays valid while SupER_Log runs but must not be kept after it.
struct Addr {
    char s[24];
    explicit Addr(const void *p) { std::snprintf(s, sizeof s, "%#" PRIx32, RegionWordChecked(p)); }
};

[[noreturn]] void halt(uint32_t message, uint32_t site, const char *abend, const char *text, const void *one,
                       const void *two, const void *three) {
    SupER_Log(SUPER_CONSOLE, message, site, Addr(one).s, Addr(two).s, Addr(three).s);
    SUPER_FAIL("(ICE queue consistent)", KOVA_COMP_IC, site, abend, SUPER_HALT_REGION, "%s", text);
    // Keeps the noreturn promise should SUPER_FAIL come back.
    std::abort();
}

// The next start is the first startable element again after a repair.
void resetNextStart(ConTI_ControlArea *a) {
    ConTI_ICE *e = a->ICQHead;
    while (e != nullptr && e->Status != CONTI_ICESTATUS_EXPIRABLE)
        e = e->Next;
    a->NextStartICE = e;
    // NextStartTime has to mirror the element's expiry, or the next check halts the region with
    // U0702; 0 goes with no startable element.
    a->NextStartTime = e != nullptr ? e->ExpiryTime : 0;
}

} // namespace

uint32_t ConTI_IntrospectICQ(uint32_t level) {
    if (level != 0) return QMV_OK;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    uint32_t result = QMV_OK;
    ConTI_ICE *head = a->ICQHead;
    if (head != nullptr && head->Prev)
        halt(kova::msg::QMV007001E, 3601, "U0701", "Corrupt ICE queue", head, head->Prev.get(), nullptr);
    if (a->NextStartICE && a->NextStartTime != a->NextStartICE->ExpiryTime)
        halt(kova::msg::QMV007036E, 3602, "U0702",
             "Time of next start call different from expiry timeof first non-expired ICE",
             a->NextStartICE.get(), nullptr, nullptr);
    ConTI_ICE *prev = nullptr;
    for (ConTI_ICE *e = head; e != nullptr;) {
        if (std::memcmp(e->Signature, "QMV07ICE", 8) != 0) {
            char found[9] = {};
            std::memcpy(found, e->Signature, 8);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007037E, 3603, Addr(e).s, "QMV07ICE", found);
            result = CONTI_ELOCK_CORRUPT;
        }
        if (prev != nullptr && prev->Next.get() != e)
            halt(kova::msg::QMV007038E, 3604, "U0703", "Consecutive ICEs have inconsistent pointers", prev,
                 prev->Next.get(), e);
        if (e->Prev.get() != prev)
            halt(kova::msg::QMV007039E, 1, "U0704", "Consecutive ICEs have inconsistent pointers", prev,
                 e->Prev.get(), e);
        const uint32_t h = ConTI_ReqidHashValue(e->ReqId);
        if (e->HashNext && ConTI_ReqidHashValue(e->HashNext->ReqId) != h)
            halt(kova::msg::QMV007040E, 2, "U0705", "Consecutive ICEs have inconsistent Reqid hash values", e,
                 e->HashNext.get(), nullptr);
        if (e->HashPrev && ConTI_ReqidHashValue(e->HashPrev->ReqId) != h)
            halt(kova::msg::QMV007041E, 3, "U0706", "Consecutive ICEs have inconsistent Reqid hash values", e,
                 e->HashPrev.get(), nullptr);
        // The comparison is strict, so equal expiries count as ordered. With 10, 50, 20 the
        // element at 50 is late, because its successor is due at 20.
        const bool early = prev != nullptr && e->ExpiryTime < prev->ExpiryTime;
        const bool late = e->Next && e->Next->ExpiryTime < e->ExpiryTime;
        if (early || late) {
            // Corruption seen earlier in the walk outranks a repair and stays the result.
            if (result != CONTI_ELOCK_CORRUPT) result = CONTI_WREPAIRED;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007042E, 4, Addr(e).s);
            ConTI_ExtractICE(e);
            ConTI_InsertICEEl(e, 0);
            resetNextStart(a);
            // On from the element's new place.
            prev = e;
            e = e->Next;
            continue;
        }
        prev = e;
        e = e->Next;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return result;
}

KOVA_EXPORT uint32_t ConTI_Introspect(uint32_t level) {
    // Both checks run before either result is judged, so a bad queue does not hide the state of
    // the locks. A repaired queue with corrupt locks gives CLAM_ERROR.
    const uint32_t queue = ConTI_IntrospectICQ(level);
    const uint32_t locks = ConTI_IntrospectHTE(level);
    if (queue == CONTI_ELOCK_CORRUPT || locks == CONTI_ELOCK_CORRUPT) return CLAM_ERROR;
    if (queue == CONTI_WREPAIRED || locks == CONTI_WREPAIRED) return CLAM_WARNING;
    return QMV_OK;
}
