// REWRITE: replaces the record the task holds by READ UPDATE and ends the update, by its own length rules;
// the backend checks that the key is unchanged. The update of a local file is taken from the task file
// record, without the entry's hold (the validation's own road for it).
#include "dam/fi/src/damfi_cmd.h"
#include "pin/ca/kova_api.h"

using damfi::has;

KOVA_EXPORT uint32_t DamFI_Rewrite(PincaOptions *Opts) {
    TCA_Task *const monitored = damfi::countRequest(INFEV_COUNT_FILE_REWRITES);
    damfi::Command c(Opts, damfi::Command::Opens::OwnUpdate);
    FRTE *const f = c.local() ? c.update() : nullptr;
    if (f == nullptr) return c.result();
    DamFI_TaskFile *const tf = c.taskFile();
    TCA_Task *const t = c.task();
    if (!tf->UpdateHeld || c.updateOpt() == REGFI_UPDATEOPT_NOTUPDATABLE) return c.refuse(KOVA_RESP_INVREQ);
    // Ends the update: the record lock goes and the FRTE is pooled.
    auto endUpdate = [&]() {
        damfi::sw()->Unlock(f->Handle.get());
        DamFI_ReleaseFRTE(f);
        tf->UpdateHeld = nullptr;
    };
    const DamFS_FileInfo &fi = damfi::info(c.entry());
    const bool variable = fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE;
    const bool length = has(Opts, DAMFI_OPT_LENGTH);
    if (variable && !length) {
        endUpdate();
        return c.refuse(KOVA_RESP_LENGERR);
    }
    if (length && Opts->Values.LENGTH.Half != f->UpdateLength &&
        !(variable && fi.BaseOrg == DAMFS_ACCESSORG_KSDS)) {
        if (variable && fi.BaseOrg == DAMFS_ACCESSORG_ESDS) { // an entry-sequenced record keeps its length
            endUpdate();
            const uint8_t detail[4] = {0x01, 0x23, 0x90, 0x0B};
            std::memcpy(t->EIBPtr->EIBRCODE + 1, detail, 4);
            return c.refuse(KOVA_RESP_ILLOGIC);
        }
        damfi::setResp(t, KOVA_RESP_LENGERR);
    }
    damfi::count(c.entry(), DAMFI_STAT_REWRITE);
    int32_t size = length ? Opts->Values.LENGTH.Half : fi.MaxRecordLength;
    if (size < 0) size = 0;
    const void *from = has(Opts, DAMFI_OPT_FROM) ? Opts->Values.FROM.Ptr : nullptr;
    static const char empty = 0;
    if (from == nullptr && size == 0) from = &empty;
    if (from == nullptr || !SupOS_AreaUsable(from, uint32_t(size), 0)) {
        endUpdate();
        return c.fail(damfi::abend("ASRA"));
    }
    c.end();
    uint32_t rc =
        damfi::timed(monitored, [&] { return damfi::sw()->Rewrite(f->Handle.get(), from, uint32_t(size)); });
    tf->UpdateHeld = nullptr;
    DamFI_ReleaseFRTE(f);
    if (rc != 0 && rc != QMV_ABEND) rc = DamFI_FSErrorToResp(rc, t);
    if (rc == 0 && damfi::resp(t) != 0) return QMV_CONDITION;
    return rc;
}
