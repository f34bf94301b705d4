// Attribute table of class TD (transaction definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/tr/regtr.h"

#include <cstddef>

namespace {

const RegDC_EnumConv kRSLCheck[] = {{"internal", 0}, {"external", 1}, {"none", 2}, {"", 0}};
const RegDC_EnumConv kPurgeability[] = {{"purgeable", 160}, {"notpurgeable", 161}, {"", 0}};
const RegDC_EnumConv kSyncpoint[] = {{"prompt_finish", 0}, {"no_prompt_finish", 1}, {"", 0}};
const RegDC_EnumConv kInDoubt[] = {{"wait_commit", 0}, {"wait_backout", 1}, {"", 0}};
const RegDC_NumRange kTWASizeRange = {0, 32767u};
const RegDC_NumRange kPriorityRange = {0, 255u};
const RegDC_NumRange kDeadLockTimeoutRange = {0, 2147483647u};
const RegDC_NumRange kMaxTaskCPURange = {0, 4294967295u};

} // namespace

ConvTab RegDC_ConvTabTD[] = {
    {uint32_t(offsetof(RegTR_IEntry, GroupName)), "GroupName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, ActivateOnStartup)), "ActivateOnStartup", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR,
     1, 0, 31, nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TClass)), "TClass", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsTClass, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Permanent)), "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, EnableStatus)), "EnableStatus", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumEnabledDisabled, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Dynamic)), "Dynamic", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 0, 6, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, RSLKey)), "RSLKey", REGDC_ATTRIB_BIT32, 1, 0, 0, RegDC_BitsRSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TSLKey)), "TSLKey", REGDC_ATTRIB_BIT64, 1, 0, 0, RegDC_BitsTSLKey, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, RSLCheck)), "RSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0, kRSLCheck, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TSLCheck)), "TSLCheck", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumInternalExternal, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TransDump)), "TransDump", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, ProgName)), "ProgName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1,
     1, 2, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TPNSNAProfile)), "TPNSNAProfile", REGDC_ATTRIB_ASCIICHAR, 1, 0, 10,
     nullptr, 0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TemplateDefined)), "TemplateDefined", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, IsBackEndDTP)), "IsBackEndDTP", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, TWASize)), "TWASize", REGDC_ATTRIB_SHORT, 1, 0, 0, &kTWASizeRange, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Priority)), "Priority", REGDC_ATTRIB_USHORT, 1, 0, 0, &kPriorityRange, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Purgeability)), "Purgeability", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kPurgeability, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Syncpoint)), "Syncpoint", REGDC_ATTRIB_ENUM, 1, 0, 0, kSyncpoint, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, DeadLockTimeout)), "DeadLockTimeout", REGDC_ATTRIB_LONG, 1, 0, 0,
     &kDeadLockTimeoutRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, InDoubt)), "InDoubt", REGDC_ATTRIB_ENUM, 1, 0, 0, kInDoubt, 0, 1, 0, 15,
     "", 0},
    {uint32_t(offsetof(RegTR_IEntry, UCTranFlag)), "UCTranFlag", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, SNAModeName)), "SNAModeName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 10, nullptr,
     0, 1, 1, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, LocalQ)), "LocalQ", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, Timeout)), "Timeout", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0, 1, 0, 15,
     "", 0},
    {uint32_t(offsetof(RegTR_IEntry, InvocationMode)), "InvocationMode", REGDC_ATTRIB_BITLIST32, 1, 0, 0,
     RegDC_BitsInvocationMode, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, MaxTaskCPU)), "MaxTaskCPU", REGDC_ATTRIB_ULONG, 1, 0, 0,
     &kMaxTaskCPURange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTR_IEntry, PrinterComp)), "PrinterComp", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
