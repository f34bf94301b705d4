// Map sets: the image a map compiler writes (header, map records, field records, initial data) and the
// symbolic map a program exchanges with SEND MAP and RECEIVE MAP. Window sets of the window toolkit share
// these records: a window is a map record with an empty name. Every pointer is a 32-bit word; in a file
// it holds the target's address at the image's build address, after TerBM_FixUp its current address.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "ter/bm/terbm.h"

#include <cstdint>

struct TerBM_Field;
struct TerBM_Map;

struct TerBM_MapSet {
    char Eyecatcher[8]; // "QMV62MAP"
    uint16_t Version;   // 4
    char Name[10];      // NUL-terminated, at most 7 characters
    RegionPtr<TerBM_Map> FirstMap;
    uint32_t Usage;       // TERBM_USAGE_*
    uint32_t Alignment;   // window sets: 1 rounds each symbolic entry to an even length
    uint32_t Reserved[2]; // window sets: allocator tokens
    uint32_t BuildAddress;
};
KOVA_LAYOUT_SIZE(TerBM_MapSet, 44);
KOVA_LAYOUT_AT(TerBM_MapSet, FirstMap, 20);
KOVA_LAYOUT_AT(TerBM_MapSet, BuildAddress, 40);

enum : uint32_t { TERBM_USAGE_INPUT = 0, TERBM_USAGE_OUTPUT = 1, TERBM_USAGE_INOUT = 2 };
constexpr uint16_t TERBM_MAP_VERSION = 4;

// The extended attributes in the order they are sent: the map record's symbolic offset (ExtOffset index),
// the field's default (ExtDefault index) and the 3270 attribute type.
struct TerBM_ExtKind {
    uint8_t Offset, Default, Type;
};
inline constexpr TerBM_ExtKind TerBM_ExtKinds[6] = {{0, 0, 0xC1}, {1, 1, 0x41}, {2, 2, 0x42},
                                                    {3, 3, 0x43}, {5, 4, 0xC2}, {4, 5, 0xFE}};

struct TerBM_Map {
    char Name[8]; // upper case; empty for a window
    int16_t ExtCount;
    uint16_t Reserved1;
    uint8_t ExtOffset[6]; // validation, highlight, colour, PS, SO/SI, outline; 0: not carried
    uint16_t Reserved2;
    uint32_t Alignment;
    TerBM_Control Control;
    uint16_t BufferLines;
    uint16_t BufferColumns;
    uint16_t Height;
    uint16_t Width;
    uint16_t Column; // 1-based screen column of the map's first position
    uint16_t Line;
    uint16_t FirstColumnShown;
    uint16_t FirstLineShown;
    uint32_t Bottom;
    uint16_t FieldSlots;
    uint16_t SymbolicLength; // including the 12-byte prefix
    int16_t ExtPresent;
    uint16_t Reserved3;
    uint32_t VerticalMarker;
    uint32_t HorizontalMarker;
    uint32_t HasInput;
    RegionPtr<uint8_t> InitialData; // BufferLines x BufferColumns x 2 bytes
    RegionPtr<TerBM_Field> FieldArray;
    RegionPtr<TerBM_Field> FirstField;
    RegionPtr<TerBM_Field> LastField;
    RegionPtr<TerBM_Map> NextMap;
};
KOVA_LAYOUT_SIZE(TerBM_Map, 96);
KOVA_LAYOUT_AT(TerBM_Map, ExtOffset, 12);
KOVA_LAYOUT_AT(TerBM_Map, Control, 24);
KOVA_LAYOUT_AT(TerBM_Map, BufferLines, 36);
KOVA_LAYOUT_AT(TerBM_Map, Bottom, 52);
KOVA_LAYOUT_AT(TerBM_Map, FieldSlots, 56);
KOVA_LAYOUT_AT(TerBM_Map, VerticalMarker, 64);
KOVA_LAYOUT_AT(TerBM_Map, InitialData, 76);
KOVA_LAYOUT_AT(TerBM_Map, NextMap, 92);

