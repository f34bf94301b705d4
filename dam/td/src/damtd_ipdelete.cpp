// DELETEQ TD of an intrapartition queue (every record gone, the pointers back to 0), CTDP's clean-up of
// the records the queues have read, and the release of a task's queue locks after an abnormal end.
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <memory>
#include <set>

namespace {

using namespace damtd;

} // namespace

KOVA_EXPORT uint32_t DamTD_DeleteIPQueue(RegDC_UseControl_t *UsePtr) {
    if (UsePtr == nullptr) SUPER_ABEND_TASK("UsePtr != nullptr", COMPONENT, 2441, "NULL UseControl");
    RegTD_IEntry *e = entryOf(UsePtr);
    DamTD_Private *p = DamTD_PrivateOf(e);
    const Path path = pathOf(e);
    const uint32_t both = bothType(path);
    const uint32_t id = owner();
    uint32_t rc = beginOperation(UsePtr, path, both);
    if (rc != QMV_OK) return rc;
    char prefix[4];
    std::memset(prefix, ' ', sizeof prefix);
    std::memcpy(prefix, UsePtr->Key, strnlen(UsePtr->Key, 4));
    DamFS_Handle *h = fileHandle(e->RecoveryType);
    uint16_t deleted = 0;
    {
        const OperationGuard guard;
        rc = timed([&] { return sw()->DeleteGeneric(h, sizeof prefix, prefix, &deleted); });
    }
    if (rc == FS_WDEADLOCK) {
        DamTD_MaybeReleaseQueue(UsePtr, both, id);
        return DAMTD_ELOCK_TIMEOUT;
    }
    if (rc != 0 && rc != FS_ENOTFND) {
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, both, id);
        SupER_Log(SUPER_CSMT, kova::msg::QMV022017E, 2442, UsePtr->Key);
        return DAMTD_EIOERR;
    }
    if (path == Path::Logical) {
        p->Intra.ShadowReadPointer = p->Intra.ShadowWritePointer = 0;
        markMoved(UsePtr, DAMTD_OPERATIONTYPE_LG_BOTH, DAMTD_OPERATIONTYPE_LG_BOTH);
    } else {
        p->Intra.ReadPointer = p->Intra.WritePointer = 0;
    }
    if (maybeSaveReadPointer(UsePtr, both, id) != QMV_OK) {
        p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_MaybeReleaseQueue(UsePtr, both, id);
        return DAMTD_ESAVEPTR_FAIL;
    }
    countRequest(INFEV_COUNT_TD_DELETES);
    DamTD_MaybeReleaseQueue(UsePtr, both, id);
    return QMV_OK;
}

KOVA_EXPORT void DamTD_CleanUp(void) {
    // A queue file is opened only for a queue that uses it, and tried once: one that cannot be opened
    // leaves its queues out.
    std::set<uint32_t> tried;
    const auto handleFor = [&](uint32_t recovery) {
        if (tried.insert(recovery).second) DamTD_MaybeDupFileHandle(recovery);
        return fileHandle(recovery);
    };
    const uint32_t started = RegTD_StartBrowseRun();
    if (started != QMV_OK)
        SUPER_HALT_REGION_U5701("started == QMV_OK", COMPONENT, 2443,
                                "Unexpected Return %d from RegTD_StartBrowseRun", int(started));
    const uint32_t id = owner();
    auto copy = std::make_unique<RegTD_IEntry>();
    for (;;) {
        char key[REGDC_KEY_MAX + 1] = {};
        const uint32_t rc = RegTD_NextBrowseRun(key, copy.get());
        if (rc == REGTD_WEND_BROWSE) break;
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2444,
                                    "Unexpected Return %d from RegTD_NextBrowseRun", int(rc));
        const DamTD_Private *seen = DamTD_PrivateOf(copy.get());
        if (seen->DestType != DAMTD_DESTTYPE_INTRA || (seen->TDFlags & DAMTD_FLAG_DISABLED) != 0) continue;
        DamFS_Handle *h = handleFor(copy->RecoveryType);
        if (h == nullptr) continue;
        RegDC_UseControl_t *use = nullptr;
        if (RegTD_UseRun(key, &use) != QMV_OK) continue;
        // The read pointer is taken, and its records deleted, under the queue's read lock: a DELETEQ TD and
        // new writes meanwhile would otherwise put unread records into the range. A busy queue waits for
        // the next run.
        if (tryLock(use, DAMTD_OPERATIONTYPE_IP_SET_READ, id)) {
            const uint32_t read = privateOf(use)->Intra.ReadPointer;
            if (read > 1) {
                char low[KEY_LENGTH], high[KEY_LENGTH];
                recordKey(key, 0, low);
                recordKey(key, read - 2, high);
                uint16_t deleted = 0;
                const OperationGuard guard;
                sw()->DeleteRange(h, KEY_LENGTH, low, high, &deleted);
            }
            DamTD_Unlock(use, DAMTD_OPERATIONTYPE_IP_SET_READ, id);
        }
        endUse(use);
    }
    RegTD_EndBrowseRun();
}

KOVA_EXPORT void DamTD_CleanUpUseControl(RegDC_UseControl_t *UsePtr, int32_t NormalExit) {
    if (NormalExit != 0)
        SUPER_ABEND_TASK("NormalExit == 0", COMPONENT, 2445, "Clean Up Use Control NormalExit must be FALSE");
    const DamTD_Private *p = privateOf(UsePtr);
    const uint32_t id = owner();
    if (p->DestType == DAMTD_DESTTYPE_EXTRA) {
        if (holderOf(p->Extra.ReadLock) == id) DamTD_Unlock(UsePtr, DAMTD_OPERATIONTYPE_EP_READ, id);
    } else if (p->DestType == DAMTD_DESTTYPE_INTRA) {
        if (holderOf(p->Intra.ReadLock) == id) DamTD_Unlock(UsePtr, DAMTD_OPERATIONTYPE_LG_READ, id);
        if (holderOf(p->Intra.WriteLock) == id) DamTD_Unlock(UsePtr, DAMTD_OPERATIONTYPE_LG_WRITE, id);
    }
}
