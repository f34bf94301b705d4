// Debugger attach's own helpers: its messages, the pin of a debugged resource's run-time entry, and the
// bounded copy of request texts into the fields they fill.
#pragma once

#include "base/procwords.h"
#include "pin/db/pindb.h"
#include "sup/er/super.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace pindb {

// Messages (QMV104nnn).
enum : uint32_t {
    MSG_NO_TERMINAL = 0x1A019065,         // QMV104025E terminal entry
    MSG_NO_SYSTEM = 0x1A01C071,           // QMV104028E connection entry
    MSG_NO_TRANSACTION = 0x1A01D075,      // QMV104029E transaction entry
    MSG_NO_PROGRAM = 0x1A01F07D,          // QMV104031E program entry
    MSG_NO_STORAGE = 0x1A020081,          // QMV104032E
    MSG_UNCONFIGURED = 0x1A00B02C,        // QMV104011I
    MSG_NOT_STARTED_TE = 0x1A02A0AA,      // QMV104042W
    MSG_NOT_STARTED_SY = 0x1A02B0AE,      // QMV104043W
    MSG_NOT_STARTED_TR = 0x1A02C0B2,      // QMV104044W
    MSG_NOT_STARTED_PR = 0x1A02D0B6,      // QMV104045W
    MSG_IN_USE_TE = 0x1A02E0B9,           // QMV104046E
    MSG_IN_USE_SY = 0x1A02F0BD,           // QMV104047E
    MSG_IN_USE_TR = 0x1A0300C1,           // QMV104048E
    MSG_IN_USE_PR = 0x1A0310C5,           // QMV104049E
    MSG_USER_REFUSED = 0x1A03C0F1,        // QMV104060E
    MSG_STOP_FAILED = 0x1A046119,         // QMV104070E
    MSG_STOPPED = 0x1A04711C,             // QMV104071I
    MSG_REPLACED = 0x1A049124,            // QMV104073I
    MSG_KJW_PROGRAM = 0x1A054151,         // QMV104084E
    MSG_FREE_FAILED = 0x1A05A169,         // QMV104090E
    MSG_DAMAGED = 0x1A060181,             // QMV104096E
    MSG_REQUEST_REFUSED = 0x1A06E1B9,     // QMV104110E
    MSG_NO_EXCHANGE = 0x1A021085,         // QMV104033E
    MSG_WRITE_FAILED = 0x1A022089,        // QMV104034E
    MSG_NO_REPLY = 0x1A02308D,            // QMV104035E
    MSG_DEBUGGER_ERROR = 0x1A024091,      // QMV104036E
    MSG_REFUSED_COMMAND = 0x1A025095,     // QMV104037E
    MSG_OFF_TERMINAL = 0x1A041104,        // QMV104065I
    MSG_OFF_SYSTEM = 0x1A042108,          // QMV104066I
    MSG_OFF_TRANSACTION = 0x1A04310C,     // QMV104067I
    MSG_OFF_PROGRAM = 0x1A044110,         // QMV104068I
    MSG_OFF_NOT_SENT = 0x1A045115,        // QMV104069E
    MSG_DEBUGGER_REFUSED = 0x1A04D135,    // QMV104077E
    MSG_DEBUGGER_NO_SYMBOLS = 0x1A04F13D, // QMV104079E
    MSG_DEBUGGER_NO_ATTACH = 0x1A050141,  // QMV104080E
    MSG_DEBUGGER_FAILED = 0x1A052149,     // QMV104082E
};

// The pin-failure message of a kind (terminal, connection, transaction, otherwise program).
uint32_t kindMessage(uint32_t kind);
// Pins the run-time entry of name of kind for direct update: the entry, or null. block gets the address of
// its debug block field.
void *pinEntry(uint32_t kind, const char *name, RegionAddr **block);
// Quick release of a pinned entry: true when released.
bool releaseEntry(uint32_t kind, void *entry);

// The value of the first line "DISPLAY <value>" of the profile file at path (a regular file, read up to
// 64 KiB) into display (size bytes, cut and NUL-terminated): false when there is none.
bool profileDisplay(const char *path, char *display, size_t size);

// The head of the key chain (RCA.PinDB_KeyChain).
RegionPtr<PinDB_HashEntry> &keyChain();

// Copies text into a field of size bytes, cut to fit and NUL-terminated.
inline void copyText(char *field, size_t size, const char *text) {
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(field, text != nullptr ? text : "", n);
    std::memset(field + n, 0, size - n);
}
template <size_t N> inline void copyText(char (&field)[N], const char *text) {
    copyText(field, N, text);
}
// A request's text of a fixed field, bounded by the field even when the requester left no NUL.
template <size_t N> inline std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

} // namespace pindb

// Appends the message id with its inserts to the request's messages; the request's Status becomes 2.
KOVA_EXPORT void PinDB_RuntimeError(PinDB_ConfigRequest *request, uint32_t id, ...);
// The switch-on and switch-off of a configure request, resource by resource.
KOVA_EXPORT void PinDB_CheckIfOff(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_SwitchOff(PinDB_ConfigRequest *request);
// Stops the debugger pid of the resource of bit: 0 when stopped.
KOVA_EXPORT uint32_t PinDB_StopDebugger(PinDB_ConfigRequest *request, uint32_t pid, uint16_t bit);
// Tells the requesting task's terminal that debugging of the resource of bit is switched off.
KOVA_EXPORT void PinDB_OffMessage(uint16_t bit, const char *name);
