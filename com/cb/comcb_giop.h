// The GIOP messages the IIOP listener kovacb reads from its clients and writes back (versions 1.0 to 1.2,
// CDR in either byte order), and the gateway object's operations (include/kova_gateway.idl). Every frame
// comes from a socket: each read is bounded by the message, and a message that does not parse is refused.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint8_t {
    COMCB_GIOP_REQUEST = 0,
    COMCB_GIOP_REPLY = 1,
    COMCB_GIOP_CANCEL = 2,
    COMCB_GIOP_LOCATE = 3,
    COMCB_GIOP_LOCATE_REPLY = 4,
    COMCB_GIOP_CLOSE = 5,
    COMCB_GIOP_ERROR = 6,
    COMCB_GIOP_FRAGMENT = 7,
};
enum : uint32_t {
    COMCB_GIOP_HEADER = 12,
    COMCB_GIOP_MAX_MESSAGE = 65536, // the body of the largest message taken; a gateway call carries less
};

// The 12-byte head of a message.
struct ComCB_GiopHead {
    uint8_t Minor; // 0, 1 or 2 (major 1)
    bool Little;   // the sender's byte order
    uint8_t Type;  // COMCB_GIOP_*
    uint32_t Size; // the body's length
};
// Reads a head: 0, or 1 for one that is no GIOP 1.0-1.2 head, a fragment, or a body longer than
// COMCB_GIOP_MAX_MESSAGE (answered with a MessageError and the connection's close).
KOVA_EXPORT int32_t ComCB_GiopReadHead(const uint8_t *Bytes, ComCB_GiopHead *Head);

// A Request or LocateRequest as the gateway reads it; pointers point into the message.
struct ComCB_GiopRequest {
    uint32_t RequestId = 0;
    bool ResponseExpected = true;
    bool KeyAddressed = true; // GIOP 1.2 addressing by profile or reference is answered NEEDS_ADDRESSING_MODE
    const uint8_t *Key = nullptr;
    uint32_t KeyLength = 0;
    char Operation[32] = {}; // longer names are no operation of the gateway: "?"
    size_t BodyAt = 0;       // the arguments' offset in the message (from its head)
};
// Parses the body of a Request (Head.Type 0) or LocateRequest (3) whose whole message, head included, is
// Message (COMCB_GIOP_HEADER + Head.Size bytes): 0, or 1 when it does not parse.
KOVA_EXPORT int32_t ComCB_GiopReadRequest(const uint8_t *Message, const ComCB_GiopHead &Head,
                                          ComCB_GiopRequest *Request);
// The request id of a CancelRequest: 0, or 1.
KOVA_EXPORT int32_t ComCB_GiopReadCancel(const uint8_t *Message, const ComCB_GiopHead &Head,
                                         uint32_t *RequestId);

// The arguments of a gateway operation: the unit of work (work, commit, abort), the program (run, work;
// up to 8 characters) and the data (run, work), or the repository id of _is_a (in Program's place, cut).
struct ComCB_GatewayArgs {
    uint32_t Unit = 0;
    char Program[9] = {};
    const uint8_t *Data = nullptr;
    uint32_t DataLength = 0;
    char TypeId[64] = {};
};
enum : int32_t {
    COMCB_GW_RUN,
    COMCB_GW_BEGIN,
    COMCB_GW_WORK,
    COMCB_GW_COMMIT,
    COMCB_GW_ABORT,
    COMCB_GW_IS_A,
    COMCB_GW_NON_EXISTENT,
    COMCB_GW_UNKNOWN
};
// The gateway operation of Request and its arguments: the operation (COMCB_GW_UNKNOWN for one the gateway
// does not have), and Args filled; -1 when the arguments do not parse or a program name is too long.
KOVA_EXPORT int32_t ComCB_GatewayReadArgs(const uint8_t *Message, const ComCB_GiopHead &Head,
                                          const ComCB_GiopRequest &Request, ComCB_GatewayArgs *Args);

// Replies, in the version of the request they answer, little-endian.
enum : uint32_t { COMCB_COMPLETED_YES = 0, COMCB_COMPLETED_NO = 1, COMCB_COMPLETED_MAYBE = 2 };
// A NO_EXCEPTION reply whose body is Body (already CDR, aligned as from the body's start).
KOVA_EXPORT std::string ComCB_GiopReply(uint8_t Minor, uint32_t RequestId, const std::string &Body);
// A USER_EXCEPTION reply of the gateway's Abend with Code.
KOVA_EXPORT std::string ComCB_GiopAbend(uint8_t Minor, uint32_t RequestId, const char *Code);
// A SYSTEM_EXCEPTION reply of the standard exception Name ("TRANSIENT", "BAD_OPERATION", ...).
KOVA_EXPORT std::string ComCB_GiopSystemException(uint8_t Minor, uint32_t RequestId, const char *Name,
                                                  uint32_t Completed);
// A GIOP 1.2 reply asking the client to address the object by its key.
KOVA_EXPORT std::string ComCB_GiopNeedsKey(uint32_t RequestId);
// A LocateReply: OBJECT_HERE when Here, else UNKNOWN_OBJECT.
KOVA_EXPORT std::string ComCB_GiopLocateReply(uint8_t Minor, uint32_t RequestId, bool Here);
// A message of no body: CloseConnection or MessageError.
KOVA_EXPORT std::string ComCB_GiopBare(uint8_t Minor, uint8_t Type);
// Bodies of the gateway's results: an octet sequence, an unsigned long, a boolean.
KOVA_EXPORT std::string ComCB_CdrOctets(const uint8_t *Data, uint32_t Length);
KOVA_EXPORT std::string ComCB_CdrULong(uint32_t Value);
KOVA_EXPORT std::string ComCB_CdrBoolean(bool Value);

// The gateway's repository id, as include/kova_gateway.idl names the interface.
#define COMCB_GATEWAY_TYPE_ID "IDL:kova/Gateway:1.0"
