// The packer of the wire form of terminal details. It calls nothing of the region, so that libcommon can
// export it to programs outside the region.
#include "ter/sh/src/tersh_wireform.h"
#include "ter/sh/tersh.h"

#include <cstddef>
#include <cstring>

namespace {

static_assert(uint32_t(TERSH_WIRE_FIXED) == TERSH_WIRE_FLAGS + 4);
static_assert(uint32_t(TERSH_WIRE_SIZE) == uint32_t(TERSH_WIRE_FIXED) + TERSH_DETAILS_STRINGS);

void bigEndian(uint8_t *wire, uint32_t at, uint32_t value) {
    wire[at] = uint8_t(value >> 24);
    wire[at + 1] = uint8_t(value >> 16);
    wire[at + 2] = uint8_t(value >> 8);
    wire[at + 3] = uint8_t(value);
}

// A name into the wire field of the region form's field at regionOffset, size bytes with its NUL.
void name(uint8_t *wire, size_t regionOffset, size_t size, const char *text) {
    if (text == nullptr) return;
    std::memcpy(wire + regionOffset - offsetof(TerSH_TerminalDetails, TranId) + TERSH_WIRE_NAMES, text,
                strnlen(text, size - 1));
}

} // namespace

KOVA_EXPORT void TerSH_PackDetails(const TerSH_WireFields *f, uint8_t *wire) {
    std::memset(wire, 0, TERSH_WIRE_SIZE);
    const uint32_t total = TERSH_WIRE_SIZE;
    std::memcpy(wire, &total, sizeof total);
    name(wire, offsetof(TerSH_TerminalDetails, TranId), sizeof TerSH_TerminalDetails::TranId, f->TranId);
    name(wire, offsetof(TerSH_TerminalDetails, TermId), sizeof TerSH_TerminalDetails::TermId, f->TermId);
    name(wire, offsetof(TerSH_TerminalDetails, NetName), sizeof TerSH_TerminalDetails::NetName, f->NetName);
    name(wire, offsetof(TerSH_TerminalDetails, DeviceType), sizeof TerSH_TerminalDetails::DeviceType,
         f->DeviceType);
    name(wire, offsetof(TerSH_TerminalDetails, NamePrefix), sizeof TerSH_TerminalDetails::NamePrefix,
         f->NamePrefix);
    name(wire, offsetof(TerSH_TerminalDetails, StringBinding), sizeof TerSH_TerminalDetails::StringBinding,
         f->StringBinding);
    bigEndian(wire, TERSH_WIRE_IS_PRINTER, 0);
    bigEndian(wire, TERSH_WIRE_PROTOCOL, f->Protocol);
    if (f->ReqId != nullptr)
        std::memcpy(wire + TERSH_WIRE_REQID, f->ReqId,
                    strnlen(f->ReqId, sizeof TerSH_TerminalDetails::ReqId));
    bigEndian(wire, TERSH_WIRE_FIXED_LENGTH, TERSH_WIRE_FIXED);
    bigEndian(wire, TERSH_WIRE_FLAGS, f->Flags);
}
