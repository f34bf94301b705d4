// Keyword tables that several attribute tables share, and the bit tables of keys, key sets, transaction
// classes and invocation modes.
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"

const RegDC_EnumConv RegDC_EnumNoYes[] = {{"no", 0}, {"yes", 1}, {"", 0}};
const RegDC_EnumConv RegDC_EnumEnabledDisabled[] = {{"enabled", 23}, {"disabled", 24}, {"", 0}};
const RegDC_EnumConv RegDC_EnumInternalExternal[] = {{"internal", 0}, {"external", 1}, {"", 0}};
const RegDC_EnumConv RegDC_EnumOffOn[] = {{"off", 0}, {"on", 1}, {"", 0}};
const RegDC_EnumConv RegDC_EnumYesNo[] = {{"yes", 0}, {"no", 1}, {"", 0}};
const RegDC_EnumConv RegDC_EnumCurrentReady[] = {{"current", 260}, {"ready", 258}, {"", 0}};

// RSLKeyMask (CD), RSLKeyList (WD, UD).
const RegDC_BitConv RegDC_BitsRSLKeySet[] = {
    {"1", 0, 0x1u, 0x0u},        {"2", 0, 0x2u, 0x0u},       {"3", 0, 0x4u, 0x0u},
    {"4", 0, 0x8u, 0x0u},        {"5", 0, 0x10u, 0x0u},      {"6", 0, 0x20u, 0x0u},
    {"7", 0, 0x40u, 0x0u},       {"8", 0, 0x80u, 0x0u},      {"9", 0, 0x100u, 0x0u},
    {"10", 0, 0x200u, 0x0u},     {"11", 0, 0x400u, 0x0u},    {"12", 0, 0x800u, 0x0u},
    {"13", 0, 0x1000u, 0x0u},    {"14", 0, 0x2000u, 0x0u},   {"15", 0, 0x4000u, 0x0u},
    {"16", 0, 0x8000u, 0x0u},    {"17", 0, 0x10000u, 0x0u},  {"18", 0, 0x20000u, 0x0u},
    {"19", 0, 0x40000u, 0x0u},   {"20", 0, 0x80000u, 0x0u},  {"21", 0, 0x100000u, 0x0u},
    {"22", 0, 0x200000u, 0x0u},  {"23", 0, 0x400000u, 0x0u}, {"24", 0, 0x800000u, 0x0u},
    {"all", 1, 0xFFFFFFu, 0x0u}, {"none", 1, 0x0u, 0x0u},    {"", 0, 0, 0},
};

// RSLKey (FD, PD, TSD, TD, TDD, JD): a key of 0 is written "private".
const RegDC_BitConv RegDC_BitsRSLKey[] = {
    {"1", 0, 0x1u, 0x0u},
    {"2", 0, 0x2u, 0x0u},
    {"3", 0, 0x4u, 0x0u},
    {"4", 0, 0x8u, 0x0u},
    {"5", 0, 0x10u, 0x0u},
    {"6", 0, 0x20u, 0x0u},
    {"7", 0, 0x40u, 0x0u},
    {"8", 0, 0x80u, 0x0u},
    {"9", 0, 0x100u, 0x0u},
    {"10", 0, 0x200u, 0x0u},
    {"11", 0, 0x400u, 0x0u},
    {"12", 0, 0x800u, 0x0u},
    {"13", 0, 0x1000u, 0x0u},
    {"14", 0, 0x2000u, 0x0u},
    {"15", 0, 0x4000u, 0x0u},
    {"16", 0, 0x8000u, 0x0u},
    {"17", 0, 0x10000u, 0x0u},
    {"18", 0, 0x20000u, 0x0u},
    {"19", 0, 0x40000u, 0x0u},
    {"20", 0, 0x80000u, 0x0u},
    {"21", 0, 0x100000u, 0x0u},
    {"22", 0, 0x200000u, 0x0u},
    {"23", 0, 0x400000u, 0x0u},
    {"24", 0, 0x800000u, 0x0u},
    {"public", 1, 0x1000000u, 0x0u},
    {"private", 1, 0x0u, 0x0u},
    {"", 0, 0, 0},
};

