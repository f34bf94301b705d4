// The requests that create starts: the START command (its conditions and the reqid it gives back) and the
// internal start of region components and transient-data triggers (RUN).
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "com/fs/comfs.h"
#include "kon/co/conco.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "sup/os/supos_area.h"
#include "sup/pr/suppr_packed.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    INVOCATION_AT_STARTUP = 0x100,
};

// The second argument is a bit position, not a mask: it is shifted here, so position 3 tests 0x8.
// An option's value is read only after its bit is found set.
bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

// A START taken while the region starts, of a transaction that may run then, is started by its requester at
// once: the interval-control process starts nothing before the region runs.
void startNowIfStarting(const char reqId[8], const char *tranId) {
    // A first look without the mutex, so that a START in a running region costs nothing more here.
    // The state can change straight after it, which is why it is tested again under ICQMutex
    // below.
    if (ConCO_RCAptr->Perm.RegionState != CONCO_STATE_STARTING) return;
    RegTR_IEntry def;
    // No error comes from here: the START has already succeeded, and an element that may not run
    // yet simply stays queued.
    if (RegDC_GetRun(REGDC_CLASS_TR, tranId, &def) != QMV_OK ||
        (def.InvocationMode & INVOCATION_AT_STARTUP) == 0)
        return;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    // The element is looked up afresh by its reqid, because it may have been taken, cancelled or
    // changed since the request was set up. One with time still to run is left alone too.
    ConTI_ICE *ice = ConTI_GetICE(reqId);
    if (ice == nullptr || ice->Status != CONTI_ICESTATUS_EXPIRABLE || ice->ExpiryTime > ConTI_Now() ||
        ConCO_RCAptr->Perm.RegionState != CONCO_STATE_STARTING) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return;
    }
    ConTI_AdvanceNextStart(ice);
    // Set while the mutex is still held, so that the element is no longer EXPIRABLE when others
    // can see it and a second starter passes it by.
    ice->Status = CONTI_ICESTATUS_EXPIRED;
    // The run works from a copy: once the mutex is let go the element itself may be changed or
    // deleted by others, and the mutex is not held across the start.
    ConTI_ICE copy;
    std::memcpy(static_cast<void *>(&copy), ice, sizeof copy);
    SupPR_MutexUnlockFP(&a->ICQMutex);
    ConTI_RunAsyncTran(&copy);
}

} // namespace

