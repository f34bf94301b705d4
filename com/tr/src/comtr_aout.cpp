// The routed task's terminal output: the screen shipped to the terminal's region as a routed terminal
// message, a send that the partner's turn refused sent again once the turn came back, and the partner's
// answer awaited.
#include "com/tr/comtr.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <algorithm>

namespace {

using namespace comtr;

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// Ships Length bytes of Output (none: a receive only) and, with an input area, returns the terminal's next
// input in it: QMV_OK, QMV_ABEND, or the outcome of the backout the partner asked for.
uint32_t converse(const void *Output, uint16_t Length, void *Input, uint16_t *InputLength) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    if (term == nullptr) {
        SUPER_FAIL("(task has a principal facility)", COMPONENT, 90, "A57A", SUPER_HALT_TASK,
                   "No Principal Facility");
        return QMV_ABEND;
    }
    const bool output = Output != nullptr && Length != 0;
    const bool input = InputLength != nullptr;
    if (!output && !input) {
        SUPER_FAIL("(output or an input area)", COMPONENT, 91, "A57A", SUPER_HALT_TASK, "Bad Args");
        return QMV_ABEND;
    }
    const uint32_t handle = task.TCA_ComSUBET.Routing.RoutingConv;
    // The routing conversation went (its end was taken): the terminal can no longer be reached.
    if (handle == 0) return abend("A28A");
    const uint32_t kind = !input ? COMTR_IO_SEND : output ? COMTR_IO_CONVERSE : COMTR_IO_RECEIVE;
    const char *sysId = task.TCA_ComSUBET.SysId;
    uint8_t *message = nullptr;
    uint32_t messageLength = 0;
    const uint32_t built =
        ComTR_Xform13TermIOData(static_cast<const uint8_t *>(output ? Output : nullptr), output ? Length : 0,
                                nullptr, 2, COMTR_XFORM_3, 0, sysId, kind, &message, &messageLength);
    if (built == QMV_ABEND) return QMV_ABEND;
    if (built != 0) return abend("A28D");

    uint32_t sub = 0;
    uint32_t sent = sendMessage(handle, message, messageLength, &sub);
    // The partner still holds the turn of a syncpoint conversation: what it sends is taken, then the send
    // goes again once the turn came.
    if (sent == COMDL_STATE_ERROR && ComDL_HCB(handle)->SyncLevel == COMDL_SYNCLEVEL_SYNCPOINT) {
        uint32_t state = 0, stateSub = 0;
        if (ComDL_ExtractState(handle, &state, &stateSub) == 0 && state == COMDL_STATE_RECEIVE &&
            turnCame(handle))
            sent = sendMessage(handle, message, messageLength, &sub);
    }
    release(message);
    if (sent == COMDL_BACKED_OUT) return ComTR_Syncpoint(COMSU_RCV_ROLLBACK);
    if (sent != 0) {
        const uint32_t rc = ComTR_ErrorHandling(sent, sub, sysId, task.TranId);
        // A code not expected has its abend (A28M) and symptom record already.
        if (rc == QMV_ABEND) return QMV_ABEND;
        return abend(rc == COMTR_RC_PARTNER_GONE ? "A28B" : "A28A");
    }
    countSent(messageLength);
    if (output) ++term->OutputMessages;
    if (input) ++term->InputMessages;
    return ComTR_APPCReceive(Input, InputLength);
}

uint32_t result(uint32_t rc) {
    if (rc == QMV_OK) return QMV_OK;
    if (rc == QMV_ABEND) {
        TasLU_CheckAbendA167();
        return QMV_ABEND;
    }
    SUPER_FAIL("(result is QMV_OK or QMV_ABEND)", COMPONENT, 92, "A57A", SUPER_HALT_TASK,
               "Bad RC from ComTR_APPCIConverse %#x", rc);
    return QMV_ABEND;
}

} // namespace

KOVA_EXPORT uint32_t ComTR_APPCSend(const void *data, uint32_t length) {
    return result(converse(data, uint16_t(std::min<uint32_t>(length, 0xFFFFu)), nullptr, nullptr));
}

KOVA_EXPORT uint32_t ComTR_APPCConverse(const void *data, uint32_t length, void *reply,
                                        uint32_t *replyLength) {
    uint16_t room = uint16_t(std::min<uint32_t>(*replyLength, 0xFFFFu));
    const uint32_t rc = result(converse(data, uint16_t(std::min<uint32_t>(length, 0xFFFFu)), reply, &room));
    *replyLength = rc == QMV_OK ? room : 0;
    return rc;
}
