// Attribute table of class OD (object definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/od/regod.h"

#include <cstddef>

namespace {

// Ties the stanza attributes of an object definition to the fields of a RegOD_IEntry, with one
// keyword list of its own and shared lists for the yes/no answers. "java" is the sole language and
// stores 0, so a zero-filled field already means it.
const RegDC_EnumConv kImplementationLanguage[] = {{"java", 0}, {"", 0}};

} // namespace

// Yes/no attributes come in two forms that must not be mixed: Permanent has the YESNO type with
// RegDC_YesNoConv, while Managed, Cached, Reloadable and ActivateOnStartup have the ENUM type with
// RegDC_EnumNoYes. The opening rows are written out instead of taken from REGDC_COMMON_ROWS, and
// ResourceDescription is ASCII text here, unlike in the monitoring and region tables.
ConvTab RegDC_ConvTabOD[] = {
    {uint32_t(offsetof(RegOD_IEntry, GroupName)), "GroupName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, ActivateOnStartup)), "ActivateOnStartup", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_ASCIICHAR, 1,
     0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Permanent)), "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Module)), "Module", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0, 1, 1,
     15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Interface)), "Interface", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Operation)), "Operation", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, TransId)), "TransId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0, 1, 1,
     6, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Managed)), "Managed", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, OrbAdapterDllName)), "OrbAdapterDllName", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     256, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, ImplementationLanguage)), "ImplementationLanguage", REGDC_ATTRIB_ENUM, 1,
     0, 0, kImplementationLanguage, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Cached)), "Cached", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegOD_IEntry, Reloadable)), "Reloadable", REGDC_ATTRIB_ENUM, 1, 0, 0, RegDC_EnumNoYes,
     0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
