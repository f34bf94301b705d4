// The converse messages' header, its checks and the fixed messages built from it.
#include "com/rl/comrl_wire.h"

#include "com/ip/comip_flows.h"
#include "com/su/comsu.h"

#include <cstdio>
#include <cstring>

// The mapping is many to one: a retry and a lack of storage both give the retry code. A result not
// listed gives 0xA0000100, the code an uninstall posts for a failed connection, so an unknown
// answer is never taken as success.
KOVA_EXPORT uint32_t ComRL_ResultCode(uint32_t result) {
    switch (result) {
    case COMRL_CONV_OK:
        return 0;
    case COMRL_CONV_SECURITY:
        return COMIP_SENSE_SECURITY;
    case COMRL_CONV_KILLED:
        return COMIP_SENSE_DEALLOC_SERVICE;
    case COMRL_CONV_TPN_UNKNOWN:
        return COMIP_SENSE_TPN_UNKNOWN;
    case COMRL_CONV_RETRY:
    case COMRL_CONV_NO_STORAGE:
        return COMIP_SENSE_TP_RETRY;
    case COMRL_CONV_OUTSIDE:
        return COMIP_SENSE_TP_NO_RETRY;
    default:
        return 0xA0000100u;
    }
}

KOVA_EXPORT void ComRL_PutTxHeader(uint8_t *out, uint32_t total, uint16_t sessionId, uint8_t rpcFlags,
                                   uint8_t chain, uint8_t brackets, const uint8_t *token) {
    // The transmission header of the intersystem flows, its control byte carrying the RPC flags.
    ComIP_PutHeader(out, total, sessionId, rpcFlags, chain, brackets);
    // The token fills bytes 12 to 27, so whatever follows the header starts at byte 28.
    std::memcpy(out + 12, token, COMRL_TOKEN_LENGTH);
}

// Returns 1 for an acceptable header; otherwise 0 with the first failed check's text in message,
// which needs room for 64 bytes and is left untouched on success.
KOVA_EXPORT int32_t ComRL_ValidateClientHeader(const uint8_t *h, uint32_t length, char *message) {
    const char *why = nullptr;
    // The length is tested first because the flag bytes, here and in the later checks, can be read
    // only once a whole header is there.
    if (length < COMRL_TX_HEADER || ((h[8] & COMRL_TX_BINDING) != 0 && length < COMRL_TX_WITH_BIND))
        why = "DCE RPC header too short";
    else if (h[4] != 0 || h[5] != 0 || h[10] != COMRL_TX_RH1)
        why = "DCE RPC header invalid";
    else if ((h[9] & COMRL_TX_CHAIN) != COMRL_TX_CHAIN)
        why = "DCE RPC message is a chain";
    else if (ComIP_Get32(h) != length)
        why = "DCE RPC header length invalid";
    else if ((h[11] & COMRL_TX_CD) != 0 && (h[11] & COMRL_TX_EB) != 0)
        why = "DCE RPC header has CD and EB";
    else if ((h[11] & (COMRL_TX_CD | COMRL_TX_EB)) == 0 && (h[8] & COMRL_TX_CLOSE) == 0)
        why = "DCE RPC header has no CD or EB";
    if (why == nullptr) return 1;
    std::snprintf(message, 64, "%s", why);
    return 0;
}

KOVA_EXPORT uint32_t ComRL_RecordOffset(const uint8_t *header) {
    return (header[8] & COMRL_TX_BINDING) != 0 ? COMRL_TX_WITH_BIND : COMRL_TX_HEADER;
}

// out must hold COMRL_TX_BIND_LENGTH bytes; it is an empty string whenever 0 is returned.
KOVA_EXPORT int32_t ComRL_MessageBinding(const uint8_t *message, uint32_t length, char *out) {
    out[0] = '\0';
    if (length < COMRL_TX_WITH_BIND || (message[8] & COMRL_TX_BINDING) == 0) return 0;
    const char *binding = reinterpret_cast<const char *>(message + COMRL_TX_BIND_OFFSET);
    const size_t n = strnlen(binding, COMRL_TX_BIND_LENGTH);
    // A count equal to the field's length means that no terminator was found, so the copy of n + 1
    // bytes below stays within the field.
    if (n == 0 || n == COMRL_TX_BIND_LENGTH) return 0;
    std::memcpy(out, binding, n + 1);
    return 1;
}

