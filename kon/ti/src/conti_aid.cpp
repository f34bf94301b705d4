// Starts that concern another system: automatic-initiate descriptors (AIDs) added and deleted, those not
// shipped in time purged, and the elements for a partner system taken out one by one by the remote
// scheduler and settled by its response. Every operation holds ICQMutex for its whole walk.
#include "kon/ti/src/conti_area.h"

#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// Fills the gap in the CONTI_AIDTYPE values between XCANCEL (3) and FOOTPRINT (5); adding and
// deleting both refuse it.
enum : uint32_t { PURGE_KIND = 4 };

// A null wanted counts as the empty string, so it matches only an empty field and is no wildcard.
// The comparison ends at a common NUL: with n 4, "AB" equals "AB" but not "ABC".
bool same(const char *field, const char *wanted, size_t n) {
    return std::strncmp(field, wanted != nullptr ? wanted : "", n) == 0;
}

// CONTI_ICESTATUS_EXTRACTED_KILLED is left out on purpose: that element's deletion is already
// decided, and callers that accept it test for it themselves.
bool isExtracted(uint32_t s) {
    return s == CONTI_ICESTATUS_EXTRACTED || s == CONTI_ICESTATUS_EXTRACTEDSTART ||
           s == CONTI_ICESTATUS_EXTRACTED_RETRIEVED || s == CONTI_ICESTATUS_EXTRACTED_ENDED;
}

// Settles the element taken out last by the remote scheduler's response.
void settle(ConTI_ICE *ice, uint32_t response) {
    // A deletion or purge that came while the element was out wins over the response, so neither
    // RESTORE nor REQUEUE can bring it back.
    if (ice->Status == CONTI_ICESTATUS_EXTRACTED_KILLED) response = CONTI_SHIPRESP_DONE;
    switch (response) {
    // Each extracted status goes back to its plain counterpart. EXTRACTED becomes PENDING, not
    // EXPIRED, so the scan in ConTI_GetShippableICEs does not offer it again.
    case CONTI_SHIPRESP_RESTORE:
        switch (ice->Status) {
        case CONTI_ICESTATUS_EXTRACTED:
            ice->Status = CONTI_ICESTATUS_PENDING;
            return;
        case CONTI_ICESTATUS_EXTRACTEDSTART:
            ice->Status = CONTI_ICESTATUS_STARTED;
            return;
        case CONTI_ICESTATUS_EXTRACTED_RETRIEVED:
            ice->Status = CONTI_ICESTATUS_RETRIEVED;
            return;
        // There is no earlier state to go back to once the start has ended, so the element is
        // deleted here.
        case CONTI_ICESTATUS_EXTRACTED_ENDED:
            ice->Status = CONTI_ICESTATUS_KILLED;
            ConTI_DeleteICE(ice);
            return;
        // STARTED and RETRIEVED, which the caller also lets through, need no change.
        default:
            return;
        }
    // EXPIRED is the one status the scan takes out, so a later FIRST can find the element again.
    // The current run has already moved past it.
    case CONTI_SHIPRESP_REQUEUE:
        ice->Status = CONTI_ICESTATUS_EXPIRED;
        return;
    case CONTI_SHIPRESP_DONE:
        // A protected start keeps its status because ConTI_NotifyShipDel removes it only at the
        // end of the unit of work.
        if (ice->StartKind != CONTI_STARTKIND_PROTECTED) ice->Status = CONTI_ICESTATUS_KILLED;
        ConTI_NotifyShipDel(ice);
        return;
    default:
        SUPER_FAIL("(Response <= CONTI_SHIPRESP_DONE)", KOVA_COMP_IC, 125, "A57A", SUPER_HALT_TASK,
                   "Invalid Response value %d", int(response));
    }
}

} // namespace

