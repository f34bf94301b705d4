// REWRITE: replaces the record the task holds by READ UPDATE and ends the update, by its own length rules;
// the backend checks that the key is unchanged.
#include "dam/fi/src/damfi_int.h"

using damfi::has;

KOVA_EXPORT uint32_t DamFI_Rewrite(PincaOptions *Opts) {
    damfi::countRequest(INFEV_COUNT_FILE_REWRITES);
    RegFI_IEntry *e = nullptr;
    DamFI_TaskFile *tf = nullptr;
    TCA_Task *t = nullptr;
    FRTE *f = nullptr;
    uint32_t done = QMV_OK;
    if (!damfi::lookUpUpdate(Opts, &e, &tf, &t, &f, &done)) return done;
    auto refuse = [&](uint32_t resp) { return damfi::refuse(e, t, resp); };
    if (!tf->UpdateHeld || e->UpdateOpt == REGFI_UPDATEOPT_NOTUPDATABLE) return refuse(DAMFI_RESP_INVREQ);
    // Ends the update: the record lock goes and the FRTE is pooled.
    auto endUpdate = [&]() {
        damfi::sw()->Unlock(f->Handle.get());
        DamFI_ReleaseFRTE(f);
        tf->UpdateHeld = 0;
    };
    const DamFS_FileInfo &fi = damfi::info(e);
    const bool variable = fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE;
    const bool length = has(Opts, DAMFI_OPT_LENGTH);
    if (variable && !length) {
        endUpdate();
        return refuse(DAMFI_RESP_LENGERR);
    }
    if (length && Opts->Values.LENGTH.Half != f->UpdateLength &&
        !(variable && fi.BaseOrg == DAMFS_ACCESSORG_KSDS)) {
        if (variable && fi.BaseOrg == DAMFS_ACCESSORG_ESDS) { // an entry-sequenced record keeps its length
            endUpdate();
            const uint8_t detail[4] = {0x01, 0x23, 0x90, 0x0B};
            std::memcpy(t->EIBPtr->EIBRCODE + 1, detail, 4);
            return refuse(DAMFI_RESP_ILLOGIC);
        }
        damfi::setResp(t, DAMFI_RESP_LENGERR);
    }
    damfi::count(e, DAMFI_STAT_REWRITE);
    int32_t size = length ? Opts->Values.LENGTH.Half : fi.MaxRecordLength;
    if (size < 0) size = 0;
    const void *from = has(Opts, DAMFI_OPT_FROM) ? Opts->Values.FROM.Ptr : nullptr;
    static const char empty = 0;
    if (from == nullptr && size == 0) from = &empty;
    if (from == nullptr || !SupOS_AreaUsable(from, uint32_t(size), 0)) {
        endUpdate();
        damfi::release(e);
        return damfi::abend("ASRA");
    }
    damfi::release(e);
    uint32_t rc = damfi::timed([&] { return damfi::sw()->Rewrite(f->Handle.get(), from, uint32_t(size)); });
    tf->UpdateHeld = 0;
    DamFI_ReleaseFRTE(f);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, t);
    if (rc == 0 && damfi::resp(t) != 0) return QMV_CONDITION;
    return rc;
}
