// File control: the class callbacks of file definitions that the definition store runs at its fixed points,
// and the open and close of a file in the region that they call. The rest of file control (its commands,
// FRTEs and the switch) is not built yet; its bodies say so and fail with DAMFI_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_rca.h"
#include "reg/fi/regfi.h"

#include <cstdint>

struct RegDC_WaitControl_t;

// The owner's failure while it is not built.
#define DAMFI_ENOT_BUILT 0x0AA001FFu
// A close that waited for the file's users until its deadline.
#define DAMFI_ECLOSE_TIMEDOUT 0x0AA00020u
// The store-component error with which ValidDelete refuses the delete of a file in use.
#define DAMFI_EDELETE_REFUSED 0x1120000Eu

// Messages of the class callbacks (insert: the file's key).
#define DAMFI_MSG_DELETE_OPEN 0x05405025u     // a local file is deleted only when closed and disabled
#define DAMFI_MSG_READ_FOR_UPDATE 0x054100CAu // an updatable file is made readable
#define DAMFI_MSG_READ_FOR_BROWSE 0x054110CEu // a browsable file is made readable

// ProcessInsert: makes the file mutex "QMV2102M" and the open condition, applies the read rule and gives a
// local file of a structured-file region the region's default file server. Always 0.
KOVA_EXPORT uint32_t DamFI_RegInsert(const char *Key, void *IEntry);
// PostInsert (the entry is chained and its lock held by the caller): opens a file installed "open"; the
// entry stays whatever the open gives.
KOVA_EXPORT void DamFI_RegPostInsert(void *IEntry);
// ValidDelete (bucket mutex held): DAMFI_EDELETE_REFUSED for a local file that is not both closed and
// disabled; else ends the mutex and condition (and the conversion template) and returns 0.
KOVA_EXPORT uint32_t DamFI_RegDelete(const char *Key, void *IEntry);
// ProcessDelta, with the caller holding the entry: opens, closes, disables or refuses by the change of the
// open and enable states, else applies the read rule. Status (a FileDeltaStatus, or null) receives the
// outcome; a non-zero result rejects the commit.
KOVA_EXPORT uint32_t DamFI_RegUpdate(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                     void *Status);

// Opens the file in the region unless it is open already: 0, QMV_ABEND after an abend of the task, or a
// file-control error after a refused open (the file is then closed, 19, and closed by request, 33).
KOVA_EXPORT uint32_t DamFI_Open(RegFI_IEntry *IEntry, const char *Key);
// Closes or disables the file (OpenStatus 22 asks for a close, EnableStatus 25 for a disable only). Without
// FRTEs it finishes at once; with some, NoWait 1 leaves it to the last FRTE's end and NoWait 0 waits
// through Wait (the caller holds Wait->Mutex) for the users until the task's dead-lock time-out
// (DAMFI_ECLOSE_TIMEDOUT). The request count is re-checked under the file mutex at least every second, so a
// wake-up that comes before the wait is not lost. 0, QMV_ABEND or a file-control error.
KOVA_EXPORT uint32_t DamFI_Close(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait,
                                 RegDC_WaitControl_t *Wait);
// 1 when one of the file's FRTEs belongs to the calling task's unit of work, else 0.
KOVA_EXPORT int32_t DamFI_TaskHasFRTE(const RegFI_IEntry *IEntry);

// Until file control's switch work is built, DamFI_Open, DamFI_Close and DamFI_TaskHasFRTE are least
// bodies: the open succeeds without a backend, the close finishes by FRTECount, and no FRTE belongs to a
// task. A process may put its own in front of them (null members keep the least ones; null restores all).
struct DamFI_StandIns {
    uint32_t (*Open)(RegFI_IEntry *IEntry, const char *Key);
    uint32_t (*Close)(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait, RegDC_WaitControl_t *Wait);
    int32_t (*TaskHasFRTE)(const RegFI_IEntry *IEntry);
};
KOVA_EXPORT void DamFI_SetStandIns(const DamFI_StandIns *StandIns);

// Start-up recovery: files left open or browsing by a previous run are reset.
KOVA_EXPORT void DamFI_CAIN(void);
// Region shutdown of file control.
KOVA_EXPORT void DamFI_Shutdown(void);
// A process's start: file control's area in its task control area.
KOVA_EXPORT void DamFI_TaskInit(void);
// The end of the task's file work (normal 0: a forced end): its locks and browses go.
KOVA_EXPORT void DamFI_TaskExit(int32_t normal);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of file control.
KOVA_EXPORT void DamFI_Initialise(void);

// File control's part of a file definition in dumps and in the region's self-check: the run-time file
// entries chained to the definition. RegPrivateDump writes them: 0 or the dump writer's code.
// RegPrivateIntrospect checks them: 0, or 0x5200001 after logging what it found.
KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *Key, void *IEntry);
KOVA_EXPORT uint32_t DamFI_RegPrivateIntrospect(const char *Key, void *IEntry, int32_t Level);
