// Attribute table of class GD (gateway definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/ga/regga.h"

#include <cstddef>

ConvTab RegDC_ConvTabGD[] = {
    {uint32_t(offsetof(RegGA_IEntry, GroupName)), "GroupName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, ActivateOnStartup)), "ActivateOnStartup", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR,
     1, 0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, Permanent)), "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, GatewayCDSName)), "GatewayCDSName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, GatewayLUName)), "GatewayLUName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9,
     nullptr, 0, 1, 1, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
