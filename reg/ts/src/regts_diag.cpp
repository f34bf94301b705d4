// Temporary-storage queue definitions in dumps and in the region's self-check: the class's dump-table
// routine and walk over the store's, and each entry's checks by the components that own its parts.
#include "reg/ts/regts.h"

#include "com/fs/comfs.h"
#include "dam/ts/damts.h"
#include "sup/er/super.h"

REGDC_DEFINE_DIAG(RegTS, 78, REGDC_CLASS_TS)

KOVA_EXPORT uint32_t RegTS_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {
    const uint32_t rc = DamTS_IntrospectRegData(Key, IEntry, Level);
    if (rc != QMV_OK) return rc;
    return ComFS_FSCVIntrospect(Key, IEntry, Level, REGDC_CLASS_TS);
}

KOVA_EXPORT uint32_t RegTS_DumpCallBack(const char *Key, void *IEntry, void *) {
    const uint32_t rc = ComFS_FSCVDump(Key, IEntry, REGDC_CLASS_TS);
    if (rc != QMV_OK) return rc;
    return DamTS_DumpRegData(Key, IEntry);
}
