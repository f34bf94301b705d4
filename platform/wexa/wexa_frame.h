// The frames two executives exchange over a TCP session. Every frame has a 12-byte header: the marker "KW",
// the protocol version, the frame type, the conversation id (the allocating side's, 0 for the frames that
// prove a partner) and the body's length, numbers in network order. The body's fields are checked against
// that length before they are read: a frame comes from a socket.
#pragma once

#include "platform/wexa/wexa.h"

#include <cstdint>

enum : uint32_t {
    WEXA_FRAME_VERSION = 1,
    WEXA_FRAME_HEADER = 12,
    WEXA_FRAME_MAX_BODY = 65536, // the longest a peer may announce; longer is refused before reading it
    WEXA_FRAME_MAX_DATA = 32767, // one record of a data frame
    WEXA_FRAME_MAX_LU = 17,
    WEXA_FRAME_MAX_TPN = 64,
    WEXA_FRAME_MAX_PIPS = 16,
    WEXA_FRAME_NONCE = 16,
    WEXA_FRAME_PROOF = 32,
    WEXA_FRAME_MAX_UOW = 32, // a unit of work's global id: the toolkit's, at most 32 bytes
};

enum : uint8_t {
    // A session opens with three frames: the requester names its LU and sends a nonce, the acceptor answers
    // with its nonce and its proof, the requester with its proof. No other frame is taken before.
    WEXA_FRAME_HELLO = 1,
    WEXA_FRAME_CHALLENGE = 2,
    WEXA_FRAME_PROVE = 3,
    WEXA_FRAME_ATTACH = 4,
    WEXA_FRAME_DATA = 5,
    WEXA_FRAME_CONFIRM = 6,
    WEXA_FRAME_CONFIRMED = 7,
    WEXA_FRAME_REQUEST_TO_SEND = 8,
    WEXA_FRAME_SEND_ERROR = 9,
    WEXA_FRAME_DEALLOCATE = 10,
    // Two-phase commit of a unit of work both sides take part in, each frame naming it by its global id:
    // the coordinator's prepare, the subordinate's vote, the coordinator's decision, the subordinate's
    // acknowledgement of it.
    WEXA_FRAME_PREPARE = 11,
    WEXA_FRAME_VOTE = 12,
    WEXA_FRAME_COMMIT = 13,
    WEXA_FRAME_ACK = 14,
    // A subordinate that lost its session asks its coordinator's executive on a session of its own for the
    // outcome of the unit of work; the answer is a commit frame, acknowledged by an ack when it is one.
    WEXA_FRAME_QUERY = 15,
    WEXA_FRAME_LAST = WEXA_FRAME_QUERY,
};

enum : uint8_t {
    WEXA_DATA_TURN = 0x01,    // data frame: the partner may send after this record (or alone: the turn only)
    WEXA_CONFIRM_TURN = 0x01, // confirm frame: the turn passes once confirmed
    WEXA_CONFIRM_LAST = 0x02, // confirm frame: the conversation ends once confirmed
    WEXA_DEALLOCATE_NORMAL = 0,
    WEXA_DEALLOCATE_ABEND = 1,  // the program ended abnormally
    WEXA_DEALLOCATE_FAILED = 2, // the partner's executive lost the program (its process, its session)
    WEXA_PREPARE_LAST = 0x01,   // prepare: the conversation ends with the unit of work
    WEXA_VOTE_YES = 0,          // prepared, the vote logged: the branch waits for the decision
    WEXA_VOTE_NO = 1,           // backed out: no decision follows
    WEXA_VOTE_READ_ONLY = 2,    // nothing to commit: the branch ended, no decision follows
    WEXA_COMMIT_COMMIT = 0,
    WEXA_COMMIT_BACKOUT = 1, // the decision is to back out (a prepared branch, or the answer to a query)
    WEXA_COMMIT_UNKNOWN = 2, // the answer to a query only: not decided yet, ask again
    WEXA_ACK_DONE = 0,       // the branch took the decision
    WEXA_ACK_HEURISTIC_COMMIT = 1,  // the branch had been committed by a forced end
    WEXA_ACK_HEURISTIC_BACKOUT = 2, // the branch had been backed out by a forced end
    WEXA_QUERY_PLAIN = 0,
    WEXA_QUERY_FORCED_COMMIT = 1, // the branch that asks was committed by a forced end: a backout differs
};

enum : uint32_t {
    WEXA_FRAME_OK = 0,
    WEXA_FRAME_SHORT = 1, // not all of the frame yet: *Used is the length the whole frame needs
    WEXA_FRAME_BAD = 2,   // not a frame of this protocol: the session ends
    WEXA_FRAME_ROOM = 3,  // encode: the frame does not fit the room given
};

// A frame's fields. Data and Pips point into the bytes parsed (or encoded from); a field that its type does
// not carry is left 0.
struct WexaFrame {
    uint8_t Type;
    uint8_t Flags; // data: WEXA_DATA_*; confirm: WEXA_CONFIRM_*; deallocate: WEXA_DEALLOCATE_*; prepare:
                   // WEXA_PREPARE_*; vote: WEXA_VOTE_*; commit: WEXA_COMMIT_*; ack: WEXA_ACK_*;
                   // query: WEXA_QUERY_*
    uint8_t SyncLevel;
    uint32_t Conversation;
    uint32_t Code;                  // send-error and deallocate: the sender's reason
    char Lu[WEXA_FRAME_MAX_LU + 1]; // hello: the requester's LU; attach: the allocating LU
    char Tpn[WEXA_FRAME_MAX_TPN + 1];
    uint8_t Nonce[WEXA_FRAME_NONCE];
    uint8_t Proof[WEXA_FRAME_PROOF];
    uint16_t PipCount;
    uint32_t PipLength; // attach: the PIP items as sent, a 16-bit length before each item's bytes
    const uint8_t *Pips;
    uint32_t DataLength;
    const uint8_t *Data;
    uint8_t UowLength; // prepare, vote, commit, ack, query: the unit of work's global id, 1 to 32 bytes
    uint8_t Uow[WEXA_FRAME_MAX_UOW];
};

// Parses the frame at the start of Bytes. On WEXA_FRAME_OK *Used is the frame's length.
WEXA_EXPORT uint32_t WexaFrame_Parse(const uint8_t *Bytes, uint32_t Length, WexaFrame *Frame, uint32_t *Used);
// Writes Frame into Out; *Length is its length. Fields out of their bounds are WEXA_FRAME_BAD.
WEXA_EXPORT uint32_t WexaFrame_Encode(const WexaFrame *Frame, uint8_t *Out, uint32_t Room, uint32_t *Length);
