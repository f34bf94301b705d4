// How the process that accepted a partner's attach hands its session to the process that runs the program:
// the attach bytes carry a single-use ticket and the name of the accepting process's handover socket (an
// abstract Unix socket whose peers are checked to run as the region's user); the answer is this record and
// the session's descriptor.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "platform/wexa/wexa_frame.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wexahandover {

constexpr size_t TICKET = 32; // hex digits of 16 random bytes
constexpr size_t NAME = 32;   // hex digits of the socket's random name
constexpr size_t ATTACH = 2 + TICKET + 1 + NAME;
constexpr const char *PREFIX = "kova-wexa-";
constexpr int CLAIM_MS = 5000;

// The record's PIP items follow it in the same message, as the attach carried them.
struct Handed {
    uint32_t Status; // 0, or the ticket is unknown or spent
    uint32_t SyncLevel;
    char Partner[WEXA_FRAME_MAX_LU + 1];
    char Tpn[WEXA_FRAME_MAX_TPN + 1];
    uint32_t PipCount;
    uint32_t PipLength;
    // The unit of work whose commit this session acknowledged last, its note still owed (none: length 0):
    // the coordinator's commit of the next one on it shows the acknowledgement read.
    uint8_t OwedLength;
    uint8_t Owed[WEXA_FRAME_MAX_UOW];
    // A session of sync level syncpoint: the mark of the key its partner was proven with, under which a
    // process that holds it for the next attach takes that attach.
    uint8_t Marked;
    uint8_t Mark[WEXA_FRAME_PROOF];
    // The accepting executive the session first came from (empty: the socket it was claimed from), to which
    // the process that holds it gives it back when it ends normally.
    char Home[NAME + 1];
};

// A ticket not claimed yet, handed with its session's descriptor by a process that ends normally to its
// executive, which keeps it for the rest of its time; the PIP items follow as in Handed's message. Then the
// ending process hands its handover socket itself ("KL", the descriptor beside it), so that a claim made
// on that socket's name is served by the executive.
struct Adopted {
    char Mark[2]; // "KA"
    char Ticket[TICKET];
    uint32_t LeftMs; // of its claim bound
    Handed What;
};

// A session whose conversation ended cleanly, handed back to the accepting process with its descriptor to
// wait there for the partner's next attach. The accepting process knows the session by its peer's address.
struct Returned {
    char Mark[2];       // "KR"
    uint8_t OwedLength; // as Handed's
    uint8_t Owed[WEXA_FRAME_MAX_UOW];
};

inline bool hex(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) return false;
    return true;
}

// "KT" ticket ":" name: the attach a handed-over session's program starts with.
inline bool parse(const void *attach, uint32_t length, std::string *ticket, std::string *name) {
    const auto *p = static_cast<const char *>(attach);
    if (p == nullptr || length != ATTACH || p[0] != 'K' || p[1] != 'T' || p[2 + TICKET] != ':' ||
        !hex(p + 2, TICKET) || !hex(p + 3 + TICKET, NAME))
        return false;
    if (ticket != nullptr) ticket->assign(p + 2, TICKET);
    if (name != nullptr) name->assign(p + 3 + TICKET, NAME);
    return true;
}

std::string randomHex(size_t digits);
// A connection to the handover socket of that name whose peer runs as this process's user, or -1.
int connectHome(const std::string &name);
// Sends the pieces on the handover connection s, with descriptor fd (none when -1) beside them, without
// waiting: the bytes sent, or -1.
ssize_t sendWithDescriptor(int s, iovec *pieces, size_t count, int fd);

// The attach's PIP items (Count of a 16-bit length and its bytes, filling Length exactly) in the form
// wexa_ExtractConvId hands out: one malloc'd block of wexa_AttachPip and the bytes; nullptr when the items
// are not sound or there is no room.
void *pipBlock(const uint8_t *items, uint32_t length, uint32_t count);

// A process that runs programs (WexaNet_SetHolding) holds the sessions it was handed, once their
// conversation ended cleanly, for the partner's next attach; each one starts the program through the
// region as the accepting executive does, with a ticket of this process's own handover socket.
// hold owns fd from here on, or is false when this process does not hold sessions (fd is still the caller's).
// home names the executive the session first came from, where it goes when this process ends normally.
bool hold(int fd, const std::string &partner, const uint8_t (&mark)[WEXA_FRAME_PROOF],
          const std::string &owed, const std::string &home);
// A ticket of this process's own handover socket named name, claimed without leaving the process: true
// with the record, its PIP items and the session's descriptor (fd -1 and h->Status 1 when it is unknown or
// spent); false when name is not this process's.
bool claimHere(const std::string &name, const std::string &ticket, Handed *h, std::vector<uint8_t> *pips,
               int *fd);

} // namespace wexahandover
