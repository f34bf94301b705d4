// Attribute table of class WD (terminal definitions): the stanza vocabulary of the class, in the order the
// attributes are written. The codes stored for the keywords are shared with the class's owner.
#include "reg/dc/regdc_tables.h"
#include "reg/te/regte.h"

#include <cstddef>

namespace {

const RegDC_EnumConv kOutService[] = {{"yes", 74}, {"no", 73}, {"", 0}};
const RegDC_EnumConv kCanStartATIs[] = {{"no", 76}, {"yes", 75}, {"", 0}};
const RegDC_EnumConv kCanStartTTIs[] = {{"no", 78}, {"yes", 77}, {"", 0}};
const RegDC_EnumConv kERRColor[] = {{"no", 0},      {"blue", 49},    {"red", 50},
                                    {"pink", 51},   {"green", 52},   {"turquoise", 53},
                                    {"yellow", 54}, {"neutral", 55}, {"", 0}};
const RegDC_EnumConv kERRHilight[] = {{"no", 0}, {"blink", 49}, {"reverse", 50}, {"underline", 52}, {"", 0}};
const RegDC_NumRange kNumLinesRange = {12, 64u};
const RegDC_NumRange kNumColumnsRange = {40, 160u};
const RegDC_NumRange kTCTUALenRange = {0, 255u};
const RegDC_NumRange kPriorityRange = {0, 255u};

} // namespace

ConvTab RegDC_ConvTabWD[] = {
    REGDC_COMMON_ROWS(RegTE_IEntry),
    {uint32_t(offsetof(RegTE_IEntry, OutService)), "OutService", REGDC_ATTRIB_ENUM, 1, 0, 0, kOutService, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, RemoteSysId)), "RemoteSysId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr,
     0, 1, 1, 0, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, RemoteName)), "RemoteName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 5, nullptr, 0,
     1, 0, 5, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, TSLKeyList)), "TSLKeyList", REGDC_ATTRIB_BITLIST64, 1, 0, 0,
     RegDC_BitsTSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, RSLKeyList)), "RSLKeyList", REGDC_ATTRIB_BITLIST32, 1, 0, 0,
     RegDC_BitsRSLKeySet, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ModelId)), "ModelId", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1, 1,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, NumLines)), "NumLines", REGDC_ATTRIB_USHORT, 1, 0, 0, &kNumLinesRange, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, NumColumns)), "NumColumns", REGDC_ATTRIB_USHORT, 1, 0, 0,
     &kNumColumnsRange, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, CanStartATIs)), "CanStartATIs", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kCanStartATIs, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, CanStartTTIs)), "CanStartTTIs", REGDC_ATTRIB_ENUM, 1, 0, 0,
     kCanStartTTIs, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, UCTranFlag)), "UCTranFlag", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, TCTUALen)), "TCTUALen", REGDC_ATTRIB_USHORT, 1, 0, 0, &kTCTUALenRange, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, NetName)), "NetName", REGDC_ATTRIB_ASCIICHAR, 1, 0, 9, nullptr, 0, 1, 1,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Katakana)), "Katakana", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, IsPrinter)), "IsPrinter", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, IsShippable)), "IsShippable", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, TermType)), "TermType", REGDC_ATTRIB_UBYTE, 1, 0, 0, nullptr, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, TermSubType)), "TermSubType", REGDC_ATTRIB_UBYTE, 1, 0, 0, nullptr, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Priority)), "Priority", REGDC_ATTRIB_USHORT, 1, 0, 0, &kPriorityRange, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Validation)), "Validation", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Highlight)), "Highlight", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Foreground)), "Foreground", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv,
     0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ExtDS)), "ExtDS", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ProgramSymbols)), "ProgramSymbols", REGDC_ATTRIB_YESNO, 1, 0, 0,
     RegDC_YesNoConv, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, Outline)), "Outline", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1,
     0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, SOSI)), "SOSI", REGDC_ATTRIB_YESNO, 1, 0, 0, RegDC_YesNoConv, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ERRLastLine)), "ERRLastLine", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ERRIntensify)), "ERRIntensify", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ERRColor)), "ERRColor", REGDC_ATTRIB_ENUM, 1, 0, 0, kERRColor, 0, 1, 0,
     15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, ERRHilight)), "ERRHilight", REGDC_ATTRIB_ENUM, 1, 0, 0, kERRHilight, 0,
     1, 0, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, DevType)), "DevType", REGDC_ATTRIB_ASCIICHAR, 1, 0, 256, nullptr, 0, 1,
     1, 15, "", 0},
    {uint32_t(offsetof(RegTE_IEntry, RecoverTerminal)), "RecoverTerminal", REGDC_ATTRIB_ENUM, 1, 0, 0,
     RegDC_EnumNoYes, 0, 1, 0, 15, "", 0},
    {0, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 15, "", 0},
};
