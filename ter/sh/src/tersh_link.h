// How the control requests, autoinstall and the life cycle reach a client: a binding from the process's
// cache or of their own (the client's string binding), its communication time-out and its release.
#pragma once

#include "ter/sh/tersh_client.h"

#include <cstdint>

struct RegTE_IEntry;

namespace tersh {

// A binding to a client: from the binding cache (CacheEntry set) or of its own (CacheEntry null).
struct Binding {
    rpc_binding_handle_t Handle = nullptr;
    TerSH_CacheEntry *CacheEntry = nullptr;
    explicit operator bool() const { return Handle != nullptr; }
};

// The details' fixed part around the identity part an entry or a caller keeps (the identity starts at 4).
inline const TerSH_TerminalDetails *detailsOf(const void *identity) {
    return reinterpret_cast<const TerSH_TerminalDetails *>(static_cast<const uint8_t *>(identity) - 4);
}
inline TerSH_TerminalDetails *detailsOf(void *identity) {
    return reinterpret_cast<TerSH_TerminalDetails *>(static_cast<uint8_t *>(identity) - 4);
}
const TerSH_TerminalDetails *detailsOf(const RegTE_IEntry &e);

// The process's cached binding for the client of identity (the 340-byte identity part).
Binding cachedBinding(const void *identity, uint32_t flags, const RegTE_IEntry *entry);
// A binding of its own at a string binding the region may call back; none otherwise.
Binding freshBinding(const char *stringBinding);
// The release step: a cached binding's use ends, one of its own is freed.
void release(Binding &b);
// Communication time-out levels: 2 short, 3 the ping's, 5 the runtime's default.
void setTimeout(const Binding &b, uint32_t level);
// Sends text to the client of details as its last output: a message stream on its terminal's buffer.
void sendMessage(const TerSH_TerminalDetails &details, const char *text);

inline bool versionOne(uint32_t protocol) {
    return TerSHRpc_IsVersion1(protocol);
}

} // namespace tersh
