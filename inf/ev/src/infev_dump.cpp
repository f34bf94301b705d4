// Monitoring in a dump: the region's control area for the system part; the task's monitoring area (its
// header, then its system fields) for the task part. A task whose area address is damaged is dumped from
// the area its process keeps for its tasks.
#include "inf/ev/src/infev_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : uint16_t {
    REC_SYSTEM_START = 3200,
    REC_SYSTEM_END = 3201,
    REC_TASK_START = 3202,
    REC_TASK_END = 3203,
    REC_CONTROL = 3204,
    REC_HEADER = 3205,
    REC_FIELDS = 3206,
};
const uint32_t kHeader = 28;

uint32_t writeArea(const InfEV_TaskArea *area) {
    const uint32_t rc = InfDU_Write(REC_HEADER, area, kHeader);
    return rc != QMV_OK ? rc : InfDU_Write(REC_FIELDS, area->Fields, INFEV_SYSTEM_FIELDS_SIZE);
}

uint32_t taskArea(int32_t) {
    const InfEV_TaskArea *area = TasTA_TheTCA == nullptr ? nullptr : InfEV_AreaOf(&TasTA_TheTCA->Task);
    return area == nullptr ? QMV_OK : writeArea(area);
}

uint32_t keptArea(int32_t) {
    const InfEV_TaskArea *area =
        TasTA_TheTCA == nullptr
            ? nullptr
            : static_cast<const InfEV_TaskArea *>(InfEV_ProcessAreaWord(TasTA_TheTCA).get());
    return area == nullptr ? QMV_OK : writeArea(area);
}

} // namespace

KOVA_EXPORT uint32_t InfEV_Dump(int32_t scope) {
    uint32_t rc = QMV_OK;
    if (scope == 0) {
        if ((rc = InfDU_Write(REC_SYSTEM_START, nullptr, 0)) != QMV_OK) return rc;
        if (const InfEV_MonitorRCA *c = InfEV_Control())
            if ((rc = InfDU_Write(REC_CONTROL, c, sizeof *c)) != QMV_OK) return rc;
        return InfDU_Write(REC_SYSTEM_END, nullptr, 0);
    }
    if (scope != 1)
        SUPER_ABEND_TASK("scope == 1", INFEV_COMPONENT, 80, "Invalid Scope supplied to InfEV Dump");
    if ((rc = InfDU_Write(REC_TASK_START, nullptr, 0)) != QMV_OK) return rc;
    rc = SupER_GuardedDump(taskArea, 1);
    // A bad address met on the way: once more from the process's kept area; a second fault ends the attempt.
    if (rc == SUPER_DUMP_EXCEPTION) rc = SupER_GuardedDump(keptArea, 1);
    const bool damaged = rc == SUPER_DUMP_EXCEPTION;
    if (!damaged && rc != QMV_OK) return rc;
    if ((rc = InfDU_Write(REC_TASK_END, nullptr, 0)) != QMV_OK) return rc;
    return damaged ? INFDU_EDAMAGED : QMV_OK;
}
