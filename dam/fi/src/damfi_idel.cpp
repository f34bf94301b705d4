// DELETE: by RIDFLD (a full key, a generic key with its count in NUMREC, or an RRN) through the task's pooled
// FRTE, or without RIDFLD the record the task holds by READ UPDATE. Entry-sequenced files keep their records.
#include "dam/fi/src/damfi_int.h"

#include <cstring>

using damfi::has;

KOVA_EXPORT uint32_t DamFI_RIDDelete(PincaOptions *Opts) {
    RegFI_IEntry *e = nullptr;
    DamFI_TaskFile *tf = nullptr;
    int32_t remote = 0;
    TCA_Task *t = nullptr;
    const uint32_t v = DamFI_ValidateOpenFS(Opts->Values.FILE.Str, &e, Opts, &tf, &remote, &t);
    if (v != QMV_OK || remote) return v;
    auto fail = [&](uint32_t rc) {
        damfi::release(e);
        return rc;
    };
    const uint32_t org = e->FileOrganisation;
    const bool rba = has(Opts, DAMFI_OPT_RBA), rrn = has(Opts, DAMFI_OPT_RRN);
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    if (tf->UpdateHeld || e->DeleteOpt == REGFI_DELETEOPT_NOTDELETABLE || org == DAMFI_ORG_ESDS ||
        (org == DAMFI_ORG_KSDS && (rba || rrn)) || (org == DAMFI_ORG_RRDS && !rrn)) {
        damfi::setResp(t, DAMFI_RESP_INVREQ);
        return fail(QMV_CONDITION);
    }
    uint32_t rc = DamFI_KeyLenValidate(Opts, e, t);
    if (rc != QMV_OK) return fail(rc);
    if (has(Opts, DAMFI_OPT_KEYLENGTH) && generic && Opts->Values.KEYLENGTH.Half == 0) {
        damfi::setResp(t, DAMFI_RESP_INVREQ);
        return fail(QMV_CONDITION);
    }
    const uint16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? uint16_t(Opts->Values.KEYLENGTH.Half) : damfi::info(e).KeyLen;
    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    void *numrec = has(Opts, DAMFI_OPT_NUMREC) ? Opts->Values.NUMREC.Ptr : nullptr;
    // The whole of each area before any FRTE is made.
    if (!SupOS_AreaUsable(ridfld, org == DAMFI_ORG_KSDS ? keyLength : 4u, 0) ||
        (generic && has(Opts, DAMFI_OPT_NUMREC) && !SupOS_AreaUsable(numrec, 2, 1)))
        return fail(damfi::abend("ASRA"));
    damfi::count(e, DAMFI_STAT_DELETE);
    FRTE *f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0);
    if (f == nullptr) {
        rc = DamFI_CreateFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0, nullptr, &f);
        if (rc != QMV_OK) return fail(rc);
    }
    damfi::release(e);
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
    if (generic && numrec != nullptr) std::memcpy(numrec, &count, 2);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, t);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_UpdateDelete(PincaOptions *Opts) {
    RegFI_IEntry *e = nullptr;
    DamFI_TaskFile *tf = nullptr;
    TCA_Task *t = nullptr;
    FRTE *f = nullptr;
    uint32_t done = QMV_OK;
    if (!damfi::lookUpUpdate(Opts, &e, &tf, &t, &f, &done)) return done;
    auto refuse = [&](uint32_t resp) { return damfi::refuse(e, t, resp); };
    if (!tf->UpdateHeld || e->DeleteOpt == REGFI_DELETEOPT_NOTDELETABLE ||
        e->FileOrganisation == DAMFI_ORG_ESDS) {
        if (tf->UpdateHeld) { // the update is given up; its lock stays with the handle until syncpoint
            DamFI_ReleaseFRTE(f);
            tf->UpdateHeld = 0;
        }
        return refuse(DAMFI_RESP_INVREQ);
    }
    damfi::count(e, DAMFI_STAT_DELETE);
    damfi::release(e);
    uint32_t rc = damfi::timed([&] { return damfi::sw()->Delete(f->Handle.get()); });
    tf->UpdateHeld = 0;
    DamFI_ReleaseFRTE(f);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, t);
    return rc;
}

KOVA_EXPORT uint32_t DamFI_Delete(PincaOptions *Opts) {
    damfi::countRequest(INFEV_COUNT_FILE_DELETES);
    return has(Opts, DAMFI_OPT_RIDFLD) ? DamFI_RIDDelete(Opts) : DamFI_UpdateDelete(Opts);
}
