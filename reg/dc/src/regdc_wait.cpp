// Wait controls: a committing thread that holds an entry lock waits on the entry's condition, the lock
// released for the wait, for at most its transaction's dead-lock time-out; the last user of the resource
// wakes it.
#include "reg/dc/src/regdc_int.h"

#include "reg/tr/regtr.h"

KOVA_EXPORT int32_t RegDC_WaitTimeout(void) {
    // Outside a transaction there is no definition to take a time-out from: the wait has no limit.
    const TCA *tca = TasTA_TheTCA;
    const RegDC_UseControl_t *tranUse =
        tca != nullptr ? static_cast<const RegDC_UseControl_t *>(tca->Task.TranUse.get()) : nullptr;
    return tranUse != nullptr && tranUse->IEntry ? RegTR_DeadLockTimeout(tranUse->IEntry) : 0;
}

KOVA_EXPORT uint32_t RegDC_WaitCondFor(RegDC_WaitControl_t *WaitControl, int32_t Seconds) {
    if (WaitControl == nullptr) {
        SUPER_HALT_REGION_U5701("(WaitControl != NULL)", KOVA_COMP_DC, 90,
                                "Facility misuse; NULL input - no mutex/cond. var to wait on");
        return REGDC_EWAIT_TIMEDOUT;
    }
    // The lock is released for the wait, so the change ends before it and begins again after it: another
    // holder changes the entry meanwhile, and a reader must not take the waiter's half-made change as whole.
    RegDC_Private_t *entry = WaitControl->Entry;
    if (entry != nullptr) regdc::endChange(WaitControl->ClassDB, entry);
    const uint32_t waited = SupPR_CondTimedWait(WaitControl->Cond, WaitControl->Mutex,
                                                Seconds <= 0 ? SUPPR_COND_NO_LIMIT : Seconds);
    if (entry != nullptr) regdc::beginChange(WaitControl->ClassDB, entry);
    return Seconds > 0 && waited != 0 ? REGDC_EWAIT_TIMEDOUT : QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_WaitCond(RegDC_WaitControl_t *WaitControl) {
    return RegDC_WaitCondFor(WaitControl, RegDC_WaitTimeout());
}

KOVA_EXPORT uint32_t RegDC_SetCond(void *Record) {
    if (Record == nullptr) {
        SUPER_HALT_REGION_U5701("(Record != NULL)", KOVA_COMP_DC, 91,
                                "Facility misuse; NULL input - no cond. var to signal");
        return QMV_OK;
    }
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(Record);
    if (entry->Cond.Chain.First) SupPR_DoCondWakeup(&entry->Cond, 0, 0);
    return QMV_OK;
}
