// Temporary storage's queue syncpoint: transient data first writes the read pointers of its logically
// recoverable queues into the switch batch, which then goes to the backend. Temporary storage keeps no
// recoverable queue work of its own yet.
#include "dam/ts/damts.h"

#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "tas/lu/taslu_switch.h"
#include "tas/ta/tasta_tca.h"

KOVA_EXPORT uint32_t DamTS_QueueSyncpoint(void) {
    const TCA_DamTD *td = DamTD_TaskData();
    const auto *hook =
        td != nullptr ? static_cast<const DamTD_HookRecord *>(td->LGHookRecord.get()) : nullptr;
    uint32_t rc = hook != nullptr && hook->FirstWorkRecord ? DamTD_Syncpoint() : 0;
    TCA *tca = TasTA_MyTCA();
    if (tca != nullptr && tca->Perm.DamFS.BatchOpen != 0 && FSSwitchTable != nullptr) {
        uint32_t position = 0;
        if (FSSwitchTable->EndBatch(&position) != 0) rc = 1;
    }
    return rc;
}
