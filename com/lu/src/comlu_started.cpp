// The transactions the interface starts for a conversation: the start data set up from the connection and
// its pool, the start through interval control with its request id recorded in the start information and
// the connection, the LU0 runtime's events (data after a START, unsolicited data, an STSN request), the
// begin- and end-session transactions, and a conversation handed on: FEPI START, FREE PASS and ALLOCATE
// PASSCONVID.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"

#include "kon/ti/conti.h"
#include "platform/lurt/lurt.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

constexpr char NO_REQUEST[8] = {};
constexpr uint32_t RC_NO_TRANSACTION = 62, RC_NO_TERMINAL = 63;
enum : int32_t {
    EVENT_STSN = 509,
    EVENT_BEGIN_SESSION = 510,
    EVENT_UNSOLICITED = 521,
    EVENT_END_SESSION = 85,
    REASON_RELEASE = 563,
    REASON_TASK_END = 233,
    CONV_STSN_STARTED = 557,
    CONV_BEGIN_STARTED = 558,
    CONV_START_PENDING = 560,
    CONV_DATA_ARRIVED = 561,
    CONV_END_STARTED = 562,
    CONV_UNSOLICITED_STARTED = 564,
};

// Whether the interface started the task this process runs: noted at the task's start, since interval
// control forgets its start type before the task's end reaches the interface. One task runs at a time in a
// process, on its own thread.
int32_t gStartedByInterface = 0;

bool named(const char *transid) {
    return transid[0] != '\0' && std::memcmp(transid, "    ", 4) != 0;
}

// A 4-character name without its trailing blanks, as interval control takes it ("" for none).
void name4(const char *name, char out[5]) {
    std::memcpy(out, name, 4);
    out[4] = '\0';
    for (int i = 3; i >= 0 && (out[i] == ' ' || out[i] == '\0'); --i)
        out[i] = '\0';
}

// Stores the start information of transid for conn's conversation with its event and starts it. When the
// start fails and undoReason is not 0, the conversation goes back: no start information, no request id,
// released with undoReason.
uint32_t startFor(TCA *tca, const FEPIConnection &conn, const FEPIPool &pool, const char *transid,
                  int32_t eventType, int32_t eventValue, int32_t undoReason) {
    FEPIStartInfo info;
    ComLU_SetupStartInfo(tca, &conn, &pool, &info);
    std::memcpy(info.TransId, transid, 4);
    info.StartData.EventType = eventType;
    info.StartData.EventValue = eventValue;
    ComLU_FEPISpiSetStartInfo(tca, &info);
    const uint32_t rc = ComLU_StartTran(tca, &info);
    if (rc != 0 && undoReason != 0) {
        FEPIStartInfo gone;
        ComLU_FEPISpiRemoveStartInfo(tca, conn.Convid, nullptr, &gone);
        FEPIConnection c = conn;
        ComLU_FEPISpiSetConnApiData(tca, &c, NO_REQUEST);
        ComLU_ReleaseConv(tca, conn.Convid, undoReason);
    }
    return rc;
}

// A new conversation on the connection for a session transaction, in state: its record afterwards in c.
uint32_t newConversation(TCA *tca, FEPIConnection &c, int32_t state) {
    uint32_t id = 0;
    if (const uint32_t rc = ComLU_LU0Allocate(tca, c.NodeName, c.ApplName, &id, nullptr, nullptr, nullptr);
        rc != 0)
        return rc;
    char convid[8];
    ComLU_ConvidText(id, convid);
    ComLU_FEPISpiSetConvid(tca, c.NodeName, c.TargetName, convid);
    return ComLU_FEPISpiSetConnConvStatus(tca, &c, state);
}

// The begin- or end-session transaction of the connection's pool on a new conversation.
uint32_t scheduleSession(TCA *tca, const FEPIConnection *conn, bool begin) {
    ComLU_SpiHold hold(tca);
    FEPIPool pool;
    if (const uint32_t rc = ComLU_FEPISpiGetPool(tca, conn->PoolName, &pool); rc != 0) return rc;
    const char *transid = begin ? pool.PropertySet.BeginSession : pool.PropertySet.EndSession;
    if (!named(transid)) return 0;
    FEPIConnection c;
    if (ComLU_ReturnConn(&c, conn->NodeName, conn->TargetName) != 0) return FEPI_RC_NO_CONNECTION;
    // A session that ends while a conversation is on it is ended by that conversation's end.
    if (!begin && c.ConvStatus != FEPI_NOCONV) return 0;
    if (const uint32_t rc = newConversation(tca, c, begin ? CONV_BEGIN_STARTED : CONV_END_STARTED); rc != 0)
        return rc;
    return startFor(tca, c, pool, transid, begin ? EVENT_BEGIN_SESSION : EVENT_END_SESSION,
                    begin ? 0 : REASON_RELEASE, REASON_RELEASE);
}

} // namespace

