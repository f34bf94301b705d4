// Transient data: the queues of the region (CSMT, CSZL, ...). What other modules call so far is the one
// write that message logging uses, which never logs itself so that a logged message cannot recurse into it.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"

#include <cstdint>

// Transient data's result when a queue cannot take the line.
#define DAMTD_QUEUE_NOT_AVAILABLE 0x0B400006u

// Writes the zero-terminated line to the transient-data queue named by the first four characters of queue
// ("CSMT" or "CSZL"). Returns 0 when written, else a transient-data code (DAMTD_QUEUE_NOT_AVAILABLE among
// others). Never calls SupER_Log.
KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *queue, const char *line);

// The owner's failure while these are not built.
#define DAMTD_ENOT_BUILT 0x0B2001FFu

// Class callbacks the definition store runs.
// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamTD_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamTD_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t DamTD_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t DamTD_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

// Start-up recovery of transient data.
KOVA_EXPORT void DamTD_Recover(void);
// Transient data's part of a task's end (normalExit 0 after a purge).
KOVA_EXPORT void DamTD_CallOnExit(int32_t normalExit);
// Self-check of transient data's part of a queue definition's entry: 0 or 0x5200001 after its messages.
KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);
// Self-check of transient data: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t level);
// Moves the ended server's logical and physical hook records (tca's task) into the recovery-server block's
// LogicalTDWork and PhysicalTDWork and clears them in the task.
struct TCA;
struct TasLU_RSInfo;
KOVA_EXPORT void DamTD_TransferWorkRecords(TCA *tca, TasLU_RSInfo *block);
// Restart: takes back the block's queue work for the recovering server's unit of work tid, and backs out the
// logical or physical queue work of tid in a hook record (a unit of work that never reached the toolkit).
struct Tid;
KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid);
KOVA_EXPORT void DamTD_Abort(const Tid *tid, void *hook);
KOVA_EXPORT void DamTD_PHQAbort(const Tid *tid, void *hook);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of transient data.
KOVA_EXPORT void DamTD_Initialise(void);
// Transient-data writes are allowed from here on.
KOVA_EXPORT void DamTD_Enable(void);
// Transient-data writes end at shutdown.
KOVA_EXPORT void DamTD_Disable(void);
// Releases the queue locks the dead server of tca held.
KOVA_EXPORT void DamTD_CleanUpLocks(TCA *tca);
