// Run-time install and removal of one connection definition: the entry's statistics set up before the
// store's insert, the last statistics written before its delete. The net-name cache of connections and
// terminals is not built yet, so neither the id nor the net name is reserved or checked against terminals.
#include "reg/co/regco.h"

#include "inf/cs/infcs.h"
#include "reg/dc/regdc.h"

KOVA_EXPORT uint32_t RegCO_InsertRun(const char *Key, void *IEntry) {
    KOVA_NOT_BUILT("RegCO_InsertRun: no net-name cache");
    RegCO_InitStats(IEntry);
    return RegDC_Restamp(RegCO_Front.Component, RegDC_InsertRun(REGDC_CLASS_CO, Key, IEntry));
}

KOVA_EXPORT uint32_t RegCO_DeleteRun(const char *Key) {
    KOVA_NOT_BUILT("RegCO_DeleteRun: no net-name cache");
    InfCS_CollectUnsol(INFCS_CATEGORY_CONNECTIONS, Key);
    return RegDC_Restamp(RegCO_Front.Component, RegDC_DeleteRun(REGDC_CLASS_CO, Key));
}
