// The frames of the SNA node's protocol: what a region's APPC library and the node, and two nodes, exchange
// over a socket. Every frame has a 12-byte header: the marker "KS", the protocol version, the frame type, the
// session id (the allocating side's, 0 for the frames that register an LU or prove a node) and the body's
// length, numbers in network order. A frame comes from a socket: each field is checked against that length
// before it is read.
#pragma once

#include <cstdint>

#define APPC_API __attribute__((visibility("default")))
#define APPC_EXPORT extern "C" APPC_API

enum : uint32_t {
    APPC_FRAME_VERSION = 1,
    APPC_FRAME_HEADER = 12,
    APPC_FRAME_MAX_BODY = 65536, // the longest a peer may announce; longer is refused before reading it
    APPC_FRAME_MAX_DATA = 32767, // one logical record
    APPC_FRAME_MAX_NAME = 17,    // a node's or LU's name, a fully qualified one included
    APPC_FRAME_MAX_TPN = 64,
    APPC_FRAME_MAX_MODE = 8,
    APPC_FRAME_MAX_USER = 10,
    APPC_FRAME_MAX_PIP = 32767, // an allocation's PIP data as the program gave it
    APPC_FRAME_NONCE = 16,
    APPC_FRAME_PROOF = 32,
};

enum : uint8_t {
    // A node proves a partner node in three frames before it takes any other from it: the caller names its
    // node with a nonce, the answerer sends its nonce and its proof, the caller its proof.
    APPC_FRAME_HELLO = 1,
    APPC_FRAME_CHALLENGE = 2,
    APPC_FRAME_PROVE = 3,
    APPC_FRAME_REGISTER = 4, // a region's library: the local LU it receives allocations for
    APPC_FRAME_RESULT = 5,   // the answer to a register or an allocate: a code, 0 when done
    APPC_FRAME_ALLOCATE = 6,
    APPC_FRAME_DATA = 7,
    APPC_FRAME_CONFIRM = 8,
    APPC_FRAME_CONFIRMED = 9,
    APPC_FRAME_REQUEST_TO_SEND = 10,
    APPC_FRAME_SEND_ERROR = 11,
    APPC_FRAME_DEALLOCATE = 12,
};

enum : uint8_t {
    APPC_DATA_TURN = 0x01,    // data: the partner may send after this record (or alone: the turn only)
    APPC_DATA_LAST = 0x02,    // data: the conversation ends normally after this record (a deallocate follows)
    APPC_DATA_CONFIRM = 0x04, // data: a confirm of this record, TURN and LAST then its confirm's flags
    APPC_CONFIRM_TURN = 0x01, // confirm: the turn passes once confirmed
    APPC_CONFIRM_LAST = 0x02, // confirm: the conversation ends once confirmed
    APPC_DEALLOCATE_NORMAL = 0,
    APPC_DEALLOCATE_ABEND = 1,
    APPC_DEALLOCATE_FAILED = 2, // the node lost the partner (its process, its session)
    APPC_DEALLOCATE_LAST = APPC_DEALLOCATE_FAILED,
    APPC_SYNC_LAST = 2,      // sync levels 0 none, 1 confirm, 2 syncpoint
    APPC_CONV_TYPE_LAST = 1, // 0 basic, 1 mapped
};

// A result frame's codes.
enum : uint32_t {
    APPC_RESULT_OK = 0,
    APPC_RESULT_NO_LU = 1,      // allocate: no LU of that name is registered at the node
    APPC_RESULT_REFUSED = 2,    // register: the LU is registered already; allocate: the session id is in use
    APPC_RESULT_LIMIT = 3,      // allocate: an end holds as many conversations as the node carries for it
    APPC_RESULT_NO_SESSION = 4, // allocate: the partner node of the LU cannot be reached
};

enum : uint32_t {
    APPC_FRAME_OK = 0,
    APPC_FRAME_SHORT = 1, // not all of the frame yet: *Used is the length the whole frame needs
    APPC_FRAME_BAD = 2,   // not a frame of this protocol: the session ends
    APPC_FRAME_ROOM = 3,  // encode: the frame does not fit the room given
};

// A frame's fields. Pip and Data point into the bytes parsed (or encoded from); a field that its type does
// not carry is left 0.
struct AppcFrame {
    uint8_t Type;
    uint8_t Flags; // data: APPC_DATA_*; confirm: APPC_CONFIRM_*; deallocate: APPC_DEALLOCATE_*
    uint8_t SyncLevel;
    uint8_t ConvType;
    uint32_t Session;
    uint32_t Code;                         // result, send-error and deallocate: the sender's code
    char Node[APPC_FRAME_MAX_NAME + 1];    // hello: the caller's node
    char Lu[APPC_FRAME_MAX_NAME + 1];      // register: the local LU; allocate: the allocating LU
    char Partner[APPC_FRAME_MAX_NAME + 1]; // allocate: the partner LU
    char Tpn[APPC_FRAME_MAX_TPN + 1];
    char Mode[APPC_FRAME_MAX_MODE + 1];
    char User[APPC_FRAME_MAX_USER + 1]; // allocate: empty when no user id is sent
    uint8_t Nonce[APPC_FRAME_NONCE];
    uint8_t Proof[APPC_FRAME_PROOF];
    uint32_t PipLength;
    const uint8_t *Pip;
    uint32_t DataLength;
    const uint8_t *Data;
};

// Parses the frame at the start of Bytes. On APPC_FRAME_OK *Used is the frame's length.
APPC_EXPORT uint32_t AppcFrame_Parse(const uint8_t *Bytes, uint32_t Length, AppcFrame *Frame, uint32_t *Used);
// Writes Frame into Out; *Length is its length. Fields out of their bounds are APPC_FRAME_BAD.
APPC_EXPORT uint32_t AppcFrame_Encode(const AppcFrame *Frame, uint8_t *Out, uint32_t Room, uint32_t *Length);
