// Control requests to client terminals (automatic-start and reply states, the request to end the shell),
// the ping and check of a client, started requests on a terminal, and the kill thread of a deleted terminal.
#pragma once

#include "ter/sh/tersh.h"
#include "ter/sh/tersh_client.h"
#include "ter/sh/tersh_rpc.h"

#include <cstdint>

#define TERSH_ENO_ATI 0x05A00007u            // the terminal does not accept automatic starts
#define TERSH_ENO_TERMINAL_ENTRY 0x05A0000Fu // no terminal of that id
#define TERSH_ENOT_READY 0x05A00011u         // not installed, or its client is not reachable

// A control request: four fields, -1 asking for nothing (ATI state, kill, reply state, kill argument).
using TerSH_ControlRequest = TerSHRpc_Control_t;

// The kill thread's block: a copy of the terminal entry and the kill argument.
struct TerSH_KillBlock {
    uint8_t Entry[1572];
    int16_t KillArgument;
};

// The request to the client of termId (useCache 0: a binding of its own with the short time-out), or to the
// client of an entry the caller holds: QMV_OK (also for a terminal of another region), the client's code,
// TERSH_ECOMMS, or TERSH_ENO_TERMINAL_ENTRY when termId is not defined.
KOVA_EXPORT uint32_t TerSH_Control(const char *termId, const TerSH_ControlRequest *request, int32_t useCache);
KOVA_EXPORT uint32_t TerSH_IControl(const void *IEntry, const TerSH_ControlRequest *request);
// mode 1 allows automatic starts, 2 holds them, any other asks nothing.
KOVA_EXPORT uint32_t TerSH_ATIControl(const char *termId, int32_t mode);
KOVA_EXPORT uint32_t TerSH_ReplyControl(const char *termId, int32_t on);
// Starts the kill thread on a copy of IEntry: QMV_OK, or TERSH_ENO_STORAGE when no block could be had (no
// request then). Without a thread the request runs on the caller's.
KOVA_EXPORT uint32_t TerSH_StartKillThread(const void *IEntry, int16_t killArgument);
// The kill thread's routine (frees block): the callback's result, or -1 after an exception.
KOVA_EXPORT int32_t TerSH_KillShellThread(TerSH_KillBlock *block);
KOVA_EXPORT uint32_t TerSH_KillShellCallBack(TerSH_KillBlock *block);
// The kill threads of this process that have not ended.
KOVA_EXPORT uint32_t TerSH_KillThreadsRunning(void);
// 1 when the client of IEntry answered (recovery 1: over a binding of its own), else 0.
KOVA_EXPORT int32_t TerSH_PingTerminal(const void *IEntry, int32_t recovery);
// Asks the client of termId to drop count started requests (each 8 bytes): its code, TERSH_ECOMMS,
// TERSH_ENO_STORAGE or TERSH_ENO_TERMINAL_ENTRY.
KOVA_EXPORT uint32_t TerSH_StopReqid(const char *termId, uint16_t count, const char *const *reqIds);
// 1 when an installed terminal without a binding got its client back from its recovery record, else 0.
KOVA_EXPORT int32_t TerSH_RetryRecover(const char *termId);
