// Attribute table of class MD (monitoring definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/mo/regmo.h"

#include <cstddef>

// Ties the stanza attributes of the monitoring definition to the fields of a RegMO_IEntry, up to
// the closing row with a null name. The table does not use REGDC_COMMON_ROWS but spells out its
// opening rows, so a change to that macro does not reach this class. ResourceDescription has the
// non-ASCII character type, unlike the other text rows. The TDQ row also differs from its text
// neighbours in two columns, with 0 where they have 1 and 7 where they have 15, so it should not
// be made uniform with them by habit.
ConvTab RegDC_ConvTabMD[] = {
    {uint32_t(offsetof(RegMO_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR,
     1, 0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, Modifiable)), "Modifiable", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, Conversational)), "Conversational", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, MonitorStatus)), "MonitorStatus", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, AdminConsoleMonitorStatus)), "AdminConsoleMonitorStatus",
     REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, AdminConsoleMonitorPort)), "AdminConsoleMonitorPort",
     REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, TDQ)), "TDQ", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0, 1, 0, 7, "",
     0},
    {uint32_t(offsetof(RegMO_IEntry, Exclude)), "Exclude", REGDC_ATTRIB_ASCIICHAR, 1, 0, 1025, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, Include)), "Include", REGDC_ATTRIB_ASCIICHAR, 1, 0, 1025, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegMO_IEntry, UserMonitorModule)), "UserMonitorModule", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
