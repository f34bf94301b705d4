// The region's client stubs of TerSHRpc: one remote call each. Whatever keeps a call from going through (no
// client, no answer within the binding's time-out, a fault, a reply out of bounds) comes back as the status,
// never as an exception: a client outside the region must not be able to raise into a task. Only the cancel
// of the calling thread is raised, after the thread's cancel type is back. Out parameters are received into
// copies and handed over only after a whole, good reply.
#include "ter/sh/tersh_rpc.h"

#include "platform/dce/dce.h"

#include <cstring>
#include <memory>

namespace {

uint32_t call(rpc_binding_handle_t h, unsigned32 op, void **args, void *result) {
    if (h == nullptr) return rpc_s_invalid_binding;
    int oldType = 0;
    netcall_ptdexc_setcanceltype(0, &oldType);
    volatile uint32_t st = 0;
    volatile bool cancelled = false;
    TRY {
        ncl_call(h, TerSHRpc_v1_1_c_ifspec, op, args, result);
    }
    CATCH(pthread_cancel_e) {
        cancelled = true;
    }
    CATCH_ALL {
        st = THIS_CATCH != nullptr && THIS_CATCH->value != 0 ? THIS_CATCH->value
                                                             : uint32_t(rpc_s_comm_failure);
    }
    ENDTRY
    netcall_ptdexc_setcanceltype(oldType, nullptr);
    if (cancelled) exc_raise(&pthread_cancel_e);
    return st;
}

const char *text(const char *s) {
    return s != nullptr ? s : "";
}

// Operations 0 and 8: head is the identity record or the version word.
template <typename Head, typename Flag>
uint32_t send(rpc_binding_handle_t h, unsigned32 op, Head head, uint16_t length, const void *data,
              const char *endText, Flag last, Flag syncpoint, const char *abendCode, uint32_t *messageNo,
              uint32_t *status) {
    static const uint8_t none = 0;
    uint32_t count = length;
    const uint8_t *bytes = data != nullptr ? static_cast<const uint8_t *>(data) : &none;
    if (data == nullptr) count = 0;
    const char *end = text(endText), *abend = text(abendCode);
    uint32_t msg = 0, clientStatus = 0, result = 0;
    uint32_t *msgOut = &msg, *statusOut = &clientStatus;
    void *args[] = {&head, &count, &bytes, &end, &last, &syncpoint, &abend, &msgOut, &statusOut};
    if (const uint32_t st = call(h, op, args, &result); st != 0) {
        *status = st;
        return 0;
    }
    if (messageNo != nullptr) *messageNo = msg;
    *status = clientStatus;
    return result;
}

// Operations 1 and 9: the reply comes back in the output's buffer; both of its lengths must agree and fit.
template <typename Head>
uint32_t converse(rpc_binding_handle_t h, unsigned32 op, Head head, uint16_t *length, uint16_t maximum,
                  void *buffer, uint32_t *messageNo, uint16_t timeout, uint32_t *status) {
    if (length == nullptr || *length > maximum || maximum > TERSHRPC_BUFFER_MAX ||
        (buffer == nullptr && *length != 0)) {
        *status = rpc_s_invalid_arg;
        return 0;
    }
    auto record = std::make_unique<TerSHRpc_Buffer_t>();
    record->length = *length;
    record->size = maximum;
    if (*length != 0) std::memcpy(record->data, buffer, *length);
    uint16_t len = *length;
    uint32_t msg = 0, clientStatus = 0, result = 0;
    uint16_t *lenOut = &len;
    TerSHRpc_Buffer_t *recordOut = record.get();
    uint32_t *msgOut = &msg, *statusOut = &clientStatus;
    void *args[] = {&head, &lenOut, &maximum, &recordOut, &msgOut, &timeout, &statusOut};
    uint32_t st = call(h, op, args, &result);
    if (st == 0 && (len != record->length || len > maximum || (buffer == nullptr && len != 0)))
        st = rpc_s_protocol_error;
    if (st != 0) {
        *status = st;
        return 0;
    }
    if (len != 0) std::memcpy(buffer, record->data, len);
    *length = len;
    if (messageNo != nullptr) *messageNo = msg;
    *status = clientStatus;
    return result;
}

uint32_t extractDump(rpc_binding_handle_t h, unsigned32 op, const uint32_t *version, void *buffer,
                     uint16_t maximum, uint16_t *length, uint16_t *kind, uint32_t *status) {
    if (buffer == nullptr || maximum > TERSHRPC_BUFFER_MAX) {
        *status = rpc_s_invalid_arg;
        return 0;
    }
    auto record = std::make_unique<TerSHRpc_Buffer_t>();
    record->length = 0;
    record->size = maximum;
    uint32_t v = version != nullptr ? *version : 0;
    uint16_t len = 0, k = 0;
    uint32_t clientStatus = 0, result = 0;
    TerSHRpc_Buffer_t *recordOut = record.get();
    uint16_t *lenOut = &len, *kindOut = &k;
    uint32_t *statusOut = &clientStatus;
    void *args1[] = {&recordOut, &maximum, &lenOut, &kindOut, &statusOut};
    void *args2[] = {&v, &recordOut, &maximum, &lenOut, &kindOut, &statusOut};
    uint32_t st = call(h, op, version != nullptr ? args2 : args1, &result);
    if (st == 0 && (len != record->length || len > maximum)) st = rpc_s_protocol_error;
    if (st != 0) {
        *status = st;
        return 0;
    }
    std::memcpy(buffer, record->data, len);
    *length = len;
    *kind = k;
    *status = clientStatus;
    return result;
}

uint32_t simple(rpc_binding_handle_t h, unsigned32 op, void **args, uint32_t *clientStatus, uint32_t *status,
                bool hasResult) {
    uint32_t result = 0;
    if (const uint32_t st = call(h, op, args, hasResult ? &result : nullptr); st != 0) {
        *status = st;
        return 0;
    }
    *status = *clientStatus;
    return result;
}

TerSHRpc_ReqId_t reqIdOf(const char reqId[8]) {
    TerSHRpc_ReqId_t id{};
    if (reqId != nullptr) std::memcpy(id.id, reqId, 8);
    return id;
}

} // namespace

