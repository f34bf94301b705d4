// Attribute table of class PD (program definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/pr/regpr.h"

#include <cstddef>

namespace {

const RegDC_EnumConv kProgType[] = {{"program", 154}, {"map", 155}, {"table", 0}, {"", 0}};

} // namespace

ConvTab RegDC_ConvTabPD[] = {
    REGDC_COMMON_ROWS(RegPR_IEntry),
    {uint32_t(offsetof(RegPR_IEntry, EnableStatus)), "EnableStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumEnabledDisabled, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0,
     1, 1, 2, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, TransId)), "TransId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0, 1, 1,
     6, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, PathName)), "PathName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, ProgType)), "ProgType", REGDC_ATTRIB_ENUM, 1, 0, 0, kProgType, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, UserExitNumber)), "UserExitNumber", REGDC_ATTRIB_USHORT, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, TemplateDefined)), "TemplateDefined", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegPR_IEntry, Resident)), "Resident", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes, 0,
     1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
