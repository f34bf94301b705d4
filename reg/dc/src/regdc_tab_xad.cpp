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
    REGDC_COMMON_ROWS(RegXA_IEntry),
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
