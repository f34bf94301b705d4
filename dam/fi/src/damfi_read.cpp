// READ: one record by key, RBA or RRN into the program's INTO area or the file's READ SET buffer, through
// the task's pooled FRTE of the file (or a new update FRTE with UPDATE, which holds the record until
// REWRITE, DELETE, UNLOCK or syncpoint). Every program area is checked whole before the backend touches it.
#include "dam/fi/src/damfi_cmd.h"

#include "pin/ca/kova_api.h"
#include "sup/er/super.h"

#include <cstring>

using damfi::has;

KOVA_EXPORT uint32_t DamFI_Read(PincaOptions *Opts) {
    TCA_Task *const monitored = damfi::countRequest(INFEV_COUNT_FILE_READS);
    const bool set = has(Opts, DAMFI_OPT_SET);
    if (set) {
        if (!SupOS_AreaUsable(Opts->Values.SET.Ptr, sizeof(void *), 1)) return damfi::abend("ASRA");
        const void *none = nullptr;
        std::memcpy(Opts->Values.SET.Ptr, &none, sizeof none);
    }
    damfi::Command c(Opts, damfi::Command::Opens::Yes);
    if (!c.local()) return c.result();

    RegFI_IEntry *const e = c.entry();
    DamFI_TaskFile *const tf = c.taskFile();
    TCA_Task *const t = c.task();
    const bool update = has(Opts, DAMFI_OPT_UPDATE);
    const uint32_t org = c.org();
    if ((update && tf->UpdateHeld) || (update && DamFI_UpdateOnFile(e, damfi::section(t).TCAList)) ||
        (update && e->UpdateOpt == REGFI_UPDATEOPT_NOTUPDATABLE) || e->ReadOpt == REGFI_READOPT_NOTREADABLE ||
        !c.ridKindFits())
        return c.refuse(KOVA_RESP_INVREQ);
    uint32_t rc = c.checkLength();
    if (rc == QMV_OK) rc = c.checkKeyLength();
    if (rc != QMV_OK) return rc;
    void *buffer = nullptr;
    rc = DamFI_GetSetMem(Opts, e, tf, &buffer);
    if (rc != QMV_OK) return c.fail(rc);
    damfi::count(e, DAMFI_STAT_READ);
    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    if (ridfld == nullptr) return c.fail(damfi::abend("ASRA"));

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
        (hasLength && !SupOS_AreaUsable(lengthOut, 2, 1)))
        return c.fail(damfi::abend("ASRA"));

    FRTE *f = nullptr;
    if (!update) f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0);
    if (f == nullptr) {
        rc = DamFI_CreateFRTE(e, update ? DAMFI_FRTEUSE_UPDATE : DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0,
                              nullptr, &f);
        if (rc != QMV_OK) return c.fail(rc);
        if (update) tf->UpdateHeld = f;
    }
    DamFS_Handle *h = f->Handle.get();
    if (org == DAMFI_ORG_KSDS)
        std::memcpy(f->Key, ridfld, keyLength);
    else
        std::memcpy(&f->Position, ridfld, 4);
    c.end();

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
    rc = damfi::timed(monitored, [&] {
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
        uint32_t held = QMV_OK;
        if (const RegDC_Hold again =
                RegDC_Hold::byKey(RegFI_Front, Opts->Values.FILE.Str, REGDC_DELTAMODE_CANCEL, &held))
            DamFI_ReleaseFRTE(f);
        tf->UpdateHeld = nullptr;
    }
    if (rc == QMV_CONDITION && resp == KOVA_RESP_ENDFILE) damfi::setResp(t, KOVA_RESP_NOTFND);
    return rc;
}
