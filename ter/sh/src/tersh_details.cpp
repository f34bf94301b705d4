// The two makers of a terminal-details block: from a fixed part that region code has filled, and from the
// wire form a terminal client sends (big-endian words, a fixed part of 364 to 372 bytes, then seven
// NUL-terminated strings, an empty one meaning absent). A client's block is checked before it is used.
#include "ter/sh/tersh.h"

#include "ter/sh/src/tersh_wireform.h"

#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t {
    COMPONENT = 11,
    // The strings follow directly after this fixed part in the same allocation, so one block holds
    // everything.
    FIXED = sizeof(TerSH_TerminalDetails),
};

// Puts the word together byte by byte, so neither alignment nor the host's byte order matters: 00
// 00 01 6C gives 364.
uint32_t bigEndian(const uint8_t *wire, uint32_t at) {
    return uint32_t(wire[at]) << 24 | uint32_t(wire[at + 1]) << 16 | uint32_t(wire[at + 2]) << 8 |
           wire[at + 3];
}

uint32_t allocate(uint32_t size, TerSH_TerminalDetails **block) {
    void *raw = nullptr;
    if (StoRE_RegionAllocate(size, nullptr, COMPONENT, &raw) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011002E, 1);
        *block = nullptr;
        return TERSH_ENO_STORAGE;
    }
    *block = static_cast<TerSH_TerminalDetails *>(raw);
    return QMV_OK;
}

} // namespace

// Goes over the strings twice, first to measure and then to copy. The caller gets a block that no
// longer depends on the source's strings, or null in out if storage is short.
KOVA_EXPORT uint32_t TerSH_CreateDetails(const TerSH_TerminalDetails *source, void **out) {
    *out = nullptr;
    size_t lengths[TERSH_DETAILS_STRINGS];
    uint32_t size = FIXED;
    for (uint32_t i = 0; i < TERSH_DETAILS_STRINGS; ++i) {
        const char *s = source->Strings[i];
        lengths[i] = s != nullptr ? std::strlen(s) : 0;
        // With "AB" and six absent strings the size is the fixed part plus 3 plus 6.
        size += uint32_t(lengths[i]) + 1; // an absent string still counts its byte
    }
    TerSH_TerminalDetails *block = nullptr;
    if (const uint32_t rc = allocate(size, &block); rc != QMV_OK) return rc;
    // This also brings over the source's string pointers. Those that are set are replaced below by
    // addresses inside the new block, and the absent ones stay null.
    std::memcpy(static_cast<void *>(block), source, FIXED);
    block->Length = size;
    // The source's flags are replaced, not added to. The variable counts by being present,
    // whatever its value.
    block->Flags = TERSH_DETAILS_ANY_SCREEN |
                   (std::getenv("KOVA_SUPPRESSSOSIS") != nullptr ? uint32_t(TERSH_DETAILS_NO_SOSI) : 0u);
    char *at = reinterpret_cast<char *>(block) + FIXED;
    for (uint32_t i = 0; i < TERSH_DETAILS_STRINGS; ++i) {
        if (source->Strings[i] == nullptr) continue;
        std::memcpy(at, source->Strings[i].get(), lengths[i] + 1);
        block->Strings[i] = at;
        at += lengths[i] + 1;
    }
    // Clears the bytes counted for absent strings, which the copying skipped: six of them in the
    // case of one string "AB".
    std::memset(at, 0, size_t(reinterpret_cast<char *>(block) + size - at));
    *out = block;
    return QMV_OK;
}

// Everything is checked before storage is taken, so a refused block leaves nothing to free and out
// stays null.
KOVA_EXPORT uint32_t TerSH_UnpackDetails(const void *wire, uint32_t length, void **out) {
    *out = nullptr;
    const auto *w = static_cast<const uint8_t *>(wire);
    if (w == nullptr || length < TERSH_WIRE_FLAGS) return TERSH_EBAD_DETAILS;
    uint32_t total = 0;
    std::memcpy(&total, w, sizeof total);
    uint32_t fixed = bigEndian(w, TERSH_WIRE_FIXED_LENGTH);
    // A fixed length outside the known range is not refused but read as the version-1 length,
    // which then decides where the strings begin.
    if (fixed < TERSH_WIRE_V1_FIXED || fixed > uint32_t(TERSH_WIRE_FIXED)) fixed = TERSH_WIRE_V1_FIXED;
    // The block must be as long as it says and end its seven strings inside it.
    if (total > length || total < fixed) return TERSH_EBAD_DETAILS;
    const char *strings = reinterpret_cast<const char *>(w) + fixed;
    // Cannot wrap, since a total below the fixed length was refused above.
    const uint32_t area = total - fixed;
    uint32_t walked = 0;
    for (uint32_t i = 0; i < TERSH_DETAILS_STRINGS; ++i) {
        // With "AB" and six empty strings, nine bytes are needed. In an area of 8 the walk stands
        // at 8 after six strings, so the seventh has no room and the block is refused.
        const void *end = walked < area ? std::memchr(strings + walked, 0, area - walked) : nullptr;
        if (end == nullptr) return TERSH_EBAD_DETAILS;
        walked = uint32_t(static_cast<const char *>(end) - strings) + 1;
    }
    TerSH_TerminalDetails *d = nullptr;
    if (const uint32_t rc = allocate(area + FIXED, &d); rc != QMV_OK) return rc;
    // Leaves every string pointer null, which is how an absent string is reported.
    std::memset(static_cast<void *>(d), 0, FIXED);
    d->Length = area + FIXED;
    auto *bytes = reinterpret_cast<uint8_t *>(d);
    std::memcpy(bytes + offsetof(TerSH_TerminalDetails, TranId), w + TERSH_WIRE_NAMES,
                TERSH_WIRE_NAMES_END - TERSH_WIRE_NAMES);
    d->ClientWord = bigEndian(w, TERSH_WIRE_CLIENT_WORD);
    d->IsPrinter = bigEndian(w, TERSH_WIRE_IS_PRINTER);
    d->ReceivedProtocol = bigEndian(w, TERSH_WIRE_PROTOCOL);
    std::memcpy(d->ReqId, w + TERSH_WIRE_REQID, sizeof d->ReqId);
    // The length comes from the structure's own layout, so SysId up to Reserved_371 must match the
    // wire's bytes one for one; a field added between them would break the copy.
    std::memcpy(bytes + offsetof(TerSH_TerminalDetails, SysId), w + TERSH_WIRE_IDS,
                offsetof(TerSH_TerminalDetails, Reserved_371) - offsetof(TerSH_TerminalDetails, SysId));
    d->SpareWord = bigEndian(w, TERSH_WIRE_SPARE);
    // With a shorter fixed part the bytes at this offset belong to the strings, so the flags are
    // taken as 0.
    d->Flags = fixed > TERSH_WIRE_FLAGS ? bigEndian(w, TERSH_WIRE_FLAGS) : 0;
    char *copy = reinterpret_cast<char *>(d) + FIXED;
    std::memcpy(copy, strings, area);
    // No bounds are tested here, because the first walk has shown that seven terminators lie
    // inside the area. An empty string takes one byte and leaves its pointer null.
    for (uint32_t i = 0, at = 0; i < TERSH_DETAILS_STRINGS; ++i) {
        if (copy[at] == 0) {
            ++at;
            continue;
        }
        // Points into the block itself, so the block must not be moved or copied bytewise without
        // setting these again.
        d->Strings[i] = copy + at;
        at += uint32_t(std::strlen(copy + at)) + 1;
    }
    *out = d;
    return QMV_OK;
}
