// Transaction definitions in dumps and in the region's self-check: the class's dump-table routine and
// Introspect slot over the store's walk, and each entry's parts that function shipping (conversion
// templates) and debugger attach (the debug block) keep.
#include "reg/tr/regtr.h"

#include "com/fs/comfs.h"
#include "inf/tr/inftr.h"
#include "pin/db/pindb.h"

REGDC_DEFINE_DIAG(RegTR, 77, REGDC_CLASS_TR)

// The debug block is dumped whatever the template dump answered.
KOVA_EXPORT uint32_t RegTR_DumpCallBack(const char *Key, void *IEntry, void *) {
    ComFS_FSCVDump(Key, IEntry, REGDC_CLASS_TR);
    return PinDB_RegPrivateDump(Key, IEntry, REGDC_CLASS_TR);
}

KOVA_EXPORT uint32_t RegTR_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {
    INFTR_ENTRY(77, "(%d)", Level);
    INFTR_RETURN_RC(ComFS_FSCVIntrospect(Key, IEntry, Level, REGDC_CLASS_TR));
}
