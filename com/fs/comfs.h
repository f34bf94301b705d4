// Function shipping: the requester side of commands against another system. Only what other modules
// already call is declared; the module is not built yet.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;

// The function-shipping code for an abend of the remote program; callers treat it as an abend.
#define COMFS_REMOTE_ABEND 0x0DA00009u

// Ships the LINK Options (function code 56) to system SysId, as user UserId when not null, and waits for
// the reply. Returns QMV_OK, QMV_CONDITION (EIBRESP and EIBRESP2 set), QMV_ABEND (abend code stored) or
// COMFS_REMOTE_ABEND.
KOVA_EXPORT uint32_t ComFS_APPCDPLReq(const char *SysId, PincaOptions *Options, const char *UserId);
