// Attribute table of class TDD (transient-data queue definitions): the stanza vocabulary of the class, in the
// order the attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/td/regtd.h"

#include <cstddef>

namespace {

const RegDC_EnumConv kDestType[] = {
    {"intrapartition", 222}, {"extrapartition", 221}, {"indirect", 122}, {"remote", 4}, {"", 0}};
const RegDC_EnumConv kIOMode[] = {{"input", 226}, {"output", 227}, {"", 0}};
const RegDC_EnumConv kWhenOpened[] = {{"at_startup", 0}, {"on_request", 1}, {"", 0}};
const RegDC_EnumConv kOpenMode[] = {{"truncate", 0}, {"append", 1}, {"", 0}};
const RegDC_EnumConv kRecordType[] = {{"fixed_length", 0},    {"variable_length", 1}, {"line_oriented", 2},
                                      {"null_terminated", 3}, {"byte_terminated", 4}, {"", 0}};
const RegDC_EnumConv kFacilityType[] = {{"terminal", 0}, {"system", 1}, {"file", 2}, {"", 0}};
const RegDC_EnumConv kRecoveryType[] = {{"logical", 216}, {"physical", 215}, {"none", 30}, {"", 0}};
const RegDC_NumRange kRecordLenRange = {0, 32767u};

} // namespace

ConvTab RegDC_ConvTabTDD[] = {
    REGDC_COMMON_ROWS(RegTD_IEntry),
    {uint32_t(offsetof(RegTD_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 0, 7, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, DestType)), "DestType", REGDC_ATTRIB_ENUM, 1, 0, 0, kDestType, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, IOMode)), "IOMode", REGDC_ATTRIB_ENUM, 1, 0, 0, kIOMode, 0, 1, 0, 15, "",
     0},
    {uint32_t(offsetof(RegTD_IEntry, ExtrapartitionFile)), "ExtrapartitionFile", REGDC_ATTRIB_ASCIICHAR, 1, 0,
     128, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, WhenOpened)), "WhenOpened", REGDC_ATTRIB_ENUM, 1, 0, 0, kWhenOpened, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, OpenMode)), "OpenMode", REGDC_ATTRIB_ENUM, 1, 0, 0, kOpenMode, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RecordType)), "RecordType", REGDC_ATTRIB_ENUM, 1, 0, 0, kRecordType, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RecordLen)), "RecordLen", REGDC_ATTRIB_SHORT, 1, 0, 0, &kRecordLenRange,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RecordTerminator)), "RecordTerminator", REGDC_ATTRIB_UBYTE, 1, 0, 0,
     nullptr, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, IndirectQueueId)), "IndirectQueueId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5,
     nullptr, 0, 1, 0, 7, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, FacilityType)), "FacilityType", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kFacilityType, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, RecoveryType)), "RecoveryType", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kRecoveryType, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, TriggeredTransId)), "TriggeredTransId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, TriggerLevel)), "TriggerLevel", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, FacilityId)), "FacilityId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 0, 5, "", 0},
    {uint32_t(offsetof(RegTD_IEntry, MaxSize)), "MaxSize", REGDC_ATTRIB_ULONG, 1, 0, 0, nullptr, 0, 1, 0, 15,
     "", 0},
    {uint32_t(offsetof(RegTD_IEntry, TemplateDefined)), "TemplateDefined", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