// Drops the token and the binding field, handing the binding back separately. Without a binding, a
// 63-byte message becomes 12 + 35 = 47 bytes. On a refusal out is empty.
KOVA_EXPORT int32_t ComRL_TcpForm(const uint8_t *message, uint32_t length, std::vector<uint8_t> *out,
                                  char *binding) {
    binding[0] = '\0';
    out->clear();
    if (length < COMRL_TX_HEADER || ComIP_Get32(message) != length || message[10] != COMRL_TX_RH1) return 0;
    // Success here also proves that the message reaches past the binding field, which the copy
    // from records on relies on.
    if ((message[8] & COMRL_TX_BINDING) != 0 && ComRL_MessageBinding(message, length, binding) != 1) return 0;
    const uint32_t records = ComRL_RecordOffset(message);
    out->assign(message, message + 12);
    out->insert(out->end(), message + records, message + length);
    // The copied length still counts the dropped bytes, and the flag would announce a binding that
    // is gone.
    ComIP_Put32(out->data(), uint32_t(out->size()));
    (*out)[8] = uint8_t(message[8] & ~COMRL_TX_BINDING);
    return 1;
}

// The caller must have checked that a whole header is present; tran needs five bytes.
KOVA_EXPORT int32_t ComRL_MessageTran(const uint8_t *message, uint32_t length, char *tran) {
    tran[0] = '\0';
    const uint32_t at = ComRL_RecordOffset(message);
    ComIP_Attach attach{};
    uint32_t used = 0;
    // Testing at against length first keeps length - at from wrapping.
    if ((message[9] & COMRL_TX_FMH) == 0 || at >= length ||
        ComIP_ParseFMH5(message + at, length - at, &attach, &used) != 0)
        return 0;
    std::memset(attach.Password, 0, sizeof attach.Password);
    size_t n = 0;
    // A name ends at four characters, a blank or a terminator: "AB  " gives "AB".
    while (n < 4 && attach.Tpn[n] != '\0' && attach.Tpn[n] != ' ')
        ++n;
    std::memcpy(tran, attach.Tpn, n);
    tran[n] = '\0';
    return n > 0 ? 1 : 0;
}

KOVA_EXPORT uint32_t ComRL_PutUninstallMsg(uint8_t *b, uint32_t room, const char *name,
                                           const uint8_t *token) {
    const uint32_t n = uint32_t(std::strlen(name));
    const uint32_t total = 63 + n;
    // room must exceed the total: a four-character name makes 67 bytes and needs room for 68.
    if (total >= room || n > 255) return 0;
    std::memset(b, 0, total);
    ComRL_PutTxHeader(b, total, 0, 0, COMRL_TX_CHAIN | COMRL_TX_FMH, COMRL_TX_BB | COMRL_TX_EB, token);
    static const uint8_t attach[14] = {0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1,
                                       0x00, 0x40, 0x04, 0xC3, 0xC3, 0xC9, 0xD5}; // "CCIN", sync confirm
    std::memcpy(b + 28, attach, sizeof attach);
    // Counts from byte 42 to the end, itself included: 25 for a four-character name.
    ComIP_Put16(b + 42, uint16_t(n + 21));
    ComIP_Put16(b + 44, COMIP_GDS_APPLICATION);
    ComIP_Put32(b + 46, 12);
    b[50] = 0x01;
    b[51] = 0x03; // uninstall
    ComIP_Put16(b + 56, 1);
    // Likewise counts its own four bytes, the 0x01 and the name.
    ComIP_Put32(b + 58, n + 5);
    b[62] = 0x01;
    if (n > 0 && ComSU_ConvertA2E(name, reinterpret_cast<char *>(b + 63), n) != 0) return 0;
    return total;
}
