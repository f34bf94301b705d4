// The queue step of a commit, before the unit of work commits: transient data's read pointers of its
// logically recoverable queues first, then a queue control record (item 32767, 56 bytes) for every queue
// the unit of work made, or deleted and wrote again, join the task's switch batch, which is then ended; the
// record is what lets the queue itself outlive a region restart. A failure turns the syncpoint into a
// backout.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "dam/td/damtd.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damts;

void controlRecord(const RegTS_IEntry *e, const DamTS_Private *p, uint8_t (&r)[CONTROL_RECORD_SIZE]) {
    std::memset(r, 0, sizeof r);
    CreateKey(r, sizeof r, e->Key, CONTROL_ITEM);
    std::memcpy(r + 11, e->Key, strnlen(e->Key, REGTS_KEY_MAX) + 1);
    std::memcpy(r + 21, e->RemoteName, strnlen(e->RemoteName, 9));
    std::memcpy(r + 31, e->RemoteSysId, strnlen(e->RemoteSysId, 4));
    std::memcpy(r + 36, &e->RSLKey, 4);
    std::memcpy(r + 40, p->RecoverableFields.LastUsed, 8);
    std::memcpy(r + 48, &p->RecoverableFields.ModuleId, 4);
    std::memcpy(r + 52, &e->DynamicEntry, 4);
}

bool batchOpen() {
    return TasTA_MyTCA()->Perm.DamFS.BatchOpen != 0;
}

// Writes the control records of the chain's queues that need one: QMV_OK or QMV_ABEND.
uint32_t Syncpoint(DamTS_TSQMgtData *t) {
    if (t->LUWQCount == 0)
        SUPER_ABEND_TASK("t->LUWQCount != 0", COMPONENT, 2600,
                         "This task hasn't used any transaction TS queues");
    uint32_t result = QMV_OK;
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr;) {
        const RegTS_IEntry *e = entryOf(use);
        const DamTS_Private *p = privateOf(e);
        use = static_cast<RegDC_UseControl_t *>(p->LUWNext.get());
        const uint32_t action = p->RecoverableFields.Action;
        // A queue deleted and written again lost its control record to the delete.
        const bool wanted =
            action == DAMTS_ACTION_NCREATED || (action == DAMTS_ACTION_EUPDATED && p->DeletedInUnit != 0);
        if (!wanted || result != QMV_OK) continue;
        uint8_t record[CONTROL_RECORD_SIZE];
        controlRecord(e, p, record);
        if (!batchOpen()) {
            const uint32_t rc = sw()->StartBatch();
            if (rc == DAMFS_EILLOGIC)
                SUPER_HALT_REGION_U5701("rc != DAMFS_EILLOGIC", COMPONENT, 2601,
                                        "Illogic returned from DamFS_StartBatch");
            if (rc != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023075E, 2602, e->Key);
                result = QMV_ABEND;
                continue;
            }
        }
        const RegionAddr h = e->RecoverFlag != 0 ? t->RecFileHandle : t->NonRecFileHandle;
        const uint32_t rc =
            sw()->BatchWriteByKey(static_cast<DamFS_Handle *>(h.get()), CONTROL_RECORD_SIZE, record);
        if (rc != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023075E, 2603, e->Key);
            result = QMV_ABEND;
        }
    }
    return result;
}

} // namespace

KOVA_EXPORT uint32_t DamTS_QueueSyncpoint(void) {
    DamTS_TSQMgtData *t = DamTS_TaskData();
    const TCA_DamTD *td = DamTD_TaskData();
    const auto *hook =
        td != nullptr ? static_cast<const DamTD_HookRecord *>(td->LGHookRecord.get()) : nullptr;
    const bool tdWork = hook != nullptr && hook->FirstWorkRecord;
    if (!tdWork && !t->LUWChain && !batchOpen()) return QMV_OK;
    INFTR_ENTRY(COMPONENT, "()");
    uint32_t result = QMV_OK;
    if (t->LUWChain && WriteUnitMark(t) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023076E, 2606);
        result = QMV_ABEND;
    }
    if (result == QMV_OK && tdWork && DamTD_Syncpoint() != 0) result = QMV_ABEND;
    if (result == QMV_OK && t->LUWChain && Syncpoint(t) != 0) result = QMV_ABEND;
    if (result == QMV_OK && batchOpen()) {
        uint32_t word = 0;
        const uint32_t rc = sw()->EndBatch(&word);
        if (rc == DAMFS_EILLOGIC)
            SUPER_HALT_REGION_U5701("rc != DAMFS_EILLOGIC", COMPONENT, 2604,
                                    "Illogic returned from DamFS_EndBatch");
        if (rc != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023076E, 2605);
            result = QMV_ABEND;
        }
    }
    INFTR_RETURN_RC(result);
}