// ---- the task-level support ----

int32_t ComLU_GetConvState(TCA *tca, const char *convid) {
    FEPIConnection c;
    return ComLU_FEPISpiGetConnForConvid(tca, convid, &c) == 0 ? c.ConvStatus : 0;
}

uint32_t ComLU_SetConvState(TCA *tca, const char *convid, int32_t state) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    return ComLU_FEPISpiSetConnConvStatus(tca, &c, state);
}

uint32_t ComLU_CheckTransid(TCA *, const char *transid) {
    char name[5];
    name4(transid, name);
    RegTR_IEntry def;
    if (name[0] == '\0' || RegDC_GetRun(REGDC_CLASS_TR, name, &def) != QMV_OK) return RC_NO_TRANSACTION;
    return RegRE_IsRemoteSysId(def.RemoteSysId) != 0 ? RC_NO_TRANSACTION : 0;
}

uint32_t ComLU_CheckTermid(TCA *, const char *termid) {
    char name[5];
    name4(termid, name);
    RegTE_IEntry terminal;
    if (name[0] == '\0' || RegTE_GetRun(name, &terminal) != QMV_OK) return RC_NO_TERMINAL;
    return RegRE_IsRemoteSysId(terminal.RemoteSysId) == 0 || terminal.IsClientTerminal != 0 ? 0
                                                                                            : RC_NO_TERMINAL;
}

void ComLU_SetupStartInfo(TCA *, const FEPIConnection *conn, const FEPIPool *pool, FEPIStartInfo *info) {
    std::memset(info, 0, sizeof *info);
    FEPIStartData &d = info->StartData;
    d.Format = 1;
    std::memcpy(d.PoolName, conn->PoolName, 8);
    std::memcpy(d.TargetName, conn->TargetName, 8);
    std::memcpy(d.NodeName, conn->NodeName, 8);
    std::memcpy(d.Convid, conn->Convid, 8);
    d.Device = pool->PropertySet.Device;
    d.DeviceFormat = pool->PropertySet.Format;
}

// The SPI lock is held from the start to the request id's stores, so the started task's end (which looks
// its start information up by that id under the same lock) always finds them.
uint32_t ComLU_StartTran(TCA *tca, FEPIStartInfo *info) {
    ComLU_SpiHold hold(tca);
    char transid[5], termid[5], requestId[8] = {};
    name4(info->TransId, transid);
    name4(info->TermId, termid);
    if (transid[0] == '\0') return RC_NO_TRANSACTION;
    const uint32_t rc = ConTI_RequestFEPIRun(transid, termid[0] != '\0' ? termid : nullptr, &info->StartData,
                                             sizeof info->StartData, requestId);
    if (rc != 0) return rc;
    std::memcpy(info->RequestId, requestId, 8);
    ComLU_FEPISpiSetStartInfo(tca, info);
    FEPIConnection c;
    if (ComLU_ReturnConn(&c, info->StartData.NodeName, info->StartData.TargetName) == 0)
        ComLU_FEPISpiSetConnApiData(tca, &c, requestId);
    return 0;
}

void ComLU_TaskReqid(TCA *tca, char *requestId) {
    std::memcpy(requestId, tca->Task.ReqId, 8);
}

void ComLU_NoteTaskStart(TCA *tca) {
    gStartedByInterface = int32_t(tca->Task.ConTI_StartType) == CONTI_STARTTYPE_FEPI ? 1 : 0;
}

int32_t ComLU_FEPIStartedTask(TCA *) {
    return gStartedByInterface;
}

// ---- the session transactions ----

uint32_t ComLU_FEPIApiScheduleBeginSess(TCA *tca, const FEPIConnection *conn) {
    return scheduleSession(tca, conn, true);
}

uint32_t ComLU_FEPIApiScheduleEndSess(TCA *tca, const FEPIConnection *conn) {
    return scheduleSession(tca, conn, false);
}

