// The conversation with the mirror: allocated at the first send of a unit of work (at sync level CONFIRM
// and without parameters when the partner refuses more), the request sent and the reply received into one
// buffer, the status that came with it acted on, and a failure classified and the session reset.
#include "com/fs/comfs_mirror.h"

#include "com/fs/comfs_xform.h"

#include "com/fs/src/comfs_wire.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
// One growth step, shared by the limit check in ComFS_ConverseWithPartner and by
// ComFS_IncreaseBuffer; the check predicts the next capacity correctly because both add the same
// amount.
constexpr uint32_t GROWTH = 4096;

using comfs::abend;

using Received = comfs::Got;

uint32_t converse(ComFS_MirrorElem_t *m, const uint8_t *data, uint32_t length, uint8_t *into, uint32_t max,
                  Received *r, uint32_t *sub) {
    return comfs::converseData(m->ConvHandle, data, length, into, max, r, sub);
}

uint32_t receive(ComFS_MirrorElem_t *m, uint8_t *into, uint32_t max, Received *r, uint32_t *sub) {
    return comfs::receiveData(m->ConvHandle, into, max, r, sub);
}

uint32_t send(ComFS_MirrorElem_t *m, const uint8_t *data, uint32_t length, uint32_t *sub) {
    return comfs::sendData(m->ConvHandle, data, length, sub);
}

// A session's last function is cleared as the syncpoint's exchange with its mirror begins.
const char *command(const ComFS_MirrorElem_t *m) {
    return m->LastFunction == 0 ? "SYNCPOINT" : ComFS_PrintCommand(m->LastFunction);
}

} // namespace

// Leaves an active conversation behind on QMV_OK. The element is passed by address because the
// COMFS_CONV_ENDS_SYNC case may put another one in its place, so callers must read *Mirror again
// afterwards.
KOVA_EXPORT uint32_t ComFS_CheckConvState(ComFS_MirrorElem_t **Mirror) {
    uint32_t sub = 0;
    switch ((*Mirror)->ConvState) {
    case COMFS_CONV_NONE:
        return ComFS_Reqallocate(0, 0, *Mirror, &sub);
    case COMFS_CONV_ACTIVE:
        return QMV_OK;
    case COMFS_CONV_ENDS_SYNC:
        if (const uint32_t rc = ComFS_ReqNewMirror(Mirror)) return rc;
        return ComFS_Reqallocate(0, 0, *Mirror, &sub);
    default:
        return abend("ATCV");
    }
}

// Serves both the first attempt (PreviousResult 0) and the retry after a refusal. A retry gives up
// one thing the partner refused and allocates again: a refused sync level drops to CONFIRM, a
// later refusal of the parameters clears PIPWanted, and a third refusal matches neither branch and
// ends in ComFS_HandleError. That is what stops the recursion.
KOVA_EXPORT uint32_t ComFS_Reqallocate(uint32_t PreviousResult, uint32_t Secondary,
                                       ComFS_MirrorElem_t *Mirror, uint32_t *SecondaryOut) {
    ComFS_MirrorElem_t *m = Mirror;
    if (PreviousResult == 0) {
        if (ComDL_CreateHandle(&m->ConvHandle) != QMV_OK) return QMV_ABEND;
    } else {
        // The refusal can arrive as a sense code or as a return code, so both are tested. The
        // lower level is stored in the element, where the next ComDL_Allocate reads it.
        if (m->Attributes.SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT &&
            (Secondary == COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED ||
             Secondary == COMDL_SYNCLEVEL_NOT_SUPPORTED)) {
            m->Attributes.SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
        } else if (m->PIPWanted != 0 &&
                   (Secondary == COMDL_SENSE_PIP_NOT_ALLOWED || Secondary == COMDL_SENSE_PIP_NOT_CORRECT)) {
            // Parameters the partner found incorrect are worth a warning; a partner that simply
            // does not allow them is retried silently.
            if (Secondary == COMDL_SENSE_PIP_NOT_CORRECT)
                SupER_Log(SUPER_CSMT, kova::msg::QMV027005W, 1, m->SysId);
            m->PIPWanted = 0;
        } else {
            return ComFS_HandleError(PreviousResult, Secondary, m);
        }
        // The refused conversation is closed before another is allocated for the same element.
        ComSU_CloseConv(m->ConvHandle);
    }
    ComFS_PIPList pips;
    uint32_t count = 0;
    if (m->PIPWanted != 0) {
        // The code page and platform travel as two parameters, hence the count of 2; without them
        // the count stays 0 and a null list is passed.
        if (ComFS_FSXform1PIP(m->CodePage, m->Platform, &pips) != QMV_OK) return QMV_ABEND;
        count = 2;
    }
    const auto *use = static_cast<const RegDC_UseControl_t *>(m->CDUse.get());
    auto *entry = use != nullptr ? reinterpret_cast<RegCO_IEntry *>(use->IEntry.get()) : nullptr;
    uint32_t primary;
    {
        // The inner block ends this object's life straight after the allocation, before any retry
        // or state change.
        ComDL_Decertified outside;
        primary = ComDL_Allocate(entry, m->ConvHandle, &m->Attributes, m->NoWait, count,
                                 count != 0 ? pips.Items : nullptr, SecondaryOut);
    }
    // The secondary code is passed by value as well as by address, so the nested call can examine
    // this failure while overwriting the caller's variable.
    if (primary != QMV_OK) return ComFS_Reqallocate(primary, *SecondaryOut, m, SecondaryOut);
    m->ConvState = COMFS_CONV_ACTIVE;
    return QMV_OK;
}

