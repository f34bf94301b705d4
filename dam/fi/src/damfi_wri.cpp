// WRITE: one new record by key (the key inside the record, which must agree with RIDFLD), after the last
// record of an entry-sequenced file (its RBA returned in RIDFLD) or at a relative record number. A
// MASSINSERT run keeps one FRTE and handle of its own until UNLOCK, its first failing write or syncpoint.
#include "dam/fi/src/damfi_cmd.h"

#include "pin/ca/kova_api.h"
#include "sup/er/super.h"

using damfi::has;

namespace {

// With the entry held or not: the run of mass inserts ends, its FRTE pooled.
void endRun(DamFI_TaskFile *tf, FRTE *f) {
    if (f->FRTEUse == DAMFI_FRTEUSE_MASSINSERT) DamFI_ReleaseFRTE(f);
    tf->MassInsertHeld = 0;
}

} // namespace

KOVA_EXPORT uint32_t DamFI_Write(PincaOptions *Opts) {
    TCA_Task *const monitored = damfi::countRequest(INFEV_COUNT_FILE_WRITES);
    damfi::Command c(Opts, damfi::Command::Opens::Yes);
    if (!c.local()) return c.result();
    RegFI_IEntry *const e = c.entry();
    DamFI_TaskFile *const tf = c.taskFile();
    TCA_Task *const t = c.task();
    const bool mass = has(Opts, DAMFI_OPT_MASSINSERT);
    const uint32_t org = c.org();
    if (tf->UpdateHeld || DamFI_UpdateOnFile(e, damfi::section(t).TCAList) ||
        e->AddOpt == REGFI_ADDOPT_NOTADDABLE || !c.ridKindFits())
        return c.refuse(KOVA_RESP_INVREQ);
    const DamFS_FileInfo &fi = damfi::info(e);
    int32_t length = has(Opts, DAMFI_OPT_LENGTH) ? Opts->Values.LENGTH.Half : fi.MaxRecordLength;
    if (length < 0) length = 0;
    uint32_t rc = c.checkKeyLength();
    if (rc != QMV_OK) return rc;
    if (has(Opts, DAMFI_OPT_LENGTH) && Opts->Values.LENGTH.Half > int32_t(fi.MaxRecordLength))
        damfi::setResp(t, KOVA_RESP_LENGERR);
    rc = c.checkLength();
    if (rc != QMV_OK) return rc;

    void *ridfld = has(Opts, DAMFI_OPT_RIDFLD) ? Opts->Values.RIDFLD.Ptr : nullptr;
    const void *from = has(Opts, DAMFI_OPT_FROM) ? Opts->Values.FROM.Ptr : nullptr;
    static const char empty = 0;
    if (from == nullptr && length == 0) from = &empty;
    const uint16_t keyLength =
        has(Opts, DAMFI_OPT_KEYLENGTH) ? uint16_t(Opts->Values.KEYLENGTH.Half) : fi.KeyLen;
    // The whole of each area before any FRTE is made: the backend reads the record and the key, and
    // writes an entry-sequenced record's RBA into RIDFLD.
    if (ridfld == nullptr || from == nullptr || !SupOS_AreaUsable(from, uint32_t(length), 0) ||
        !SupOS_AreaUsable(ridfld, org == DAMFI_ORG_KSDS ? fi.KeyLen : 4u, org == DAMFI_ORG_ESDS))
        return c.fail(damfi::abend("ASRA"));

    FRTE *f = nullptr;
    if (mass && !tf->MassInsertHeld) {
        rc = DamFI_CreateFRTE(e, DAMFI_FRTEUSE_MASSINSERT, 0, nullptr, &f);
        if (rc != QMV_OK) return c.fail(rc);
        tf->MassInsertHeld = 1;
    } else if (mass) {
        f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_MASSINSERT, 0);
        if (f == nullptr) {
            SUPER_HALT_REGION_U5701("f != nullptr", KOVA_COMP_FI, 2171,
                                    "We are massinserting so there must be a FRTE");
            return c.fail(QMV_ABEND);
        }
    } else {
        f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0);
        if (f == nullptr) {
            rc = DamFI_CreateFRTE(e, DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT, 0, nullptr, &f);
            if (rc != QMV_OK) return c.fail(rc);
        }
    }
    DamFS_Handle *h = f->Handle.get();
    const TasLU_SwitchTable *sw = damfi::sw();
    if (org == DAMFI_ORG_KSDS) {
        uint32_t equal = 0;
        rc = sw->KeyCompare(h, keyLength, 1, ridfld, uint16_t(length), 0, from, &equal);
        if (rc != 0 || !equal) {
            if (mass) endRun(tf, f);
            c.end();
            if (rc == 0) {
                damfi::setResp(t, KOVA_RESP_INVREQ);
                return QMV_CONDITION;
            }
            return rc == QMV_ABEND ? rc : DamFI_FSErrorToResp(rc, t);
        }
    }
    damfi::count(e, DAMFI_STAT_WRITE);
    c.end();

    uint32_t rrnValue = 0;
    if (org == DAMFI_ORG_RRDS) std::memcpy(&rrnValue, ridfld, 4);
    auto call = [&]() -> uint32_t {
        switch (org) {
        case DAMFI_ORG_ESDS:
            return sw->WriteByRBA(h, uint32_t(length), from, mass, static_cast<uint32_t *>(ridfld));
        case DAMFI_ORG_KSDS:
            return sw->WriteByKey(h, uint32_t(length), from, mass, 0);
        default:
            return sw->WriteByRRN(h, uint32_t(length), from, mass, int32_t(rrnValue));
        }
    };
    rc = damfi::timed(monitored, [&] {
        const uint32_t first = call();
        return damfi::retried(first) ? call() : first;
    });
    if (rc != 0) {
        if (mass) endRun(tf, f);
        return rc == QMV_ABEND ? rc : DamFI_FSErrorToResp(rc, t);
    }
    return damfi::resp(t) != 0 ? QMV_CONDITION : QMV_OK;
}