KOVA_EXPORT TerSHRpc_TermIds_t TerSHRpc_TermIds(const void *identity) {
    TerSHRpc_TermIds_t ids;
    std::memcpy(&ids, identity, sizeof ids);
    // Each field travels as a text: one that fills its field is cut by its last byte.
    ids.TranId[4] = ids.TermId[4] = ids.NetName[8] = 0;
    ids.DeviceType[14] = ids.NameSuffix[14] = ids.NamePrefix[14] = 0;
    return ids;
}

KOVA_EXPORT uint32_t TerSHRpc_Send(rpc_binding_handle_t h, TerSHRpc_TermIds_t ids, uint16_t length,
                                   const void *data, const char *endText, int32_t last, int32_t syncpoint,
                                   const char *abendCode, uint32_t *messageNo, uint32_t *status) {
    return send(h, 0, ids, length, data, endText, uint32_t(last), uint32_t(syncpoint), abendCode, messageNo,
                status);
}

KOVA_EXPORT uint32_t TerSHRpc_Send2(rpc_binding_handle_t h, uint32_t version, uint16_t length,
                                    const void *data, const char *endText, uint8_t last, uint8_t syncpoint,
                                    const char *abendCode, uint32_t *messageNo, uint32_t *status) {
    return send(h, 8, version, length, data, endText, last, syncpoint, abendCode, messageNo, status);
}

KOVA_EXPORT uint32_t TerSHRpc_Converse(rpc_binding_handle_t h, TerSHRpc_TermIds_t ids, uint16_t *length,
                                       uint16_t maximum, void *buffer, uint32_t *messageNo, uint16_t timeout,
                                       uint32_t *status) {
    return converse(h, 1, ids, length, maximum, buffer, messageNo, timeout, status);
}

KOVA_EXPORT uint32_t TerSHRpc_Converse2(rpc_binding_handle_t h, uint32_t version, uint16_t *length,
                                        uint16_t maximum, void *buffer, uint32_t *messageNo, uint16_t timeout,
                                        uint32_t *status) {
    return converse(h, 9, version, length, maximum, buffer, messageNo, timeout, status);
}

KOVA_EXPORT uint32_t TerSHRpc_ExtractDump(rpc_binding_handle_t h, void *buffer, uint16_t maximum,
                                          uint16_t *length, uint16_t *kind, uint32_t *status) {
    return extractDump(h, 2, nullptr, buffer, maximum, length, kind, status);
}

KOVA_EXPORT uint32_t TerSHRpc_ExtractDump2(rpc_binding_handle_t h, uint32_t version, void *buffer,
                                           uint16_t maximum, uint16_t *length, uint16_t *kind,
                                           uint32_t *status) {
    return extractDump(h, 10, &version, buffer, maximum, length, kind, status);
}

KOVA_EXPORT uint32_t TerSHRpc_StartReqid(rpc_binding_handle_t h, const char *tranId, const char reqId[8],
                                         const char *extra, const char *locale, uint32_t *status) {
    const char *t = text(tranId), *x = text(extra), *l = text(locale);
    TerSHRpc_ReqId_t id = reqIdOf(reqId);
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&t, &id, &x, &l, &statusOut};
    return simple(h, 3, args, &clientStatus, status, true);
}

