// DELETE: by RIDFLD (a full key, a generic key with its count in NUMREC, or an RRN) through the task's pooled
// FRTE, or without RIDFLD the record the task holds by READ UPDATE. Entry-sequenced files keep their records.
#include "dam/fi/src/damfi_cmd.h"
#include "pin/ca/kova_api.h"

#include <cstring>

using damfi::has;

// Holds the entry through the checks and the FRTE's creation, then calls the backend without it.
// The FRTE keeps its leave-until-syncpoint use throughout, so nothing is released here and a later
// request of the same unit of work can take it again once its handle is idle.
KOVA_EXPORT uint32_t DamFI_RIDDelete(PincaOptions *Opts) {
    damfi::Command c(Opts, damfi::Command::Opens::Yes);
    if (!c.local()) return c.result();
    RegFI_IEntry *const e = c.entry();
    TCA_Task *const t = c.task();
    const uint32_t org = c.org();
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    if (c.taskFile()->UpdateHeld || e->DeleteOpt == REGFI_DELETEOPT_NOTDELETABLE || org == DAMFI_ORG_ESDS ||
        !c.ridKindFits())
        return c.refuse(KOVA_RESP_INVREQ);
    uint32_t rc = c.checkKeyLength();
    if (rc != QMV_OK) return rc;
    if (has(Opts, DAMFI_OPT_KEYLENGTH) && generic && Opts->Values.KEYLENGTH.Half == 0)
        return c.refuse(KOVA_RESP_INVREQ);
    // With a KeyLen of 8, GENERIC with KEYLENGTH 3 probes and passes 3 bytes of RIDFLD; without
    // KEYLENGTH it is all 8.
    const uint16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? uint16_t(Opts->Values.KEYLENGTH.Half) : damfi::info(e).KeyLen;
    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    void *numrec = has(Opts, DAMFI_OPT_NUMREC) ? Opts->Values.NUMREC.Ptr : nullptr;
    // The whole of each area before any FRTE is made.
    if (!SupOS_AreaUsable(ridfld, org == DAMFI_ORG_KSDS ? keyLength : 4u, 0) ||
        (generic && has(Opts, DAMFI_OPT_NUMREC) && !SupOS_AreaUsable(numrec, 2, 1)))
        return c.fail(damfi::abend("ASRA"));
    damfi::count(e, DAMFI_STAT_DELETE);
    // An FRTE whose handle still holds a lock or a position is passed over, and a new one is then
    // chained, which needs the entry's hold.
    FRTE *f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0);
    if (f == nullptr) {
        rc = DamFI_CreateFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0, nullptr, &f);
        if (rc != QMV_OK) return c.fail(rc);
    }
    // The FRTE outlives the hold, since FRTEs are freed only when their unit of work ends.
    c.end();
    DamFS_Handle *h = f->Handle.get();
    const TasLU_SwitchTable *sw = damfi::sw();
    uint16_t count = 0;
    uint32_t rrnValue = 0;
    if (org == DAMFI_ORG_RRDS) std::memcpy(&rrnValue, ridfld, 4);
    auto call = [&]() -> uint32_t {
        if (org == DAMFI_ORG_RRDS) return sw->DeleteByRRN(h, rrnValue);
        return generic ? sw->DeleteGeneric(h, keyLength, ridfld, &count)
                       : sw->DeleteByKey(h, keyLength, ridfld);
    };
    rc = call();
    if (damfi::retried(rc)) rc = call();
    // Stored before the result is mapped, so NUMREC is set after a failed call too.
    if (generic && numrec != nullptr) std::memcpy(numrec, &count, 2);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, t);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_UpdateDelete(PincaOptions *Opts) {
    damfi::Command c(Opts, damfi::Command::Opens::No);
    FRTE *const f = c.local() ? c.update() : nullptr;
    if (f == nullptr) return c.result();
    DamFI_TaskFile *const tf = c.taskFile();
    if (!tf->UpdateHeld || c->DeleteOpt == REGFI_DELETEOPT_NOTDELETABLE || c.org() == DAMFI_ORG_ESDS) {
        // Without a held update there is nothing to release, only the INVREQ to give.
        if (tf->UpdateHeld) { // the update is given up; its lock stays with the handle until syncpoint
            DamFI_ReleaseFRTE(f);
            tf->UpdateHeld = nullptr;
        }
        return c.refuse(KOVA_RESP_INVREQ);
    }
    damfi::count(c.entry(), DAMFI_STAT_DELETE);
    c.end();
    uint32_t rc = damfi::timed([&] { return damfi::sw()->Delete(f->Handle.get()); });
    // The update is over whatever the backend answered. The release changes only the FRTE's use,
    // not the chain, so it needs no hold; a second release would abend the task.
    tf->UpdateHeld = nullptr;
    DamFI_ReleaseFRTE(f);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, c.task());
    return rc;
}

KOVA_EXPORT uint32_t DamFI_Delete(PincaOptions *Opts) {
    // Counted before validation, so refused and shipped requests count too.
    damfi::countRequest(INFEV_COUNT_FILE_DELETES);
    return has(Opts, DAMFI_OPT_RIDFLD) ? DamFI_RIDDelete(Opts) : DamFI_UpdateDelete(Opts);
}
