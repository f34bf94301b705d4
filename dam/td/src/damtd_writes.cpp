// The writes of the region's own making: WRITE OPERATOR's line on CSMT, message logging's lines on CSMT and
// CSZL (which never log and answer every refusal with a code, so that the line goes to the console), and
// internal records such as journal records.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_again.h"
#include "reg/se/regse.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using namespace damtd;

thread_local int operationDepth = 0;

constexpr int32_t MAX_TEXT = 120;

// Pins Queue and follows it to its final queue: the entry (pinned) and its name, or null.
RegTD_IEntry *findFinal(const char *queue, char *name, uint32_t *rc) {
    void *pinned = nullptr;
    *rc = RegTD_GetPtrRun(queue, &pinned, REGDC_DELTAMODE_QUICK);
    if (*rc != QMV_OK) return nullptr;
    void *final = nullptr;
    *rc = DamTD_DereferenceQueue(queue, pinned, name, &final);
    return *rc == QMV_OK ? static_cast<RegTD_IEntry *>(final) : nullptr;
}

// The checks of an output queue's use: QMV_OK, or the failure with the use ended.
uint32_t checkedOutput(RegDC_UseControl_t *use, uint32_t disabledMessage, uint16_t destination,
                       const char *name) {
    const RegTD_IEntry *e = entryOf(use);
    const DamTD_Private *p = DamTD_PrivateOf(e);
    if ((p->TDFlags & DAMTD_FLAG_DISABLED) != 0) {
        endUse(use);
        SupER_Log(destination, disabledMessage, 2329, name);
        return DAMTD_EDISABLED;
    }
    if (p->DestType != DAMTD_DESTTYPE_EXTRA || e->IOMode != IOMODE_OUTPUT) {
        endUse(use);
        return DAMTD_EBAD_QUEUE_TYPE;
    }
    return QMV_OK;
}

// The operator line: its length, the closing zero byte included.
size_t operatorLine(char *line, const char *text, int32_t n) {
    const char *intro = "WRITE OPERATER API (0x6C02) Message";
    size_t at = size_t(std::snprintf(line, 40, "%s ", intro));
    drav_Time now{};
    drav_GetTime(&now);
    const time_t seconds = time_t(drav_TimeToANSI(&now, nullptr));
    struct tm local {};
    localtime_r(&seconds, &local);
    at += strftime(line + at, 18, "%m/%d/%y %H:%M:%S", &local);
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    at += size_t(std::snprintf(line + at, 10, " %-8.8s", region != nullptr ? region : ""));
    const char *facility = TasTA_MyTCA()->Task.FacilityId;
    if (facility[0] != '\0')
        at += size_t(std::snprintf(line + at, 7, " %-4.4s ", facility));
    else
        at += size_t(std::snprintf(line + at, 7, "      "));
    line[at++] = ':';
    line[at++] = ' ';
    std::memcpy(line + at, text, strnlen(text, size_t(n)));
    return at + size_t(n) + 1;
}

} // namespace

namespace damtd {

OperationGuard::OperationGuard() {
    ++operationDepth;
}
OperationGuard::~OperationGuard() {
    --operationDepth;
}
bool OperationGuard::active() {
    return operationDepth > 0;
}

} // namespace damtd

