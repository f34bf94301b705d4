#include "com/tn/src/comtn_wire.h"

#include "ter/sh/tersh.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

enum : uint32_t {
    WIRE_NAMES = 4,
    WIRE_IS_PRINTER = 328,
    WIRE_PROTOCOL = 332,
    WIRE_REQID = 336,
    WIRE_FIXED_LENGTH = 364,
    WIRE_FLAGS = 368,
    WIRE_FIXED = 372,
    PROTOCOL = 2,
};

void bigEndian(std::string &w, uint32_t at, uint32_t value) {
    w[at] = char(value >> 24);
    w[at + 1] = char(value >> 16);
    w[at + 2] = char(value >> 8);
    w[at + 3] = char(value);
}

// A name into its field, cut to leave the field's NUL.
void name(std::string &w, size_t at, size_t size, const std::string &text) {
    std::memcpy(&w[at], text.data(), std::min(text.size(), size - 1));
}

constexpr size_t wireAt(size_t regionOffset) {
    return regionOffset - offsetof(TerSH_TerminalDetails, TranId) + WIRE_NAMES;
}

} // namespace

std::string ComTN_PackDetails(const ComTN_WireDetails &d) {
    std::string w(size_t(WIRE_FIXED) + size_t(TERSH_DETAILS_STRINGS), '\0');
    const uint32_t total = uint32_t(w.size());
    std::memcpy(&w[0], &total, sizeof total);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, TranId)), 5, d.tranId);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, TermId)), 5, d.termId);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, NetName)), 9, d.netName);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, DeviceType)), 15, d.deviceType);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, NamePrefix)), 15, d.namePrefix);
    name(w, wireAt(offsetof(TerSH_TerminalDetails, StringBinding)), 255, d.binding);
    bigEndian(w, WIRE_IS_PRINTER, 0);
    bigEndian(w, WIRE_PROTOCOL, d.install ? uint32_t(PROTOCOL) : uint32_t(0));
    std::memcpy(&w[WIRE_REQID], d.reqId.data(), std::min<size_t>(d.reqId.size(), 8));
    bigEndian(w, WIRE_FIXED_LENGTH, WIRE_FIXED);
    bigEndian(w, WIRE_FLAGS, d.anyScreen ? uint32_t(TERSH_DETAILS_ANY_SCREEN) : 0u);
    return w;
}
