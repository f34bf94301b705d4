// The attribute tables of the fifteen run-time classes (one per class, in src/regdc_tab_<class>.cpp), the
// bit tables of keys and key sets they share, and the keyword tables that several classes use. The
// tables are process data: their Present flags describe this process's latest conversion (RegDC_ConvLock).
#pragma once

#include "reg/dc/regdc_conv.h"

// By class number (REGDC_CLASS_*); each ends with a row whose FieldOffset is 0.
extern ConvTab RegDC_ConvTabCD[];
extern ConvTab RegDC_ConvTabFD[];
extern ConvTab RegDC_ConvTabPD[];
extern ConvTab RegDC_ConvTabRD[];
extern ConvTab RegDC_ConvTabTSD[];
extern ConvTab RegDC_ConvTabWD[];
extern ConvTab RegDC_ConvTabTD[];
extern ConvTab RegDC_ConvTabTDD[];
extern ConvTab RegDC_ConvTabXAD[];
extern ConvTab RegDC_ConvTabUD[];
extern ConvTab RegDC_ConvTabMD[];
extern ConvTab RegDC_ConvTabJD[];
extern ConvTab RegDC_ConvTabLD[];
extern ConvTab RegDC_ConvTabGD[];
extern ConvTab RegDC_ConvTabOD[];

// The rows every grouped class's table opens with, over the fields of REGDC_ENTRY_HEAD.
// clang-format off
#define REGDC_COMMON_ROWS(Entry)                                                                                  \
    {uint32_t(offsetof(Entry, GroupName)), "GroupName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1, 1, 15,    \
     "", 0},                                                                                                      \
    {uint32_t(offsetof(Entry, ActivateOnStartup)), "ActivateOnStartup", REGDC_ATTRIB_ENUM, 1, 0, 0,               \
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},                                                                        \
    {uint32_t(offsetof(Entry, ResourceDescription)), "ResourceDescription", REGDC_ATTRIB_NONASCIICHAR, 1, 0, 31,  \
     nullptr, 0, 1, 1, 15, "", 0},                                                                                \
    {uint32_t(offsetof(Entry, AmendCounter)), "AmendCounter", REGDC_ATTRIB_USHORT, 1, 0, 0, nullptr, 0, 1, 0, 15, \
     "", 0},                                                                                                      \
    {uint32_t(offsetof(Entry, Permanent)), "Permanent", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1, 0,    \
     15, "", 0}
// clang-format on

// The attribute table of a run-time class (0 to 14), or null for any other number.
ConvTab *RegDC_ConvTabOf(int32_t Class);

// Bit tables: single-bit rows first, then the combinations; the writer takes the first match in row order.
extern const RegDC_BitConv RegDC_BitsRSLKeySet[];      // RSLKeyMask, RSLKeyList: "1".."24", "all", "none"
extern const RegDC_BitConv RegDC_BitsRSLKey[];         // RSLKey: "1".."24", "public" (bit 24), "private" (0)
extern const RegDC_BitConv RegDC_BitsTSLKeySet[];      // TSLKeyMask, TSLKeyList: "1".."64", "all", "none"
extern const RegDC_BitConv RegDC_BitsTSLKey[];         // TSLKey: "1".."64", "public" (bit 0, written "1")
extern const RegDC_BitConv RegDC_BitsTClass[];         // TClass: "1".."10", "no" and "none" (0)
extern const RegDC_BitConv RegDC_BitsInvocationMode[]; // InvocationMode: flags and their unions

// Keyword tables that several classes share.
extern const RegDC_EnumConv RegDC_EnumNoYes[];
extern const RegDC_EnumConv RegDC_EnumEnabledDisabled[];
extern const RegDC_EnumConv RegDC_EnumInternalExternal[];
extern const RegDC_EnumConv RegDC_EnumOffOn[];
extern const RegDC_EnumConv RegDC_EnumYesNo[];
extern const RegDC_EnumConv RegDC_EnumCurrentReady[];
