// Program loading's internal helpers, shared by the loader, the release, task-end collection, the purge and
// the self-check: the load-data buckets, the key of a program's copy and the task's program-use list.
// Internal to region storage; every helper that walks a chain expects "QMV4805M" to be held.
#pragma once

#include "reg/pr/regpr.h"
#include "sto/re/store.h"

#include <cstdint>

enum : uint32_t {
    STORE_LDB_MAP_SET = 0,
    STORE_LDB_TABLE = 1,
    STORE_PROGTYPE_TABLE = 0,
    STORE_PROGTYPE_PROGRAM = 154,
    STORE_PROGTYPE_MAP = 155,
    STORE_ENABLED = 23,
    STORE_DISABLED = 24,
};

// The bucket of key: the 16-bit sum of its characters, each a signed byte, modulo the divisor (one less
// than the buckets, so the last bucket stays empty).
uint32_t StoRE_LoadBucketOf(const char *key);
// The key of a definition's copy: its name, and for a map set the locale of the process (en_GB shares the
// copy of en_US). key has room for the 42 bytes of StoRE_LDB::Key.
void StoRE_LoadKey(const RegPR_IEntry *pd, char (&key)[42]);
// The LDB of key in bucket, or null.
StoRE_LDB *StoRE_FindLDB(uint32_t bucket, const char *key);
// Puts ldb at the head of bucket's circular chain and counts it. With "QMV4805M".
void StoRE_LinkLDB(uint32_t bucket, StoRE_LDB *ldb);
// The current task's element for ldb, and the link that points at it; null when the task has none.
StoRE_ProgUse *StoRE_FindUse(StoRE_TCA &task, const StoRE_LDB *ldb, RegionPtr<StoRE_ProgUse> **link);
// The process id in the loading word of an LDB being read, 0 when none reads it.
inline bool StoRE_LDBLoading(const StoRE_LDB *ldb) {
    return ldb->Loading != 0;
}
// 1 when the process that set the loading word of ldb has ended, so that the read will never finish.
bool StoRE_LoaderEnded(const StoRE_LDB *ldb);
// The type item of a definition's use: 1 program, 2 map, 3 table.
void StoRE_CountUse(RegPR_IEntry *pd);
