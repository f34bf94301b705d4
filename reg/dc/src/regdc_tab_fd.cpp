// Attribute table of class FD (file definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/fi/regfi.h"

#include <cstddef>

namespace {

// Ties the stanza attributes of a file definition to the fields of a RegFI_IEntry. The keyword
// lists come first and the table after them points to these, or to shared lists such as
// RegDC_EnumEnabledDisabled where the words are not special to files. A row's type tells how its
// list pointer is to be read, and plain numbers and text have a null pointer there. In this list
// "on" is 0 and "off" is 1, so testing the stored field for truth gives the reverse answer.
const RegDC_EnumConv kErrorIsolation[] = {{"on", 0}, {"off", 1}, {"", 0}};
// The codes are 18 and 19, so a field left at 0 is neither open nor closed.
const RegDC_EnumConv kOpenStatus[] = {{"open", 18}, {"closed", 19}, {"", 0}};
// From here to the delete option the codes run on without a gap, 35 to 44, two for each option. A
// code therefore names both the option and the answer: 35 is "readable" and nothing else in these
// lists.
const RegDC_EnumConv kReadOpt[] = {{"readable", 35}, {"notreadable", 36}, {"", 0}};
// The positive word has the odd code, 37, and its negation the next even one, 38.
const RegDC_EnumConv kUpdateOpt[] = {{"updatable", 37}, {"notupdatable", 38}, {"", 0}};
const RegDC_EnumConv kBrowseOpt[] = {{"browsable", 39}, {"notbrowsable", 40}, {"", 0}};
// Both codes are nonzero, so "notaddable" (42) must be compared by value and never tested as
// false.
const RegDC_EnumConv kAddOpt[] = {{"addable", 41}, {"notaddable", 42}, {"", 0}};
const RegDC_EnumConv kDeleteOpt[] = {{"deletable", 43}, {"notdeletable", 44}, {"", 0}};
// These codes, 31 and 32, lie outside the run used by the access options.
const RegDC_EnumConv kEmptyOpt[] = {{"empty", 31}, {"do_not_empty", 32}, {"", 0}};
// "notrecoverable" is 30, not 0, so an unset field does not mean it.
const RegDC_EnumConv kRecoverStatus[] = {{"recoverable", 29}, {"notrecoverable", 30}, {"", 0}};

} // namespace

// RSLKey takes a single-key type with RegDC_BitsRSLKey, while the connection table's RSLKeyMask
// uses a list type with RegDC_BitsRSLKeySet; type and pointer have to be changed together.
ConvTab RegDC_ConvTabFD[] = {
    REGDC_COMMON_ROWS(RegFI_IEntry),
    {uint32_t(offsetof(RegFI_IEntry, EnableStatus)), "EnableStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumEnabledDisabled, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0,
     1, 0, 1, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, ErrorIsolation)), "ErrorIsolation", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kErrorIsolation, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, OpenStatus)), "OpenStatus", REGDC_ATTRIB_ENUM, 1, 0, 0, kOpenStatus, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, ReadOpt)), "ReadOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kReadOpt, 0, 1, 0, 15,
     "", 0},
    {uint32_t(offsetof(RegFI_IEntry, UpdateOpt)), "UpdateOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kUpdateOpt, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, BrowseOpt)), "BrowseOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kBrowseOpt, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, AddOpt)), "AddOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kAddOpt, 0, 1, 0, 15, "",
     0},
    {uint32_t(offsetof(RegFI_IEntry, DeleteOpt)), "DeleteOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kDeleteOpt, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, EmptyOpt)), "EmptyOpt", REGDC_ATTRIB_ENUM, 1, 0, 0, kEmptyOpt, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, BaseName)), "BaseName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, FileServer)), "FileServer", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, IndexName)), "IndexName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 33, nullptr, 0,
     1, 1, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, RecoverStatus)), "RecoverStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kRecoverStatus, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, TemplateDefined)), "TemplateDefined", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, KeyLen)), "KeyLen", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0, 1, 0, 15,
     "", 0},
    {uint32_t(offsetof(RegFI_IEntry, RecordSize)), "RecordSize", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegFI_IEntry, PrePages)), "PrePages", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr, 0, 1, 0,
     15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
