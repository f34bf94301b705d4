// The run-time access members of the programs class module: the store's operations for class PR, re-stamped
// with component 73, and the delete and restore callbacks.
#include "reg/pr/regpr.h"

#include "pin/db/pindb.h"
#include "sto/re/store.h"

#include <cstddef>
#include <cstring>

const RegDC_Front RegPR_Front = REGDC_FRONT(RegPR, 73, REGDC_CLASS_PR, 1);

REGDC_DEFINE_FRONTS(RegPR, RegPR_Front)

KOVA_EXPORT uint32_t RegPR_ProcessDelete(const char *Key, void *IEntry) {
    if (IEntry != nullptr)
        PinDB_DeleteEntry(PINDB_KIND_PROGRAM, Key, &static_cast<RegPR_IEntry *>(IEntry)->DebugRecord);
    return StoRE_DeleteProgDo(Key, IEntry);
}

KOVA_EXPORT void RegPR_Restore(RegDC_Private_t *Entry, const RegDC_Private_t *Copy, uint32_t RecordLength) {
    char *live = reinterpret_cast<char *>(Entry);
    const char *old = reinterpret_cast<const char *>(Copy);
    constexpr size_t stats = offsetof(RegPR_IEntry, UseStats);
    constexpr size_t after = offsetof(RegPR_IEntry, KindStats) + sizeof(StoRE_StatsItem);
    std::memcpy(live + REGDC_KEY_OFFSET, old + REGDC_KEY_OFFSET, stats - REGDC_KEY_OFFSET);
    std::memcpy(live + after, old + after, RecordLength - after);
}
