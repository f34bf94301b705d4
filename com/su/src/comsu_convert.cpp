// The process's converters between the ASCII code set of requests ("Xelm-850") and the EBCDIC code set of
// attach headers ("Xelm-037"), opened once per process, and the attach header that begins a shipped request:
// nine bytes and the program name in EBCDIC. A header comes from a partner: every length in it is checked
// against the header's own before a byte is read.
#include "com/su/comsu.h"

#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>
#include <mutex>

namespace {

constexpr const char *ASCII = "Xelm-850", *EBCDIC = "Xelm-037";
constexpr uint8_t CPMI[4] = {0xC3, 0xD7, 0xD4, 0xC9};

std::mutex opening;    // several threads of a listener may open them first
bool openHere = false; // for a process without a task control area
SupOS_Icnv asciiToEbcdic = SUPOS_ICNV_INVALID, ebcdicToAscii = SUPOS_ICNV_INVALID;

// Both code sets are single-byte: once open, each direction is also a table of 256 bytes, taken from the
// converter itself and used only when it gives, byte by byte, what the converter gives for all 256 at once.
struct ByteTable {
    bool Ready = false;
    uint8_t To[256];
};
ByteTable tableA2E, tableE2A;

void buildTable(SupOS_Icnv cd, ByteTable &table) {
    table.Ready = false;
    char all[256], whole[256];
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    uint16_t produced = 0;
    if (SupOS_ExtdIConv(cd, all, 256, whole, 256, &produced) != 0 || produced != 256) return;
    for (int i = 0; i < 256; ++i) {
        char one = 0;
        if (SupOS_ExtdIConv(cd, all + i, 1, &one, 1, &produced) != 0 || produced != 1 || one != whole[i])
            return;
        table.To[i] = uint8_t(one);
    }
    table.Ready = true;
}

// Length bytes through the table when it serves: false when the converter must do it.
bool byTable(const ByteTable &table, const char *in, char *out, uint32_t length) {
    if (!table.Ready) return false;
    for (uint32_t i = 0; i < length; ++i)
        out[i] = char(table.To[uint8_t(in[i])]);
    return true;
}

// The process's task control area holds the ready word: a process that meets a new region (its tables are
// the region's) opens them again.
bool isReady() {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Perm.ComSU.ConvertersReady == 1 : openHere;
}

uint32_t open(bool log) {
    std::lock_guard<std::mutex> hold(opening);
    if (isReady()) return QMV_OK;
    tableA2E.Ready = tableE2A.Ready = false;
    // A pair opened for an earlier region of this process gives its handles back first.
    for (SupOS_Icnv *held : {&asciiToEbcdic, &ebcdicToAscii})
        if (*held != SUPOS_ICNV_INVALID) {
            SupOS_SafeIcnvClose(*held);
            *held = SUPOS_ICNV_INVALID;
        }
    if (SupOS_ExtdIConvInit(ASCII, EBCDIC, &asciiToEbcdic, &ebcdicToAscii) != 0) {
        if (log) SupER_Log(SUPER_CONSOLE, kova::msg::QMV030104E, 1, ASCII, EBCDIC);
        return COMSU_ENO_CONVERTER;
    }
    buildTable(asciiToEbcdic, tableA2E);
    buildTable(ebcdicToAscii, tableE2A);
    openHere = true;
    if (TCA *tca = TasTA_MyTCA()) tca->Perm.ComSU = {1, COMSU_CONVERTER_E2A, COMSU_CONVERTER_A2E, {}};
    return QMV_OK;
}

uint32_t convert(SupOS_Icnv cd, const char *in, char *out, uint32_t length, const char *from,
                 const char *to) {
    uint16_t produced = 0;
    if (isReady() && length <= 0xFFFFu && byTable(cd == asciiToEbcdic ? tableA2E : tableE2A, in, out, length))
        return QMV_OK;
    if (!isReady() || length > 0xFFFFu ||
        SupOS_ExtdIConv(cd, in, uint16_t(length), out, uint16_t(length), &produced) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV030104E, 2, from, to);
        return COMSU_ENO_CONVERTER;
    }
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComSU_ConvertA2EInit(void) {
    return open(true);
}

KOVA_EXPORT void ComSU_ConvertEnd(void) {
    std::lock_guard<std::mutex> hold(opening);
    if (asciiToEbcdic != SUPOS_ICNV_INVALID) SupOS_IcnvClose(asciiToEbcdic);
    if (ebcdicToAscii != SUPOS_ICNV_INVALID) SupOS_IcnvClose(ebcdicToAscii);
    asciiToEbcdic = ebcdicToAscii = SUPOS_ICNV_INVALID;
    tableA2E.Ready = tableE2A.Ready = false;
    openHere = false;
    if (TCA *tca = TasTA_MyTCA()) tca->Perm.ComSU.ConvertersReady = 0;
}

KOVA_EXPORT uint32_t ComSU_ConvertA2E(const char *Input, char *Output, uint32_t Length) {
    return convert(asciiToEbcdic, Input, Output, Length, ASCII, EBCDIC);
}

KOVA_EXPORT uint32_t ComSU_ConvertE2A(const char *Input, char *Output, uint32_t Length) {
    return convert(ebcdicToAscii, Input, Output, Length, EBCDIC, ASCII);
}

KOVA_EXPORT uint32_t ComSU_ConvertByToken(uint32_t Token, const char *Input, char *Output, uint32_t Length) {
    const SupOS_Icnv cd = Token == COMSU_CONVERTER_A2E   ? asciiToEbcdic
                          : Token == COMSU_CONVERTER_E2A ? ebcdicToAscii
                                                         : SUPOS_ICNV_INVALID;
    uint16_t produced = 0;
    if (cd != SUPOS_ICNV_INVALID && isReady() && Length <= 0xFFFFu &&
        byTable(Token == COMSU_CONVERTER_A2E ? tableA2E : tableE2A, Input, Output, Length))
        return QMV_OK;
    if (cd == SUPOS_ICNV_INVALID || !isReady() || Length > 0xFFFFu ||
        SupOS_ExtdIConv(cd, Input, uint16_t(Length), Output, uint16_t(Length), &produced) != 0 ||
        produced != Length)
        return COMSU_ENO_CONVERTER;
    return QMV_OK;
}

KOVA_EXPORT int16_t ComSU_EBCDIC_strnlen(const uint8_t *Field, uint16_t Max) {
    uint16_t n = 0;
    while (n < Max && Field[n] != 0x40 && Field[n] != 0x00)
        ++n;
    return int16_t(n);
}

KOVA_EXPORT int16_t ComSU_FSXEncAttach(uint8_t *Output, const char *Program) {
    const uint8_t head[8] = {0, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00};
    std::memcpy(Output, head, sizeof head);
    uint16_t produced = 0;
    const size_t n = Program != nullptr ? strnlen(Program, 4) : 0;
    if (n == 0 || !isReady() ||
        SupOS_ExtdIConv(asciiToEbcdic, Program, uint16_t(n), reinterpret_cast<char *>(Output + 9), 4,
                        &produced) != 0 ||
        produced == 0 || produced > 4) {
        Output[8] = 4;
        std::memcpy(Output + 9, CPMI, sizeof CPMI);
    } else {
        Output[8] = uint8_t(produced);
    }
    Output[0] = uint8_t(9 + Output[8]);
    return int16_t(Output[0]);
}

KOVA_EXPORT int16_t ComSU_FSXDecAttach(const uint8_t *Header, char *Program) {
    return ComSU_FSXDecAttachIn(Header, 255, Program); // a header's own length byte bounds what is read
}

int16_t ComSU_FSXDecAttachIn(const uint8_t *Header, uint32_t Available, char *Program) {
    if (Available < 4 || (Header[1] & 0x7F) != 5 || Header[2] != 2 || Header[3] != 2) return 0;
    const uint8_t total = Header[0];
    if (Program == nullptr) return int16_t(total);
    Program[0] = '\0';
    if (total < 9 || total > Available) return int16_t(total);
    // Two fields of a length byte and that many bytes, then the name's length and the name: each length is
    // taken only when what it covers lies inside the header (a length byte above 127 or past the end is a
    // damaged header, whose name stays empty).
    uint32_t at = 6;
    for (int field = 0; field < 2; ++field) {
        const uint8_t n = Header[at];
        if (n > 127 || at + 1 + n >= total) return int16_t(total);
        at += 1 + n;
    }
    const uint8_t n = Header[at];
    if (n > 127 || at + 1 + n > total) return int16_t(total);
    const int16_t len = ComSU_EBCDIC_strnlen(Header + at + 1, n);
    if (open(false) != QMV_OK) return int16_t(total);
    uint16_t produced = 0;
    if (len > 0 && SupOS_ExtdIConv(ebcdicToAscii, reinterpret_cast<const char *>(Header + at + 1),
                                   uint16_t(len), Program, uint16_t(len), &produced) == 0)
        Program[produced] = '\0';
    else
        Program[0] = '\0';
    return int16_t(total);
}
