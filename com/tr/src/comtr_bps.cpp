// The shipped terminal definition message: its one layout, written for a partner region or a client, and
// read into a new entry on the side that installs a surrogate from it.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/su/comsu_tca.h"
#include "com/tr/src/comtr_msg.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace comtr;

// The block is larger than the message, as the message's earlier forms needed.
constexpr uint32_t BLOCK = 363;
// The written message has 17 characteristics bytes at 21 to 37, a two-byte length at 38, the names
// block at 40 to 251, a one-byte length at 252 and the BIND image from 253. The reader does not
// use these offsets; it finds the blocks through the lengths in the message, so the two must be
// kept in step.
constexpr uint32_t AT_CHARS = 21, AT_NAMES = 40, AT_BIND = 253;
constexpr uint8_t CHARACTERISTICS[17] = {0x40, 0x00, 0x23, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x12,
                                         0x82, 0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t BIND_IMAGE[24] = {0x01, 0x03, 0x03, 0xB1, 0xB0, 0x30, 0x80, 0x00, 0x00, 0x85, 0xA7, 0x00,
                                    0x00, 0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
// Offsets in the names block.
enum : uint32_t {
    N_TERMID = 0,
    N_NETNAME = 4,
    N_SYSID = 20,
    N_PRIORITY = 76,
    N_LINES = 104,
    N_COLUMNS = 108,
    N_TCTUALEN = 124,
    N_END = 128, // what a reader takes of the block
};
// Values of ERRColor and ERRHilight as the terminal class stores them.
enum : uint32_t {
    // Enumerators without a value count on from 49, so red is 50 and neutral 55. The highlight
    // values overlap them because they belong to a different field.
    COLOUR_BLUE = 49,
    COLOUR_RED,
    COLOUR_PINK,
    COLOUR_GREEN,
    COLOUR_TURQUOISE,
    COLOUR_YELLOW,
    COLOUR_NEUTRAL,
    HILIGHT_BLINK = 49,
    HILIGHT_REVERSE = 50,
    HILIGHT_UNDERLINE = 52,
};

void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
// Takes the low half of a big-endian 32-bit field; the high half is dropped, so 70000 would be
// read as 4464.
uint16_t low16(const uint8_t *p) {
    return uint16_t(p[2] << 8 | p[3]);
}

void freeBlock(uint8_t *block) {
    const uint32_t rc = StoTA_Deallocate(block);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                 "Unexpected StoTADealloc failure RC=%x, Address=%#x", rc, uint32_t(uintptr_t(block)));
}

// Text (at most max bytes of it) into the blank-padded EBCDIC field of max bytes.
bool toEbcdic(const char *text, uint8_t *field, uint32_t max) {
    // The blanks go in first, so a two-character id in a four-byte field keeps 0x40 in its last
    // two bytes. Empty text leaves the field all blank and counts as success without a call to the
    // converter.
    std::memset(field, 0x40, max);
    const uint32_t n = uint32_t(strnlen(text, max));
    return n == 0 || ComSU_ConvertByToken(COMSU_CONVERTER_A2E, text, reinterpret_cast<char *>(field), n) == 0;
}

void characteristics(uint8_t *c, const char *sysId, const RegTE_IEntry &e) {
    // The fixed bytes must be copied first, because the attributes are only ORed into them:
    // UCTranFlag, for one, turns byte 9 from 0x82 into 0xC2.
    std::memcpy(c, CHARACTERISTICS, sizeof CHARACTERISTICS);
    if (sysId != nullptr && sysId[0] != '\0') c[0] |= 0x08;
    if (e.Foreground) c[4] |= 0x80;
    if (e.ExtDS) c[4] |= 0x20;
    if (e.Highlight) c[4] |= 0x10;
    if (e.Katakana) c[4] |= 0x08;
    if (e.ProgramSymbols) c[5] |= 0x40;
    if (e.Validation) c[5] |= 0x20;
    if (e.ERRLastLine) c[6] |= 0x40;
    if (e.ERRIntensify) c[6] |= 0x20;
    static constexpr struct {
        uint32_t colour;
        uint8_t at, bit;
    } colours[] = {{COLOUR_BLUE, 6, 0x10},   {COLOUR_RED, 6, 0x08},       {COLOUR_PINK, 6, 0x04},
                   {COLOUR_GREEN, 6, 0x02},  {COLOUR_TURQUOISE, 6, 0x01}, {COLOUR_YELLOW, 7, 0x80},
                   {COLOUR_NEUTRAL, 7, 0x40}};
    // The table's colours are distinct, so at most one bit is set; a colour outside the table sets
    // none.
    for (const auto &k : colours)
        if (e.ERRColor == k.colour) c[k.at] |= k.bit;
    if (e.ERRHilight == HILIGHT_UNDERLINE) c[7] |= 0x80;
    if (e.ERRHilight == HILIGHT_BLINK) c[7] |= 0x20;
    if (e.ERRHilight == HILIGHT_REVERSE) c[7] |= 0x10;
    if (e.CanStartATIs == REGTE_CANSTARTATIS_YES) c[7] |= 0x04;
    if (e.CanStartTTIs == REGTE_CANSTARTTTIS_YES) c[7] |= 0x02;
    if (e.UCTranFlag) c[9] |= 0x40;
    if (e.Outline) c[14] |= 0x01;
    if (e.SOSI) c[14] |= 0x02;
}

uint32_t malformed() {
    SupER_Log(SUPER_CSMT, kova::msg::QMV028015E, 2, 2);
    return COMTR_RC_MALFORMED;
}

// Expects bytes 6 and 7 of the flag block joined and masked with 0x1FC0, which drops the last-line
// and intensify bits. Red, bit 0x08 of byte 6, arrives as 0x0800. No bit, or more than one, gives
// 0.
uint32_t colourOf(uint32_t masked) {
    switch (masked) {
    case 0x1000:
        return COLOUR_BLUE;
    case 0x0800:
        return COLOUR_RED;
    case 0x0400:
        return COLOUR_PINK;
    case 0x0200:
        return COLOUR_GREEN;
    case 0x0100:
        return COLOUR_TURQUOISE;
    case 0x0080:
        return COLOUR_YELLOW;
    case 0x0040:
        return COLOUR_NEUTRAL;
    default:
        return 0;
    }
}

uint32_t hilightOf(uint8_t masked) {
    switch (masked) {
    case 0x20:
        return HILIGHT_BLINK;
    case 0x10:
        return HILIGHT_REVERSE;
    case 0x80:
        return HILIGHT_UNDERLINE;
    default:
        return 0;
    }
}

// The flag block's attributes; byte k is read only when the block says it has k bytes.
void flags(const uint8_t *f, uint32_t n, RegTE_IEntry *e) {
    // A block too short for byte k leaves the field at the value it came in with, so the caller
    // must pass an initialised entry.
    auto bit = [&](uint32_t k, uint8_t mask, uint32_t *field) {
        if (n >= k) *field = (f[k] & mask) != 0 ? 1 : 0;
    };
    bit(9, 0x40, &e->UCTranFlag);
    bit(4, 0x80, &e->Foreground);
    bit(5, 0x20, &e->Validation);
    bit(4, 0x08, &e->Katakana);
    bit(4, 0x10, &e->Highlight);
    bit(5, 0x40, &e->ProgramSymbols);
    bit(14, 0x01, &e->Outline);
    bit(14, 0x02, &e->SOSI);
    bit(6, 0x20, &e->ERRIntensify);
    bit(6, 0x40, &e->ERRLastLine);
    if (n >= 7) {
        e->ERRColor = colourOf(uint32_t(f[6] << 8 | f[7]) & 0x1FC0u);
        e->ERRHilight = hilightOf(f[7] & 0xB0);
        e->CanStartATIs = (f[7] & 0x04) != 0 ? REGTE_CANSTARTATIS_YES : REGTE_CANSTARTATIS_NO;
        e->CanStartTTIs = (f[7] & 0x02) != 0 ? REGTE_CANSTARTTTIS_YES : REGTE_CANSTARTTTIS_NO;
    }
    bit(4, 0x20, &e->ExtDS);
}

} // namespace

