// TCP/IP intersystem communication: the calls region control makes. The module is not built yet; its bodies
// say so.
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

// The TCP/IP listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComIP_SocketStartListener(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the TCP/IP listener area.
KOVA_EXPORT void ComIP_Initialise(void);
struct ComSU_XPICB_t;
// Asked by a transport receive whose time limit expired: whether the partner still holds the conversation
// of Session. 0 when it does; 0x16200006 when it is gone.
KOVA_EXPORT uint32_t ComIP_PingConversation(ComSU_XPICB_t *Session);
// Destroys the TCP/IP conversation blocks of the dead server of tca.
KOVA_EXPORT void ComIP_CleanUp(TCA *tca);
