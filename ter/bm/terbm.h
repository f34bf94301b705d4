// Screen mapping: map sets and the terminals' input/output areas built from them. Declared here for the
// storage manager, which caches map-set images; the bodies come with screen mapping's own issue.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "ter/bm/terbm_stream.h"

#include <cstdint>

// The buffer state of a TIOA that the diagnostic facility's use saves and brings back.
struct TerBM_SaveArea {
    RegionAddr Data;
    uint16_t AllocatedLength;
    uint16_t DataLength;
    uint32_t State;
    uint16_t ProcessedLength;
    uint16_t Reserve1;
    uint32_t FirstInputPending;
    uint32_t SyncSendRegistered;
};
KOVA_LAYOUT_SIZE(TerBM_SaveArea, 24);

// A terminal's input/output area (a region-pool block, one per installed terminal, dump record 3495).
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
    uint32_t Owner; // task number of the attached task, 0 for none; written under Mutex
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV6201M");
    SupPR_Cond Condition; // tasks waiting to attach
    RegionAddr ReceiveCopy;
    uint16_t ReceiveCopyLength;
    uint16_t Reserve2;
    TerBM_SaveArea SavedUser;
    TerBM_SaveArea SavedDiagnostic;
    uint32_t UserSaved;
    uint32_t UserScreenChanged;
    RegionAddr UserScreen;
    uint16_t UserScreenLength;
    uint16_t Reserve3;
};
KOVA_LAYOUT_SIZE(TerBM_TIOA, 236);
KOVA_LAYOUT_AT(TerBM_TIOA, Data, 8);
KOVA_LAYOUT_AT(TerBM_TIOA, DataLength, 14);
KOVA_LAYOUT_AT(TerBM_TIOA, FirstInputPending, 24);
KOVA_LAYOUT_AT(TerBM_TIOA, Owner, 32);
KOVA_LAYOUT_AT(TerBM_TIOA, Mutex, 36);
KOVA_LAYOUT_AT(TerBM_TIOA, Condition, 96);
KOVA_LAYOUT_AT(TerBM_TIOA, ReceiveCopy, 164);
KOVA_LAYOUT_AT(TerBM_TIOA, SavedUser, 172);
KOVA_LAYOUT_AT(TerBM_TIOA, SavedDiagnostic, 196);
KOVA_LAYOUT_AT(TerBM_TIOA, UserScreen, 228);
enum : uint32_t {
    TERBM_STATE_INPUT = 0,  // the buffer holds input
    TERBM_STATE_OUTPUT = 1, // the buffer holds an outbound stream being built
};

enum : int32_t { TERBM_REPLACE = 0, TERBM_APPEND = 1 };

// The writer of every stream builder: length bytes of source at 0 (replace) or after the data (append).
// QMV_OK, or QMV_ABEND (A62F: the data would pass 65,280 bytes or the buffer cannot grow; ASRA: a null
// source with a length) with tioa unchanged.
KOVA_EXPORT uint32_t TerBM_WriteTIOA(TerBM_TIOA *tioa, const void *source, uint16_t length, int32_t mode);
// The TIOA of facility (null: the principal facility): TERBM_ENOT_ATTACHED when another task holds it or
// there is no such facility.
KOVA_EXPORT uint32_t TerBM_GetTIOA(void *facility, TerBM_TIOA **tioa);
// Sets up the TIOA of a terminal being installed (entry: its RegTE_IEntry): QMV_OK or
// TERBM_ENO_REGION_STORAGE. Release frees it with its buffers and the entry's map cache and screen image.
KOVA_EXPORT uint32_t TerBM_Init(const char *termId, void *entry);
KOVA_EXPORT uint32_t TerBM_Release(const char *termId, void *entry);
// Hands out the output pending in the TIOA of facility (null: the principal facility) and empties it.
KOVA_EXPORT uint32_t TerBM_GetPendingData(void *facility, void **data, uint16_t *length);
// A task-private copy of the held data when the TIOA's state is state: QMV_OK, TERBM_WNO_DATA or QMV_ABEND.
KOVA_EXPORT uint32_t TerBM_Read(void *facility, void **data, uint16_t *length, uint32_t state);
// Task-private storage for the stream parsers: QMV_OK, or QMV_ABEND (A62F).
KOVA_EXPORT uint32_t TerBM_Alloc(uint32_t size, void **block);
KOVA_EXPORT uint32_t TerBM_Free(void *block);
// Abends the task with ASRA (a null source with a length): QMV_ABEND.
KOVA_EXPORT uint32_t TerBM_NullBuffer(void);

