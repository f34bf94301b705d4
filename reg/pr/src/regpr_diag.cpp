// Program definitions in dumps and in the region's self-check: the class's dump-table routine and Introspect
// slot over the store's walk, and each entry's parts that function shipping (conversion templates) and
// debugger attach (the debug block) keep.
#include "reg/pr/regpr.h"

#include "com/fs/comfs.h"
#include "inf/tr/inftr.h"
#include "pin/db/pindb.h"

REGDC_DEFINE_DIAG(RegPR, 73, REGDC_CLASS_PR)

// The debug block is dumped whatever the template dump answered.
KOVA_EXPORT uint32_t RegPR_DumpCallBack(const char *Key, void *IEntry, void *) {
    ComFS_FSCVDump(Key, IEntry, REGDC_CLASS_PR);
    return PinDB_RegPrivateDump(Key, IEntry, REGDC_CLASS_PR);
}

KOVA_EXPORT uint32_t RegPR_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {
    INFTR_ENTRY(73, "(%d)", Level);
    INFTR_RETURN_RC(ComFS_FSCVIntrospect(Key, IEntry, Level, REGDC_CLASS_PR));
}
