// UNLOCK: gives up what the task holds on one file before its unit of work ends, a READ UPDATE's record
// lock first, else a mass insert; the FRTE becomes pooled and its flag clears even when the switch fails.
#include "dam/fi/src/damfi_cmd.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t DamFI_Unlock(PincaOptions *Opts) {
    damfi::countRequest(0);
    damfi::Command c(Opts, damfi::Command::Opens::No);
    if (!c.local()) return c.result();
    FRTE *f = DamFI_FindFRTE(c.entry(), DAMFI_FRTEUSE_UPDATE, 0);
    if (f == nullptr) f = DamFI_FindFRTE(c.entry(), DAMFI_FRTEUSE_MASSINSERT, 0);
    if (f == nullptr) {
        const uint32_t resp = damfi::enableResp(c.entry(), 0);
        return resp != 0 ? c.refuse(resp) : QMV_OK;
    }
    c.end();
    DamFI_TaskFile *const tf = c.taskFile();
    DamFS_Handle *h = f->Handle.get();
    const uint32_t rc = damfi::timed(
        [&] { return tf->UpdateHeld ? damfi::sw()->Unlock(h) : damfi::sw()->ReleaseMassInsert(h); });

    uint32_t taken = QMV_OK;
    const RegDC_Hold held =
        RegDC_Hold::byKey(RegFI_Front, Opts->Values.FILE.Str, REGDC_DELTAMODE_CANCEL, &taken);
    if (!held) {
        SupER_StoreAbend(SupER_StrToAb("A21S", 0));
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, DAMFI_MSG_NO_ENTRY, 2161,
                           SUPER_SOURCE_ASSERT, 0, SupER_StrToAb("A21S", 0), "");
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_ENTRY, 2161, "A21S");
        SupER_FlushSymptom();
        return QMV_ABEND;
    }
    RegFI_IEntry *const e = held.entry<RegFI_IEntry>();
    if (tf->UpdateHeld) {
        tf->UpdateHeld = nullptr;
        DamFI_RemoveFRTE(e, DAMFI_FRTEUSE_UPDATE, 0);
    } else if (tf->MassInsertHeld) {
        tf->MassInsertHeld = 0;
        DamFI_RemoveFRTE(e, DAMFI_FRTEUSE_MASSINSERT, 0);
    } else {
        SUPER_ABEND_TASK("tf->UpdateHeld || tf->MassInsertHeld", KOVA_COMP_FI, 2162,
                         "Either update or massinsert flag must be set");
        return QMV_ABEND;
    }
    if (!tf->UpdateHeld && !tf->MassInsertHeld) DamFI_CloseAndWakeUp(e);
    if (rc == 0 || rc == QMV_ABEND) return rc;
    return DamFI_FSErrorToResp(rc, c.task());
}