KOVA_EXPORT uint32_t ConTI_RequestStart(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 1, "A57A", SUPER_HALT_TASK, "NULL opts to RequestStart");
    SUPER_ASSERT(has(options, KOVA_BIT_START_TRANSID), KOVA_COMP_IC, 2, "A57A", SUPER_HALT_TASK,
                 "Options to Requeststart missing TRANSID");
    // Only a positive LENGTH is checked here; a negative one would turn into a huge unsigned size.
    // Zero and negative lengths go on to the LENGERR test further down.
    if (has(options, KOVA_BIT_START_FROM) && has(options, KOVA_BIT_START_LENGTH) &&
        options->Values.LENGTH.Half > 0 &&
        SupOS_CheckArea(options->Values.FROM.Ptr, uint32_t(options->Values.LENGTH.Half), 0) != QMV_OK)
        return QMV_ABEND;
    const char *sysId = has(options, KOVA_BIT_START_SYSID) ? options->Values.SYSID.Str : nullptr;
    uint32_t hours = 0, minutes = 0, seconds = 0;
    if (ConTI_ValidateTime(options, CONTI_CMD_START, &hours, &minutes, &seconds) != QMV_OK)
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, -1);
    const char *termId = has(options, KOVA_BIT_START_TERMID) ? options->Values.TERMINAL.Str : nullptr;
    const char *tranId = options->Values.TRANSID.Str;
    char remoteSys[5] = {}, remoteTran[5] = {}, termSys[5] = {};
    const uint32_t valid =
        ConTI_ValidateRequest(tranId, termId, sysId, CONTI_VALIDATE_EXTERNAL, remoteSys, remoteTran, termSys);
    switch (valid) {
    case QMV_OK:
        break;
    case CONTI_ETERMIDERR:
        return TasTA_RaiseCondition(KOVA_RESP_TERMIDERR, -1);
    case CONTI_ETRANSIDERR:
        return TasTA_RaiseCondition(KOVA_RESP_TRANSIDERR, -1);
    case CONTI_ENOTAUTH:
        return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, -1);
    case CONTI_ESTART_REFUSED:
        return ConTI_AbendTask("A07A", kova::msg::QMV007034E, 3);
    // A remote START leaves here, so none of the later steps apply to it: no POST is cancelled, no
    // local element is made and EIBREQID is not set here. The time is worked out first because the
    // partner is sent an interval, not a clock time.
    case CONTI_WREMOTE_REQUEST: {
        int64_t now = 0;
        const int64_t when = ConTI_GetTime(options, CONTI_CMD_START, hours, minutes, seconds, &now);
        return ConTI_ShipRequest(options, when, now, remoteSys, remoteTran);
    }
    default:
        SUPER_FAIL("(valid == QMV_OK)", KOVA_COMP_IC, 4, "A57A", SUPER_HALT_TASK,
                   "Unexpected return code: %#x", valid);
    }
    ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    // An outstanding POST of this task is cancelled once the START is known to be valid and local.
    // A START refused above leaves the POST as it was, while one refused below, for its expiry or
    // LENGTH, has already cancelled it.
    if (block != nullptr && (block->Flags & CONTI_TASKFLAG_POST) != 0) {
        SupPR_MutexLockFP(&ConTI_Area()->ICQMutex);
        ConTI_CancelPostLOCKICQ();
        SupPR_MutexUnlockFP(&ConTI_Area()->ICQMutex);
    }
    int64_t now = 0;
    const int64_t expiry = ConTI_GetTime(options, CONTI_CMD_START, hours, minutes, seconds, &now);
    // The expiry is kept in 32-bit seconds.
    if (expiry > INT32_MAX) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, -1);
    TCA *tca = TasTA_MyTCA();
    ConTI_Request r;
    r.TranId = tranId;
    r.UserId = tca->Task.UserId;
    r.TermId = termId;
    r.ReqId = has(options, KOVA_BIT_START_REQID) ? reinterpret_cast<const char *>(options->Values.REQID.Raw)
                                                 : nullptr;
    r.Expiry = expiry;
    r.StartKind =
        has(options, KOVA_BIT_START_PROTECT) ? CONTI_STARTKIND_PROTECTED : CONTI_STARTKIND_UNPROTECTED;
    if (has(options, KOVA_BIT_START_FROM)) {
        // FROM without LENGTH counts as length 0 and so raises LENGERR. The halfword is signed, so
        // at most 32767 bytes pass.
        const int16_t length = has(options, KOVA_BIT_START_LENGTH) ? options->Values.LENGTH.Half : 0;
        if (length <= 0) return TasTA_RaiseCondition(KOVA_RESP_LENGERR, -1);
        r.Data = options->Values.FROM.Ptr;
        r.Length = uint16_t(length);
    }
    if (has(options, KOVA_BIT_START_RTERMID)) r.RTermId = options->Values.RTERMID.Raw;
    if (has(options, KOVA_BIT_START_RTRANSID)) r.RTransId = options->Values.RTRANSID.Raw;
    if (has(options, KOVA_BIT_START_QUEUE)) r.Queue = options->Values.TDQUEUE.Raw;
    r.Type = CONTI_ICETYPE_START;
    r.DestSys = termSys;
    // Eight raw bytes with no terminating zero: copy them by size, never as a string.
    char reqId[8];
    r.ReqIdOut = reqId;
    const uint32_t rc = ConTI_SetupRequest(r);
    // Both failures look the same to the program, IOERR. Any other code, such as QMV_ABEND, goes
    // back unchanged with no condition raised here.
    if (rc == CONTI_EDUPLICATE_REQID || rc == CONTI_EREQUEST_FAILED)
        return TasTA_RaiseCondition(KOVA_RESP_IOERR, -1);
    if (rc != QMV_OK) return rc;
    // A program that named its own REQID finds EIBREQID untouched. With NOCHECK the generated
    // reqid is withheld and the field is blanked.
    if (!has(options, KOVA_BIT_START_REQID)) {
        EIB *eib = tca->Task.EIBPtr.get();
        if (has(options, KOVA_BIT_START_NOCHECK))
            std::memset(eib->EIBREQID, ' ', sizeof eib->EIBREQID);
        else
            std::memcpy(eib->EIBREQID, reqId, sizeof eib->EIBREQID);
    }
    // A protected START must wait for its unit of work to commit, so it is never started early,
    // nor is one that names a terminal.
    if (r.StartKind == CONTI_STARTKIND_UNPROTECTED && termId == nullptr) startNowIfStarting(reqId, tranId);
    return QMV_OK;
}

// Changes the caller's options in place: on return they hold the INTERVAL form and the remote
// transaction name.
uint32_t ConTI_ShipRequest(PincaOptions *options, int64_t when, int64_t now, const char *sysId,
                           const char *tranId) {
    const int64_t interval = when - now;
    SUPER_ASSERT(0 <= interval, KOVA_COMP_IC, 5, "A57A", SUPER_HALT_TASK, "When (%ld) is less than Now(%ld)",
                 long(when), long(now));
    const int64_t hours = interval / 3600;
    // The hours must fit two digits of the hhmmss value built below.
    SUPER_ASSERT(hours < 100, KOVA_COMP_IC, 6, "A57A", SUPER_HALT_TASK, "Hours (%ld) is greater than 100",
                 long(hours));
    // The partner region always gets the interval that is left, whatever form the program used.
    const uint32_t forms = 1u << KOVA_BIT_START_TIME | 1u << KOVA_BIT_START_AFTER | 1u << KOVA_BIT_START_AT |
                           1u << KOVA_BIT_START_HOURS | 1u << KOVA_BIT_START_MINUTES |
                           1u << KOVA_BIT_START_SECONDS;
    options->OpMask = (options->OpMask & ~forms) | 1u << KOVA_BIT_START_INTERVAL;
    // Four packed bytes hold seven digits and a sign, enough for hhmmss. An interval of 3725
    // seconds is 1 hour, 2 minutes and 5 seconds: 10000 + 200 + 5 = 10205.
    int32_t length = 4;
    SupPR_IntToPacked(int32_t(hours * 10000 + (interval / 60 % 60) * 100 + interval % 60), &length,
                      options->Values.INTERVAL.B4);
    // The local name is saved before the next line overwrites it with the partner's name; the
    // order matters.
    ConTI_CopyField(options->SavedTranId, sizeof options->SavedTranId, options->Values.TRANSID.Str);
    ConTI_CopyField(options->Values.TRANSID.Str, sizeof options->Values.TRANSID.Str, tranId);
    return ComFS_APPCReq(sysId, options);
}

