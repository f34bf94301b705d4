// The messages between the region and an RPC client: every message of a conversation is one call of the
// converse interface and starts with a 28-byte header (the 12-byte transmission header and the client's
// token), may carry the sender's own converse binding, then the intersystem records (FMH-5, FMH-7, GDS; their
// builders and readers are the TCP/IP provider's, com/ip/comip_flows.h). Builders and the checks a receiver
// applies; every multi-byte number is big-endian. Shared by the region and the client library.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <vector>

#define COMRL_TX_HEADER 28u
#define COMRL_TX_BIND_OFFSET 28u
#define COMRL_TX_BIND_LENGTH 128u
#define COMRL_TX_WITH_BIND 156u
#define COMRL_TOKEN_LENGTH 16u
// Byte 8: the RPC flags.
enum : uint8_t {
    COMRL_TX_BINDING = 0x80, // the sender's binding follows the header
    COMRL_TX_INSTALL = 0x08, // install notice
    COMRL_TX_PING = 0x02,
    COMRL_TX_CLOSE = 0x01, // close notice
};
// Byte 9: chain and FMH bits; byte 11: bracket and direction.
enum : uint8_t {
    COMRL_TX_FMH = 0x08,
    COMRL_TX_CHAIN = 0x03, // begin and end chain: every message is a whole chain
    COMRL_TX_RH1 = 0x90,
    COMRL_TX_BB = 0x80,
    COMRL_TX_CD = 0x20,
    COMRL_TX_EB = 0x01,
};

// The call results of the converse operation, the same both ways.
enum : uint32_t {
    COMRL_CONV_OK = 0,
    COMRL_CONV_SECURITY = 1,
    COMRL_CONV_KILLED = 2,
    COMRL_CONV_TPN_UNKNOWN = 3,
    COMRL_CONV_RETRY = 4,
    COMRL_CONV_OUTSIDE = 5, // not an installed client's
    COMRL_CONV_NO_STORAGE = 6,
    COMRL_CONV_FAILED = 7,
};
// The code a conversation's verb gets for a call result of its partner (0 for 0).
KOVA_EXPORT uint32_t ComRL_ResultCode(uint32_t result);

// Writes a header: the total length, session id, RPC flags, byte 9 (COMRL_TX_CHAIN, with COMRL_TX_FMH when
// an FMH follows), byte 11 and the token.
KOVA_EXPORT void ComRL_PutTxHeader(uint8_t *out, uint32_t total, uint16_t sessionId, uint8_t rpcFlags,
                                   uint8_t chain, uint8_t brackets, const uint8_t *token);
// 1 when the message of length bytes at header may be read on, else 0 and the reason in message (at
// least 64 bytes). A message flagged with a binding must hold all of it.
KOVA_EXPORT int32_t ComRL_ValidateClientHeader(const uint8_t *header, uint32_t length, char *message);
// Where the records of a valid message start: 28, or 156 after a binding.
KOVA_EXPORT uint32_t ComRL_RecordOffset(const uint8_t *header);
// The sender's binding of a message that carries one, NUL-terminated into out (128 bytes): 1, or 0 when the
// message has none or its binding is not terminated within its 128 bytes.
KOVA_EXPORT int32_t ComRL_MessageBinding(const uint8_t *message, uint32_t length, char *out);
// The transaction a valid message's attach names (the first four characters of its TPN, up to a blank) into
// tran (5 bytes): 1, or 0 when the message holds no well-formed attach.
KOVA_EXPORT int32_t ComRL_MessageTran(const uint8_t *message, uint32_t length, char *tran);

// A message of length bytes in the TCP/IP flows' form, which the TCP/IP readers take: its 12-byte
// transmission header (with the form's own total length, the binding flag cleared), then its records, into
// *out; the binding it carries into binding (128 bytes, empty when none). 1, or 0 when the header is not
// whole, its length is not length, its byte 10 is not the RH's, or a flagged binding is not whole.
KOVA_EXPORT int32_t ComRL_TcpForm(const uint8_t *message, uint32_t length, std::vector<uint8_t> *out,
                                  char *binding);

// The uninstall message that CCIN reads for a client named name (its connection's remote name): 63 + the
// name's length bytes into buffer of room bytes; that length, or 0 when it does not fit.
KOVA_EXPORT uint32_t ComRL_PutUninstallMsg(uint8_t *buffer, uint32_t room, const char *name,
                                           const uint8_t *token);
#define COMRL_INSTALL_NOTICE 29u
