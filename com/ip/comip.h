// TCP/IP intersystem communication, what other modules call: the TCP/IP listener `kovaip`'s main, the
// region's start of its area, host look-up, the conversation ping, and the clean-ups after a dead server and
// after a dead listener.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/ip/comip_share.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConCO_PIB;
struct TCA;

KOVA_LAYOUT_AT(ComIP_ListenerShare, Mutex, 28);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Cond, 88);
KOVA_LAYOUT_AT(ComIP_ListenerShare, AcceptState, 156);
KOVA_LAYOUT_AT(ComIP_ListenerShare, Next, 160);

// The states of a TCP/IP connection definition's run-time entry (its ConnectionState).
enum : uint32_t {
    COMIP_CONN_INVALID = 1,   // it failed its checks
    COMIP_CONN_RELEASED = 2,  // no connection
    COMIP_CONN_ACQUIRING = 3, // a server has the listener open it
    COMIP_CONN_ACQUIRED = 4,  // open, in the directory
    COMIP_CONN_GOING = 5,     // being released, or lost
};

// The TCP/IP listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComIP_SocketStartListener(void);

// Region start of the TCP/IP region area (its session-id table); halts the region (U4426) without storage.
KOVA_EXPORT void ComIP_Initialise(void);
// Results of a host lookup.
#define COMIP_ENAME_FAILED 0x16200001u  // the lookup failed otherwise
#define COMIP_ENAME_UNKNOWN 0x16200003u // no such host, or no address
#define COMIP_WNAME_SEVERAL 0x16200004u // several addresses: the first is given
#define COMIP_ENAME_AGAIN 0x16200005u   // the name service failed for now
// The IPv4 address (network byte order) of a dotted address or host name: 0, or a code above
// (*Address 0xFFFFFFFF on failure).
KOVA_EXPORT uint32_t ComIP_GetIPAddress(const char *Host, uint32_t *Address);

struct ComSU_XPICB_t;
// Asked by a transport receive whose time limit expired: whether the partner still holds the conversation
// of Session. 0 when it does (and for a control session, which its listener answers within its own limits);
// COMIP_PARTNER_GONE (0x16200006) when it is gone or did not answer within 30 seconds;
// COMDL_PROVIDER_FAILED when the ask could not be sent or its session ended without an answer.
KOVA_EXPORT uint32_t ComIP_PingConversation(ComSU_XPICB_t *Session);
// Destroys the TCP/IP conversation blocks of the dead server of tca.
KOVA_EXPORT void ComIP_CleanUp(TCA *tca);
// After the TCP/IP listener process ListenerPid of definition ListenerKey died: its connections leave the
// directory, its sessions close, and the connection definitions over the listener that wait for an answer
// or a loss notice of it are released (their waiting allocates woken).
KOVA_EXPORT void ComIP_ListenerEnded(uint32_t ListenerPid, const char *ListenerKey);
// The listener manager's look, about once a second, at its TCP/IP listener process ListenerPid of
// definition ListenerKey: a stop of the process (it carries nothing while stopped) is said on the console
// when it is first seen, and its end once it goes on. ComIP_UnwatchListener forgets a process that ended.
KOVA_EXPORT void ComIP_WatchListener(uint32_t ListenerPid, const char *ListenerKey);
KOVA_EXPORT void ComIP_UnwatchListener(uint32_t ListenerPid);
