// READQ TD of an intrapartition queue: the next record by its number, delivered INTO the program's area or
// SET in the task's set buffer; and the queue's saved read-pointer record, written at once for a physically
// recoverable read and in the syncpoint's batch for a logically recoverable one.
#include "dam/td/src/damtd_int.h"

#include "kon/ti/conti.h"
#include "sup/er/super.h"
#include "tas/co/tasco.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace damtd;

constexpr uint32_t CONDITION_QBUSY = 25;
constexpr uint32_t CONDITION_HANDLED = 2;
constexpr uint32_t SAVED_LENGTH = 16;

// The saved read-pointer record: its key, the pointer little-endian.
void savedRecord(const char *name, uint32_t pointer, char record[SAVED_LENGTH]) {
    savedKey(name, record);
    for (int i = 0; i < 4; ++i)
        record[12 + i] = char(pointer >> (8 * i));
}

// Whether the queue holds no record the task may read now; *busy when only another unit of work's
// uncommitted records wait and the task may not wait for them. Logical path: a task reads its own
// uncommitted records; without NOSUSPEND it waits for the writer's unit of work to end.
uint32_t emptiness(RegDC_UseControl_t *use, Path path, uint32_t number, bool noSuspend, uint32_t id,
                   bool *empty) {
    DamTD_Private *p = privateOf(use);
    if (path != Path::Logical) {
        *empty = number == p->Intra.WritePointer;
        return QMV_OK;
    }
    const bool holdsWrite = holderOf(p->Intra.WriteLock) == holderOf(p->Intra.ReadLock);
    if (holdsWrite || number != p->Intra.WritePointer) {
        *empty = holdsWrite && number == p->Intra.ShadowWritePointer;
        return QMV_OK;
    }
    if (noSuspend || TasCO_ConditionState(CONDITION_QBUSY) == CONDITION_HANDLED) {
        if (number < p->Intra.ShadowWritePointer) return DAMTD_EQBUSY;
        *empty = true;
        return QMV_OK;
    }
    const uint32_t rc = DamTD_Lock(use, DAMTD_OPERATIONTYPE_LG_WRITE, id, lockTimeout());
    if (rc == DAMTD_ERECURSIVE_LOCK)
        SUPER_ABEND_TASK("rc != DAMTD_ERECURSIVE_LOCK", COMPONENT, 2420,
                         "Should not get recursive lock return for non-LG queue");
    if (rc != QMV_OK) return rc;
    *empty = number == p->Intra.ShadowWritePointer;
    DamTD_Unlock(use, DAMTD_OPERATIONTYPE_LG_WRITE, id);
    return QMV_OK;
}

} // namespace

namespace damtd {

void savedKey(const char *name, char key[KEY_LENGTH]) {
    std::memset(key, SAVED_KEY_BYTE, 8);
    std::memset(key + 8, ' ', 4);
    std::memcpy(key + 8, name, strnlen(name, 4));
}

uint32_t saveReadPointer(RegDC_UseControl_t *use, bool rewind, bool batch) {
    RegTD_IEntry *e = entryOf(use);
    DamTD_Private *p = DamTD_PrivateOf(e);
    uint32_t value = isLogical(e) ? p->Intra.ShadowReadPointer : p->Intra.ReadPointer;
    if (rewind) --value;
    char record[SAVED_LENGTH];
    savedRecord(use->Key, value, record);
    DamFS_Handle *h = fileHandle(e->RecoveryType);
    const TasLU_SwitchTable *s = sw();
    const OperationGuard guard;
    if (p->Intra.ReadPointerSaved != 0) {
        const uint32_t rc = batch ? s->BatchUpdateByKey(h, record, KEY_LENGTH, record, SAVED_LENGTH)
                                  : s->UpdateByKey(h, record, KEY_LENGTH, record, SAVED_LENGTH);
        if (rc == 0) return QMV_OK;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022128E, 2421, use->Key, queueFileName(e->RecoveryType));
        return DAMTD_ESAVEPTR_FAIL;
    }
    const uint32_t rc =
        batch ? s->BatchWriteByKey(h, SAVED_LENGTH, record) : s->WriteByKey(h, SAVED_LENGTH, record, 0, 0);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022129E, 2422, use->Key, queueFileName(e->RecoveryType));
        return DAMTD_ESAVEPTR_FAIL;
    }
    // A logical save is known to be there only once its batch commits.
    if (e->RecoveryType == RECOVERY_PHYSICAL && area()->AllLogical == 0) p->Intra.ReadPointerSaved = 1;
    return QMV_OK;
}

uint32_t maybeSaveReadPointer(RegDC_UseControl_t *use, uint32_t type, uint32_t id) {
    DamTD_Private *p = privateOf(use);
    uint32_t rc = QMV_OK;
    switch (type) {
    case DAMTD_OPERATIONTYPE_PH_READ:
        p->Intra.PHReadHolder = id;
        rc = saveReadPointer(use, true, false);
        break;
    case DAMTD_OPERATIONTYPE_PH_BOTH:
        p->Intra.PHReadHolder = 0;
        rc = saveReadPointer(use, false, false);
        break;
    default:
        if (type > DAMTD_OPERATIONTYPE_EP_WRITE)
            SUPER_ABEND_TASK("type <= DAMTD_OPERATIONTYPE_EP_WRITE", COMPONENT, 2423,
                             "Unknown OperationType");
        break;
    }
    return rc == QMV_OK ? QMV_OK : DAMTD_ESAVEPTR_FAIL;
}

} // namespace damtd

