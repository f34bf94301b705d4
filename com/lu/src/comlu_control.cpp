// What a task does with a conversation it owns besides data: EXTRACT CONV and STSN, ISSUE, and the ends
// of FREE (FORCE, HOLD, RELEASE), which decide whether the session goes on, is bounced or released; and
// the checks the commands share: the owner, ISSUE's CONTROL, VALUE and SENSEDATA, the pool's end-session
// transaction.
#include "com/lu/src/comlu_spi.h"

#include "platform/lurt/lurt.h"

#include <cstring>

namespace {

enum : int32_t {
    DEVICE_LUP = 541,
    FORMAT_DATASTREAM = 1,
    REASON_SHUTDOWN_HOLD = 288,
    RC_NOT_STSN = 80,
    RC_BAD_CONTROL = 80,
    RC_BAD_VALUE = 81,
    RC_BAD_SENSEDATA = 82,
    RC_CONTROL_NOT_ALLOWED = 211,
};

enum class Then { Nothing, HandWaiting, Bounce, Release };

// Frees the conversation in the runtime, leaves the connection without one, and does what follows.
void freeConversation(TCA *tca, FEPIConnection &c, Then then) {
    ComLU_SpiHold hold(tca);
    ComLU_LU0Free(tca, ComLU_ConvidNumber(c.Convid));
    ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_NOCONV);
    switch (then) {
    case Then::HandWaiting:
        ComLU_FEPIApiHandleWaitingTasks(tca, &c);
        break;
    case Then::Bounce:
        ComLU_FEPISpiBounceConn(tca, &c);
        break;
    case Then::Release:
        ComLU_FEPISpiReleaseConn(tca, &c);
        break;
    case Then::Nothing:
        break;
    }
}

} // namespace

uint32_t ComLU_ExtractConv(TCA *tca, const char *convid, int32_t *device, int32_t *format, char *pool,
                           char *target, char *node, uint32_t *senseData) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    FEPIPool p;
    if (ComLU_FEPISpiGetPool(tca, c.PoolName, &p) != 0) return FEPI_RC_NO_POOL;
    if (device != nullptr) *device = p.PropertySet.Device;
    if (format != nullptr && p.PropertySet.Device != DEVICE_LUP) *format = p.PropertySet.Format;
    if (pool != nullptr) std::memcpy(pool, c.PoolName, 8);
    if (target != nullptr) std::memcpy(target, c.TargetName, 8);
    if (node != nullptr) std::memcpy(node, c.NodeName, 8);
    if (senseData == nullptr) return 0;
    return ComLU_LU0ExtractConv(tca, ComLU_ConvidNumber(convid), senseData);
}

uint32_t ComLU_ExtractSTSN(TCA *tca, const char *convid, uint32_t *seqNumIn, uint32_t *seqNumOut,
                           uint32_t *stsnStatus) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    if (c.ConvStatus != 509) return RC_NOT_STSN;
    return ComLU_LU0ExtractSTSN(tca, ComLU_ConvidNumber(convid), seqNumIn, seqNumOut, stsnStatus);
}

uint32_t ComLU_Issue(TCA *tca, const char *convid, int32_t control, int32_t senseData, int32_t value) {
    return ComLU_LU0Issue(tca, ComLU_ConvidNumber(convid), control, uint32_t(senseData), value);
}

uint32_t ComLU_ForceConv(TCA *tca, const char *convid) {
    ComLU_SpiHold hold(tca);
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    const int32_t was = c.ConvStatus;
    ComLU_FEPISpiSetConnServStatus(tca, &c, FEPI_OUTSERVICE);
    // A begin-session conversation's session is not begun again.
    freeConversation(tca, c, was == 558 || was == 510 ? Then::Release : Then::Bounce);
    return 0;
}

uint32_t ComLU_HoldConv(TCA *tca, const char *convid) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return 0;
    if (ComLU_KOVAShuttingDown() != 0 && (c.ConvStatus == 85 || c.ConvStatus == 563))
        return ComLU_ReleaseConv(tca, convid, REASON_SHUTDOWN_HOLD);
    switch (c.ConvStatus) {
    case 85:
    case 509:
    case 510:
        freeConversation(tca, c, Then::HandWaiting);
        break;
    case FEPI_CONV_APPLICATION:
    case 521:
        if (ComLU_EndSessionHandler(tca, c.PoolName) != 0)
            ComLU_ScheduleEndSess(tca, &c, 163);
        else
            freeConversation(tca, c, Then::HandWaiting);
        break;
    case 563: // the release that waited for this end-session transaction goes on
        ComLU_FEPISpiSetConnConvStatus(tca, &c, FEPI_NOCONV);
        break;
    default:
        break;
    }
    return 0;
}

uint32_t ComLU_ReleaseConv(TCA *tca, const char *convid, int32_t reason) {
    FEPIConnection c;
    if (ComLU_FEPISpiGetConnForConvid(tca, convid, &c) != 0) return FEPI_RC_NO_CONVERSATION;
    switch (c.ConvStatus) {
    case FEPI_CONV_APPLICATION:
    case 521:
        if (ComLU_EndSessionHandler(tca, c.PoolName) != 0)
            ComLU_ScheduleEndSess(tca, &c, reason);
        else
            freeConversation(tca, c, Then::Bounce);
        break;
    case 85:
    case 509:
        freeConversation(tca, c, Then::Bounce);
        break;
    case 510:
        if (ComLU_EndSessionHandler(tca, c.PoolName) != 0)
            ComLU_ScheduleEndSess(tca, &c, reason);
        else
            freeConversation(tca, c, Then::Release);
        break;
    case 563:
        freeConversation(tca, c, Then::Nothing);
        break;
    default:
        freeConversation(tca, c, Then::Release);
        break;
    }
    return 0;
}

int32_t ComLU_EndSessionHandler(TCA *tca, const char *pool) {
    FEPIPool p;
    return ComLU_FEPISpiGetPool(tca, pool, &p) == 0 && std::memcmp(p.PropertySet.EndSession, "    ", 4) != 0
               ? 1
               : 0;
}

uint32_t ComLU_CheckTaskOwner(TCA *tca, const FEPIConnection *conn) {
    const int32_t task = ComLU_GetCurrentTaskId(tca);
    return task == -1 || task != conn->TaskId ? FEPI_RC_NO_CONVERSATION : 0;
}

uint32_t ComLU_CheckControl(const FEPIPool *pool, int32_t control) {
    switch (control) {
    case 522:
    case 523:
    case 524:
    case 525:
        return 0;
    case 526:
        return pool->PropertySet.Format == FORMAT_DATASTREAM ? 0 : RC_CONTROL_NOT_ALLOWED;
    case 509:
    case 527:
        return pool->PropertySet.Device == DEVICE_LUP ? 0 : RC_CONTROL_NOT_ALLOWED;
    default:
        return RC_BAD_CONTROL;
    }
}

uint32_t ComLU_CheckControl(int32_t control, int32_t value) {
    auto among = [value](std::initializer_list<int32_t> values) {
        for (int32_t v : values)
            if (v == value) return true;
        return false;
    };
    if ((control == 522 || control == 523) && among({528, 497, 498, 499})) return 0;
    if (control == 509 && among({529, 530, 359, 290, 498, 499})) return 0;
    return RC_BAD_VALUE;
}

uint32_t ComLU_CheckSenseData(int32_t control, int32_t given) {
    const bool required = control == 523 || control == 525;
    return (required && given == 0) || (!required && given != 0) ? RC_BAD_SENSEDATA : 0;
}
