// Screen mapping: map sets and the terminals' input/output areas built from them. Declared here for the
// storage manager, which caches map-set images; the bodies come with screen mapping's own issue.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

// A terminal's input/output area (a region-pool block, one per installed terminal): its leading fields, as
// far as program control reads and writes them; the mutex, condition and save areas that follow come with
// screen mapping's own issue.
struct TerBM_TIOA {
    char Tag[8];              // "QMV62TIO"
    RegionAddr Data;          // the data buffer in task-shared storage, or 0
    uint16_t AllocatedLength; // a multiple of 256, 0 exactly when there is no buffer
    uint16_t DataLength;
    uint32_t State;           // TERBM_STATE_*
    uint16_t ProcessedLength; // input already handed to a program by a RECEIVE that did not take it all
    uint16_t Reserve1;
    uint32_t FirstInputPending; // the next converse flush hands out the held input instead of conversing
    uint32_t SyncSendRegistered;
    uint32_t Owner; // task number of the attached task, 0 for none
};
KOVA_LAYOUT_AT(TerBM_TIOA, Data, 8);
KOVA_LAYOUT_AT(TerBM_TIOA, DataLength, 14);
KOVA_LAYOUT_AT(TerBM_TIOA, FirstInputPending, 24);
KOVA_LAYOUT_AT(TerBM_TIOA, Owner, 32);
enum : uint32_t {
    TERBM_STATE_INPUT = 0,  // the buffer holds input
    TERBM_STATE_OUTPUT = 1, // the buffer holds an outbound stream being built
};

// Sends what is pending in tioa, the area of facility (null: the principal facility); with converse, waits
// for the terminal's reply and keeps it in tioa as input (upperCase: translated). final: a syncpoint's flush.
KOVA_EXPORT uint32_t TerBM_FlushTIOA(void *facility, TerBM_TIOA *tioa, int32_t converse, int32_t upperCase,
                                     int32_t final);
// Gives tioa a buffer of at least length bytes (rounded up to a multiple of 256), keeping its content:
// QMV_OK, or QMV_ABEND with A62F stored and tioa unchanged.
KOVA_EXPORT uint32_t TerBM_ReallocTIOA(TerBM_TIOA *tioa, uint16_t length);

// After a purge removed cached map-set images: drops the references to them that the terminals' areas hold.
void TerBM_PurgeTIOA(void);

struct TCA;
// Detaches the ending task of tca from its screen-mapping buffers.
KOVA_EXPORT void TerBM_DetachAll(TCA *tca);
// Self-check of the terminal buffers: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t TerBM_Introspect(uint32_t level);
// Attaches the terminal buffer of the current task's principal facility to the task (mode 0): 0 on success.
KOVA_EXPORT uint32_t TerBM_Attach(int32_t mode);
// Puts a task's initial input data into the TIOA of the terminal whose use control is use and sets its AID:
// 0 on success.
KOVA_EXPORT uint32_t TerBM_Write(void *use, const void *data, uint16_t length);

// A map-set image just read at its load address: checks it (eyecatcher "QMV62MAP", version 4) and relocates
// its internal pointers. 0, or non-zero when the image is not a valid map set.
KOVA_EXPORT uint32_t TerBM_FixUp(void *image);
// The self-check of a loaded map-set image: 0 when it is consistent, non-zero when damaged.
KOVA_EXPORT uint32_t TerBM_IntrospectMap(const void *image, uint32_t level);
// Writes a loaded map-set image into the current dump. 0, or non-zero on failure.
KOVA_EXPORT uint32_t TerBM_DumpMap(int32_t part, const void *image);
// Receives the input of facility (null: the task's principal facility): *data points at its first bytes and
// *length holds their number; an input longer than maxLength is a failure. 0, or non-zero on failure.
KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *into, uint16_t *length, void **data,
                                    uint16_t maxLength, int32_t flag1, int32_t flag2);

// Writes the TIOA of the terminal entry IEntry to the open dump: 0 or the dump writer's code.
KOVA_EXPORT uint32_t TerBM_DumpTIOA(const char *Key, void *IEntry);

// A terminal's TIOA made at its install (stored in the entry's TIOA word) and freed at its delete: 0 or the
// allocation's code. The entry is the terminal's run-time entry, Key its id.
KOVA_EXPORT uint32_t TerBM_Init(const char *Key, void *IEntry);
KOVA_EXPORT void TerBM_Release(const char *Key, void *IEntry);