KOVA_EXPORT uint32_t DamTD_WriteOperator(PincaOptions *Options) {
    if (EIB *eib = TasTA_MyTCA()->Task.EIBPtr) std::memcpy(eib->EIBRSRCE, "CSMT    ", 8);
    int32_t allowed = 1;
    RegSE_IsAccessAllowed("CSMT", REGSE_CLASS_TDQUEUE, nullptr, &allowed);
    if (!allowed) SUPER_ABEND_TASK("allowed", COMPONENT, 2320, "Task may not write to CSMT");
    void *pinned = nullptr;
    if (RegTD_GetPtrRun("CSMT", &pinned, REGDC_DELTAMODE_QUICK) != QMV_OK)
        SUPER_ABEND_TASK("RegTD_GetPtrRun(\"CSMT\", &pinned, REGDC_DELTAMODE_QUICK) == QMV_OK", COMPONENT,
                         2321, "Illegal return value from RegTD_GetPtrRun");
    const bool given = (Options->OpMask >> KOVA_BIT_WRITE_OPERATOR_TEXTLENGTH) & 1;
    const int32_t n = given ? Options->Values.TEXTLENGTH.Full : MAX_TEXT;
    if (n < 0 || n > MAX_TEXT) {
        RegTD_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 1);
    }
    char name[5] = {};
    void *final = nullptr;
    if (DamTD_DereferenceQueue("CSMT", pinned, name, &final) != QMV_OK)
        SUPER_ABEND_TASK("DamTD_DereferenceQueue(\"CSMT\", pinned, name, &final) == QMV_OK", COMPONENT, 2322,
                         "Should not get error from get when dereferencing queue chain");
    RegDC_UseControl_t *use = nullptr;
    if (RegTD_DeltaUseIEntry(final, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK) {
        SupER_StoreAbend(SupER_StrToAb("A221", 0));
        SupER_Log(SUPER_CSMT, kova::msg::QMV022058E, 2323, name);
        return QMV_ABEND;
    }
    char line[256] = {};
    const size_t length = operatorLine(line, Options->Values.TEXT.Str, n);
    uint32_t rc;
    if (DamTD_PrivateOf(entryOf(use))->DestType == DAMTD_DESTTYPE_EXTRA)
        rc = DamTD_WriteEPQueue(use, line, int16_t(length), 0, 0, nullptr);
    else
        rc = DamTD_WriteIPQueue(use, line, int16_t(length));
    // The write routine's failures answer as WRITEQ TD's would; a disabled CSMT takes nothing silently.
    if (rc == DAMTD_EDISABLED || rc == DAMTD_ETRIGGER_FAIL) rc = QMV_OK;
    return mapWriteResult(rc, name);
}

KOVA_EXPORT uint32_t DamTD_ErrorWriteRefusal(void) {
    if (!ConCO_RegionMemoryAttached() || area() == nullptr) return DAMTD_WNOT_ENABLED;
    const uint32_t state = area()->ModuleState;
    if (state == DAMTD_MODULESTATE_STARTING || state == DAMTD_MODULESTATE_STARTED) return DAMTD_WNOT_ENABLED;
    if (state == DAMTD_MODULESTATE_STOPPING) return DAMTD_WSTOPPING;
    const TCA_DamTD *t = task();
    if (t == nullptr || TasTA_TheTCA->AppSrvId == 0) return DAMTD_WNO_TASK;
    if (t->TaskState == DAMTD_TASKSTATE_NONE || t->TaskState == DAMTD_TASKSTATE_INACTIVE)
        return DAMTD_WNO_TASK;
    if (t->TaskState == DAMTD_TASKSTATE_EXITING) return DAMTD_WTASK_EXITING;
    if (OperationGuard::active()) return DAMTD_WNO_TASK;
    return 0;
}

KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *queue, const char *line) {
    if (const uint32_t refused = DamTD_ErrorWriteRefusal()) return refused;
    const OperationGuard guard;
    char key[5] = {};
    std::memcpy(key, queue, strnlen(queue, 4));
    char name[5] = {};
    uint32_t rc = QMV_OK;
    RegTD_IEntry *e = findFinal(key, name, &rc);
    if (e == nullptr) return DAMTD_EQIDERR;
    if ((DamTD_PrivateOf(e)->TDFlags & DAMTD_FLAG_DISABLED) != 0) {
        RegTD_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        return DAMTD_EDISABLED;
    }
    RegDC_UseControl_t *use = nullptr;
    if (RegTD_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, &use) != QMV_OK) return DAMTD_EUSE_FAIL;
    const size_t length = strnlen(line, 32767);
    switch (DamTD_PrivateOf(e)->DestType) {
    case DAMTD_DESTTYPE_INTRA:
        rc = DamTD_WriteIPQueue(use, line, int16_t(length));
        if (rc == DAMTD_ERECORD_FAIL)
            SUPER_ABEND_TASK("rc != DAMTD_ERECORD_FAIL", COMPONENT, 2324,
                             "LUW error should not occur when logging errors");
        return rc;
    case DAMTD_DESTTYPE_EXTRA:
        if (e->IOMode == IOMODE_INPUT) {
            endUse(use);
            return DAMTD_EIOERR;
        }
        rc = DamTD_WriteEPQueue(use, line, int16_t(length), 1, 0, nullptr);
        if (rc == DAMTD_ELENGERR)
            SUPER_ABEND_TASK("rc != DAMTD_ELENGERR", COMPONENT, 2325,
                             "LENGERR should not occur when logging errors");
        return rc;
    default:
        endUse(use);
        SUPER_ABEND_TASK("the destination type is a known one", COMPONENT, 2326,
                         "Illegal queue type for queue %s", name);
        return DAMTD_EBAD_QUEUE_TYPE;
    }
}

