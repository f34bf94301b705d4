// Attribute conversion between stanza text (EEntry: "Keyword=value" lines) and internal entries (IEntry: the
// entry header, then the class's fields in binary), driven by one ConvTab per class. The Present flags of a
// table describe the latest conversion from text through it in this process: a sequence of ConvInit,
// EEntryToIEntry, CheckMand/CheckField/IEntryToEEntry on one table runs under RegDC_ConvLock.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Attribute types (ConvTab.Type).
enum : uint32_t {
    REGDC_ATTRIB_BYTE = 0,
    REGDC_ATTRIB_SHORT = 1,
    REGDC_ATTRIB_LONG = 2,
    REGDC_ATTRIB_UBYTE = 3,
    REGDC_ATTRIB_USHORT = 4,
    REGDC_ATTRIB_ULONG = 5,
    REGDC_ATTRIB_BIT32 = 6,
    REGDC_ATTRIB_BITLIST32 = 7,
    REGDC_ATTRIB_BIT64 = 8,
    REGDC_ATTRIB_BITLIST64 = 9,
    REGDC_ATTRIB_ENUM = 10,
    REGDC_ATTRIB_ASCIICHAR = 11,
    REGDC_ATTRIB_NONASCIICHAR = 12,
    REGDC_ATTRIB_YESNO = 13,
};
#define RegDC_IsNum(t) ((t) <= REGDC_ATTRIB_ULONG || (t) == REGDC_ATTRIB_ENUM || (t) == REGDC_ATTRIB_YESNO)
#define REGDC_IS32BIT(t) ((t) == REGDC_ATTRIB_BIT32 || (t) == REGDC_ATTRIB_BITLIST32)
#define REGDC_IS64BIT(t) ((t) == REGDC_ATTRIB_BIT64 || (t) == REGDC_ATTRIB_BITLIST64)
#define REGDC_ISCHAR(t) ((t) == REGDC_ATTRIB_ASCIICHAR || (t) == REGDC_ATTRIB_NONASCIICHAR)

// Results.
#define REGDC_ECONV_REFUSED 0x11200009u // an attribute or value was refused
#define REGDC_ECONV_NO_ROOM 0x1120000Au // the output text did not fit or could not be allocated
#define REGDC_ECONV_MISSING 0x1120000Bu // a mandatory attribute, or the asked-for field, was not given

// Keyword table of an ENUM row (and the yes/no table): ended by a row whose keyword is "".
struct RegDC_EnumConv {
    const char *Keyword;
    uint32_t Value;
};
// Bit table of the four bit types: Combination 0 names one bit, 1 a combination or special value. The
// 32-bit types use Low alone. Ended by a row whose keyword is "".
struct RegDC_BitConv {
    const char *Keyword;
    uint32_t Combination;
    uint32_t Low;
    uint32_t High;
};
// Range of a number row: signed for BYTE, SHORT and LONG, unsigned for the others.
struct RegDC_NumRange {
    uint32_t Min;
    uint32_t Max;
};

// One attribute of a class; a row whose FieldOffset is 0 ends the table. Tables live in process memory.
struct ConvTab {
    uint32_t FieldOffset;       // of the value in the IEntry (never 0: the entry starts with its header)
    const char *Keyword;        // as written in stanza text, matched case-sensitively
    uint32_t Type;              // REGDC_ATTRIB_*
    uint16_t Bounds;            // most values held
    uint32_t CountOffset;       // of a 16-bit count of the values held, 0 for none (then Bounds are written)
    uint16_t NumChars;          // text types: slot width, terminator included
    const void *ValueTab;       // RegDC_NumRange, RegDC_EnumConv or RegDC_BitConv table by type, or null
    uint32_t Present;           // the latest conversion from text gave the attribute
    uint32_t Mandatory;         // must be given; always written
    uint32_t ExpandNames;       // text types: each value goes through SupPR_ExpandNames
    uint32_t IsKeyForThisClass; // text types: class 0 to 14 whose key each value must be, 15 for none
    const char *ReplacedBy;     // "" for a current attribute, else the keyword that replaced it
    uint32_t Secret;            // 1: the value (a password, an XA open string, a service text) is never shown
};

// The yes/no keyword table.
KOVA_EXTERN_DATA const RegDC_EnumConv RegDC_YesNoConv[3];

// Serialises the conversions through one table in this process (recursive in a thread). Every function of
// this header takes it for its own duration; callers that convert and then read the flags hold it around the
// whole sequence.
KOVA_EXPORT void RegDC_ConvLock(const ConvTab *Table);
KOVA_EXPORT void RegDC_ConvUnlock(const ConvTab *Table);