// The expiry is the present time, so the element is due at once. Failures come back as return
// codes with no condition raised, and a transaction found to be remote is refused like any other
// result but QMV_OK.
KOVA_EXPORT uint32_t ConTI_RequestFEPIRun(const char *tranId, const char *termId, const void *data,
                                          uint16_t length, char reqIdOut[8]) {
    char remoteSys[5] = {}, remoteTran[5] = {}, termSys[5] = {};
    const uint32_t valid = ConTI_ValidateRequest(tranId, termId, ConCO_RCAptr->Perm.RegionRecord->LocalSysId,
                                                 CONTI_VALIDATE_INTERNAL, remoteSys, remoteTran, termSys);
    if (valid != QMV_OK) return valid;
    ConTI_Request r;
    r.TranId = tranId;
    r.UserId = TasTA_MyTCA()->Task.UserId;
    r.TermId = termId;
    r.Expiry = ConTI_Now();
    r.StartKind = CONTI_STARTKIND_UNPROTECTED;
    r.Data = data;
    r.Length = length;
    r.Type = CONTI_ICETYPE_FEPI;
    r.DestSys = termSys;
    r.ReqIdOut = reqIdOut;
    return ConTI_SetupRequest(r);
}

KOVA_EXPORT uint32_t ConTI_RequestRun(const char *tranId, const char *termId, const char *trigQ,
                                      uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t startKind,
                                      const char *reqId) {
    const uint32_t type = trigQ != nullptr ? CONTI_ICETYPE_TRIGGER : CONTI_ICETYPE_INTERNAL;
    // Widened to 64 bits before multiplying, so that a large value cannot wrap past the limit
    // test: 1193047 hours would come to 1904 seconds in 32 bits. Minutes and seconds have no range
    // of their own, so 90 minutes simply counts as 5400 seconds.
    const uint64_t interval = uint64_t(hours) * 3600 + uint64_t(minutes) * 60 + seconds;
    if (interval >= CONTI_INTERVAL_LIMIT) return CONTI_EINVALID_TIME;
    if (tranId == nullptr || tranId[0] == '\0') return CONTI_ETRANSIDERR;
    char remoteSys[5] = {}, remoteTran[5] = {}, termSys[5] = {};
    const uint32_t valid = ConTI_ValidateRequest(
        tranId, termId, nullptr, trigQ != nullptr ? CONTI_VALIDATE_TRIGGERED : CONTI_VALIDATE_INTERNAL,
        remoteSys, remoteTran, termSys);
    // Internal and triggered starts are not shipped: a remote transaction abends the task instead.
    if (valid == CONTI_WREMOTE_REQUEST)
        return ConTI_AbendTask("A07C", kova::msg::QMV007048E, 50, tranId, trigQ != nullptr ? trigQ : "");
    if (valid != QMV_OK) {
        // Only a trigger's failure is logged here, with its queue name; other callers just get the
        // code.
        if (trigQ != nullptr && valid == CONTI_ETERMIDERR)
            SupER_Log(SUPER_CSMT, kova::msg::QMV007014E, 51, tranId, termId != nullptr ? termId : "", trigQ);
        if (trigQ != nullptr && valid == CONTI_ETRANSIDERR)
            SupER_Log(SUPER_CSMT, kova::msg::QMV007003E, 52, tranId, trigQ);
        // A refused start is reported with the same code as an interval over the limit, where the
        // START command abends the task.
        return valid == CONTI_ESTART_REFUSED ? CONTI_EINVALID_TIME : valid;
    }
    TCA *tca = TasTA_MyTCA();
    ConTI_Request r;
    r.TranId = tranId;
    // A task with no user of its own starts the transaction under the region's default user.
    r.UserId =
        tca->Task.UserId[0] != '\0' ? tca->Task.UserId : ConCO_RCAptr->Perm.RegionRecord->DefaultUserId;
    r.TermId = termId;
    r.ReqId = reqId;
    r.Expiry = ConTI_Now() + int64_t(interval);
    r.StartKind = startKind;
    r.Type = type;
    r.TrigQ = trigQ;
    r.DestSys = termSys;
    return ConTI_SetupRequest(r);
}
