// Transient-data queue definitions in dumps and in the region's self-check: the dump-table routine (a task
// started by a queue's trigger also dumps that queue's definition), the class walk, and each entry's checks
// by the components that own its parts.
#include "reg/td/regtd.h"

#include "base/procwords.h"
#include "com/fs/comfs.h"
#include "dam/td/damtd.h"
#include "kon/ti/conti.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"

namespace {

// Interval control's start type of a task that a transient-data trigger started.
constexpr int32_t START_TRIGGERED = 3;

} // namespace

KOVA_EXPORT uint32_t RegTD_Dump(int32_t DumpKind) {
    if (DumpKind == 1 && ConTI_GetStartType() == START_TRIGGERED) {
        char queue[5] = {};
        if (ConTI_GetQueueName(TasTA_MyTCA(), queue) == QMV_OK) return RegDC_Dump(REGDC_CLASS_TD, 1, queue);
    }
    return RegDC_FrontDump(REGDC_CLASS_TD, DumpKind);
}

KOVA_EXPORT uint32_t RegTD_Introspect(int32_t Level) {
    return RegDC_FrontIntrospect(75, REGDC_CLASS_TD, "RegTD_Introspect", Level);
}

KOVA_EXPORT uint32_t RegTD_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {
    const uint32_t rc = DamTD_IntrospectRegData(Key, IEntry, Level);
    if (rc != QMV_OK) return rc;
    return ComFS_FSCVIntrospect(Key, IEntry, Level, REGDC_CLASS_TD);
}

KOVA_EXPORT uint32_t RegTD_DumpCallBack(const char *Key, void *IEntry, void *) {
    return ComFS_FSCVDump(Key, IEntry, REGDC_CLASS_TD);
}