bool comtr::textOfEbcdic(const uint8_t *field, uint16_t max, char *out) {
    const int16_t n = ComSU_EBCDIC_strnlen(field, max);
    // An empty or all-blank field is valid and gives an empty string without a conversion.
    out[0] = '\0';
    if (n > 0 && ComSU_ConvertByToken(COMSU_CONVERTER_E2A, reinterpret_cast<const char *>(field), out,
                                      uint32_t(n)) != 0)
        return false;
    // The terminator goes behind the converted text, so out needs one byte more than the field: 9
    // for an 8-byte net name.
    out[n] = '\0';
    return true;
}

KOVA_EXPORT uint32_t ComTR_Xform1BPS(const char *SysId, const char *TermId, const RegTE_IEntry *Entry,
                                     uint8_t **Message, uint32_t *Length) {
    *Message = nullptr;
    *Length = 0;
    // The outputs were cleared above and are set only at the end, so a failed call leaves a null
    // message and length 0. On success the block belongs to the caller.
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, BLOCK, 1, 0, &block, 0, STORAGE_OWNER) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028014E, 1, 1);
        return COMTR_RC_NO_STORAGE;
    }
    uint8_t *m = static_cast<uint8_t *>(block);
    const uint8_t head[] = {0x06, 0x43, 0x80, 0x02, 0x00, 0x00, 0x81};
    std::memcpy(m, head, sizeof head);
    m[15] = 0x91, m[16] = 0x0A, m[17] = 0x01;
    put16(m + 19, sizeof CHARACTERISTICS);
    characteristics(m + AT_CHARS, SysId, *Entry);
    put16(m + 38, AT_BIND - 1 - AT_NAMES);
    uint8_t *names = m + AT_NAMES;
    // The first conversion that fails skips the rest, and the block is freed below because the
    // caller does not get it.
    bool converted = toEbcdic(Entry->NetName, names + N_NETNAME, 8) && toEbcdic(TermId, names + N_TERMID, 4);
    if (converted && SysId != nullptr) converted = toEbcdic(SysId, names + N_SYSID, 4);
    if (!converted) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 1, "Xelm-850", "Xelm-037");
        freeBlock(m);
        return COMTR_RC_CONVERSION;
    }
    put32(names + N_PRIORITY, Entry->Priority);
    // The screen size is written twice, as single bytes here and as 32-bit fields below. A value
    // over 255 is cut in the bytes only, and ComTR_Xform2BPS reads the wide fields.
    names[92] = uint8_t(Entry->NumLines), names[93] = uint8_t(Entry->NumColumns);
    put32(names + N_LINES, Entry->NumLines);
    put32(names + N_COLUMNS, Entry->NumColumns);
    put32(names + N_TCTUALEN, Entry->TCTUALen);
    put32(names + 132, 256);
    // Only a region found with ClientConnection set goes without the extra bit and the 3840 field.
    // A null SysId or an unknown region is treated like a partner region.
    RegCO_IEntry connection{};
    if (SysId == nullptr || RegCO_GetRun(SysId, &connection) != QMV_OK || connection.ClientConnection == 0) {
        m[AT_CHARS + 9] |= 0x01;
        put32(names + 136, 3840);
    }
    m[AT_BIND - 1] = sizeof BIND_IMAGE;
    std::memcpy(m + AT_BIND, BIND_IMAGE, sizeof BIND_IMAGE);
    // Both lengths run to the end of the message: the one at 7 counts from offset 6, the one at 13
    // from its own first byte.
    put16(m + 7, COMTR_BPS_LENGTH - 6);
    put16(m + 13, COMTR_BPS_LENGTH - 13);
    *Message = m;
    *Length = COMTR_BPS_LENGTH;
    return 0;
}

