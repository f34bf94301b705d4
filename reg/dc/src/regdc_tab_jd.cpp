// Attribute table of class JD (journal definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/jo/regjo.h"

#include <cstddef>

ConvTab RegDC_ConvTabJD[] = {
    REGDC_COMMON_ROWS(RegJO_IEntry),
    {uint32_t(offsetof(RegJO_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, DiskA)), "DiskA", REGDC_ATTRIB_ASCIICHAR, 1, 0, 128, nullptr, 0, 1, 1,
     15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, DiskB)), "DiskB", REGDC_ATTRIB_ASCIICHAR, 1, 0, 128, nullptr, 0, 1, 1,
     15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, DiskAStatus)), "DiskAStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumCurrentReady, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, DiskBStatus)), "DiskBStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumCurrentReady, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, CrucialFlag)), "CrucialFlag", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumYesNo, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegJO_IEntry, InitialOpenFlag)), "InitialOpenFlag", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
