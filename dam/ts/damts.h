// Temporary storage: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with DAMTS_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

// The owner's failure while it is not built.
#define DAMTS_ENOT_BUILT 0x0EA001FFu

// Temporary storage's block of a created queue ("QMV23PRV"), named by the queue's TSD entry.
struct DamTS_Private {
    char Tag[8];
    uint32_t StorageType; // DAMTS_STORAGE_*
    uint16_t NextAuxItem;
    uint16_t Reserved_14;
    uint32_t LUWTid[2];
    uint32_t ItemsCounted;
    RegionAddr LUWNext;
    uint8_t MainItems[24]; // the anchor of the chain of main-storage items
    uint32_t ReadCursor;
    uint8_t RecoverableFields[24];
};
KOVA_LAYOUT_SIZE(DamTS_Private, 84);
KOVA_LAYOUT_AT(DamTS_Private, StorageType, 8);
KOVA_LAYOUT_AT(DamTS_Private, ReadCursor, 56);
enum : uint32_t { DAMTS_STORAGE_MAIN = 0, DAMTS_STORAGE_AUX = 1, DAMTS_STORAGE_MAIN_RECOVERABLE = 2 };
// The key of an item's record in an auxiliary queue file.
#define DAMTS_KEYSIZE 11

// Reads item Item (from 1) of the queue Queue (8 positions) into Buffer (at most Length bytes), without an
// access check when AccessCheck is 0 and without moving the queue's read position: 0 or DAMTS_WITEM_LONG
// with *ItemLength the item's whole length and *ItemCount the queue's items; DAMTS_WITEM_BEYOND,
// DAMTS_EAUX_FILE, QMV_ABEND or another code of temporary storage.
KOVA_EXPORT uint32_t DamTS_LocalRead(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                     void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount);
#define DAMTS_WITEM_LONG 0x0BA0000Au
#define DAMTS_WITEM_BEYOND 0x0BA00005u
#define DAMTS_EAUX_FILE 0x0BA00004u
// Until temporary storage's queues are built, DamTS_LocalRead finds no queue. A process may put its own in
// front of it (null restores the least one).
typedef uint32_t (*DamTS_LocalReadFn)(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                      void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount);
KOVA_EXPORT void DamTS_SetLocalReadStandIn(DamTS_LocalReadFn Read);

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamTS_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamTS_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t DamTS_ProcessDelete(const char *Key, void *IEntry);

// Key validator of class TSD: every queue name is a valid key (0).
KOVA_EXPORT int32_t DamTS_ValidateKey(int32_t DBType, char *Key);

// Start-up recovery of temporary storage.
KOVA_EXPORT void DamTS_Recover(void);
// Region shutdown of temporary storage.
KOVA_EXPORT void DamTS_Shutdown(void);
// Self-check of temporary storage: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t DamTS_Introspect(uint32_t level);
// Temporary storage's part of a TS queue definition's entry: its self-check (0 or 0x5200001 after its
// messages) and its dump (0 or the dump writer's code).
KOVA_EXPORT uint32_t DamTS_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);
KOVA_EXPORT uint32_t DamTS_DumpRegData(const char *Key, void *IEntry);
// Temporary storage's part of a commit: 0 when its recoverable queue work (none while temporary storage is
// not built) is ready to commit, otherwise the unit of work must be backed out.
KOVA_EXPORT uint32_t DamTS_QueueSyncpoint(void);
// Moves the ended server's chain of queues with uncommitted work (tca's task) into the recovery-server
// block's TSWork and empties the task's chain.
struct TCA;
struct TasLU_RSInfo;
KOVA_EXPORT void DamTS_TransferTSQs(TCA *tca, TasLU_RSInfo *block);
// Restart: takes back the block's queue work for the recovering server's unit of work tid, and backs out the
// queue work of tid in a chain of queues (a unit of work that never reached the toolkit's log).
struct Tid;
KOVA_EXPORT void DamTS_RestoreTSQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid);
KOVA_EXPORT void DamTS_Abort(const Tid *tid, void *chain);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of temporary storage.
KOVA_EXPORT void DamTS_Initialise(void);
