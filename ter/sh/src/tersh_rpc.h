// What the control requests, autoinstall and the life cycle need of the terminal-client interface: a binding
// to a client (the process's binding cache or a fresh one), its release, its communication time-out, and the
// operations they call. Statuses are the RPC runtime's; a non-zero status means the client was not reached.
#pragma once

#include "ter/sh/tersh.h"

#include <cstdint>

struct RegTE_IEntry;

namespace tersh {

// A binding to a client: from the binding cache (CacheEntry set) or of its own (CacheEntry null).
struct Binding {
    void *Handle = nullptr;
    void *CacheEntry = nullptr;
    explicit operator bool() const { return Handle != nullptr; }
};

// The binding-cache flags.
enum : uint32_t { HANDLE_RENEW = 1, HANDLE_REBUILD = 2 };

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
// A binding of its own from a string binding accepted for a client; none when it cannot be made.
Binding freshBinding(const char *stringBinding);
// The release step: a cached binding's use ends, one of its own is freed.
void release(Binding &b);
// The end of a cached binding's use (the cache's own step).
void releaseCached(Binding &b);
// Sends text to the client of details as its last output: a message stream on its terminal's buffer.
void sendMessage(const TerSH_TerminalDetails &details, const char *text);
// Communication time-out levels: 2 short, 3 the ping's, 5 the runtime's default.
void setTimeout(const Binding &b, uint32_t level);

// The version-1 control request's four fields.
struct Control {
    int16_t ATIState, Kill, ReplyState, KillArgument;
};
// The two forms of the autoinstall reply (the interface's wire structures).
struct InstallReply {
    char TermId[5];
    char NetName[9];
    int16_t ERRLastLine;
    int16_t ERRIntensify;
    uint8_t Pad18[2];
    int32_t ERRColor;
    int32_t ERRHilight;
    uint16_t NumLines;
    uint16_t NumColumns;
    uint16_t Zero;
    uint8_t Pad34[2];
};
KOVA_LAYOUT_SIZE(InstallReply, 36);
struct InstallReply2 {
    char TermId[5];
    char NetName[9];
    int16_t NumLines;
    int16_t NumColumns;
    uint8_t ERRLastLine;
    uint8_t ERRIntensify;
    int16_t ERRColor;
    int16_t ERRHilight;
    uint8_t Highlight;
    uint8_t Foreground;
    uint8_t IsPrinter;
    uint8_t UCTranFlag;
    uint16_t Fixed; // always 32768
    uint16_t Zero;
};
KOVA_LAYOUT_SIZE(InstallReply2, 32);

// The operations (the version word first in the version-2 forms). Results are the client's codes, valid
// only with *status 0.
uint32_t callControl(const Binding &b, const Control &request, uint32_t *status);
uint32_t callControl2(const Binding &b, uint32_t version, int16_t kind, int16_t value, uint32_t *status);
void callPing(const Binding &b, int32_t recovery, uint32_t *status);
void callPing2(const Binding &b, uint32_t version, bool recovery, uint32_t *status);
uint32_t callStartReqid(const Binding &b, const char *tranId, const char reqId[8], const char *extra,
                        const char *locale, uint32_t *status);
uint32_t callStartReqid2(const Binding &b, uint32_t version, const char *tranId, const char reqId[8],
                         const char *extra, const char *locale, uint32_t *status);
uint32_t callStopReqid(const Binding &b, uint16_t count, const char *ids, uint32_t *status);
uint32_t callStopReqid2(const Binding &b, uint32_t version, uint16_t count, const char *ids, uint32_t *status);
void callAutoInstall(const Binding &b, const InstallReply &reply, int32_t ucTran, uint32_t *status);
void callAutoInstall2(const Binding &b, uint32_t version, const InstallReply2 &reply, uint32_t *status);

// The protocol version of a Protocol word: exactly 1 selects the version-1 operations.
inline bool versionOne(uint32_t protocol) {
    return (protocol & 0xFFFFu) == 1;
}

} // namespace tersh
