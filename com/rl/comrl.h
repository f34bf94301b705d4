// RPC listener: the calls of its host and of region control.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// The RPC listener's whole main: registers its interfaces, joins the start-up barrier and listens until
// event 8 stops it. Returns when stopped.
KOVA_EXPORT void ComRL_StartListener(void);
// Region shutdown: posts event 8 to the RPC listener and waits up to 30 seconds for it to end.
KOVA_EXPORT void ComRL_TerminateListener(void);
// Handler of event 8 in the RPC listener process.
KOVA_EXPORT void ComRL_StopListener(uint32_t pointerArgument, uint32_t integerArgument);
// Clean-up of the RPC state of the dead server of tca.
KOVA_EXPORT void ComRL_ProcessCleanup(TCA *tca);