uint32_t ComLU_ScheduleEndSess(TCA *tca, const FEPIConnection *conn, int32_t reason) {
    FEPIPool pool;
    if (ComLU_FEPISpiGetPool(tca, conn->PoolName, &pool) != 0) return FEPI_RC_NO_POOL;
    if (!named(pool.PropertySet.EndSession)) return 0;
    FEPIConnection c = *conn;
    ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_CONV_END_SESSION);
    return startFor(tca, c, pool, pool.PropertySet.EndSession, EVENT_END_SESSION, reason, REASON_TASK_END);
}

// ---- the LU0 runtime's events ----

// Held under the SPI lock throughout, so that an ALLOCATE PASSCONVID cannot take the conversation between
// the test of its state and the start.
KOVA_EXPORT uint32_t ComLU_FEPIApiDataArrived(TCA *tca, const char *convid, uint32_t reason) {
    ComLU_SpiHold hold(tca);
    if (ComLU_GetConvState(tca, convid) != CONV_START_PENDING) return FEPI_RC_NO_CONVERSATION;
    ComLU_SetConvState(tca, convid, CONV_DATA_ARRIVED);
    FEPIStartInfo info;
    if (ComLU_FEPISpiGetStartInfo(tca, convid, nullptr, &info) != 0) return FEPI_RC_NO_CONVERSATION;
    info.StartData.EventType = int32_t(reason);
    ComLU_FEPISpiSetStartInfo(tca, &info);
    return ComLU_StartTran(tca, &info);
}

KOVA_EXPORT uint32_t ComLU_FEPIApiUnsolicitedData(TCA *tca, const char *node, const char *appl) {
    ComLU_SpiHold hold(tca);
    FEPIConnection c;
    if (const uint32_t rc = ComLU_FEPISpiGetConnForNodeApplid(tca, node, appl, &c); rc != 0) return rc;
    if (c.ConvStatus != FEPI_NOCONV ||
        ComLU_EffectiveAcqStatus(c.AcqStatus, c.RequiredState) != FEPI_ACQUIRED)
        return FEPI_RC_NO_CONVERSATION;
    FEPIPool pool;
    if (const uint32_t rc = ComLU_FEPISpiGetPool(tca, c.PoolName, &pool); rc != 0) return rc;
    if (const uint32_t rc = newConversation(tca, c, CONV_UNSOLICITED_STARTED); rc != 0) return rc;
    return startFor(tca, c, pool, pool.PropertySet.UnsolData, EVENT_UNSOLICITED, 0, REASON_RELEASE);
}

KOVA_EXPORT uint32_t ComLU_FEPIApiScheduleSTSNHandler(TCA *tca, const char *convid, const char *node,
                                                      const char *appl) {
    FEPIConnection c;
    if (const uint32_t rc = ComLU_FEPISpiGetConnForNodeApplid(tca, node, appl, &c); rc != 0) return rc;
    FEPIPool pool;
    if (const uint32_t rc = ComLU_FEPISpiGetPool(tca, c.PoolName, &pool); rc != 0) return rc;
    ComLU_FEPISpiSetConvid(tca, c.NodeName, c.TargetName, convid);
    ComLU_FEPISpiSetConnConvStatus(tca, &c, CONV_STSN_STARTED);
    return startFor(tca, c, pool, pool.PropertySet.Stsn, EVENT_STSN, 0, 0);
}

// The runtime names a conversation by its number.
uint32_t ComLU_RuntimeDataArrived(void *tca, uint32_t convid, uint32_t reason) {
    char id[8];
    ComLU_ConvidText(convid, id);
    return ComLU_FEPIApiDataArrived(static_cast<TCA *>(tca), id, reason);
}
uint32_t ComLU_RuntimeUnsolicitedData(void *tca, const char *node, const char *appl) {
    return ComLU_FEPIApiUnsolicitedData(static_cast<TCA *>(tca), node, appl);
}
uint32_t ComLU_RuntimeStsnRequest(void *tca, uint32_t convid, const char *node, const char *appl) {
    char id[8];
    ComLU_ConvidText(convid, id);
    return ComLU_FEPIApiScheduleSTSNHandler(static_cast<TCA *>(tca), id, node, appl);
}

// ---- a conversation handed on ----

