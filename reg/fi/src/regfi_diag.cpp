// File definitions in dumps and in the region's self-check: the class's dump-table routine and Introspect
// slot over the store's walk, and each entry's parts that function shipping (conversion templates) and file
// control (run-time file entries) keep.
#include "reg/fi/regfi.h"

#include "com/fs/comfs.h"
#include "dam/fi/damfi.h"
#include "inf/tr/inftr.h"

REGDC_DEFINE_DIAG(RegFI, 70, REGDC_CLASS_FI)

// A template dump that fails leaves file control's records out: the dump of this entry ends there.
KOVA_EXPORT uint32_t RegFI_DumpCallBack(const char *Key, void *IEntry, void *) {
    if (uint32_t rc = ComFS_FSCVDump(Key, IEntry, REGDC_CLASS_FI)) return rc;
    return DamFI_RegPrivateDump(Key, IEntry);
}

KOVA_EXPORT uint32_t RegFI_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level) {
    INFTR_ENTRY(70, "(%d)", Level);
    uint32_t rc = DamFI_RegPrivateIntrospect(Key, IEntry, Level);
    inftr__exitword = 1;
    if (rc == 0) {
        rc = ComFS_FSCVIntrospect(Key, IEntry, Level, REGDC_CLASS_FI);
        inftr__exitword = 2;
    }
    INFTR_RETURN_RC(rc);
}
