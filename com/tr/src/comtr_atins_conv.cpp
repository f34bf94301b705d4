// The surrogate install's exchange on the routing conversation: the request for the terminal's definition
// sent, the partner's answer received and installed, and the turn given back to this region.
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t EVENT_INQUIRE = 16;
constexpr uint16_t EVENT_INSTALLED = 17;

} // namespace

// TermId is input and output: the install may replace the id with a generated one, so a caller
// must go on with what it holds afterwards. A nonzero return is a COMTR_RC_ code, what
// ComTR_ErrorHandling made of a failed send, or QMV_ABEND.
KOVA_EXPORT uint32_t ComTR_APPCTermInstall(uint32_t Handle, char *TermId) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    const char *sysId = task.TCA_ComSUBET.SysId;
    const char *tranId = task.TranId;
    uint8_t *request = nullptr;
    uint32_t length = 0;
    if (ComTR_Xform3Inquire(&request, &length) != 0) return COMTR_RC_NOT_READ;
    // Bytes 0 to 3 carry the terminal id, zero-filled when it is shorter, 4 to 7 stay zero and 8
    // to 11 hold the conversation handle.
    uint8_t record[12] = {};
    std::memcpy(record, TermId, strnlen(TermId, 4));
    std::memcpy(record + 8, &Handle, sizeof Handle);
    INFTR_EVENT(COMPONENT, EVENT_INQUIRE, sizeof record, record);
    uint32_t sub = 0;
    const uint32_t sent = sendMessage(Handle, request, length, &sub);
    release(request);
    // A send answered by a backout ends the exchange here; nothing is received or installed.
    if (sent == COMDL_BACKED_OUT) return syncpointAborted(COMSU_RCV_ROLLBACK) ? QMV_ABEND : 0;
    if (sent != 0) return ComTR_ErrorHandling(sent, sub, sysId, tranId);

    void *answer = nullptr;
    uint32_t answerLength = 0, flags = 0;
    const uint32_t received = ComSU_GetFMHMessage(Handle, &answer, &answerLength, &flags);
    if (received == 0) {
        if (syncpointAborted(flags)) {
            release(answer);
            return QMV_ABEND;
        }
    } else if (received == COMSU_NO_MESSAGE_STORAGE) {
        // The receive failures are only logged in these branches; the shared exit below frees the
        // answer and returns COMTR_RC_CONVERSATION.
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 4, 2);
    } else if (received == COMSU_RECEIVE_FAILED) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 1, tranId, sysId);
    } else {
        SUPER_FAIL("(ComSU_GetFMHMessage result known)", COMPONENT, 71, "A57A", SUPER_HALT_TASK,
                   "Unkown Return %#x from ComSU_GetMessage", received);
    }
    // The abend flag counts even when the receive itself succeeded, so a definition that came
    // along with the partner's abend is not installed.
    if (received != 0 || (flags & COMSU_RCV_ABEND) != 0) {
        if ((flags & COMSU_RCV_ABEND) != 0) SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 1, sysId, tranId);
        release(answer);
        return COMTR_RC_CONVERSATION;
    }
    const uint32_t installed =
        ComTR_InstallShipped(static_cast<const uint8_t *>(answer), answerLength, sysId, TermId);
    release(answer);
    // A failed install returns before the turn is asked for, so the conversation may still be in
    // receive state then.
    if (installed != 0) return installed;
    INFTR_EVENT(COMPONENT, EVENT_INSTALLED, sizeof Handle, &Handle);

    // When the answer brought the turn along there is nothing to fetch. Otherwise flags is reused,
    // the wanted state going in and the received state coming out, and both it and the return code
    // are tested.
    if ((flags & COMSU_RCV_SEND) == 0) {
        flags = COMSU_RCV_SEND;
        const uint32_t rc = ComSU_GetChangeState(Handle, &flags);
        if (rc != 0 || (flags & COMSU_RCV_SEND) == 0) {
            // The surrogate stays installed: a later routed transaction of the terminal finds it.
            if ((flags & COMSU_RCV_ABEND) != 0)
                SupER_Log(SUPER_CSMT, kova::msg::QMV028010E, 2, sysId, tranId);
            if (rc == COMSU_RECEIVE_FAILED)
                SupER_Log(SUPER_CSMT, kova::msg::QMV028008E, 2, tranId, sysId);
            else
                SupER_Log(SUPER_CSMT, kova::msg::QMV028023E, 1, sysId);
            return COMTR_RC_CONVERSATION;
        }
    }
    return 0;
}
