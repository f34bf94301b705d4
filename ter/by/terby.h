// SIGNON and SIGNOFF: the command handlers that sign a user on and off at the task's principal terminal,
// and their privileged forms for the region's own sign-on and sign-off transactions. Each returns QMV_OK,
// or QMV_CONDITION with EIBRESP and EIBRESP2 set (a security manager's code as EIBRESP2), or QMV_ABEND.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct PincaOptions;
KOVA_EXPORT uint32_t TerBY_SignOn(PincaOptions *options);
KOVA_EXPORT uint32_t TerBY_SignOff(PincaOptions *options);
KOVA_EXPORT uint32_t TerBY_SignOn_Priv(PincaOptions *options);
KOVA_EXPORT uint32_t TerBY_SignOff_Priv(PincaOptions *options);
// The condition SIGNON gives for a security manager's code (0: none).
KOVA_EXPORT uint32_t TerBY_SignOnResp(uint32_t code);