KOVA_EXPORT uint32_t DamTD_ReadIPQueue(RegDC_UseControl_t *UsePtr, int32_t IntoOptionUsed, void **DataBufferP,
                                       int16_t *BufferLength, int32_t NoSuspend) {
    if (UsePtr == nullptr || DataBufferP == nullptr)
        SUPER_ABEND_TASK("!(UsePtr == nullptr || DataBufferP == nullptr)", COMPONENT, 2424,
                         "NULL UseControl or DataBufferP");
    RegTD_IEntry *e = entryOf(UsePtr);
    DamTD_Private *p = DamTD_PrivateOf(e);
    const uint32_t recovery = e->RecoveryType;
    const Path path = pathOf(e);
    const uint32_t type = readType(path);
    const uint32_t id = owner();
    uint32_t rc = beginOperation(UsePtr, path, type);
    if (rc != QMV_OK) return rc;
    uint32_t &readPointer = path == Path::Logical ? p->Intra.ShadowReadPointer : p->Intra.ReadPointer;
    const uint32_t number = readPointer;
    const uint32_t writePointer = p->Intra.WritePointer;
    bool empty = false;
    rc = emptiness(UsePtr, path, number, NoSuspend != 0, id, &empty);
    if (rc == DAMTD_EQBUSY) return rc; // the logical path keeps its lock to syncpoint
    if (rc != QMV_OK) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return rc;
    }
    if (empty) {
        if (p->Intra.TriggerPending != 0) {
            count(DAMTD_STAT_EMPTY_TRIGGER_PENDING);
            ConTI_NotifyQueueZero(UsePtr->Key);
            p->Intra.TriggerPending = 0;
        }
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_EQZERO;
    }
    auto *buffer = static_cast<char *>(DamTD_AllocateSetBuffer(2048, 0));
    if (buffer == nullptr) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ENOSTORAGE;
    }
    char key[KEY_LENGTH];
    recordKey(UsePtr->Key, number, key);
    DamFS_Handle *h = fileHandle(recovery);
    uint32_t length = 0;
    {
        const OperationGuard guard;
        const auto read = [&] {
            return sw()->ReadByKey(h, KEY_LENGTH, key, 0, DAMFS_BRACKETREADLOCK, task()->SetBufferLength,
                                   buffer, &length);
        };
        rc = timed(read);
        if (rc == FS_WLENGTH) {
            buffer = static_cast<char *>(DamTD_AllocateSetBuffer(length, 0));
            rc = buffer != nullptr ? timed(read) : DAMTD_ENOSTORAGE;
        }
    }
    if (rc == DAMTD_ENOSTORAGE || rc == FS_WDEADLOCK) {
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return rc == FS_WDEADLOCK ? DAMTD_ELOCK_TIMEOUT : rc;
    }
    if (rc != 0 || length < KEY_LENGTH) {
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        SupER_Log(SUPER_CSMT, kova::msg::QMV022015E, 2426, number, UsePtr->Key);
        return DAMTD_EIOERR;
    }
    const auto dataLength = int16_t(length - KEY_LENGTH);
    bool lengerr = false;
    if (IntoOptionUsed != 0) {
        int16_t copied = dataLength;
        if (*BufferLength < dataLength) {
            lengerr = true;
            copied = *BufferLength < 0 ? int16_t(0) : *BufferLength;
        }
        std::memmove(*DataBufferP, buffer + KEY_LENGTH, size_t(copied));
    } else {
        *DataBufferP = buffer + KEY_LENGTH;
    }
    *BufferLength = dataLength;
    ++readPointer;
    if (path == Path::Logical) markMoved(UsePtr, DAMTD_OPERATIONTYPE_LG_READ, DAMTD_OPERATIONTYPE_LG_BOTH);
    if (maybeSaveReadPointer(UsePtr, type, id) != QMV_OK) {
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, type, id);
        return DAMTD_ESAVEPTR_FAIL;
    }
    // Records read are normally left to CTDP; with KOVA_TDQ_CLEAN each goes at once, but for the two newest.
    if (std::getenv("KOVA_TDQ_CLEAN") != nullptr && number + 2 < writePointer) {
        const OperationGuard guard;
        sw()->DeleteByKey(h, KEY_LENGTH, key);
    }
    DamTD_MaybeReleaseQueue(UsePtr, type, id);
    countEntry(e, false);
    count(DAMTD_STAT_IP_READS);
    countRequest(INFEV_COUNT_TD_READS);
    return lengerr ? DAMTD_ELENGERR : QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_Syncpoint(void) {
    TCA_DamTD *t = task();
    auto *hook = t != nullptr ? static_cast<DamTD_HookRecord *>(t->LGHookRecord.get()) : nullptr;
    if (hook == nullptr)
        SUPER_ABEND_TASK("hook != nullptr", COMPONENT, 2427, "NULL HookRecord in Syncpoint function");
    bool started = false, failed = false;
    for (DamTD_WorkRecord *w = hook->FirstWorkRecord.get(); w != nullptr; w = w->Next.get()) {
        if (w->Type != DAMTD_OPERATIONTYPE_LG_READ && w->Type != DAMTD_OPERATIONTYPE_LG_BOTH) continue;
        RegDC_UseControl_t *use = w->UseControl.get();
        const DamTD_Private *p = privateOf(use);
        if (p->Intra.ReadPointer == p->Intra.ShadowReadPointer) continue;
        if (!started) {
            const uint32_t rc = sw()->StartBatch();
            if (rc == FS_EILLOGIC)
                SUPER_HALT_REGION_U5701("rc != FS_EILLOGIC", COMPONENT, 2428,
                                        "Illogic returned from DamFS_StartBatch");
            if (rc != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV022126E, 2429, use->Key);
                return rc;
            }
            started = true;
        }
        if (saveReadPointer(use, false, true) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022126E, 2430, use->Key);
            failed = true;
        }
    }
    return failed ? DAMTD_ESAVEPTR_FAIL : QMV_OK;
}