// A field's justification (window fields, and map fields the compiler gave one).
struct TerBM_Just {
    uint32_t Bits;   // TERBM_JUST_*
    uint32_t Result; // low 16 bits: fill bytes placed before the data
};
KOVA_LAYOUT_SIZE(TerBM_Just, 8);
enum : uint32_t {
    TERBM_JUST_LEFT = 1,
    TERBM_JUST_RIGHT = 2,
    TERBM_JUST_ZERO = 4,
    TERBM_JUST_BLANK = 8,
    TERBM_JUST_NONE = 16
};

struct TerBM_Field {
    uint16_t Length; // TERBM_FREE_SLOT ends every walk
    uint16_t DataLength;
    RegionPtr<uint8_t> InitialData;
    uint32_t Named;
    uint16_t GroupPosition; // 0 none, 1 first of a group, 2 and up later members
    uint16_t Reserved1;
    TerBM_Just Just;
    uint8_t Attribute;     // bits 0-5 the 3270 code, TERBM_ATTR_BYTE_INPUT, TERBM_ATTR_CURSOR
    uint8_t ExtDefault[6]; // validation, highlight, colour, PS, outline, SO/SI
    uint8_t Reserved2;
    uint16_t Column; // 1-based within the map: the attribute's position
    uint16_t Line;
    uint32_t Modified;
    uint32_t Changed;
    uint32_t MixedCase;
    uint32_t Selected;
    uint8_t AID;
    uint8_t Reserved3[3];
    uint32_t SymbolicOffset;
    RegionPtr<TerBM_Field> Next;
};
KOVA_LAYOUT_SIZE(TerBM_Field, 64);
KOVA_LAYOUT_AT(TerBM_Field, Just, 16);
KOVA_LAYOUT_AT(TerBM_Field, Attribute, 24);
KOVA_LAYOUT_AT(TerBM_Field, Column, 32);
KOVA_LAYOUT_AT(TerBM_Field, Modified, 36);
KOVA_LAYOUT_AT(TerBM_Field, AID, 52);
KOVA_LAYOUT_AT(TerBM_Field, SymbolicOffset, 56);
KOVA_LAYOUT_AT(TerBM_Field, Next, 60);

constexpr uint16_t TERBM_FREE_SLOT = 0x7FFF;
constexpr uint32_t TERBM_SYMBOLIC_PREFIX = 12;
// The 3270 field-attribute codes (6-bit values) and the field record's own bits.
enum : uint8_t {
    TERBM_ATTR_MDT = 0x01,
    TERBM_ATTR_BRIGHT = 0x08,
    TERBM_ATTR_DARK = 0x0C,
    TERBM_ATTR_NUMERIC = 0x10,
    TERBM_ATTR_PROTECTED = 0x20,
    TERBM_ATTR_BYTE_INPUT = 0x40,
    TERBM_ATTR_CURSOR = 0x80,
};
// Map sets are refused with this at load (the load then abends ABMM).
constexpr uint32_t TERBM_EBAD_MAPSET = 0x1F200001u;

// Output operations of TerBM_CreateDatastream and input operations of TerBM_UnpackDatastream.
enum : int32_t {
    TERBM_OPERATION_SEND_ALL = 1,
    TERBM_OPERATION_SEND_MODIFIED = 2,
    TERBM_OPERATION_SEND_DATA_ONLY = 3,
    TERBM_OPERATION_SEND_MAP_ONLY = 4,
    TERBM_OPERATION_READ = 6,
    TERBM_OPERATION_READ_AID = 7,
    TERBM_OPERATION_READ_SELECT = 8,
};

