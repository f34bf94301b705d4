// Attribute table of class TSD (temporary-storage queue definitions): the stanza vocabulary of the class, in
// the order the attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/ts/regts.h"

#include <cstddef>

ConvTab RegDC_ConvTabTSD[] = {
    REGDC_COMMON_ROWS(RegTS_IEntry),
    {uint32_t(offsetof(RegTS_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegTS_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 10, nullptr, 0,
     1, 0, 4, "", 0},
    {uint32_t(offsetof(RegTS_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTS_IEntry, RecoverFlag)), "RecoverFlag", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTS_IEntry, TemplateDefined)), "TemplateDefined", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
