// Connection definitions in dumps: the class's dump-table routine and Introspect slot, and the callback that
// adds, after the store wrote an entry, the execution diagnostic facility's area and the debugger's area
// that hang off it. The first one's result is not the dump's.
#include "reg/co/regco.h"

#include "pin/db/pindb.h"
#include "tas/ed/tased.h"

KOVA_EXPORT uint32_t RegCO_DumpCallBack(const char *Key, void *IEntry, void *) {
    TasED_RegPrivateDump(Key, IEntry, REGDC_CLASS_CO);
    return PinDB_RegPrivateDump(Key, IEntry, REGDC_CLASS_CO);
}

KOVA_EXPORT uint32_t RegCO_Dump(int32_t DumpKind) {
    return RegDC_FrontDumpFacility(REGDC_CLASS_CO, DumpKind);
}

KOVA_EXPORT uint32_t RegCO_Introspect(int32_t Level) {
    return RegDC_FrontIntrospect(RegCO_Front.Component, REGDC_CLASS_CO, "RegCO_Introspect", Level);
}
