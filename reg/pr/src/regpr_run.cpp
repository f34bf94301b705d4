// The run-time access members of the programs class module: the store's operations for class PR, re-stamped
// with component 73, and the delete callback.
#include "reg/pr/regpr.h"

#include "pin/db/pindb.h"
#include "sto/re/store.h"

const RegDC_Front RegPR_Front = REGDC_FRONT(RegPR, 73, REGDC_CLASS_PR, 1);

REGDC_DEFINE_FRONTS(RegPR, RegPR_Front)

KOVA_EXPORT uint32_t RegPR_ProcessDelete(const char *Key, void *IEntry) {
    if (IEntry != nullptr)
        PinDB_DeleteEntry(PINDB_KIND_PROGRAM, Key, &static_cast<RegPR_IEntry *>(IEntry)->DebugRecord);
    return StoRE_DeleteProgDo(Key, IEntry);
}