namespace damtd {

uint32_t useOfOutputQueue(const char *Queue, uint32_t disabledMessage, uint16_t destination, char *name,
                          RegDC_UseControl_t **use) {
    uint32_t rc = QMV_OK;
    RegTD_IEntry *e = findFinal(Queue, name, &rc);
    if (e == nullptr) {
        if (rc == REGTD_WENTRY_NOTFOUND) return DAMTD_EQIDERR;
        SUPER_ABEND_TASK("rc == QMV_OK || rc == REGTD_WENTRY_NOTFOUND", COMPONENT, 2328,
                         "Illegal return value from RegTD_GetPtrRun");
    }
    if (RegTD_DeltaUseIEntry(e, nullptr, REGDC_DELTAMODE_QUICK, use) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022058E, 2330, name);
        return DAMTD_EUSE_FAIL;
    }
    return checkedOutput(*use, disabledMessage, destination, name);
}

} // namespace damtd

namespace {

// The queue the thread's own records went to last, found again from a hint while the store still has that
// entry under that name (a discard takes the entry out of its bucket's chain, an install makes another), so
// that each record takes its use without the look-up, the entry's lock and the use list. Kept only for a
// queue that is its own final queue: an indirect one may be changed to lead elsewhere.
struct OwnQueue {
    char Name[5];
    RegDC_AgainHint Hint;
};
thread_local OwnQueue ownQueue;

// The use of Queue from the thread's hint, checked as useOfOutputQueue checks it; REGDC_WENTRY_NOTFOUND
// when the hint does not serve (nothing taken).
uint32_t useAgain(const char *Queue, char *name, RegDC_UseControl_t **use) {
    if (ownQueue.Hint.Entry == nullptr || std::strncmp(ownQueue.Name, Queue, 4) != 0 ||
        RegDC_UseAgainOwn(REGDC_CLASS_TD, &ownQueue.Hint, use) != QMV_OK)
        return REGDC_WENTRY_NOTFOUND;
    std::memcpy(name, ownQueue.Name, sizeof ownQueue.Name);
    return checkedOutput(*use, kova::msg::QMV022035E, SUPER_CONSOLE, name);
}

// The use of Queue for an internal write: from the thread's hint when kept (and kept for the next one).
uint32_t useForWrite(const char *Queue, bool kept, char *name, RegDC_UseControl_t **use) {
    if (kept) {
        const uint32_t again = useAgain(Queue, name, use);
        if (again != REGDC_WENTRY_NOTFOUND) return again;
    }
    const uint32_t taken = useOfOutputQueue(Queue, kova::msg::QMV022035E, SUPER_CONSOLE, name, use);
    if (kept && taken == QMV_OK && std::strncmp(name, Queue, 4) == 0) {
        std::memcpy(ownQueue.Name, name, sizeof ownQueue.Name);
        RegDC_KeepForAgain(&ownQueue.Hint, &entryOf(*use)->Header);
    }
    return taken;
}

uint32_t internalWrite(const char *Queue, const void *Buffer, int16_t Length, int32_t Commit,
                       uint32_t *Position, bool kept) {
    if (TasTA_TheTCA == nullptr)
        SUPER_ABEND_TASK("TasTA_TheTCA != nullptr", COMPONENT, 2327,
                         "Illegal call to TDQ top level write before task initialised");
    if (Length < 1) return DAMTD_ELENGERR;
    char name[5] = {};
    RegDC_UseControl_t *use = nullptr;
    const uint32_t taken = useForWrite(Queue, kept, name, &use);
    if (taken != QMV_OK) return taken;
    const DamTD_Private *p = privateOf(use);
    if (holderOf(p->Extra.ReadLock) == owner() && owner() != 0)
        SUPER_ABEND_TASK("!(holderOf(p->Extra.ReadLock) == owner() && owner() != 0)", COMPONENT, 2331,
                         "Cannot already have queue %s locked when performing internal write", name);
    return DamTD_WriteEPQueue(use, Buffer, Length, 1, Commit, Position);
}

} // namespace

KOVA_EXPORT uint32_t DamTD_InternalWrite(const char *Queue, const void *Buffer, int16_t Length,
                                         int32_t Commit, uint32_t *Position) {
    return internalWrite(Queue, Buffer, Length, Commit, Position, false);
}

KOVA_EXPORT uint32_t DamTD_ProcessWrite(const char *Queue, const void *Buffer, int16_t Length) {
    const OwnWrite own;
    return internalWrite(Queue, Buffer, Length, 0, nullptr, true);
}
