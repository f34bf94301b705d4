// Start data after a restart: each start-data queue temporary storage rebuilds gives back its element (item 1
// is the element's image); a queue that cannot be read leaves a Retry placeholder and schedules CUBS once,
// which deletes the placeholders and tries their queues again. A damaged image halts the region.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "base/functoken.h"
#include "dam/ts/damts.h"
#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstring>

namespace {

// Eight characters with no closing zero, so it has to be copied and compared by length, not as a
// string.
const char kSignature[8] = {'Q', 'M', 'V', '0', '7', 'I', 'C', 'E'};

// Schedules CUBS unless a run is pending. The caller holds ICQMutex, which is given up around the request.
void scheduleCUBS(ConTI_ControlArea *a) {
    if (a->CUBSScheduled != 0) return;
    // Set before the mutex is let go, so that another restore failing in the meantime finds the
    // run pending and doesn't ask for a second one.
    a->CUBSScheduled = 1;
    // The request sets up an element of its own under ICQMutex, so the mutex can't be held across
    // it.
    SupPR_MutexUnlockFP(&a->ICQMutex);
    const uint32_t rc =
        ConTI_RequestRun("CUBS", nullptr, nullptr, 0, ConCO_RCAptr->Perm.RegionRecord->CUBSDelayMinutes, 0,
                         CONTI_STARTKIND_INTERNAL, nullptr);
    SupPR_MutexLockFP(&a->ICQMutex);
    if (rc == QMV_OK) return;
    a->CUBSScheduled = 0;
    SupPR_MutexUnlockFP(&a->ICQMutex);
    if (rc == CONTI_ETRANSIDERR) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007056E, 1602, "CUBS");
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 1603, "U0712", SUPER_HALT_REGION,
                   "Couldn't locate TD defintion for CUBS transaction");
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV007047E, 1604);
    SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 1605, "U0707", SUPER_HALT_REGION,
               "Couldn't schedule CUBS transaction");
}

} // namespace

// Call it without ICQMutex. Each branch that goes on takes the mutex, so the lookup, the
// re-creation and the unlock at the end are shared by good images and placeholders.
KOVA_EXPORT void ConTI_RestoreICE(const char reqId[8]) {
    char queue[9] = {};
    std::memcpy(queue, reqId, 8);
    ConTI_ICE image;
    uint16_t length = 0, items = 0;
    const uint32_t rc = DamTS_LocalRead(queue, 1, sizeof image, 0, &image, &length, &items);
    ConTI_ControlArea *a = ConTI_Area();
    if (rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007033E, 1601);
        // The placeholder keeps only signature, reqid and Retry status; the rest is zero, as
        // whatever a failed read left in the image can't be used.
        std::memset(static_cast<void *>(&image), 0, sizeof image);
        std::memcpy(image.Signature, kSignature, sizeof kSignature);
        std::memcpy(image.ReqId, queue, sizeof image.ReqId);
        image.Status = CONTI_ICESTATUS_RETRY;
        SupPR_MutexLockFP(&a->ICQMutex);
        scheduleCUBS(a);
    } else if (length == sizeof image) {
        if (std::memcmp(image.Signature, kSignature, sizeof kSignature) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007045E, 1606, queue);
            SUPER_FAIL("(signature == QMV07ICE)", KOVA_COMP_IC, 1607, "U0708", SUPER_HALT_REGION,
                       "ICE signature corrupt implies bad ICE");
        }
        SupPR_MutexLockFP(&a->ICQMutex);
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV007044E, 1608, queue, int(length), int(sizeof image));
        SUPER_FAIL("(length == sizeof(ICE))", KOVA_COMP_IC, 1609, "U0708", SUPER_HALT_REGION,
                   "Read of TSQ \"%.*s\" Only gave %d bytes (expected %d)", 8, queue, int(length),
                   int(sizeof image));
    }
    // An element already known under this reqid is left as it is. Otherwise the saved status is
    // replaced by expirable, since the image was written before the element was ready, while a
    // placeholder keeps Retry for ConTI_CUBS to find.
    if (ConTI_GetICE(queue) == nullptr) {
        if (image.Status != CONTI_ICESTATUS_RETRY) image.Status = CONTI_ICESTATUS_EXPIRABLE;
        image.Unhashed = 0;
        ConTI_ICE *ice = nullptr;
        if (ConTI_RecreateICE(&image, &ice) != QMV_OK) {
            SupPR_MutexUnlockFP(&a->ICQMutex);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007046E, 1610);
            SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 1611, "U0708", SUPER_HALT_REGION,
                       "Unexpected return code from ConTI_RecreateICE");
        }
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

KOVA_EXPORT int32_t ConTI_CUBS(int32_t, char **) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    // Cleared first, so that a queue which fails again below can schedule another run.
    a->CUBSScheduled = 0;
    uint32_t count = 0;
    for (ConTI_ICE *e = a->ICQHead; e != nullptr; e = e->Next)
        count += e->Status == CONTI_ICESTATUS_RETRY ? 1 : 0;
    if (count == 0) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return QMV_OK;
    }
    void *block = nullptr;
    // The mutex stays held from the count to the end of the deletions, so the number of
    // placeholders can't outgrow the block. Three of them need 24 bytes, 8 for each reqid.
    if (StoRE_RegionAllocate(8 * count, nullptr, KOVA_COMP_IC, &block) != QMV_OK) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return int32_t(CONTI_ENOMEMORY);
    }
    auto *saved = static_cast<char *>(block);
    uint32_t n = 0;
    for (ConTI_ICE *e = a->ICQHead; e != nullptr;) {
        // Read before the deletion, after which the element's link can no longer be used.
        ConTI_ICE *next = e->Next;
        if (e->Status == CONTI_ICESTATUS_RETRY) {
            std::memcpy(saved + 8 * n++, e->ReqId, 8);
            const uint32_t rc = ConTI_DeleteICE(e);
            if (rc != QMV_OK) {
                SupPR_MutexUnlockFP(&a->ICQMutex);
                StoRE_RegionDeallocate(block, 1);
                return int32_t(rc);
            }
        }
        e = next;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    // Restoring waits until the mutex is free, because ConTI_RestoreICE takes it, and until the
    // placeholders are gone, because it would find them and change nothing. If one of three queues
    // still can't be read, two elements come back and one new placeholder is made.
    for (uint32_t i = 0; i < n; ++i)
        ConTI_RestoreICE(saved + 8 * i);
    StoRE_RegionDeallocate(block, 1);
    return QMV_OK;
}

KOVA_FUNCTOKEN_FIXED(cubs, TASTA_BUILTIN_TOKEN(12), ConTI_CUBS);