KOVA_EXPORT uint32_t ConTI_AddAID(const char *sysId, uint32_t aidType, const char *termId, const char *tranId,
                                  const char *origSys, const char *tosApplid) {
    SUPER_ASSERT(aidType <= CONTI_AIDTYPE_FOOTPRINT && aidType != PURGE_KIND, KOVA_COMP_IC, 120, "A57A",
                 SUPER_HALT_TASK, "Invalid type of AID %d", int(aidType));
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = nullptr;
    // The element type later decides IsAID in the ship context: a footprint is reported as a start
    // (0), the other kinds as descriptors (1).
    const uint32_t type = aidType == CONTI_AIDTYPE_FOOTPRINT ? CONTI_ICETYPE_START : CONTI_ICETYPE_CRSR;
    // The null reqid asks for a generated one, and the current time as expiry makes the element
    // due at once.
    const uint32_t rc = ConTI_CreateICE(nullptr, CONTI_STARTKIND_INTERNAL, int32_t(ConTI_Now()), type, &ice);
    // The mutex is given up first because ConTI_CreateFailed may abend the task.
    if (rc != QMV_OK) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return ConTI_CreateFailed(rc);
    }
    ConTI_CopyField(ice->Terminal, sizeof ice->Terminal, termId);
    ConTI_CopyField(ice->DestSys, sizeof ice->DestSys, sysId);
    ice->AIDType = aidType;
    if (tranId != nullptr) ConTI_CopyField(ice->Transid, sizeof ice->Transid, tranId);
    if (origSys != nullptr) ConTI_CopyField(ice->OrigSys, sizeof ice->OrigSys, origSys);
    if (tosApplid != nullptr) ConTI_CopyField(ice->TOSApplid, sizeof ice->TOSApplid, tosApplid);
    // This comes last, when the fields are filled; with ICQMutex held throughout, no other walk of
    // the queue sees a half-filled element.
    ConTI_ExpirableICE(ice);
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ConTI_DeleteAID(const char *sysId, uint32_t aidType, const char *termId,
                                     const char *tranId) {
    SUPER_ASSERT(aidType <= CONTI_AIDTYPE_ALL && aidType != PURGE_KIND, KOVA_COMP_IC, 123, "A57A",
                 SUPER_HALT_TASK, "Invalid type of AID %d", int(aidType));
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    for (ConTI_ICE *e = a->ICQHead, *next = nullptr; e != nullptr; e = next) {
        // Read before anything is done to e, since ConTI_NotifyShipDel may take it off the queue.
        next = e->Next;
        switch (e->Status) {
        // Elements already started, retrieved, ended or marked are passed over; their end is
        // settled elsewhere.
        case CONTI_ICESTATUS_STARTED:
        case CONTI_ICESTATUS_EXTRACTEDSTART:
        case CONTI_ICESTATUS_RETRIEVED:
        case CONTI_ICESTATUS_EXTRACTED_RETRIEVED:
        case CONTI_ICESTATUS_EXTRACTED_ENDED:
        case CONTI_ICESTATUS_EXTRACTED_KILLED:
        case CONTI_ICESTATUS_INIT_KILLED:
            continue;
        default:
            break;
        }
        if (!same(e->DestSys, sysId, 4) || !same(e->Terminal, termId, 4)) continue;
        // ALL ignores both the kind and tranId. For a single kind, a null tranId selects only
        // descriptors without a transaction id.
        if (aidType != CONTI_AIDTYPE_ALL && (e->AIDType != aidType || !same(e->Transid, tranId, 4))) continue;
        // The remote scheduler still points to an extracted element through its context, so it is
        // only marked, and settle deletes it with the next response. One still being set up is
        // likewise only marked.
        if (e->Status == CONTI_ICESTATUS_EXTRACTED)
            e->Status = CONTI_ICESTATUS_EXTRACTED_KILLED;
        else if (e->Status == CONTI_ICESTATUS_INITIALISING)
            e->Status = CONTI_ICESTATUS_INIT_KILLED;
        else
            ConTI_NotifyShipDel(e);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return QMV_OK;
}

KOVA_EXPORT void ConTI_PurgeExpiredAIDs(uint16_t startAgeHours, uint16_t internalAgeHours) {
    const int64_t now = ConTI_Now();
    const char *local = ConCO_RCAptr->Perm.RegionRecord->LocalSysId;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    for (ConTI_ICE *e = a->ICQHead, *next = nullptr; e != nullptr; e = next) {
        next = e->Next;
        // A pending element qualifies whatever its destination. An expired one must name another
        // system, as one without a destination or for this region is not waiting to be shipped.
        const bool candidate = e->Status == CONTI_ICESTATUS_PENDING ||
                               (e->Status == CONTI_ICESTATUS_EXPIRED && e->DestSys[0] != '\0' &&
                                std::strncmp(e->DestSys, local, 4) != 0);
        // Descriptors from ConTI_AddAID are of the internal kind, so internalAgeHours governs
        // them.
        const int64_t age = e->StartKind == CONTI_STARTKIND_INTERNAL ? internalAgeHours : startAgeHours;
        // With age 2 and now 10000 the limit is 10000 - 7200 = 2800: an expiry of 2800 goes, 2801
        // stays.
        if (candidate && age != 0 && e->ExpiryTime <= now - age * 3600) ConTI_NotifyShipDel(e);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

// The caller hands the same context and last back on each NEXT. With two elements A and B due,
// FIRST takes A and sets *last 0; NEXT settles A, takes B and sets *last 1; a final NEXT settles B
// and returns without scanning.
KOVA_EXPORT uint32_t ConTI_GetShippableICEs(const char *sysId, uint32_t request, uint32_t response,
                                            ConTI_ShipContext *context, uint32_t *last, uint32_t *found) {
    SUPER_ASSERT(request <= CONTI_SHIPREQ_PURGE, KOVA_COMP_IC, 126, "A57A", SUPER_HALT_TASK,
                 "Invalid Request type %d", int(request));
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    if (request == CONTI_SHIPREQ_PURGE) {
        for (ConTI_ICE *e = a->ICQHead, *next = nullptr; e != nullptr; e = next) {
            next = e->Next;
            if (!same(e->DestSys, sysId, 4)) continue;
            // Unlike ConTI_DeleteAID, this also removes started elements.
            if (e->Status == CONTI_ICESTATUS_EXPIRED || e->Status == CONTI_ICESTATUS_STARTED ||
                e->Status == CONTI_ICESTATUS_PENDING)
                ConTI_NotifyShipDel(e);
            else if (isExtracted(e->Status))
                e->Status = CONTI_ICESTATUS_EXTRACTED_KILLED;
        }
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return QMV_OK;
    }
    // ANY only looks: it changes no element and uses neither context nor last, so both may be
    // null.
    const bool single = request != CONTI_SHIPREQ_ANY;
    if (single) {
        SUPER_ASSERT(context != nullptr, KOVA_COMP_IC, 127, "A57A", SUPER_HALT_TASK,
                     "Context must be supplied when running in SingleMode");
        SUPER_ASSERT(last != nullptr, KOVA_COMP_IC, 128, "A57A", SUPER_HALT_TASK,
                     "Last must be supplied when running in SingleMode");
    }
    ConTI_ICE *e = a->ICQHead;
    if (request == CONTI_SHIPREQ_NEXT) {
        auto *out = static_cast<ConTI_ICE *>(context->ICE);
        // Guards against a context that no longer belongs to the element its pointer names.
        SUPER_ASSERT(out != nullptr && same(out->Transid, context->TransId, 4) &&
                         same(out->Terminal, context->Terminal, 4),
                     KOVA_COMP_IC, 129, "A57A", SUPER_HALT_TASK,
                     "ICE taken out is not the context's: %.4s %.4s", context->TransId, context->Terminal);
        SUPER_ASSERT(isExtracted(out->Status) || out->Status == CONTI_ICESTATUS_EXTRACTED_KILLED ||
                         out->Status == CONTI_ICESTATUS_STARTED || out->Status == CONTI_ICESTATUS_RETRIEVED,
                     KOVA_COMP_IC, 130, "A57A", SUPER_HALT_TASK,
                     "Status of ICE is %d - it should be EXTRACTED, STARTED, RETRIEVED, EXTRACTEDSTART, "
                     "EXTRACTED_ENDED, EXTRACTED_RETRIEVED or EXTRACTED_KILLED",
                     int(out->Status));
        const bool stop = *last == 1;
        // The successor must be read before settle, which may delete out.
        e = stop ? nullptr : out->Next.get();
        settle(out, response);
        if (stop) {
            SupPR_MutexUnlockFP(&a->ICQMutex);
            return QMV_OK;
        }
        *last = 1;
        // Clears the context so that a scan finding nothing leaves the "EVLN" mark; the 5 bytes
        // include the terminator.
        context->ICE = nullptr;
        std::memcpy(context->Terminal, "EVLN", 5);
    }
    if (found != nullptr) *found = 0;
    bool taken = false, more = false;
    for (; e != nullptr; e = e->Next) {
        if (e->Status == CONTI_ICESTATUS_EXPIRED && same(e->DestSys, sysId, 4)) {
            // A further run of the remote scheduler for this system is queued: it takes the rest.
            if (same(e->Transid, "CRSR", 4)) break;
            // The first match is taken, but the walk goes on to learn whether another follows.
            if (single && !taken) {
                taken = true;
                if (found != nullptr) *found = 1;
                ConTI_CopyField(context->TransId, sizeof context->TransId, e->Transid);
                ConTI_CopyField(context->Terminal, sizeof context->Terminal, e->Terminal);
                context->AIDType = e->AIDType;
                ConTI_CopyField(context->OrigSys, sizeof context->OrigSys, e->OrigSys);
                ConTI_CopyField(context->TOSApplid, sizeof context->TOSApplid, e->TOSApplid);
                context->IsAID = e->Type == CONTI_ICETYPE_CRSR ? 1 : 0;
                context->ICE = e;
                e->Status = CONTI_ICESTATUS_EXTRACTED;
                continue;
            }
            if (found != nullptr) *found = 1;
            more = true;
            break;
        }
        // Only a log entry: a started CRSR element was reached before anything was taken. The scan
        // carries on unchanged.
        if (request == CONTI_SHIPREQ_FIRST && !taken && same(e->Transid, "CRSR", 4) &&
            e->Status == CONTI_ICESTATUS_STARTED)
            SupER_ServiceLog("Shippable transactions not found for the current CRSR");
    }
    // Stopping at a queued CRSR also gives 1, even if more elements stand behind it, because that
    // run will take them.
    if (single) *last = more ? 0 : 1;
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return QMV_OK;
}
