// The conversion of shipped data by the conversion template of the local definition a command names, and
// the block the user conversion program KJWUCNV receives as its COMMAREA. ComFS_SConv (com/fs/comfs.h) is
// the callers' entry; the steps below it are declared for tests.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct KOVA_FSCV_ConvInitial;
struct RegDC_UseControl_t;

// KJWUCNV's COMMAREA (276 bytes, little-endian, task storage tagged "QMV27CVU"): what is converted and
// between which code sets, before the template's selections run on the same data. Data and Key are
// addresses the program may change in place (their lengths stay); ToRemote and ToLocal are always 0, since
// the region's converters are not open to programs; NativeIntegers is 1 unless the partner's integers are
// of the other byte order; FirstSelect is the template's first selection.
struct ComFS_ConvUserBlock {
    char Tag[8];           // "QMV27CVU"
    uint32_t Direction;    // 1 a request coming in, 0 a reply going out
    char ResourceName[64]; // blank-padded, no NUL
    uint16_t Reserved1;
    uint16_t ResourceNameLength;
    int32_t ResourceType; // 0 file, 1 TD queue, 2 TS queue, 3 transaction, 5 program
    uint32_t Data;
    uint16_t DataLength;
    uint16_t Reserved2;
    uint32_t Key;
    uint16_t KeyLength;
    uint16_t Reserved3;
    uint32_t ToRemote;
    uint32_t ToLocal;
    char LocalCodePage[80];
    char RemoteCodePage[80];
    uint32_t NativeIntegers;
    uint32_t FirstSelect;
};
KOVA_LAYOUT_SIZE(ComFS_ConvUserBlock, 276);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, Direction, 8);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, ResourceNameLength, 78);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, ResourceType, 80);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, ToRemote, 100);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, LocalCodePage, 108);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, RemoteCodePage, 188);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, NativeIntegers, 268);
KOVA_LAYOUT_AT(ComFS_ConvUserBlock, FirstSelect, 272);

// The user conversion program's name.
#define COMFS_USER_CONVERSION_PROGRAM "KJWUCNV"

// Finds the definition ResourceName of ResourceType (a TS queue by generic match), takes a use of it
// (*Use, null when none was taken) and gives its template (*Template, null when none), loading it on first
// use. QMV_OK, or COMFS_ETEMPLATE after a message when the load failed (no use then held).
KOVA_EXPORT uint32_t ComFS_GetConvTemplate(int32_t ResourceType, const char *ResourceName,
                                           RegDC_UseControl_t **Use, KOVA_FSCV_ConvInitial **Template);
// Ends the use; QMV_OK (also for no use). A failing store abends the task A27C.
KOVA_EXPORT uint32_t ComFS_ReleaseConvTemplate(int32_t ResourceType, const char *ResourceName,
                                               RegDC_UseControl_t *Use,
                                               const KOVA_FSCV_ConvInitial *Template);
// Converts Data and Key in place by Template in Direction, with Buffer (BufferLength bytes) as scratch:
// QMV_OK, QMV_ABEND, COMFS_EUSER_CONVERT, COMFS_ETEMPLATE, COMFS_ENO_STORAGE or COMFS_ECONVERT.
KOVA_EXPORT uint32_t ComFS_DoConversion(uint32_t Direction, int32_t ResourceType, const char *ResourceName,
                                        void *Data, uint16_t DataLength, void *Key, uint16_t KeyLength,
                                        const KOVA_FSCV_ConvInitial *Template, uint16_t BufferLength,
                                        void *Buffer);
// Closes this process's cached pair of template converters (tests, and a process's end).
KOVA_EXPORT void ComFS_CloseTemplateConverters(void);