// The reply is written over the request in *Buffer, which may move and grow on the way.
// COMFS_ESEND_AGAIN means that a new conversation is active but the request has not been sent on
// it: the caller has to send it again.
KOVA_EXPORT uint32_t ComFS_ConverseWithPartner(ComFS_MirrorElem_t **Mirror, uint8_t **Buffer,
                                               uint32_t *Capacity, uint32_t SendLength,
                                               uint32_t *ReplyLength) {
    if (const uint32_t rc = ComFS_CheckConvState(Mirror)) return rc;
    ComFS_MirrorElem_t *m = *Mirror;
    *ReplyLength = 0;
    Received r;
    uint32_t sub = 0;
    uint32_t primary = converse(m, *Buffer, SendLength, *Buffer, *Capacity, &r, &sub);
    if (primary != 0) {
        // A refused allocation may show up only at this first exchange, so the failure goes
        // through the retry logic; one that cannot be relaxed is classified there and its code
        // returned.
        const uint32_t rc = ComFS_Reqallocate(primary, sub, m, &sub);
        return rc == QMV_OK ? COMFS_ESEND_AGAIN : rc;
    }
    while (primary == 0 && (r.What == COMIP_WD_DATA_INCOMPLETE || r.What == COMIP_WD_OTHER_INCOMPLETE)) {
        *ReplyLength += r.Length;
        // A partner cannot make a reply grow without bound.
        if (*Capacity + GROWTH > COMFS_REPLY_MAX)
            return ComFS_HandleError(COMDL_LOCAL_FAILURE, COMDL_PROVIDER_FAILED, m);
        // For example, with a capacity of 4096 filled by the first piece, growth gives 8192 and
        // the next receive gets offset 4096 and room for 4096. *Buffer is read afresh there
        // because the block may have moved.
        if (ComFS_IncreaseBuffer(Buffer, Capacity) != QMV_OK) return QMV_ABEND;
        // Cleared so that the previous piece's length and status cannot be taken for those of the
        // next receive.
        r = Received{};
        primary = receive(m, *Buffer + *ReplyLength, *Capacity - *ReplyLength, &r, &sub);
    }
    // The loop counts a piece only when another must follow, so the final one is added here.
    if (primary == 0) *ReplyLength += r.Length;
    // The data ended without a status, so a zero-length receive fetches it. Just the status is
    // copied, leaving the reply length as it was.
    if (primary == 0 && r.Status == COMIP_WC_NONE) {
        uint8_t none = 0;
        Received status;
        primary = receive(m, &none, 0, &status, &sub);
        r.Status = status.Status;
    }
    return ComFS_HandleResponse(m, primary, sub, r.Status);
}

// Success means the send was accepted; no reply or status is read. COMFS_ESEND_AGAIN carries the
// same duty for the caller as in ComFS_ConverseWithPartner.
KOVA_EXPORT uint32_t ComFS_SendToPartner(ComFS_MirrorElem_t **Mirror, const uint8_t *Buffer,
                                         uint32_t Length) {
    if (const uint32_t rc = ComFS_CheckConvState(Mirror)) return rc;
    uint32_t sub = 0;
    const uint32_t primary = send(*Mirror, Buffer, Length, &sub);
    if (primary == 0) return QMV_OK;
    const uint32_t rc = ComFS_Reqallocate(primary, sub, *Mirror, &sub);
    return rc == QMV_OK ? COMFS_ESEND_AGAIN : rc;
}

