// The run-time insert of the monitoring definition. Region start never installs the class (monitoring reads
// the stanza into its own control area), so nothing calls it; it is the class module's member all the same.
#include "reg/mo/regmo.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"

KOVA_EXPORT uint32_t RegMO_InsertRun(void *Record) {
    INFTR_ENTRY(72, "(%p)", Record);
    RegMO_InitStats(Record);
    INFTR_RETURN_RC(RegDC_Restamp(72, RegDC_InsertRun(REGDC_CLASS_MO, "", Record)));
}
