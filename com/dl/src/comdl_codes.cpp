// The common conversation codes: a provider's own result turned into a primary code and a sub-code, the
// state-error refinement, the common state query and which verbs each provider offers.
#include "com/dl/comdl.h"

#include "com/ip/comip_conv.h"
#include "com/rl/comrl.h"
#include "com/sn/comsn.h"
#include "com/su/comsu.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/wexa/wexa.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdlib>

namespace {

enum : uint32_t {
    COMPONENT = 43,
};

const char *sysIdOf(ComDL_Handle_t h) {
    const ComDL_HCB_t *b = ComDL_HCB(h);
    return b != nullptr ? b->RemoteSysId : "";
}
const char *tpnOf(ComDL_Handle_t h) {
    const ComDL_HCB_t *b = ComDL_HCB(h);
    return b != nullptr ? b->TransId : "";
}
const char *myTranId() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.TranId : "";
}

[[noreturn]] void unexpected(const char *abend, uint32_t code, uint32_t msn, uint32_t message,
                             ComDL_Handle_t h) {
    if (message == kova::msg::QMV043007E)
        SupER_Log(SUPER_CSMT, message, msn, sysIdOf(h));
    else
        SupER_Log(SUPER_CSMT, message, msn, unsigned(code), sysIdOf(h));
    SupER_AssertFail("Unexpected Comms Protocol Return Code", __func__, __LINE__, __FILE__, COMPONENT, msn,
                     abend, 0, SUPER_HALT_TASK, code, SUPER_CSMT, KOVA_SERVICE_LEVEL,
                     "Unexpected Comms Protocol Return Code");
    std::abort(); // the task's halt does not return
}

struct SubRow {
    uint32_t sub, primary;
};
const SubRow kProtocol[] = {
    {COMDL_UNSUCCESSFUL, QMV_OK},
    {COMDL_NO_SESSION, COMDL_ALLOCATE_FAILURE},
    {COMDL_ALLOCATE_FAILED, COMDL_ALLOCATE_FAILURE},
    {COMDL_INVALID_CONVID, COMDL_PARAMETER_ERROR},
    {COMDL_INVALID_MODE, COMDL_PARAMETER_ERROR},
    {COMDL_INVALID_PARAMETER, COMDL_PARAMETER_ERROR},
    {COMDL_SYNCLEVEL_NOT_SUPPORTED, COMDL_PARAMETER_ERROR},
    {COMDL_SYNCLEVEL_REJECTED, COMDL_PARAMETER_ERROR},
    {COMDL_STATE_CHECK, COMDL_STATE_ERROR},
    {COMDL_PURGED, COMDL_LOCAL_FAILURE},
    {COMDL_NOT_INITIALISED, COMDL_LOCAL_FAILURE},
    {COMDL_SENSE_TPN_NOT_RECOGNISED, COMDL_CONV_FAILURE},
    {COMDL_SENSE_TP_NOT_AVAIL_RETRY, COMDL_CONV_FAILURE},
    {COMDL_SENSE_TP_NOT_AVAIL_NO_RETRY, COMDL_CONV_FAILURE},
    {COMDL_SENSE_SECURITY_NOT_VALID, COMDL_CONV_FAILURE},
    {COMDL_SENSE_DEALLOC_ABEND_PROG, COMDL_CONV_FAILURE},
    {COMDL_SENSE_DEALLOC_ABEND_SVC, COMDL_CONV_FAILURE},
    {COMDL_SENSE_DEALLOC_ABEND_TIMER, COMDL_CONV_FAILURE},
    {COMDL_SENSE_PIP_NOT_ALLOWED, COMDL_CONV_FAILURE},
    {COMDL_SENSE_PIP_NOT_CORRECT, COMDL_CONV_FAILURE},
    {COMDL_SENSE_CONV_TYPE_MISMATCH, COMDL_CONV_FAILURE},
    {COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED, COMDL_CONV_FAILURE},
    {COMDL_CONNECTION_FAILED, COMDL_CONV_FAILURE},
    {COMDL_DEALLOCATED_NORMAL, COMDL_DEALLOCATED},
    {COMDL_SENSE_BACKED_OUT, COMDL_BACKED_OUT},
    {COMDL_SENSE_PROGRAM_ERROR, COMDL_PROGRAM_ERROR},
};