// Turns the outcome of an exchange into the session's next state. A deallocation by the partner
// counts as success, and the status is examined only when Primary is 0.
KOVA_EXPORT uint32_t ComFS_HandleResponse(ComFS_MirrorElem_t *Mirror, uint32_t Primary, uint32_t Secondary,
                                          uint32_t Status) {
    if (Primary == COMDL_DEALLOCATED) {
        ComFS_ReqResetMirror(Mirror);
        return QMV_OK;
    }
    if (Primary != 0) return ComFS_HandleError(Primary, Secondary, Mirror);
    switch (Status) {
    case 6:
        return QMV_OK;
    case 8:
        comfs::confirmed(Mirror->ConvHandle);
        return QMV_OK;
    case 9:
        // The confirmation is given before the reset, while the element still holds the
        // conversation's handle.
        comfs::confirmed(Mirror->ConvHandle);
        ComFS_ReqResetMirror(Mirror);
        return QMV_OK;
    case 13:
        ComFS_ReqResetMirror(Mirror);
        return QMV_OK;
    case 12:
        // The session is kept, but the next ComFS_CheckConvState will ask for a new mirror before
        // allocating.
        Mirror->ConvState = COMFS_CONV_ENDS_SYNC;
        return QMV_OK;
    default:
        SupER_Log(SUPER_CSMT, kova::msg::QMV027012E, 2, Status, Mirror->Attributes.TransId, Mirror->SysId);
        ComFS_ReqResetMirror(Mirror);
        return abend("A27D");
    }
}

// Resets the session whatever the failure, then either returns a COMFS code or, when an abend code
// was chosen, abends the task. Cases that set neither keep COMFS_ECONVERSATION, as an unrecognised
// transaction program does.
KOVA_EXPORT uint32_t ComFS_HandleError(uint32_t Primary, uint32_t Secondary, ComFS_MirrorElem_t *Mirror) {
    ComFS_MirrorElem_t *m = Mirror;
    SupER_Log(SUPER_CSMT, kova::msg::QMV027030E, 3, Primary, Secondary, m->SysId, command(m));
    uint32_t result = COMFS_ECONVERSATION;
    const char *code = nullptr;
    switch (Primary) {
    case COMDL_PROGRAM_ERROR:
        SupER_Log(SUPER_CSMT, kova::msg::QMV027024E, 4, m->Attributes.TransId, m->SysId);
        break;
    case COMDL_ALLOCATE_FAILURE:
    case COMDL_CONV_UNUSABLE:
        result = COMFS_EUNREACHABLE;
        break;
    case COMDL_PARAMETER_ERROR:
        if (Secondary == COMDL_INVALID_MODE || Secondary == COMDL_SYNCLEVEL_REJECTED)
            result = COMFS_EUNREACHABLE;
        else
            code = "A27D";
        break;
    case COMDL_STATE_ERROR:
        code = "ATCV";
        break;
    case COMDL_CONV_FAILURE:
        if (Secondary == COMDL_SENSE_SECURITY_NOT_VALID) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027028E, 5, m->Attributes.TransId, m->SysId,
                      TasTA_MyTCA()->Task.UserId);
            result = COMFS_ESECURITY;
        } else if (Secondary == COMDL_SENSE_TPN_NOT_RECOGNISED) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV027024E, 6, m->Attributes.TransId, m->SysId);
        } else if (Secondary == COMDL_CONNECTION_FAILED) {
            result = COMFS_EUNREACHABLE;
        }
        break;
    default:
        code = "A27D";
        break;
    }
    // Copied before the reset so that the diagnostic can still name the failed conversation.
    const ComDL_Handle_t handle = m->ConvHandle;
    ComFS_ReqResetMirror(m);
    if (code == nullptr) return result;
    const TCA_Task &t = TasTA_MyTCA()->Task;
    // The transaction id is printed with a limit of four characters, so it needs no terminator.
    SupER_FormatDiag("Remote %s request for CONVID(%X) SYSID(%s) TRAN(%.4s) USER(%s) returned %x/%x",
                     command(m), unsigned(handle), m->SysId, t.TranId, t.UserId, unsigned(Primary),
                     unsigned(Secondary));
    SupER_Log(SUPER_CSMT, kova::msg::QMV027029E, 7, code);
    return abend(code);
}

// Works on a copy of the pointer, so *Buffer and *Capacity change together and only after the
// reallocation succeeds.
KOVA_EXPORT uint32_t ComFS_IncreaseBuffer(uint8_t **Buffer, uint32_t *Capacity) {
    void *block = *Buffer;
    const uint32_t rc = StoTA_Reallocate(&block, *Capacity + GROWTH);
    // An invalid address means the block itself is bad, which abends with its own diagnostic;
    // other failures are reported as a lack of storage.
    if (rc == STOTA_EINVALIDADDR)
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 8,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(*Buffer)));
    if (rc != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 9, *Capacity + GROWTH);
        return abend("A27F");
    }
    *Buffer = static_cast<uint8_t *>(block);
    *Capacity += GROWTH;
    return QMV_OK;
}
