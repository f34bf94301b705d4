// The field mapping table, the group keywords and the string-length table of monitoring.
#include "inf/ev/infev_fields.h"

#include "sup/er/super.h"

#include <array>

namespace {

struct StringLength {
    uint32_t Id;
    uint32_t Length;
};
const StringLength kStringLengths[] = {{3, 4}, {89, 8}, {112, 1}, {71, 8},  {2, 4},   {97, 8},
                                       {1, 4}, {4, 1},  {98, 21}, {113, 5}, {114, 5}, {0xFFFFFFFFu, 0}};

} // namespace

KOVA_EXTERN_DATA const InfEV_FieldRow InfEV_FieldMappingTable[INFEV_FIELD_ROWS + 1] = {
    {0x0403903F, 88},  // row 0: field 63
    {0x040390C8, 64},  // row 1: field 200
    {0x0403A0C9, 908}, // row 2: field 201
    {0x04010024, 112}, // row 3: field 36
    {0x04010025, 116}, // row 4: field 37
    {0x04010026, 120}, // row 5: field 38
    {0x04010027, 124}, // row 6: field 39
    {0x04010028, 128}, // row 7: field 40
    {0x0401005D, 132}, // row 8: field 93
    {0x03039065, 164}, // row 9: field 101
    {0x03010029, 188}, // row 10: field 41
    {0x0301002A, 192}, // row 11: field 42
    {0x0301002B, 196}, // row 12: field 43
    {0x0301005B, 200}, // row 13: field 91
    {0x0B03900B, 204}, // row 14: field 11
    {0x0B01002C, 228}, // row 15: field 44
    {0x0B01002E, 232}, // row 16: field 46
    {0x0B01002F, 236}, // row 17: field 47
    {0x0B01005C, 240}, // row 18: field 92
    {0x0503900A, 136}, // row 19: field 10
    {0x0501003A, 160}, // row 20: field 58
    {0x02050003, 889}, // row 21: field 3
    {0x02050059, 893}, // row 22: field 89
    {0x02020005, 740}, // row 23: field 5
    {0x02020006, 748}, // row 24: field 6
    {0x02039067, 428}, // row 25: field 103
    {0x02050070, 884}, // row 26: field 112
    {0x06010032, 604}, // row 27: field 50
    {0x06010033, 608}, // row 28: field 51
    {0x06010034, 612}, // row 29: field 52
    {0x0601005A, 616}, // row 30: field 90
    {0x08070021, 356}, // row 31: field 33
    {0x08070057, 292}, // row 32: field 87
    {0x08010036, 388}, // row 33: field 54
    {0x080100CA, 392}, // row 34: field 202
    {0x080100CB, 396}, // row 35: field 203
    {0x08010058, 400}, // row 36: field 88
    {0x0804005F, 364}, // row 37: field 95
    {0x0804006C, 300}, // row 38: field 108
    {0x0803905E, 404}, // row 39: field 94
    {0x0808001D, 756}, // row 40: field 29
    {0x0808001E, 764}, // row 41: field 30
    {0x0808003D, 772}, // row 42: field 61
    {0x07010037, 320}, // row 43: field 55
    {0x07010038, 324}, // row 44: field 56
    {0x07010039, 328}, // row 45: field 57
    {0x07060071, 724}, // row 46: field 113
    {0x07060072, 729}, // row 47: field 114
    {0x07050047, 557}, // row 48: field 71
    {0x07039073, 332}, // row 49: field 115
    {0x0901003C, 576}, // row 50: field 60
    {0x0C050002, 901}, // row 51: field 2
    {0x0C039009, 620}, // row 52: field 9
    {0x0C03900F, 676}, // row 53: field 15
    {0x0C03A010, 700}, // row 54: field 16
    {0x0C010022, 644}, // row 55: field 34
    {0x0C010023, 648}, // row 56: field 35
    {0x0C010043, 652}, // row 57: field 67
    {0x0C010044, 656}, // row 58: field 68
    {0x0C010053, 660}, // row 59: field 83
    {0x0C010054, 664}, // row 60: field 84
    {0x0C010055, 668}, // row 61: field 85
    {0x0C010056, 672}, // row 62: field 86
    {0x01050061, 565}, // row 63: field 97
    {0x010390CF, 0},   // row 64: field 207
    {0x010390D0, 24},  // row 65: field 208
    {0x010100D1, 48},  // row 66: field 209
    {0x010100D2, 52},  // row 67: field 210
    {0x0A050001, 885}, // row 68: field 1
    {0x0A050004, 556}, // row 69: field 4
    {0x0A090007, 812}, // row 70: field 7
    {0x0A090008, 828}, // row 71: field 8
    {0x0A0900D3, 844}, // row 72: field 211
    {0x0A03901B, 452}, // row 73: field 27
    {0x0A039018, 476}, // row 74: field 24
    {0x0A01001F, 552}, // row 75: field 31
    {0x0A01003B, 56},  // row 76: field 59
    {0x0A0800D4, 780}, // row 77: field 212
    {0x0A0800D5, 788}, // row 78: field 213
    {0x0A0800D6, 796}, // row 79: field 214
    {0x0A0800D7, 804}, // row 80: field 215
    {0x0A010040, 384}, // row 81: field 64
    {0x0A039060, 244}, // row 82: field 96
    {0x0A03A0D8, 268}, // row 83: field 216
    {0x0A01006D, 548}, // row 84: field 109
    {0x0A050062, 580}, // row 85: field 98
    {0x0D0390D9, 860}, // row 86: field 217
    {0x010390DA, 932}, // row 87: field 218
    {0x0A0100DB, 736}, // row 88: field 219
    {0x0A0100DC, 60},  // row 89: field 220
    {0x0A0390DD, 500}, // row 90: field 221
    {0x0A0390DE, 524}, // row 91: field 222
    {0xFFFFFFFFu, 0xFFFFFFFFu},
};