// The executive's statuses: {first, last, primary, sub-code}; a special few are handled in the code.
struct StatusRow {
    uint32_t first, last, primary, sub;
};
const StatusRow kStatus[] = {
    {0x7601A001u, 0x7601A001u, COMDL_ALLOCATE_FAILURE, COMDL_NO_SESSION},
    {0x7601A003u, 0x7601A004u, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED},
    {0x7601A007u, 0x7601A007u, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED},
    {0x7601A05Bu, 0x7601A05Bu, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED}, // the partner proved nothing
    {0x7601A002u, 0x7601A002u, COMDL_CONV_FAILURE, COMDL_SENSE_CONV_TYPE_MISMATCH},
    {0x7601A005u, 0x7601A005u, COMDL_CONV_FAILURE, COMDL_SENSE_PIP_NOT_ALLOWED},
    {0x7601A006u, 0x7601A006u, COMDL_CONV_FAILURE, COMDL_SENSE_PIP_NOT_CORRECT},
    {0x7601A008u, 0x7601A008u, COMDL_CONV_FAILURE, COMDL_SENSE_SECURITY_NOT_VALID},
    {0x7601A00Au, 0x7601A00Au, COMDL_CONV_FAILURE, COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED},
    {0x7601A00Bu, 0x7601A00Bu, COMDL_CONV_FAILURE, COMDL_SENSE_TP_NOT_AVAIL_NO_RETRY},
    {0x7601A00Cu, 0x7601A00Cu, COMDL_CONV_FAILURE, COMDL_SENSE_TP_NOT_AVAIL_RETRY},
    {0x7601A00Du, 0x7601A00Du, COMDL_CONV_FAILURE, COMDL_SENSE_TPN_NOT_RECOGNISED},
    {0x7601A027u, 0x7601A027u, COMDL_CONV_FAILURE, COMDL_SENSE_TPN_NOT_RECOGNISED},
    {0x7601A010u, 0x7601A011u, COMDL_CONV_FAILURE, COMDL_CONNECTION_FAILED},
    {0x7601A049u, 0x7601A04Au, COMDL_CONV_FAILURE, COMDL_CONNECTION_FAILED},
    {0x7601A012u, 0x7601A013u, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_PROG},
    {0x7601A04Bu, 0x7601A04Cu, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_PROG},
    {0x7601A04Fu, 0x7601A04Fu, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_PROG},
    {0x7601A014u, 0x7601A014u, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_SVC},
    {0x7601A04Du, 0x7601A04Du, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_SVC},
    {0x7601A015u, 0x7601A015u, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_TIMER},
    {0x7601A04Eu, 0x7601A04Eu, COMDL_CONV_FAILURE, COMDL_SENSE_DEALLOC_ABEND_TIMER},
    {0x7601A00Fu, 0x7601A00Fu, COMDL_BACKED_OUT, COMDL_SENSE_BACKED_OUT},
    {0x7601A045u, 0x7601A045u, COMDL_BACKED_OUT, COMDL_SENSE_BACKED_OUT},
    {0x7601A016u, 0x7601A016u, COMDL_DEALLOCATED, COMDL_DEALLOCATED_NORMAL},
    {0x7601A02Fu, 0x7601A030u, COMDL_PROGRAM_ERROR, COMDL_SENSE_PROGRAM_ERROR},
    {0x7601A009u, 0x7601A009u, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_NOT_SUPPORTED},
    {0x7601A01Cu, 0x7601A01Cu, COMDL_PARAMETER_ERROR, COMDL_INVALID_CONVID},
    {0x7601A021u, 0x7601A021u, COMDL_PARAMETER_ERROR, COMDL_INVALID_MODE},
    {0x7601A020u, 0x7601A020u, COMDL_PARAMETER_ERROR, COMDL_INVALID_PARAMETER},
    {0x7601A062u, 0x7601A063u, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_REJECTED},
    {0x7601A023u, 0x7601A023u, COMDL_STATE_ERROR, COMDL_STATE_CHECK},
    {0x7601A052u, 0x7601A052u, QMV_OK, COMDL_UNSUCCESSFUL},
};
// Parameter errors the executive reports with a message.
const uint32_t kLoggedParameter[] = {0x7601A01Au, 0x7601A01Bu, 0x7601A01Du, 0x7601A01Eu,
                                     0x7601A01Fu, 0x7601A022u, 0x7601A025u, 0x7601A026u,
                                     0x7601A028u, 0x7601A029u, 0x7601A02Bu};

// A provider's non-zero result in *sub, mapped by the mapper of its kind.
uint32_t mapped(ComDL_Handle_t h, uint32_t *sub) {
    return ComDL_HCB(h)->Protocol == COMDL_PROTOCOL_WEXA ? ComDL_IntWexatoDL(h, sub)
                                                         : ComDL_IntProtToDL(h, sub);
}

} // namespace

KOVA_EXPORT uint32_t ComDL_IntProtToDL(ComDL_Handle_t Handle, uint32_t *SubCode) {
    const uint32_t sub = *SubCode;
    if (sub == 0) return QMV_OK;
    if (sub == COMDL_WARNING) {
        *SubCode = 0;
        SupER_Log(SUPER_CSMT, kova::msg::QMV043001W, 6, sysIdOf(Handle));
        return QMV_OK;
    }
    if (sub == COMDL_UNUSABLE) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV043002E, 5, tpnOf(Handle), sysIdOf(Handle));
        return COMDL_CONV_UNUSABLE;
    }
    if (sub == COMDL_PROVIDER_FAILED) {
        *SubCode = COMDL_CONNECTION_FAILED;
        return COMDL_CONV_FAILURE;
    }
    for (const SubRow &r : kProtocol)
        if (r.sub == sub) return r.primary;
    if (ComSU_DebugMirror())
        SupER_ServiceLog("Abend A43B: SubCode=%x RemoteSysId=%s TransId=%s", unsigned(sub), sysIdOf(Handle),
                         tpnOf(Handle));
    unexpected("A43B", sub, 7, kova::msg::QMV043004E, Handle);
}

