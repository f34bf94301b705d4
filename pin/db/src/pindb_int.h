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
