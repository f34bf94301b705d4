// A connection definition in a dump: after the store wrote the entry, the execution diagnostic facility's
// area and the debugger's area that hang off it. The first one's result is not the dump's.
#include "reg/co/regco.h"

#include "pin/db/pindb.h"
#include "tas/ed/tased.h"

KOVA_EXPORT uint32_t RegCO_DumpCallBack(const char *Key, void *IEntry, void *) {
    TasED_RegPrivateDump(Key, IEntry, REGDC_CLASS_CO);
    return PinDB_RegPrivateDump(Key, IEntry, REGDC_CLASS_CO);
}
