// The terminal-owning side's answer to a partner's request for the terminal's definition, and the send of
// one routed message with the turn that the relay's replies share.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_bet.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

constexpr uint16_t EVENT_SHIPPED = 22;
// The statistics item of shipped terminal definitions, on the connection and in the region.
constexpr uint32_t STAT_SHIPPED = 0x30023u;

} // namespace

namespace comtr {

uint32_t sendWithTurn(uint32_t handle, uint8_t *message, uint32_t length, const char *sysId,
                      const char *tranId, uint32_t *pendingTurn) {
    uint32_t sub = 0, control = 0;
    const uint32_t rc = converseMessage(handle, message, length, &sub, &control);
    release(message);
    if (rc != 0) return ComTR_TORErrorHandling(rc, sub, sysId, tranId);
    *pendingTurn = control == 6 || control == 8 ? 1 : 0;
    return 0;
}

} // namespace comtr

KOVA_EXPORT uint32_t ComTR_RelayShipTermDef(uint32_t Handle, const char *TranId, uint32_t *PendingTurn) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    RegTE_IEntry *term = terminalOf(task.PrinFacility);
    SUPER_ASSERT(term != nullptr, COMPONENT, 120, "A57A", SUPER_HALT_TASK,
                 "No terminal for a routed message");
    const char *sysId = task.TCA_ComSUBET.SysId;
    char termId[5] = {};
    std::memcpy(termId, term->Key, strnlen(term->Key, 4));
    if (term->IsShippable == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028013E, 1, sysId, termId);
        return COMTR_RC_NOT_SHIPPABLE;
    }
    uint8_t *message = nullptr;
    uint32_t length = 0;
    if (ComTR_Xform1BPS(sysId, termId, term, &message, &length) != 0) return COMTR_RC_NOT_READ;
    if (const uint32_t rc = sendWithTurn(Handle, message, length, sysId, TranId, PendingTurn); rc != 0)
        return rc;
    term->RemoteShipped = 1;
    char event[10] = {};
    std::memcpy(event, termId, 4);
    std::memcpy(event + 5, sysId, strnlen(sysId, 4));
    INFTR_EVENT(COMPONENT, EVENT_SHIPPED, sizeof event, event);
    countOnConnection(sysId, STAT_SHIPPED, 0);
    return 0;
}
