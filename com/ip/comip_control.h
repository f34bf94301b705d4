// The 36-byte control message by which an application server asks its region's TCP/IP listener to open a
// connection to a partner or to shut one down, and by which the listener answers. It never reaches a
// socket: after its transmission header its fields are in the host's byte order.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/ip/comip_flows.h"
#include "com/su/comsu_xp.h"

#include <cstdint>
#include <cstring>

struct RegCO_IEntry;

struct ComIP_ControlMsg {
    uint8_t Header[COMIP_HEADER_LENGTH]; // byte 9 0x63
    uint32_t ConnectionId;               // open: 0, then the new connection's; release: the socket
    uint32_t Result;                     // the listener's answer
    char ApplId[12];                     // open: the local region's name, then the partner's
    RegionPtr<RegCO_IEntry> Definition;  // open: the connection definition's run-time entry; 0 in answers
};
KOVA_LAYOUT_SIZE(ComIP_ControlMsg, 36);
KOVA_LAYOUT_AT(ComIP_ControlMsg, ConnectionId, 12);
KOVA_LAYOUT_AT(ComIP_ControlMsg, Result, 16);
KOVA_LAYOUT_AT(ComIP_ControlMsg, ApplId, 20);
KOVA_LAYOUT_AT(ComIP_ControlMsg, Definition, 32);

#define COMIP_CONTROL_LENGTH 36u
#define COMIP_CONTROL_RH0 0x63u
// The transport flags of a request: the partner's turn, handed over.
#define COMIP_CONTROL_SEND_FLAGS uint16_t(COMSU_XP_TURN | COMSU_XP_GIVETURN)
// The answer to a release whose shutdown failed.
#define COMIP_ESHUTDOWN 0x16200001u

// Fills a request in Msg (36 bytes): an open (ConnectionId 0) for Definition under ApplId, or a release of
// ConnectionId.
inline void ComIP_PutControlRequest(ComIP_ControlMsg *Msg, uint16_t SessionId, uint32_t ConnectionId,
                                    const char *ApplId, RegCO_IEntry *Definition) {
    std::memset(static_cast<void *>(Msg), 0, sizeof *Msg);
    ComIP_Put32(Msg->Header, COMIP_CONTROL_LENGTH);
    ComIP_Put16(Msg->Header + 6, SessionId);
    Msg->Header[9] = COMIP_CONTROL_RH0;
    Msg->ConnectionId = ConnectionId;
    if (ApplId != nullptr) std::strncpy(Msg->ApplId, ApplId, sizeof Msg->ApplId - 1);
    Msg->Definition = Definition;
}
// Whether Length bytes at Buffer are a control message.
inline bool ComIP_IsControlMsg(const void *Buffer, uint32_t Length) {
    return Buffer != nullptr && Length == COMIP_CONTROL_LENGTH &&
           (static_cast<const uint8_t *>(Buffer)[9] & COMIP_RH0_CONTROL) != 0;
}