uint32_t ComLU_Start(TCA *tca, const char *convid, const char *transid, const char *termid, const void *data,
                     int32_t length, int32_t timeout) {
    if (ComLU_KOVAShuttingDown() != 0) return FEPI_RC_SHUTTING_DOWN;
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    FEPIPool pool;
    if (ComLU_FEPISpiGetPool(tca, c.PoolName, &pool) != 0) return FEPI_RC_NO_POOL;
    const int32_t was = c.ConvStatus, owner = c.TaskId;
    ComLU_FEPISpiSetConnConvStatus(tca, &c, CONV_START_PENDING);
    FEPIStartInfo info;
    ComLU_SetupStartInfo(tca, &c, &pool, &info);
    std::memcpy(info.TransId, transid, 4);
    std::memcpy(info.TermId, termid, 4);
    if (length > 0 && data != nullptr) {
        std::memcpy(info.StartData.Data, data, size_t(length));
        info.StartData.DataLen = length;
    }
    ComLU_FEPISpiSetStartInfo(tca, &info);
    const uint32_t rc = ComLU_LU0Start(tca, ComLU_ConvidNumber(convid), timeout);
    if (rc == 0) return 0;
    FEPIStartInfo gone;
    ComLU_FEPISpiRemoveStartInfo(tca, convid, nullptr, &gone);
    ComLU_FEPISpiSetConnConvStatus(tca, &c, was);
    ComLU_FEPISpiSetConnTaskId(tca, &c, owner);
    ComLU_FEPISpiSetConnApiData(tca, &c, NO_REQUEST);
    return rc;
}

uint32_t ComLU_PassConv(TCA *tca, const char *convid) {
    if (ComLU_KOVAShuttingDown() != 0) return FEPI_RC_SHUTTING_DOWN;
    ComLU_SetConvState(tca, convid, FEPI_CONV_PASSED);
    return 0;
}

uint32_t ComLU_AllocatePassConvid(TCA *tca, const char *convid) {
    ComLU_InstallExit();
    ComLU_SpiHold hold(tca);
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    int32_t next;
    switch (c.ConvStatus) {
    case CONV_STSN_STARTED:
        next = 509;
        break;
    case FEPI_CONV_END_SESSION:
        next = 85;
        break;
    case CONV_BEGIN_STARTED:
        next = 510;
        break;
    case CONV_DATA_ARRIVED:
    case FEPI_CONV_PASSED:
        next = FEPI_CONV_APPLICATION;
        break;
    case CONV_END_STARTED:
        next = 563;
        break;
    case CONV_UNSOLICITED_STARTED:
        next = 521;
        break;
    case CONV_START_PENDING: {
        ComLU_LU0CancelStart(tca, ComLU_ConvidNumber(convid));
        FEPIStartInfo gone;
        ComLU_FEPISpiRemoveStartInfo(tca, convid, nullptr, &gone);
        next = FEPI_CONV_APPLICATION;
        break;
    }
    default:
        return FEPI_RC_NO_CONVERSATION;
    }
    ComLU_FEPISpiSetConnConvStatus(tca, &c, next);
    ComLU_FEPISpiSetConnTaskId(tca, &c, ComLU_GetCurrentTaskId(tca));
    ComLU_FEPISpiSetConnApiData(tca, &c, NO_REQUEST);
    return 0;
}

// What a FEPI-started task never took over goes back at its end: released with 233, or forced when it was
// the begin-session conversation.
uint32_t ComLU_EndStartedTask(TCA *tca) {
    if (ComLU_FEPIStartedTask(tca) == 0) return 0;
    gStartedByInterface = 0;
    char requestId[8];
    ComLU_TaskReqid(tca, requestId);
    FEPIStartInfo info;
    uint32_t rc = ComLU_FEPISpiRemoveStartInfo(tca, nullptr, requestId, &info);
    if (rc != 0) return rc;
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, info.StartData.Convid, &c) != 0 ||
        std::memcmp(c.ApiData, NO_REQUEST, 8) == 0 || std::memcmp(c.ApiData, requestId, 8) != 0)
        return rc;
    ComLU_FEPISpiSetConnApiData(tca, &c, NO_REQUEST);
    return c.ConvStatus == CONV_BEGIN_STARTED ? ComLU_ForceConv(tca, c.Convid)
                                              : ComLU_ReleaseConv(tca, c.Convid, REASON_TASK_END);
}