KOVA_EXPORT uint32_t ComDL_IntWexatoDL(ComDL_Handle_t Handle, uint32_t *Code) {
    const uint32_t status = *Code;
    if (status == 0) return QMV_OK;
    for (const StatusRow &r : kStatus)
        if (status >= r.first && status <= r.last) {
            *Code = r.sub;
            return r.primary;
        }
    for (uint32_t logged : kLoggedParameter)
        if (status == logged) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV043003E, 2, unsigned(status), sysIdOf(Handle));
            *Code = COMDL_INVALID_PARAMETER;
            return COMDL_PARAMETER_ERROR;
        }
    switch (status) {
    case 0x7601A032u:
        *Code = ComDL_SetStateError(Handle);
        return COMDL_STATE_ERROR;
    case 0x7601A048u:
        SupER_Log(SUPER_CSMT, kova::msg::QMV043002E, 1, tpnOf(Handle), sysIdOf(Handle));
        *Code = COMDL_UNUSABLE;
        return COMDL_CONV_UNUSABLE;
    case 0x7601A024u:
        SupER_Log(SUPER_CSMT, kova::msg::QMV043001W, 3, sysIdOf(Handle));
        *Code = 0;
        return QMV_OK;
    case 0x7601A038u:
    case 0x7601A058u:
        unexpected("A43D", status, 4, kova::msg::QMV043007E, Handle);
    default:
        unexpected("A43B", status, 15, kova::msg::QMV043004E, Handle);
    }
}

KOVA_EXPORT uint32_t ComDL_ExtractState(ComDL_Handle_t Handle, uint32_t *State, uint32_t *SubCode) {
    const ComDL_HCB_t *b = ComDL_HCB(Handle);
    *SubCode = 0;
    *State = COMDL_STATE_RESET;
    if (b == nullptr || b->ConvId == 0 ||
        (b->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT && threadTid_IsCertified() == 0))
        return QMV_OK;
    uint32_t rc = 0;
    switch (b->Protocol) {
    case COMDL_PROTOCOL_TCPIP:
        rc = ComIP_ExtractState(b->ConvId, State);
        break;
    case COMDL_PROTOCOL_SNA:
        rc = ComSN_ExtractState(b->ConvId, State);
        break;
    case COMDL_PROTOCOL_RPC:
        rc = ComRL_ExtractState(b->ConvId, State);
        break;
    default:
        rc = wexa_ExtractState(b->ConvId, State);
        break;
    }
    if (rc == 0) return QMV_OK;
    *SubCode = rc;
    return mapped(Handle, SubCode);
}

KOVA_EXPORT uint32_t ComDL_SetStateError(ComDL_Handle_t Handle) {
    // The query is asked once: a failure whose own mapping would refine again gives the plain check.
    static thread_local bool refining = false;
    if (refining) return COMDL_STATE_CHECK;
    struct Refining {
        Refining() { refining = true; }
        ~Refining() { refining = false; }
    };
    uint32_t state = 0, sub = 0, rc = 0;
    {
        Refining guard;
        rc = ComDL_ExtractState(Handle, &state, &sub);
    }
    if (rc != QMV_OK || state != COMDL_STATE_TRAN) return COMDL_STATE_CHECK;
    SupER_Log(SUPER_CSMT, kova::msg::QMV043014E, 24, myTranId(), sysIdOf(Handle));
    return COMDL_TRAN_STATE_CHECK;
}

KOVA_EXPORT uint32_t ComDL_VerbOffered(ComDL_Handle_t Handle, ComDL_Verb Verb, uint32_t *SubCode) {
    const ComDL_HCB_t *b = ComDL_HCB(Handle);
    const uint32_t p = b != nullptr ? b->Protocol : 0;
    bool offered = true;
    switch (Verb) {
    case COMDL_VERB_CONFIRM:
    case COMDL_VERB_CONFIRMED:
    case COMDL_VERB_SEND_ERROR:
    case COMDL_VERB_REQUEST_TO_SEND:
        offered = p == COMDL_PROTOCOL_SNA || p == COMDL_PROTOCOL_WEXA;
        break;
    case COMDL_VERB_PREPARE_FOR_SYNCPOINT:
        offered = p == COMDL_PROTOCOL_WEXA;
        break;
    default:
        break;
    }
    if (offered) return QMV_OK;
    *SubCode = COMDL_VERB_NOT_SUPPORTED;
    return COMDL_NOT_SUPPORTED;
}
