// What the sources of the distributed-transaction commands share: the task, its EIB and options, abends and
// the provider verbs behind each conversation handle (results already mapped to the common codes).
#pragma once

#include "com/dp/comdp.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "com/su/comsu.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>

namespace comdp {

constexpr uint32_t COMPONENT = 29;

// Option bits the DTP commands share.
enum : uint32_t { OPT_STATE = 6, OPT_NOTRUNCATE = 12, OPT_CONVID = 26 };

inline bool has(const PincaOptions *o, uint32_t bit) {
    return o != nullptr && (o->OpMask & 1u << bit) != 0;
}

TCA_Task &task();
EIB &eib();
const char *tranId();
const char *sysIdOf(const ComDP_ConvElem_t *e);
// The element a command names, its token in EIBRSRCE; else QMV_CONDITION with INVREQ (no CONVID and the
// principal facility no conversation) or NOTALLOC.
uint32_t lookup(const PincaOptions *o, const char *name, ComDP_ConvElem_t **e);
// QMV_CONDITION with EIBRESP resp.
uint32_t condition(uint32_t resp);
// QMV_ABEND with the abend code stored.
uint32_t abend(const char *code);
// Ends the task with message QMV029002E and abend A29B after a failed allocation (does not return).
[[noreturn]] void noStorage(const char *diagnosis);
// Fills the command's STATE option, when it has a place, with the conversation's state.
void fillState(const PincaOptions *o, ComDP_ConvElem_t *e);
// The sync level of the element's attribute record (1, 2, 3), 0 without one.
uint32_t syncLevel(const ComDP_ConvElem_t *e);
// Raises a one-byte EIB indicator.
inline void raise(uint8_t &indicator) {
    indicator = 0xFF;
}

// ---- the provider verbs: 0 or a common code with the sub-code in *sub ----
uint32_t sendData(ComDL_Handle_t h, uint32_t length, const void *data, uint32_t *rts, uint32_t *sub);
uint32_t prepareToReceive(ComDL_Handle_t h, uint32_t type, uint32_t *sub);
uint32_t flush(ComDL_Handle_t h, uint32_t *sub);
// SNA and the executive confirm; the others answer COMDL_NOT_SUPPORTED.
uint32_t confirm(ComDL_Handle_t h, uint32_t *rts, uint32_t *sub);
using Received = ComSU_Received;
uint32_t receive(ComDL_Handle_t h, uint32_t maximum, uint32_t options, void *data, Received *r,
                 uint32_t *sub);
uint32_t converse(ComDL_Handle_t h, uint32_t length, const void *from, uint32_t maximum, void *data,
                  Received *r, uint32_t *sub);
// The control verbs, each on the providers that offer it (COMDL_NOT_SUPPORTED with COMDL_VERB_NOT_SUPPORTED
// elsewhere): the right to send asked for, a confirmation answered, an error reported (*rts set when the
// partner asked for the turn meanwhile), the partner asked to prepare for syncpoint.
uint32_t requestToSend(ComDL_Handle_t h, uint32_t *sub);
uint32_t confirmed(ComDL_Handle_t h, uint32_t *sub);
uint32_t sendError(ComDL_Handle_t h, uint32_t *rts, uint32_t *sub);
uint32_t prepareForSyncpoint(ComDL_Handle_t h, uint32_t *sub);
// The provider's state as FREE and task end read it: reset without a provider conversation or for a sync
// level 3 conversation outside a toolkit transaction; else the provider's answer (0 or a common code).
uint32_t extractState(ComDL_Handle_t h, uint32_t *state, uint32_t *sub);
// The provider's state as the DTP layer reads it: reset without a provider conversation or for a sync
// level 3 conversation outside a toolkit transaction. false when the provider cannot tell it.
bool providerState(ComDL_Handle_t h, uint32_t *state);

} // namespace comdp
