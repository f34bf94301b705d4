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

// When task-shared storage is short: frees the buffers of every TIOA that no task holds.
void TerBM_PurgeTIOA(void);

struct TCA;
// Self-check of the terminal buffers: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t TerBM_Introspect(uint32_t level);

// ---- attachment: one task at a time uses a TIOA ----
#define TERBM_ENO_TIOA 0x1F200007u // the terminal has no TIOA, or the wait for it timed out
#define TERBM_ELENGERR 0x1F20000Au // the input was longer than the maximum
// Attaches the TIOA of facility (a use control; null: the principal facility, whose holder is waited for
// once, at most 300 s; any other terminal's without limit) to the current task: QMV_OK or TERBM_ENO_TIOA.
KOVA_EXPORT uint32_t TerBM_Attach(void *facility);
// Gives the TIOA of use back (its content stays) and wakes one waiter.
KOVA_EXPORT void TerBM_Detach(void *use);
// Detaches the ending task of tca from its screen-mapping buffers.
KOVA_EXPORT void TerBM_DetachAll(TCA *tca);
// The diagnostic facility on the task's own terminal: the user's buffer state and screen kept aside (and
// shown unless noDisplay), shown again on request, freed, and put back.
KOVA_EXPORT uint32_t TerBM_AttachSaveTran(void *facility, int32_t noDisplay);
KOVA_EXPORT uint32_t TerBM_UserDisplay(void *facility, int32_t wait);
KOVA_EXPORT uint32_t TerBM_FreeUserDisplay(void *facility);
KOVA_EXPORT void TerBM_DetachRestoreTran(void *use);

// ---- sending ----
struct Tid;
// The unit of work's upcall at commit and back-out (arg: the task): flushes the principal facility with the
// syncpoint flag during the task, not at its end.
KOVA_EXPORT void TerBM_SyncSend(Tid *tid, uint32_t arg);
// Flushes what is pending for facility (null: the principal facility) and puts the caller's complete
// outbound stream in its place; now: sends it at once. QMV_OK, QMV_ABEND or a flush result.
KOVA_EXPORT uint32_t TerBM_Send(void *facility, const void *stream, uint16_t length, int32_t now);
// A region message for the principal facility, sent by the next flush: QMV_OK, TERBM_ENOT_ATTACHED,
// TERBM_ETRANSLATE or QMV_ABEND.
KOVA_EXPORT uint32_t TerBM_SendMessage(const char *text);
// A message stream in the caller's buffer of capacity bytes (cut there): without facility "1C" and the text,
// else the stream built in the facility's TIOA, which is emptied.
KOVA_EXPORT uint32_t TerBM_BuildMessage(const char *text, void *facility, void *buffer, uint16_t *length,
                                        uint16_t capacity);

// ---- the terminal command handlers (function codes 74, 75, 76, 109; 77; 104, 102; 67, 68; 9) ----
KOVA_EXPORT uint32_t TerBM_ECSend(PincaOptions *options);
KOVA_EXPORT uint32_t TerBM_ECSendMessage(PincaOptions *options);
KOVA_EXPORT uint32_t TerBM_ECWaitTerm(PincaOptions *options);
KOVA_EXPORT uint32_t TerBM_ECReceive(PincaOptions *options);
KOVA_EXPORT uint32_t TerBM_ECConverse(PincaOptions *options);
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
// The input of facility (null: the principal facility), conversing when none is held: at most maxLength
// bytes into into, or with data (the address of a pointer) into the TIOA's ReceiveCopy, *data pointing at
// it. *length: the bytes delivered, or the whole input's length after a truncation (TERBM_ELENGERR; with
// noTruncate the rest is kept for the next call instead). asIs: no upper-casing of a later input. QMV_OK,
// TERBM_ELENGERR, QMV_ABEND, or the failure of TerBM_GetTIOA or TerBM_FlushTIOA.
KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *into, uint16_t *length, void **data,
                                    uint16_t maxLength, int32_t noTruncate, int32_t asIs);

// Writes the TIOA of the terminal entry IEntry to the open dump: 0 or the dump writer's code.
KOVA_EXPORT uint32_t TerBM_DumpTIOA(const char *Key, void *IEntry);
// The dump table's entry of screen mapping: for the task's part (kind 1) record 3497, the principal
// facility's TIOA and a client terminal's own dump. 0 or the dump facility's code that ends it.
KOVA_EXPORT uint32_t TerBM_Dump(int32_t kind);
