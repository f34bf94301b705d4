// The window toolkit: screens composed of windows in the records of a map set (ter/bm/terbm_map.h), in
// storage of the creator's allocator, shown and read with TerBM_DisplayWindow.
#pragma once

#include "ter/bm/terbm_map.h"

#include <cstdint>

enum : uint32_t {
    TERBM_EFAILED = 0x1F200005u,
    TERBM_EBAD_PARAMETER = 0x1F200006u,
    TERBM_EDATA_TOO_LONG = 0x1F20000Eu,
    TERBM_ENO_FIELD_SLOT = 0x1F20000Fu,
    TERBM_WSCROLL_LIMIT = 0x1F200013u,
};
enum : uint32_t { TERBM_MARKER_NEITHER = 0 };
enum : int32_t { TERBM_SCROLL_UP = 2, TERBM_SCROLL_DOWN = 3 };
// Window operations of TerBM_DisplayWindow besides the output and input operations of terbm_map.h.
enum : int32_t { TERBM_OPERATION_ERASE = 0, TERBM_OPERATION_END = 5 };

KOVA_EXPORT uint32_t TerBM_CreateSet(const char *name, uint32_t usage, uint32_t alignment,
                                     TerBM_AllocFunc alloc, TerBM_FreeFunc release, TerBM_MapSet **set);
KOVA_EXPORT uint32_t TerBM_DeleteSet(TerBM_MapSet *set, TerBM_FreeFunc release);
// extAttOffsets: 10 bytes (the 16-bit count, 2 reserved, the 6 offsets), map windows only.
KOVA_EXPORT uint32_t TerBM_CreateWindow(TerBM_MapSet *set, const char *mapName, const uint8_t *extAttOffsets,
                                        const TerBM_Control *control, TerBM_AllocFunc alloc,
                                        TerBM_FreeFunc release, uint16_t bufferLines, uint16_t width,
                                        uint16_t height, uint16_t displayWidth, uint16_t column,
                                        uint16_t line, uint32_t bottom, uint16_t fieldSlots,
                                        uint32_t verticalMarker, uint32_t horizontalMarker,
                                        TerBM_Map **window);
KOVA_EXPORT uint32_t TerBM_DeleteWindow(TerBM_MapSet *set, TerBM_Map *window, TerBM_FreeFunc release);
// attributes: 7 bytes, the 3270 attribute and the six extended attributes.
KOVA_EXPORT uint32_t TerBM_CreateField(TerBM_Map *window, uint16_t groupPosition, uint32_t named,
                                       const uint8_t *attributes, TerBM_Just just, uint16_t length,
                                       uint16_t dataLength, const uint8_t *data, uint16_t xpos, uint16_t ypos,
                                       uint32_t upperCase, uint8_t aid, TerBM_Field **field);
KOVA_EXPORT uint32_t TerBM_DeleteField(TerBM_Map *window, TerBM_Field *field);
KOVA_EXPORT uint32_t TerBM_ScrollWindow(TerBM_Map *window, int32_t direction, uint16_t lines);
// buffer: *length + 1 bytes; *length in: the room, out: the bytes returned (NUL-terminated).
KOVA_EXPORT uint32_t TerBM_ReadField(TerBM_Map *window, TerBM_Field *field, uint8_t *attributes,
                                     uint16_t *length, uint8_t *buffer);
KOVA_EXPORT uint32_t TerBM_WriteField(TerBM_Map *window, TerBM_Field *field, const uint8_t *attributes,
                                      uint16_t length, const uint8_t *data);
KOVA_EXPORT int32_t TerBM_IsFieldInWindow(const TerBM_Map *window, const TerBM_Field *field);
// window is a window of a set the current task created and has not deleted.
bool TerBM_IsTaskWindow(const void *window);

// One (operation, window) pair of TerBM_DisplayWindow's list, which ends at TERBM_OPERATION_END.
struct TerBM_WindowOp {
    int32_t Operation;
    TerBM_Map *Window;
};
// Shows windows on facility (null: the principal facility) and, when the list asks, reads the reply into
// them: QMV_OK, QMV_ABEND or the first failing step's code.
KOVA_EXPORT uint32_t TerBM_DisplayWindow(void *facility, const TerBM_Control *control,
                                         const TerBM_WindowOp *ops, uint32_t count);
struct PincaOptions;
// DISPLAY WINDOW (function code 15): FROM holds the 164-byte request.
KOVA_EXPORT uint32_t TerBM_ECDisplayWindow(PincaOptions *options);
