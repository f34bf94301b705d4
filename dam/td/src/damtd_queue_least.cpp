// The queue locks and the extrapartition file open that SET TDQUEUE needs, in their least form until
// transient data's queues are built: locks are granted at once, the open fails (the queue is left disabled)
// and the file serial counts in this process. Tests put their own in front (DamTD_SetStandIns).
#include "dam/td/damtd.h"
#include "sup/er/super.h"

#include <atomic>

namespace {

DamTD_StandIns standIns{};
std::atomic<uint32_t> serial{1};

} // namespace

KOVA_EXPORT void DamTD_SetStandIns(const DamTD_StandIns *StandIns) {
    standIns = StandIns != nullptr ? *StandIns : DamTD_StandIns{};
}

KOVA_EXPORT uint32_t DamTD_Lock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner,
                                int32_t Timeout) {
    if (standIns.Lock != nullptr) return standIns.Lock(UsePtr, OperationType, Owner, Timeout);
    KOVA_NOT_BUILT("DamTD_Lock: granted at once");
    return QMV_OK;
}

KOVA_EXPORT void DamTD_Unlock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner) {
    if (standIns.Unlock != nullptr) return standIns.Unlock(UsePtr, OperationType, Owner);
    KOVA_NOT_BUILT("DamTD_Unlock");
}

KOVA_EXPORT uint32_t DamTD_MaybeOpenEPFile(RegDC_UseControl_t *UsePtr, int32_t *Fd, uint32_t *Position) {
    if (standIns.MaybeOpenEPFile != nullptr) return standIns.MaybeOpenEPFile(UsePtr, Fd, Position);
    KOVA_NOT_BUILT("DamTD_MaybeOpenEPFile");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_NextEPSerial(void) {
    KOVA_NOT_BUILT("DamTD_NextEPSerial: counted in this process");
    return serial.fetch_add(1);
}