KOVA_EXTERN_DATA const InfEV_GroupKeyword InfEV_GroupKeywords[INFEV_GROUP_KEYWORDS] = {
    {1u << 24, "KOVACOMS"},  {3u << 24, "KOVADEST"},  {4u << 24, "KOVAFILE"},  {5u << 24, "KOVAJOUR"},
    {6u << 24, "KOVAMAPP"},  {7u << 24, "KOVAPROG"},  {8u << 24, "KOVASTOR"},  {9u << 24, "KOVASYNC"},
    {10u << 24, "KOVATASK"}, {11u << 24, "KOVATEMP"}, {12u << 24, "KOVATERM"}, {13u << 24, "KOVAUSER"},
    {2u << 24, "KOVAKOVA"},
};

uint32_t InfEV_StringLength(uint32_t id) {
    for (const StringLength *s = kStringLengths; s->Id != 0xFFFFFFFFu; ++s)
        if (s->Id == id) return s->Length;
    return 0;
}

KOVA_EXPORT uint32_t InfEV_StringFieldLength(uint32_t id) {
    const uint32_t length = InfEV_StringLength(id);
    if (length == 0)
        SUPER_HALT_REGION_U5701("length != 0", INFEV_COMPONENT, 1,
                                "InfEV_StringFieldLength: Field %ld not in String Mapping Table", long(id));
    return length + 12;
}

const InfEV_FieldRow *InfEV_FieldRowOf(uint32_t id) {
    // Row index + 1 of each id, built once: the clocks look fields up on every command.
    static const auto rows = [] {
        std::array<uint8_t, 256> index{};
        for (uint32_t i = 0; i < INFEV_FIELD_ROWS; ++i)
            index[InfEV_RowId(InfEV_FieldMappingTable[i])] = uint8_t(i + 1);
        return index;
    }();
    return id < 256 && rows[id] != 0 ? &InfEV_FieldMappingTable[rows[id] - 1] : nullptr;
}

KOVA_EXTERN_DATA const uint32_t SupOS_NotSupportableFields[1] = {0};
