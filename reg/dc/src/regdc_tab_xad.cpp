// Attribute table of class XAD (XA resource manager definitions): the stanza vocabulary of the class, in the
// order the attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/xa/regxa.h"

#include <cstddef>

namespace {

const RegDC_EnumConv kXASerialize[] = {
    {"all_operations", 0}, {"start_end", 1}, {"single_association", 2}, {"multiple_association", 3}, {"", 0}};

} // namespace

ConvTab RegDC_ConvTabXAD[] = {
    {uint32_t(offsetof(RegXA_IEntry, GroupName)), "GroupName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, ActivateOnStartup)), "ActivateOnStartup", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR,
     1, 0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, Permanent)), "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, SwitchLoadFile)), "SwitchLoadFile", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegXA_IEntry, XAOpen)), "XAOpen", REGDC_ATTRIB_ASCIICHAR, 1, 0, 257, nullptr, 0, 1, 1,
     15, "", 1},
    {uint32_t(offsetof(RegXA_IEntry, XAClose)), "XAClose", REGDC_ATTRIB_ASCIICHAR, 1, 0, 257, nullptr, 0, 1,
     1, 15, "", 1},
    {uint32_t(offsetof(RegXA_IEntry, XASerialize)), "XASerialize", REGDC_ATTRIB_ENUM, 1, 0, 0, kXASerialize,
     0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
