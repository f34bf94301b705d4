// Attribute table of class UD (user definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/us/regus.h"

#include <cstddef>

namespace {

const RegDC_NumRange kPriorityRange = {0, 255u};

} // namespace

ConvTab RegDC_ConvTabUD[] = {
    REGDC_COMMON_ROWS(RegUS_IEntry),
    {uint32_t(offsetof(RegUS_IEntry, TSLKeyList)), "TSLKeyList", REGDC_ATTRIB_BITLIST64, 1, 0, 0,
     RegDC_BitsTSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegUS_IEntry, RSLKeyList)), "RSLKeyList", REGDC_ATTRIB_BITLIST32, 1, 0, 0,
     RegDC_BitsRSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegUS_IEntry, Priority)), "Priority", REGDC_ATTRIB_USHORT, 1, 0, 0, &kPriorityRange, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegUS_IEntry, OpID)), "OpID", REGDC_ATTRIB_ASCIICHAR, 1, 0, 4, nullptr, 0, 1, 1, 15,
     "", 0},
    {uint32_t(offsetof(RegUS_IEntry, KOVAPassword)), "KOVAPassword", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     SUPPR_PWHASH_SIZE, nullptr, 0, 1, 1, 15, "", 1},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
