// The terminal-client interface that a session serves at an endpoint of its own (an "ncacn_kova_ipc" socket
// in the region's runtime directory), so each call the region makes reaches the one session it is for:
// each manager hands its call to the session of this process.
#include "com/tn/src/comtn_session.h"

#include "ter/sh/tersh.h"

using comtn::theSession;

namespace {

uint32_t mgrSend2(rpc_binding_handle_t, uint32_t, uint32_t length, uint8_t *data, char *endText, uint8_t last,
                  uint8_t, char *abendCode, uint32_t *messageNo, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return theSession->send(data, length, endText, last != 0, abendCode);
}
uint32_t mgrSend1(rpc_binding_handle_t h, TerSHRpc_TermIds_t, uint32_t length, uint8_t *data, char *endText,
                  uint32_t last, uint32_t sync, char *abendCode, uint32_t *messageNo, uint32_t *status) {
    return mgrSend2(h, 1, length, data, endText, uint8_t(last != 0), uint8_t(sync != 0), abendCode, messageNo,
                    status);
}
uint32_t mgrConverse2(rpc_binding_handle_t, uint32_t, uint16_t *length, uint16_t maximum,
                      TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    *messageNo = 0;
    *status = 0;
    return theSession->converse(length, maximum, buffer, timeout);
}
uint32_t mgrConverse1(rpc_binding_handle_t h, TerSHRpc_TermIds_t, uint16_t *length, uint16_t maximum,
                      TerSHRpc_Buffer_t *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    return mgrConverse2(h, 1, length, maximum, buffer, messageNo, timeout, status);
}
// The gateway keeps no dump of its own.
uint32_t mgrDump2(rpc_binding_handle_t, uint32_t, TerSHRpc_Buffer_t *buffer, uint16_t, uint16_t *length,
                  uint16_t *kind, uint32_t *status) {
    buffer->length = 0;
    *length = 0;
    *kind = 0;
    *status = 0;
    return 0;
}
uint32_t mgrDump1(rpc_binding_handle_t h, TerSHRpc_Buffer_t *buffer, uint16_t maximum, uint16_t *length,
                  uint16_t *kind, uint32_t *status) {
    return mgrDump2(h, 1, buffer, maximum, length, kind, status);
}
uint32_t mgrStart2(rpc_binding_handle_t, uint32_t, char *tranId, TerSHRpc_ReqId_t reqId, char *text, char *,
                   uint32_t *status) {
    theSession->startRequest(tranId, reqId.id, text);
    *status = 0;
    return 0;
}
uint32_t mgrStart1(rpc_binding_handle_t h, char *tranId, TerSHRpc_ReqId_t reqId, char *text, char *locale,
                   uint32_t *status) {
    return mgrStart2(h, 1, tranId, reqId, text, locale, status);
}
uint32_t mgrStop2(rpc_binding_handle_t, uint32_t, uint32_t count, TerSHRpc_ReqId_t *ids, uint32_t *status) {
    theSession->stopRequests(count, ids);
    *status = 0;
    return 0;
}
uint32_t mgrStop1(rpc_binding_handle_t h, uint32_t count, TerSHRpc_ReqId_t *ids, uint32_t *status) {
    return mgrStop2(h, 1, count, ids, status);
}
uint32_t mgrControl2(rpc_binding_handle_t, uint32_t, uint16_t kind, uint16_t value, uint32_t *status) {
    theSession->control(int16_t(kind), int16_t(value));
    *status = 0;
    return 0;
}
uint32_t mgrControl1(rpc_binding_handle_t h, TerSHRpc_Control_t c, uint32_t *status) {
    if (c.Kill == 1) return mgrControl2(h, 1, TERSHRPC_CONTROL_KILL, uint16_t(c.KillArgument), status);
    *status = 0;
    return 0;
}
void mgrInstall2(rpc_binding_handle_t, uint32_t, TerSHRpc_InstallReply2_t *r, uint32_t *status) {
    theSession->installed(r->TermId, r->NetName, r->NumLines, r->NumColumns);
    *status = 0;
}
void mgrInstall1(rpc_binding_handle_t, TerSHRpc_InstallReply_t *r, uint32_t, uint32_t *status) {
    theSession->installed(r->TermId, r->NetName, r->NumLines, r->NumColumns);
    *status = 0;
}
void mgrPing2(rpc_binding_handle_t, uint32_t, uint8_t, uint32_t *status) {
    *status = 0;
}
void mgrPing1(rpc_binding_handle_t, uint32_t, uint32_t *status) {
    *status = 0;
}

} // namespace

const TerSHRpc_epv_t comtn::managers = {
    mgrSend1, mgrConverse1, mgrDump1, mgrStart1, mgrStop1, mgrControl1, mgrInstall1, mgrPing1,
    mgrSend2, mgrConverse2, mgrDump2, mgrStart2, mgrStop2, mgrControl2, mgrInstall2, mgrPing2};

bool comtn::Session::startServer() {
    unsigned32 st = 0;
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>("ncacn_kova_ipc")), 0, &st);
    if (st != rpc_s_ok) return false;
    rpc_server_register_if(TerSHRpc_v1_1_s_ifspec, nullptr,
                           const_cast<void *>(static_cast<const void *>(&managers)), &st);
    if (st != rpc_s_ok) return false;
    rpc_binding_vector_p_t vector = nullptr;
    rpc_server_inq_bindings(&vector, &st);
    if (st != rpc_s_ok) return false;
    unsigned_char_p_t text = nullptr;
    rpc_binding_to_string_binding(vector->binding_h[0], &text, &st);
    rpc_binding_vector_free(&vector, &st);
    if (text == nullptr) return false;
    binding_ = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    server_ = std::thread([] {
        unsigned32 s = 0;
        rpc_server_listen(0, &s);
    });
    return true;
}