KOVA_EXPORT uint32_t ComTR_Xform2BPS(const uint8_t *Message, uint32_t Length, RegTE_IEntry *Entry) {
    // The length test comes first so that the header bytes can be read. The mask accepts 0x43 and
    // 0xC3, and byte 3 tells a definition (2) from the request for one (1).
    if (Length < 21 || (Message[1] & 0x7F) != 0x43 || Message[2] != 0x80 || Message[3] != 2)
        return malformed();
    // Byte 5 is the size of an optional stretch before the section. For a message from
    // ComTR_Xform1BPS it is 0, so m is 6, n is 17, the flag block starts at 21 and s is 40.
    const uint32_t m = 6u + Message[5];
    // Every field is read inside the message: the flag block and the description section's numbers.
    if (m + 15 > Length || Message[m] != 0x81) return malformed();
    const uint32_t n = uint32_t(Message[m + 13] << 8 | Message[m + 14]);
    const uint32_t s = m + 17 + n;
    // The 17 in s covers the 15 bytes ahead of the flag block and the two-byte length after it.
    // With s at 40 the message must have at least 168 bytes; the BIND image is not needed.
    if (uint64_t(s) + N_END > Length) return malformed();
    Entry->TermType = Message[m + 9];
    Entry->TermSubType = Message[m + 10];
    flags(Message + m + 15, n, Entry);
    // A failed conversion returns with the entry partly filled, so it must not be installed. The
    // malformed returns above leave it untouched.
    if (!textOfEbcdic(Message + s + N_SYSID, 4, Entry->RemoteSysId) ||
        !textOfEbcdic(Message + s + N_NETNAME, 8, Entry->NetName)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV028017E, 2, "Xelm-037", "Xelm-850");
        return COMTR_RC_CONVERSION;
    }
    Entry->NumLines = low16(Message + s + N_LINES);
    Entry->NumColumns = low16(Message + s + N_COLUMNS);
    Entry->TCTUALen = low16(Message + s + N_TCTUALEN);
    Entry->Priority = low16(Message + s + N_PRIORITY);
    // From here on nothing comes from the message: these values mark the entry as a shipped one,
    // and InstallKind 1 is what freeNetName looks for before it deletes a stale surrogate.
    Entry->IsShippable = 1;
    Entry->OutService = REGTE_OUTSERVICE_NO;
    Entry->LocaleData = RegionAddr{};
    Entry->InstallKind = 1;
    Entry->ModelId[0] = '\0';
    Entry->TSLKeyList[0] = Entry->TSLKeyList[1] = 0;
    Entry->RSLKeyList = 0;
    Entry->AcqState = TERSH_STATE_INSTALLED;
    return 0;
}
