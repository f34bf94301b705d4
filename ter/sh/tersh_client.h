// The terminal shell's side of its client terminals: the identity part of terminal details that a terminal
// entry keeps, each process's cache of bindings to clients, and sending to and conversing with a client.
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_rpc.h"

#include <cstdint>

// Bytes 4 to 343 of terminal details: what a terminal entry keeps (its TerminalDetails) and what the calls to
// a client are given. Texts NUL-terminated.
struct TerSH_Identity {
    char TranId[5];
    char TermId[5];
    char NetName[9];
    char DeviceType[15];
    char NameSuffix[15];
    char NamePrefix[15];
    char StringBinding[255];
    uint8_t Reserved_319;
    uint32_t ClientWord;
    uint32_t IsPrinter;
    uint32_t InstanceStamp;
    uint32_t RegionLevel;
    uint32_t Protocol;
};
KOVA_LAYOUT_SIZE(TerSH_Identity, 340);
KOVA_LAYOUT_AT(TerSH_Identity, StringBinding, 64);
KOVA_LAYOUT_AT(TerSH_Identity, InstanceStamp, 328);
KOVA_LAYOUT_AT(TerSH_Identity, Protocol, 336);

// ---- bindings (one cache per process, "QMV11CAC" in region storage, owner component 11) ----
enum : uint32_t {
    TERSH_HANDLE_RENEW = 1,   // a new binding in the slot the replacement picks, not this client's cached one
    TERSH_HANDLE_REBUILD = 2, // this client's entry gets a new binding in place
};
enum : uint32_t { TERSH_CACHE_MIN = 200, TERSH_CACHE_MAX = 255 };
struct TerSH_CacheEntry {
    char Key[4]; // the first four characters of TermId; zero in an entry never used
    uint32_t InstanceStamp;
    uint32_t LastUse;  // seconds since 1970
    uint8_t Mutex[24]; // process-local mutex of the creator, guarding InUse
    uint16_t InUse;
    uint16_t Reserve;
    uint32_t Binding; // token of a binding of the creating process, 0 for none
};
KOVA_LAYOUT_SIZE(TerSH_CacheEntry, 44);
struct TerSH_Cache {
    char Tag[8];     // "QMV11CAC"
    int32_t Creator; // process id
    uint16_t Count;  // entries, 200 to 255 (KOVA_RPC_CACHE_SIZE)
    uint16_t Reserve;
    TerSH_CacheEntry Entries[1];
};
KOVA_LAYOUT_AT(TerSH_Cache, Entries, 16);

// 1 when the region may call a client back at stringBinding: "ncacn_ip_tcp" on 127.0.0.1 or ::1, or
// "ncacn_kova_ipc" at a socket name of the runtime directory (no path); never another host.
KOVA_EXPORT int32_t TerSH_BindingAllowed(const char *stringBinding);
// The cache of the calling process (from its task control area), or null.
KOVA_EXPORT TerSH_Cache *TerSH_ProcessCache(void);
// A binding to the client of identity, or null when none can be made (a refused string binding among
// them). *cacheEntry is the cache entry holding it, or null for a binding of the caller's own. The entry
// argument does not change the result.
KOVA_EXPORT rpc_binding_handle_t TerSH_GetRPCHandle(const TerSH_Identity *identity, uint32_t flags,
                                                    void *termEntry, TerSH_CacheEntry **cacheEntry);
// Gives back what TerSH_GetRPCHandle handed out (also when the caller never called).
KOVA_EXPORT void TerSH_ReleaseRPCHandle(rpc_binding_handle_t binding, TerSH_CacheEntry *cacheEntry);
// The task recorded for the calling thread by TerSH_SetCleanUpTask, cleared as it is taken (null: none).
KOVA_EXPORT TCA_Task *TerSH_TakeCleanUpTask(void);

// ---- sending and conversing ----
// length bytes of data to the client of identity; syncpoint: the flush of a syncpoint or task end. The
// client's code, TERSH_ECOMMS when it cannot be reached.
KOVA_EXPORT uint32_t TerSH_Send(const void *identity, const void *data, uint16_t length, int32_t syncpoint);
KOVA_EXPORT uint32_t TerSH_ISend(int32_t last, const void *identity, const void *data, uint16_t length,
                                 int32_t syncpoint, const char *endText, const char *abendText);
// The most seconds a converse waits for its client (KOVA_TERMINAL_REPLY_SECONDS, default 600, at least the
// transaction's Timeout minutes and a minute more): a client that never answers cannot hold a server.
KOVA_EXPORT uint32_t TerSH_ConverseSeconds(uint16_t transactionTimeout);
// Checks the client of the terminal termId after a failed call (it marks a client that does not answer).
KOVA_EXPORT uint32_t TerSH_CheckTerminal(const char *termId);
// The converse and uninstall seam tests set (TerSH_SetConverseSeam): null members when none.
KOVA_EXPORT TerSH_ConverseSeam TerSH_ConverseSeamNow(void);
