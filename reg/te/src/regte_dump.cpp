// A terminal definition in dumps: the class's dump-table routine, and the callback that adds the areas that
// hang off an entry after the store wrote it. The chain stops at its first failure; the debugger's area is
// written whatever the others gave.
#include "reg/te/regte.h"

#include "pin/db/pindb.h"
#include "tas/ed/tased.h"
#include "tas/pr/taspr.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"

KOVA_EXPORT uint32_t RegTE_Dump(int32_t DumpKind) {
    return RegDC_FrontDumpFacility(REGDC_CLASS_TE, DumpKind);
}

KOVA_EXPORT uint32_t RegTE_DumpCallBack(const char *Key, void *IEntry, void *DumpArg) {
    const int32_t kind = int32_t(reinterpret_cast<intptr_t>(DumpArg));
    if (TerSH_DumpTCTUA(Key, IEntry) == QMV_OK && TerSH_DumpLocale(Key, IEntry) == QMV_OK &&
        TerBM_DumpTIOA(Key, IEntry) == QMV_OK && TasPR_RegPrivateDump(Key, IEntry, kind) == QMV_OK)
        TasED_RegPrivateDump(Key, IEntry, REGDC_CLASS_TE);
    return PinDB_RegPrivateDump(Key, IEntry, REGDC_CLASS_TE);
}
