// Attribute table of class GD (gateway definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/ga/regga.h"

#include <cstddef>

ConvTab RegDC_ConvTabGD[] = {
    REGDC_COMMON_ROWS(RegGA_IEntry),
    {uint32_t(offsetof(RegGA_IEntry, GatewayCDSName)), "GatewayCDSName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegGA_IEntry, GatewayLUName)), "GatewayLUName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9,
     nullptr, 0, 1, 1, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