// Clears every Present flag and checks that the table has a "Permanent" or "Modifiable" row and an
// "AmendCounter" row. With IEntry and a size: zeroes the entry and puts the class's signature at its head.
// A class above 19 or a table without those rows halts the region (U5701).
KOVA_EXPORT void RegDC_ConvInit(uint32_t Class, ConvTab *Table, uint32_t IEntrySize, void *IEntry);
// Converts every attribute line of the writable, NUL-terminated text into IEntry; sets Present of each row
// converted. Class names the class in messages. Returns 0 or REGDC_ECONV_REFUSED (every fault is reported;
// an invalid number also ends the conversion of the text after it).
KOVA_EXPORT uint32_t RegDC_EEntryToIEntry(char *EEntry, ConvTab *Table, void *IEntry, uint32_t Class);
// Logs QMV034097E for each mandatory row not given; REGDC_ECONV_MISSING when any, else 0.
KOVA_EXPORT uint32_t RegDC_CheckMand(ConvTab *Table, uint32_t Class, const char *Key);
// 0 when the row at FieldOffset was given by the latest conversion, REGDC_ECONV_MISSING when not; an offset
// of no row halts the region (U5701).
KOVA_EXPORT uint32_t RegDC_CheckField(ConvTab *Table, uint32_t FieldOffset);
// Builds the entry's text (empty line, key line, attribute lines, empty line) in one malloc'd buffer that the
// caller frees; *EEntryPtr is null when it could not be allocated. Writes the mandatory rows and the present
// ones. Returns 0, REGDC_ECONV_REFUSED (a value cannot be written; the others are) or REGDC_ECONV_NO_ROOM.
KOVA_EXPORT uint32_t RegDC_IEntryToEEntry(const char *Key, const void *IEntry, ConvTab *Table,
                                          char **EEntryPtr);

// Value parsers: parse the value at *StanzaIn into the slots, advance *StanzaIn past the line end, and, with
// Bounds, take the most values from *Bounds and store back the number parsed. 0 or REGDC_ECONV_REFUSED.
KOVA_EXPORT uint32_t RegDC_Stanza2Nums(const char *Keyword, char **StanzaIn, const RegDC_NumRange *NValid,
                                       uint32_t Type, uint16_t *Bounds, void *OutNums);
KOVA_EXPORT uint32_t RegDC_Stanza2Enums(const char *Keyword, char **StanzaIn, const RegDC_EnumConv *EConv,
                                        uint32_t Type, uint16_t *Bounds, void *OutNums);
KOVA_EXPORT uint32_t RegDC_Stanza2Bits(const char *Keyword, char **StanzaIn, uint32_t Type,
                                       const RegDC_BitConv *BitTable, void *OutNums);
KOVA_EXPORT uint32_t RegDC_Stanza2Chars(const char *Keyword, char **StanzaIn, uint32_t Type,
                                        uint16_t NumChars, uint32_t ExpandNames, uint32_t IsKeyForThisClass,
                                        uint16_t *Bounds, char *OutChars);

// Value writers: write one "Keyword=values" line at *StanzaOut and a NUL behind it (not counted), advance
// *StanzaOut and reduce *BytesLeft by what they used. Bounds is the number of values. 0, REGDC_ECONV_REFUSED
// or REGDC_ECONV_NO_ROOM (QMV034055E).
KOVA_EXPORT uint32_t RegDC_Nums2Stanza(const char *Keyword, const void *Nums, uint32_t Type, uint16_t Bounds,
                                       const ConvTab *Conv, uint16_t *BytesLeft, char **StanzaOut);
KOVA_EXPORT uint32_t RegDC_Chars2Stanza(const char *Keyword, const char *Chars, uint32_t Type,
                                        uint16_t NumChars, uint16_t Bounds, uint16_t *BytesLeft,
                                        char **StanzaOut);
KOVA_EXPORT uint32_t RegDC_Bits2Stanza(const char *Keyword, const void *Num, uint32_t Type,
                                       const RegDC_BitConv *BitTable, uint16_t *BytesLeft, char **StanzaOut);
// Writes one value of a RegDC_IsNum type at Buffer and advances *Nums by one slot. Returns the characters
// written; -1 when its longest form does not fit in BytesLeft; -2 when it is out of range or has no keyword;
// -3 when it is 0, out of range and IsList is 0 (written as nothing).
KOVA_EXPORT int32_t RegDC_AddData(char *Buffer, uint16_t BytesLeft, const void **Nums, uint32_t Type,
                                  uint32_t IsList, const void *ValueTab);
// The first bit-table row matching *Num (mask in *Found), or null. BitSearchType 0 combination rows only, 1
// single-bit rows only, 2 all. A row matches when its mask equals *Num, or for BITLIST64 when its non-zero
// mask lies within *Num.
KOVA_EXPORT const RegDC_BitConv *RegDC_BitSearch(uint32_t BitSearchType, uint32_t Type,
                                                 const RegDC_BitConv *BitTable, const uint64_t *Num,
                                                 uint64_t *Found);
// Appends "|" (unless First) and Str at *EEntry; needs *BytesLeft of at least 2 and the text's length + 2.
// 0 or REGDC_ECONV_NO_ROOM (nothing written).
KOVA_EXPORT uint32_t RegDC_WriteBits(const char *Str, char **EEntry, uint16_t *BytesLeft, uint32_t First);
