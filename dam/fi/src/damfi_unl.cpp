// UNLOCK: gives up what the task holds on one file before its unit of work ends, a READ UPDATE's record
// lock first, else a mass insert; the FRTE becomes pooled and its flag clears even when the switch fails.
#include "dam/fi/src/damfi_int.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t DamFI_Unlock(PincaOptions *Opts) {
    damfi::countRequest(0);
    RegFI_IEntry *e = nullptr;
    DamFI_TaskFile *tf = nullptr;
    int32_t remote = 0;
    TCA_Task *t = nullptr;
    const uint32_t v = DamFI_BrowseValidateFS(Opts->Values.FILE.Str, &e, Opts, &tf, &remote, &t);
    if (v != QMV_OK || remote) return v;
    FRTE *f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_UPDATE, 0);
    if (f == nullptr) f = DamFI_FindFRTE(e, DAMFI_FRTEUSE_MASSINSERT, 0);
    if (f == nullptr) {
        const uint32_t resp = damfi::enableResp(e, 0);
        if (resp != 0) return damfi::refuse(e, t, resp);
        damfi::release(e);
        return QMV_OK;
    }
    damfi::release(e);
    DamFS_Handle *h = f->Handle.get();
    const uint32_t rc = damfi::timed(
        [&] { return tf->UpdateHeld ? damfi::sw()->Unlock(h) : damfi::sw()->ReleaseMassInsert(h); });

    void *p = nullptr;
    if (RegFI_GetPtrRun(Opts->Values.FILE.Str, &p, REGDC_DELTAMODE_CANCEL) != QMV_OK || p == nullptr) {
        SupER_StoreAbend(SupER_StrToAb("A21S", 0));
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, DAMFI_MSG_NO_ENTRY, 2161,
                           SUPER_SOURCE_ASSERT, 0, SupER_StrToAb("A21S", 0), "");
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_ENTRY, 2161, "A21S");
        SupER_FlushSymptom();
        return QMV_ABEND;
    }
    e = static_cast<RegFI_IEntry *>(p);
    if (tf->UpdateHeld) {
        tf->UpdateHeld = 0;
        DamFI_RemoveFRTE(e, DAMFI_FRTEUSE_UPDATE, 0);
    } else if (tf->MassInsertHeld) {
        tf->MassInsertHeld = 0;
        DamFI_RemoveFRTE(e, DAMFI_FRTEUSE_MASSINSERT, 0);
    } else {
        damfi::release(e);
        SUPER_ABEND_TASK("FALSE", KOVA_COMP_FI, 2162, "Either update or massinsert flag must be set");
        return QMV_ABEND;
    }
    if (!tf->UpdateHeld && !tf->MassInsertHeld) DamFI_CloseAndWakeUp(e);
    damfi::release(e);
    if (rc == 0 || rc == QMV_ABEND) return rc;
    return DamFI_FSErrorToResp(rc, t);
}
