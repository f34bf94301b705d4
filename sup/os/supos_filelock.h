// Whole-file shared and exclusive locks on descriptors (the stanza files of the definition store), emulated
// with byte-range locks in a 2000-byte area at offset 0x100000: a shared holder locks one byte of its own, an
// exclusive holder all of them. The locks are open-file-description locks, so two descriptors of one process
// exclude each other as two processes do. Also the position of a stream as a 32-bit value.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <cstdio>

#define SUPOS_LOCK_AREA_OFFSET 0x100000
#define SUPOS_LOCK_AREA_BYTES 2000
#define SUPOS_LOCK_TABLE_ENTRIES 100

enum : int32_t {
    SUPOS_LOCK_NONE = 0,
    SUPOS_LOCK_SHARED = 1,
    SUPOS_LOCK_EXCLUSIVE = 2,
};

// Stores the stream's position in *position and returns 0; -1 with the error number in *error when it cannot
// be had, EOVERFLOW for a position of 4 GiB or more (a 32-bit position would be wrong).
KOVA_EXPORT int32_t SupOS_Fgetpos(FILE *stream, uint32_t *position, int32_t *error);

// mode SUPOS_LOCK_NONE unlocks, SHARED and EXCLUSIVE lock; nothing waits. Returns 0, or -1 when the lock
// cannot be had now, for another mode, or when the process's table of 100 locked descriptors is full; a
// failure leaves the locks and the table as they were. A holder's repeated request succeeds at once (shared
// or exclusive under an exclusive lock, shared under a shared one); shared to exclusive is an upgrade. A
// descriptor open only for reading takes read locks: its exclusive lock keeps out writers' locks only.
// Unlock a descriptor before closing it.
KOVA_EXPORT int32_t SupOS_FileLock(int32_t descriptor, int32_t mode);
// The process's lock table. Get: the kind (SUPOS_LOCK_NONE when the descriptor has no entry) and index of the
// byte a shared lock holds. Record: updates the descriptor's entry or fills a free one; 0, or -1 when the
// table is full. Delete: frees every entry of the descriptor.
KOVA_EXPORT void SupOS_GetLockDetails(int32_t descriptor, int32_t *kind, int32_t *index);
KOVA_EXPORT int32_t SupOS_RecordLockDetails(int32_t descriptor, int32_t kind, int32_t index);
KOVA_EXPORT void SupOS_DeleteLockDetails(int32_t descriptor);
