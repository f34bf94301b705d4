// RPC listener: the calls of its host and of region control.
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"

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
// The listener's directory-service name, "/.:/kova/REGION/ts", into name (256 characters).
KOVA_EXPORT void ComRL_CDSNameOfRL(char name[256]);
// 1 with *binding (the caller's) when the endpoint map holds an element of ifSpec whose annotation's first
// word is name; 0 otherwise. Whether its server listens is not asked.
KOVA_EXPORT uint32_t ComRL_LookUpBinding(rpc_if_handle_t ifSpec, const char *name,
                                         rpc_binding_handle_t *binding);