// TSLKeyMask (CD), TSLKeyList (WD, UD).
const RegDC_BitConv RegDC_BitsTSLKeySet[] = {
    {"1", 0, 0x1u, 0x0u},
    {"2", 0, 0x2u, 0x0u},
    {"3", 0, 0x4u, 0x0u},
    {"4", 0, 0x8u, 0x0u},
    {"5", 0, 0x10u, 0x0u},
    {"6", 0, 0x20u, 0x0u},
    {"7", 0, 0x40u, 0x0u},
    {"8", 0, 0x80u, 0x0u},
    {"9", 0, 0x100u, 0x0u},
    {"10", 0, 0x200u, 0x0u},
    {"11", 0, 0x400u, 0x0u},
    {"12", 0, 0x800u, 0x0u},
    {"13", 0, 0x1000u, 0x0u},
    {"14", 0, 0x2000u, 0x0u},
    {"15", 0, 0x4000u, 0x0u},
    {"16", 0, 0x8000u, 0x0u},
    {"17", 0, 0x10000u, 0x0u},
    {"18", 0, 0x20000u, 0x0u},
    {"19", 0, 0x40000u, 0x0u},
    {"20", 0, 0x80000u, 0x0u},
    {"21", 0, 0x100000u, 0x0u},
    {"22", 0, 0x200000u, 0x0u},
    {"23", 0, 0x400000u, 0x0u},
    {"24", 0, 0x800000u, 0x0u},
    {"25", 0, 0x1000000u, 0x0u},
    {"26", 0, 0x2000000u, 0x0u},
    {"27", 0, 0x4000000u, 0x0u},
    {"28", 0, 0x8000000u, 0x0u},
    {"29", 0, 0x10000000u, 0x0u},
    {"30", 0, 0x20000000u, 0x0u},
    {"31", 0, 0x40000000u, 0x0u},
    {"32", 0, 0x80000000u, 0x0u},
    {"33", 0, 0x0u, 0x1u},
    {"34", 0, 0x0u, 0x2u},
    {"35", 0, 0x0u, 0x4u},
    {"36", 0, 0x0u, 0x8u},
    {"37", 0, 0x0u, 0x10u},
    {"38", 0, 0x0u, 0x20u},
    {"39", 0, 0x0u, 0x40u},
    {"40", 0, 0x0u, 0x80u},
    {"41", 0, 0x0u, 0x100u},
    {"42", 0, 0x0u, 0x200u},
    {"43", 0, 0x0u, 0x400u},
    {"44", 0, 0x0u, 0x800u},
    {"45", 0, 0x0u, 0x1000u},
    {"46", 0, 0x0u, 0x2000u},
    {"47", 0, 0x0u, 0x4000u},
    {"48", 0, 0x0u, 0x8000u},
    {"49", 0, 0x0u, 0x10000u},
    {"50", 0, 0x0u, 0x20000u},
    {"51", 0, 0x0u, 0x40000u},
    {"52", 0, 0x0u, 0x80000u},
    {"53", 0, 0x0u, 0x100000u},
    {"54", 0, 0x0u, 0x200000u},
    {"55", 0, 0x0u, 0x400000u},
    {"56", 0, 0x0u, 0x800000u},
    {"57", 0, 0x0u, 0x1000000u},
    {"58", 0, 0x0u, 0x2000000u},
    {"59", 0, 0x0u, 0x4000000u},
    {"60", 0, 0x0u, 0x8000000u},
    {"61", 0, 0x0u, 0x10000000u},
    {"62", 0, 0x0u, 0x20000000u},
    {"63", 0, 0x0u, 0x40000000u},
    {"64", 0, 0x0u, 0x80000000u},
    {"all", 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {"none", 1, 0x0u, 0x0u},
    {"", 0, 0, 0},
};

// TSLKey (TD): "public" is read as key 1 and written as "1".
const RegDC_BitConv RegDC_BitsTSLKey[] = {
    {"1", 0, 0x1u, 0x0u},         {"2", 0, 0x2u, 0x0u},         {"3", 0, 0x4u, 0x0u},
    {"4", 0, 0x8u, 0x0u},         {"5", 0, 0x10u, 0x0u},        {"6", 0, 0x20u, 0x0u},
    {"7", 0, 0x40u, 0x0u},        {"8", 0, 0x80u, 0x0u},        {"9", 0, 0x100u, 0x0u},
    {"10", 0, 0x200u, 0x0u},      {"11", 0, 0x400u, 0x0u},      {"12", 0, 0x800u, 0x0u},
    {"13", 0, 0x1000u, 0x0u},     {"14", 0, 0x2000u, 0x0u},     {"15", 0, 0x4000u, 0x0u},
    {"16", 0, 0x8000u, 0x0u},     {"17", 0, 0x10000u, 0x0u},    {"18", 0, 0x20000u, 0x0u},
    {"19", 0, 0x40000u, 0x0u},    {"20", 0, 0x80000u, 0x0u},    {"21", 0, 0x100000u, 0x0u},
    {"22", 0, 0x200000u, 0x0u},   {"23", 0, 0x400000u, 0x0u},   {"24", 0, 0x800000u, 0x0u},
    {"25", 0, 0x1000000u, 0x0u},  {"26", 0, 0x2000000u, 0x0u},  {"27", 0, 0x4000000u, 0x0u},
    {"28", 0, 0x8000000u, 0x0u},  {"29", 0, 0x10000000u, 0x0u}, {"30", 0, 0x20000000u, 0x0u},
    {"31", 0, 0x40000000u, 0x0u}, {"32", 0, 0x80000000u, 0x0u}, {"33", 0, 0x0u, 0x1u},
    {"34", 0, 0x0u, 0x2u},        {"35", 0, 0x0u, 0x4u},        {"36", 0, 0x0u, 0x8u},
    {"37", 0, 0x0u, 0x10u},       {"38", 0, 0x0u, 0x20u},       {"39", 0, 0x0u, 0x40u},
    {"40", 0, 0x0u, 0x80u},       {"41", 0, 0x0u, 0x100u},      {"42", 0, 0x0u, 0x200u},
    {"43", 0, 0x0u, 0x400u},      {"44", 0, 0x0u, 0x800u},      {"45", 0, 0x0u, 0x1000u},
    {"46", 0, 0x0u, 0x2000u},     {"47", 0, 0x0u, 0x4000u},     {"48", 0, 0x0u, 0x8000u},
    {"49", 0, 0x0u, 0x10000u},    {"50", 0, 0x0u, 0x20000u},    {"51", 0, 0x0u, 0x40000u},
    {"52", 0, 0x0u, 0x80000u},    {"53", 0, 0x0u, 0x100000u},   {"54", 0, 0x0u, 0x200000u},
    {"55", 0, 0x0u, 0x400000u},   {"56", 0, 0x0u, 0x800000u},   {"57", 0, 0x0u, 0x1000000u},
    {"58", 0, 0x0u, 0x2000000u},  {"59", 0, 0x0u, 0x4000000u},  {"60", 0, 0x0u, 0x8000000u},
    {"61", 0, 0x0u, 0x10000000u}, {"62", 0, 0x0u, 0x20000000u}, {"63", 0, 0x0u, 0x40000000u},
    {"64", 0, 0x0u, 0x80000000u}, {"public", 1, 0x1u, 0x0u},    {"", 0, 0, 0},
};

// TClass (TD): no class is written "no".
const RegDC_BitConv RegDC_BitsTClass[] = {
    {"1", 0, 0x1u, 0x0u},   {"2", 0, 0x2u, 0x0u},    {"3", 0, 0x4u, 0x0u},  {"4", 0, 0x8u, 0x0u},
    {"5", 0, 0x10u, 0x0u},  {"6", 0, 0x20u, 0x0u},   {"7", 0, 0x40u, 0x0u}, {"8", 0, 0x80u, 0x0u},
    {"9", 0, 0x100u, 0x0u}, {"10", 0, 0x200u, 0x0u}, {"no", 1, 0x0u, 0x0u}, {"none", 1, 0x0u, 0x0u},
    {"", 0, 0, 0},
};

// InvocationMode (TD): each flag precedes the unions that hold it, so a set is written as its flags.
const RegDC_BitConv RegDC_BitsInvocationMode[] = {
    {"no_facility", 1, 0x1u, 0},
    {"output_terminal", 1, 0x2u, 0},
    {"in_out_terminal", 1, 0x4u, 0},
    {"comms_link", 1, 0x8u, 0},
    {"any_facility", 1, 0xFu, 0},
    {"user_start", 1, 0x10u, 0},
    {"ATI_start", 1, 0x20u, 0},
    {"internal_ATI_start", 1, 0x80u, 0},
    {"triggered_start", 1, 0x40u, 0},
    {"any_start", 1, 0xF0u, 0},
    {"at_startup", 1, 0x100u, 0},
    {"at_normal_running", 1, 0x200u, 0},
    {"at_shutdown_start", 1, 0x400u, 0},
    {"at_shutdown_end", 1, 0x800u, 0},
    {"at_immediate_shutdown", 1, 0x1000u, 0},
    {"", 0, 0, 0},
};

// The class tables by class number.
ConvTab *RegDC_ConvTabOf(int32_t Class) {
    static ConvTab *const tables[] = {RegDC_ConvTabCD,  RegDC_ConvTabFD, RegDC_ConvTabPD, RegDC_ConvTabRD,
                                      RegDC_ConvTabTSD, RegDC_ConvTabWD, RegDC_ConvTabTD, RegDC_ConvTabTDD,
                                      RegDC_ConvTabXAD, RegDC_ConvTabUD, RegDC_ConvTabMD, RegDC_ConvTabJD,
                                      RegDC_ConvTabLD,  RegDC_ConvTabGD, RegDC_ConvTabOD};
    if (Class < 0 || Class >= int32_t(sizeof tables / sizeof tables[0])) return nullptr;
    return tables[Class];
}

const ConvTab *RegDC_ClassConvTab(int32_t Class) {
    return RegDC_ConvTabOf(Class);
}