struct TCA_Task;
// Takes the AID and cursor address off an inbound stream into the task's EIB (upperCase: the rest
// upper-cased). QMV_OK (the stream 3 bytes on), TERBM_WSHORT_READ (the AID alone), QMV_ABEND or
// TERBM_ETRANSLATE.
KOVA_EXPORT uint32_t TerBM_GetAID(uint8_t **data, uint16_t *length, uint16_t width, int32_t upperCase,
                                  TCA_Task *task);
// Walks an outbound stream: marks the field starts in screenImage (4,000 bytes, or null) and, with insertSBA,
// gives every field order an SBA of its own. QMV_OK, TERBM_EINCOMPLETE_ORDER or TERBM_ENO_STORAGE.
KOVA_EXPORT uint32_t TerBM_ParseTIOA(uint8_t **data, uint16_t *length, uint8_t *screenImage,
                                     TerBM_AllocFunc alloc, TerBM_FreeFunc release, int32_t insertSBA);
KOVA_EXPORT int32_t TerBM_EraseCommand(const uint8_t *stream, uint16_t length, uint16_t *position);
KOVA_EXPORT int32_t TerBM_ParseAttributePair(const uint8_t *pairs, uint32_t count);
KOVA_EXPORT uint16_t TerBM_ASCIICountToControl(const uint8_t *stream, uint16_t length, uint16_t *position,
                                               const uint8_t *screenImage, uint16_t bufferPosition);

// Upper-cases text in place, or into a new zero-filled task-private block when the result is longer.
// QMV_OK, TERBM_EBAD_CHARACTER (text unchanged) or QMV_ABEND (A62F).
KOVA_EXPORT uint32_t TerBM_ToUpper(uint8_t **text, uint16_t *length);
// TerBM_ToUpper in the converter's signature (the handle is ignored).
KOVA_EXPORT uint32_t TerBM_ConvUpper(void *handle, const char *input, uint16_t inputLength, char *output,
                                     uint16_t room, uint16_t *outputLength);

// The write-control record of a SEND-family command.
struct TerBM_Control {
    uint8_t Command; // "1" or "5"; 0 means "1"
    uint8_t WCC;     // TERBM_WCC_* bits, or a program's CTLCHAR byte
    uint16_t Cursor; // buffer offset
    uint16_t PrinterWidth;
    uint16_t Reserve;
    uint32_t Flags; // TERBM_CONTROL_CURSOR
};
KOVA_LAYOUT_SIZE(TerBM_Control, 12);
KOVA_LAYOUT_AT(TerBM_Control, Flags, 8);
enum : uint8_t {
    TERBM_WCC_FRSET = 0x01,
    TERBM_WCC_FREEKB = 0x02,
    TERBM_WCC_ALARM = 0x04,
    TERBM_WCC_PRINT = 0x08
};
enum : uint32_t { TERBM_CONTROL_CURSOR = 1 };

struct PincaOptions;
KOVA_EXPORT void TerBM_OptionsToControl(const PincaOptions *options, TerBM_Control *control);
// Writes the stream's head (command, WCC, erase, cursor and form-feed orders) in place of tioa's data:
// QMV_OK, or QMV_ABEND (ABMB for a cursor not below screenSize; A62F).
KOVA_EXPORT uint32_t TerBM_ControlString(TerBM_TIOA *tioa, const PincaOptions *options,
                                         const TerBM_Control *control, uint16_t width, uint16_t screenSize);
KOVA_EXPORT uint32_t TerBM_InsertCursor(TerBM_TIOA *tioa);
// SEND TEXT's whole stream in place of tioa's data: QMV_OK or QMV_ABEND.
KOVA_EXPORT uint32_t TerBM_SendText(TerBM_TIOA *tioa, const PincaOptions *options,
                                    const TerBM_Control *control, uint16_t width, int32_t printer,
                                    uint16_t screenSize);
KOVA_EXPORT void TerBM_EraseText(TerBM_TIOA *tioa, const PincaOptions *options, uint16_t width);
// Screen columns of text with a shift-out and shift-in per double-byte run.
KOVA_EXPORT uint16_t TerBM_strlenInclSOSI(const char *text);
// A region message as the stream in the TIOA of facility (null: the principal facility): QMV_OK, QMV_ABEND
// or TerBM_GetTIOA's code.
KOVA_EXPORT uint32_t TerBM_ConstructMessage(const char *text, void *facility);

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

// A map-set image of length bytes just read at its load address: checks it (ter/bm/terbm_map.h) and
// relocates its internal pointers. 0, or non-zero when the image is not a valid map set.
KOVA_EXPORT uint32_t TerBM_FixUp(void *image, uint32_t length);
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
