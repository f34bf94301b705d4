// The 3270 data stream in the region's ASCII form: the code tables, the translation to and from EBCDIC and
// the walks over orders. Nothing here touches region memory, so libcommon builds it too.
#pragma once

#include "base/kovabase.h"
#include "sup/er/super.h"

#include <cstdint>

enum : uint32_t {
    TERBM_WNO_DATA = 0x1F200000u,
    TERBM_EINCOMPLETE_ORDER = 0x1F200001u,
    TERBM_ENO_REGION_STORAGE = 0x1F200002u,
    TERBM_EBAD_CHARACTER = 0x1F200004u,
    TERBM_EADDRESS_RANGE = 0x1F200008u,
    TERBM_ENO_STORAGE = 0x1F20000Bu,
    TERBM_ENOT_ATTACHED = 0x1F20000Cu,
    TERBM_ETRANSLATE = 0x1F20000Du,
    TERBM_WDATA_TRUNCATED = 0x1F200011u,
    TERBM_WSHORT_READ = 0x1F200012u,
};

// Orders and controls of the ASCII form.
enum : uint8_t {
    TERBM_GE = 0x08,
    TERBM_PT = 0x09,
    TERBM_NL = 0x0A,
    TERBM_FF = 0x0C,
    TERBM_SO = 0x0E,
    TERBM_SI = 0x0F,
    TERBM_SFE = 0x10,
    TERBM_SBA = 0x11,
    TERBM_EUA = 0x12,
    TERBM_IC = 0x13,
    TERBM_RA = 0x14,
    TERBM_EM = 0x19,
    TERBM_MF = 0x1A,
    TERBM_SF = 0x1D,
    TERBM_SA = 0x1F,
};

// A screen image: one byte per buffer position, TERBM_IMAGE_SBCS/DBCS where a field starts.
constexpr uint32_t TERBM_SCREEN_IMAGE = 4000;
enum : uint8_t { TERBM_IMAGE_SBCS = 16, TERBM_IMAGE_DBCS = 20 };

// The handle that selects the upper-case mode of TerBM_Translate.
constexpr intptr_t TERBM_UPPER_HANDLE = -2;

KOVA_EXTERN_DATA const uint8_t TerBM_BinaryToGraphic[64];
KOVA_EXTERN_DATA const uint8_t TerBM_GraphicToBinary[128];
KOVA_EXTERN_DATA const uint8_t TerBM_ASCIIToEBCDIC[256];
KOVA_EXTERN_DATA const uint8_t TerBM_EBCDICToASCII[256];
KOVA_EXTERN_DATA const int8_t TerBM_OrderTableASCII[32];

typedef uint32_t (*TerBM_AllocFunc)(uint32_t size, void **block);
typedef uint32_t (*TerBM_FreeFunc)(void *block);
// The converter's signature (SupOS_ExtdIConv's): handle, source, its length, target, its room, bytes written.
typedef uint32_t (*TerBM_ConvertFunc)(void *handle, const char *source, uint16_t sourceLength, char *target,
                                      uint16_t room, uint16_t *outputLength);

// Translates *data (*length bytes) between the ASCII form and EBCDIC (or upper-cases its text when
// convertHandle is TERBM_UPPER_HANDLE). On success the result is in a block from alloc stored in *data
// (the caller keeps and frees the old block), except an upper-cased result not longer than the input,
// which replaces the input in place.
KOVA_EXPORT uint32_t TerBM_Translate(uint8_t **data, uint16_t *length, int32_t hasCommand,
                                     int32_t noAIDPrefix, int32_t fromEBCDIC, TerBM_AllocFunc alloc,
                                     TerBM_FreeFunc release, TerBM_ConvertFunc convert, void *convertHandle,
                                     int32_t conversionKind, const uint8_t *screenImage);
KOVA_EXPORT void TerBM_GetControl(const uint8_t *buffer, uint16_t length, uint16_t *position,
                                  int32_t fromEBCDIC, int32_t doubleByte);
KOVA_EXPORT void TerBM_GetControlASCII(const uint8_t *buffer, uint16_t length, uint16_t *position);
KOVA_EXPORT void TerBM_GetControlEBCDIC(const uint8_t *buffer, uint16_t length, uint16_t *position);
KOVA_EXPORT uint32_t TerBM_SkipControl(uint8_t *buffer, uint16_t length, uint16_t *position,
                                       uint8_t address[2], uint8_t *charSet, int32_t fromEBCDIC,
                                       int32_t convert);
KOVA_EXPORT void TerBM_ConvertAttributePair(uint8_t *pairs, uint32_t count, int32_t fromEBCDIC,
                                            uint8_t *charSet, const uint8_t *table, int32_t convert);
KOVA_EXPORT void TerBM_CursorConversion(const uint8_t address[2], uint16_t width, uint16_t *offset,
                                        uint16_t *row, uint16_t *column);
KOVA_EXPORT int32_t TerBM_ExamineScreen(const uint8_t *screenImage, uint16_t position);

// The two address characters of a buffer position (12-bit coding).
inline void TerBM_StoreAddress(uint16_t position, uint8_t out[2]) {
    out[0] = TerBM_BinaryToGraphic[(position >> 6) & 0x3F];
    out[1] = TerBM_BinaryToGraphic[position & 0x3F];
}