// Checks an image whose pointers hold addresses at its build address against the layout (every pointer
// inside the image and inside its own map's span, chains bounded, initial data inside the map's area),
// changing nothing: QMV_OK or TERBM_EBAD_MAPSET, with a short reason. TerBM_FixUp runs it before it
// relocates.
KOVA_EXPORT uint32_t TerBM_CheckImage(const void *image, uint32_t length, const char **reason);
KOVA_EXPORT uint32_t TerBM_DumpMapInternal(const void *image);

// Locates mapName of map set mapSet (loading it as a program resource) for usage (1 output, 0 input) on a
// terminal of columns x lines: QMV_OK with the header, the map and its span; TERBM_EADDRESS_RANGE when it
// does not fit; QMV_ABEND (APCT, ABMM, A62F, ABM0, ABMO, ABMI) with the abend stored.
KOVA_EXPORT uint32_t TerBM_BuildMap(const char *mapSet, const char *mapName, int32_t usage, uint16_t columns,
                                    uint16_t lines, TerBM_MapSet **image, TerBM_Map **map, uint32_t *span);
KOVA_EXPORT int32_t TerBM_TermSubType(uint16_t columns);
KOVA_EXPORT uint32_t TerBM_GetMapInfo(const char *mapSet, const char *mapName, TerBM_Field **first);

struct RegTE_IEntry;
// Appends the body of a map or window to tioa's stream (the head stands there already). QMV_OK or
// QMV_ABEND.
KOVA_EXPORT uint32_t TerBM_CreateDatastream(TerBM_TIOA *tioa, const char *termId, RegTE_IEntry *entry,
                                            const TerBM_MapSet *image, TerBM_Map *map, int32_t operation,
                                            const PincaOptions *options, const TerBM_Control *control,
                                            int32_t cursorMode, uint16_t width, uint32_t span,
                                            const uint8_t *symbolic);
KOVA_EXPORT uint32_t TerBM_EraseMap(TerBM_TIOA *tioa, const TerBM_Map *map, uint16_t lines, uint16_t columns);

// Distributes an inbound stream (AID and cursor already taken off) over the fields of map: QMV_OK,
// TERBM_WSHORT_READ (no field came in) or TERBM_EADDRESS_RANGE.
KOVA_EXPORT uint32_t TerBM_UnpackDatastream(RegTE_IEntry *entry, const uint8_t *stream, uint16_t length,
                                            TerBM_Map *map, int32_t operation, uint8_t *symbolic);
KOVA_EXPORT uint16_t TerBM_GroupLength(const TerBM_Field *field);

// Places data into a field's buffer (room bytes) justified and filled, by the field's 3270 attribute code
// and character set (programmed-symbol set; "8" or 0xF8 is double-byte): QMV_OK or TERBM_WDATA_TRUNCATED.
KOVA_EXPORT uint32_t TerBM_Justify(const uint8_t *data, uint16_t dataLength, uint16_t room,
                                   uint16_t displayLength, TerBM_Just *just, int32_t numericDefault,
                                   uint8_t attribute, uint8_t charSet, uint8_t *out);
KOVA_EXPORT uint32_t TerBM_Marker(TerBM_TIOA *tioa, uint16_t column, uint16_t row, uint8_t marker,
                                  uint16_t width);
KOVA_EXPORT uint32_t TerBM_ScrollMarker(TerBM_TIOA *tioa, const TerBM_Map *window, uint16_t width);

// The per-terminal copy of the last named map sent, or null: its field records hold what this terminal
// was sent and whether its fields came back modified. Without an image the copy is matched by the map's
// name and shape.
TerBM_Map *TerBM_TerminalCopy(const RegTE_IEntry *entry, const TerBM_MapSet *image, const TerBM_Map *map);

// The region's own SEND MAP (help screens): QMV_OK, or the failing step's result.
KOVA_EXPORT uint32_t TerBM_SendMap(void *facility, const char *mapName, const char *mapSet, int32_t data,
                                   const void *from, int32_t erase, int32_t control, int32_t wait);