KOVA_EXPORT uint32_t TerSHRpc_StartReqid2(rpc_binding_handle_t h, uint32_t version, const char *tranId,
                                          const char reqId[8], const char *extra, const char *locale,
                                          uint32_t *status) {
    const char *t = text(tranId), *x = text(extra), *l = text(locale);
    TerSHRpc_ReqId_t id = reqIdOf(reqId);
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&version, &t, &id, &x, &l, &statusOut};
    return simple(h, 11, args, &clientStatus, status, true);
}

namespace {
uint32_t stopReqid(rpc_binding_handle_t h, const uint32_t *version, uint16_t count, const char (*reqIds)[8],
                   uint32_t *status) {
    if (count > TERSHRPC_REQIDS_MAX || (reqIds == nullptr && count != 0)) {
        *status = rpc_s_invalid_arg;
        return 0;
    }
    std::unique_ptr<TerSHRpc_ReqId_t[]> ids(new TerSHRpc_ReqId_t[count > 0 ? count : 1]());
    if (count != 0) std::memcpy(ids.get(), reqIds, size_t(count) * 8);
    uint32_t n = count, v = version != nullptr ? *version : 0, clientStatus = 0;
    TerSHRpc_ReqId_t *idsOut = ids.get();
    uint32_t *statusOut = &clientStatus;
    void *args1[] = {&n, &idsOut, &statusOut};
    void *args2[] = {&v, &n, &idsOut, &statusOut};
    return simple(h, version != nullptr ? 12 : 4, version != nullptr ? args2 : args1, &clientStatus, status,
                  true);
}
} // namespace

KOVA_EXPORT uint32_t TerSHRpc_StopReqid(rpc_binding_handle_t h, uint16_t count, const char (*reqIds)[8],
                                        uint32_t *status) {
    return stopReqid(h, nullptr, count, reqIds, status);
}

KOVA_EXPORT uint32_t TerSHRpc_StopReqid2(rpc_binding_handle_t h, uint32_t version, uint16_t count,
                                         const char (*reqIds)[8], uint32_t *status) {
    return stopReqid(h, &version, count, reqIds, status);
}

KOVA_EXPORT uint32_t TerSHRpc_Control(rpc_binding_handle_t h, TerSHRpc_Control_t control, uint32_t *status) {
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&control, &statusOut};
    return simple(h, 5, args, &clientStatus, status, true);
}

KOVA_EXPORT uint32_t TerSHRpc_Control2(rpc_binding_handle_t h, uint32_t version, int16_t kind, int16_t value,
                                       uint32_t *status) {
    uint16_t k = uint16_t(kind), v = uint16_t(value);
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&version, &k, &v, &statusOut};
    return simple(h, 13, args, &clientStatus, status, true);
}

KOVA_EXPORT void TerSHRpc_AutoInstall(rpc_binding_handle_t h, const TerSHRpc_InstallReply_t *reply,
                                      int32_t ucTran, uint32_t *status) {
    TerSHRpc_InstallReply_t copy = *reply;
    copy.TermId[4] = copy.NetName[8] = 0;
    TerSHRpc_InstallReply_t *copyOut = &copy;
    uint32_t u = uint32_t(ucTran), clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&copyOut, &u, &statusOut};
    simple(h, 6, args, &clientStatus, status, false);
}

KOVA_EXPORT void TerSHRpc_AutoInstall2(rpc_binding_handle_t h, uint32_t version,
                                       const TerSHRpc_InstallReply2_t *reply, uint32_t *status) {
    TerSHRpc_InstallReply2_t copy = *reply;
    copy.TermId[4] = copy.NetName[8] = 0;
    TerSHRpc_InstallReply2_t *copyOut = &copy;
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&version, &copyOut, &statusOut};
    simple(h, 14, args, &clientStatus, status, false);
}

KOVA_EXPORT void TerSHRpc_Ping(rpc_binding_handle_t h, int32_t recovery, uint32_t *status) {
    uint32_t r = uint32_t(recovery), clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&r, &statusOut};
    simple(h, 7, args, &clientStatus, status, false);
}

KOVA_EXPORT void TerSHRpc_Ping2(rpc_binding_handle_t h, uint32_t version, uint8_t recovery,
                                uint32_t *status) {
    uint32_t clientStatus = 0;
    uint32_t *statusOut = &clientStatus;
    void *args[] = {&version, &recovery, &statusOut};
    simple(h, 15, args, &clientStatus, status, false);
}
