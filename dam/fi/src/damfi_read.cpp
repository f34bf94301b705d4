// READ: one record by key, RBA or RRN into the program's INTO area or the file's READ SET buffer, through
// the task's pooled FRTE of the file (or a new update FRTE with UPDATE, which holds the record until
// REWRITE, DELETE, UNLOCK or syncpoint). Every program area is checked whole before the backend touches it.
#include "dam/fi/src/damfi_int.h"

#include "sup/er/super.h"

#include <cstring>

using damfi::has;

KOVA_EXPORT uint32_t DamFI_Read(PincaOptions *Opts) {
    damfi::countRequest(INFEV_COUNT_FILE_READS);
    const bool set = has(Opts, DAMFI_OPT_SET);
    if (set) {
        if (!SupOS_AreaUsable(Opts->Values.SET.Ptr, sizeof(void *), 1)) return damfi::abend("ASRA");
        const void *none = nullptr;
        std::memcpy(Opts->Values.SET.Ptr, &none, sizeof none);
    }
    RegFI_IEntry *e = nullptr;
    DamFI_TaskFile *tf = nullptr;
    int32_t remote = 0;
    TCA_Task *t = nullptr;
    const uint32_t v = DamFI_ValidateOpenFS(Opts->Values.FILE.Str, &e, Opts, &tf, &remote, &t);
    if (v != QMV_OK || remote) return v;

    const bool update = has(Opts, DAMFI_OPT_UPDATE);
    const bool rba = has(Opts, DAMFI_OPT_RBA), rrn = has(Opts, DAMFI_OPT_RRN);
    const uint32_t org = e->FileOrganisation;
    auto refuse = [&](uint32_t resp) { return damfi::refuse(e, t, resp); };
    if ((update && tf->UpdateHeld) || (update && DamFI_UpdateOnFile(e, damfi::section(t).TCAList)) ||
        (update && e->UpdateOpt == REGFI_UPDATEOPT_NOTUPDATABLE) || e->ReadOpt == REGFI_READOPT_NOTREADABLE ||
        (org == DAMFI_ORG_ESDS && !rba) || (org == DAMFI_ORG_KSDS && (rba || rrn)) ||
        (org == DAMFI_ORG_RRDS && !rrn))
        return refuse(DAMFI_RESP_INVREQ);
    uint32_t rc = DamFI_LengthValidate(Opts, e, t);
    if (rc == QMV_OK) rc = DamFI_KeyLenValidate(Opts, e, t);
    if (rc != QMV_OK) {
        damfi::release(e);
        return rc;
    }
    void *buffer = nullptr;
    rc = DamFI_GetSetMem(Opts, e, tf, &buffer);
    if (rc != QMV_OK) {
        damfi::release(e);
        return rc;
    }
    damfi::count(e, DAMFI_STAT_READ);
    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    if (ridfld == nullptr) {
        damfi::release(e);
        return damfi::abend("ASRA");
    }

    const DamFS_FileInfo &fi = damfi::info(e);
    const uint16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? uint16_t(Opts->Values.KEYLENGTH.Half) : fi.KeyLen;
    int32_t bufferLength =
        has(Opts, DAMFI_OPT_LENGTH) && !set ? Opts->Values.LENGTH.Half : fi.MaxRecordLength;
    if (bufferLength < 0) bufferLength = 0;
    // The whole of each area before any FRTE is made: a bad one abends the task here, not in the backend.
    const bool hasLength = has(Opts, DAMFI_OPT_LENGTH);
    void *lengthOut = hasLength ? Opts->Values.LENGTH_2.Ptr : nullptr;
    if (!SupOS_AreaUsable(ridfld, org == DAMFI_ORG_KSDS ? keyLength : 4u, 0) ||
        !SupOS_AreaUsable(buffer, uint32_t(bufferLength), 1) ||
        (hasLength && !SupOS_AreaUsable(lengthOut, 2, 1))) {
        damfi::release(e);
        return damfi::abend("ASRA");
    }

    FRTE *f = nullptr;
    if (!update) f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0);
    if (f == nullptr) {
        rc = DamFI_CreateFRTE(e, update ? DAMFI_FRTEUSE_UPDATE : DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0,
                              nullptr, &f);
        if (rc != QMV_OK) {
            damfi::release(e);
            return rc;
        }
        if (update) tf->UpdateHeld = 1;
    }
    DamFS_Handle *h = f->Handle.get();
    if (org == DAMFI_ORG_KSDS)
        std::memcpy(f->Key, ridfld, keyLength);
    else
        std::memcpy(&f->Position, ridfld, 4);
    damfi::release(e);

    const uint32_t lock = update ? DAMFS_WRITELOCK : DAMFS_NOLOCK;
    const uint32_t selector = has(Opts, DAMFI_OPT_GTEQ) ? 1u : 0u;
    const bool generic = has(Opts, DAMFI_OPT_GENERIC);
    const TasLU_SwitchTable *sw = damfi::sw();
    uint32_t length = 0;
    auto call = [&]() -> uint32_t {
        switch (org) {
        case DAMFI_ORG_ESDS:
            return sw->ReadByRBA(h, f->Position, lock, uint32_t(bufferLength), buffer, &length);
        case DAMFI_ORG_KSDS:
            return (generic ? sw->ReadGeneric : sw->ReadByKey)(h, keyLength, f->Key, selector, lock,
                                                               uint32_t(bufferLength), buffer, &length);
        default:
            return sw->ReadByRRN(h, f->Position, lock, uint32_t(bufferLength), buffer, &length);
        }
    };
    rc = damfi::timed([&] {
        const uint32_t first = call();
        return damfi::retried(first) ? call() : first;
    });
    rc = damfi::mapped(rc, t);
    const uint32_t resp = damfi::resp(t);
    if (damfi::delivered(rc, t, lengthOut, length)) {
        if (update) f->UpdateLength = int16_t(length);
        return resp != 0 ? QMV_CONDITION : QMV_OK;
    }
    if (update) { // the entry is held again for the FRTE's change
        void *p = nullptr;
        if (RegFI_GetPtrRun(Opts->Values.FILE.Str, &p, REGDC_DELTAMODE_CANCEL) == QMV_OK && p != nullptr) {
            DamFI_ReleaseFRTE(f);
            damfi::release(static_cast<RegFI_IEntry *>(p));
        }
        tf->UpdateHeld = 0;
    }
    if (rc == QMV_CONDITION && resp == DAMFI_RESP_ENDFILE) damfi::setResp(t, DAMFI_RESP_NOTFND);
    return rc;
}
