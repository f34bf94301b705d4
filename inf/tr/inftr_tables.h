// The names the system trace setting uses: the process type table (the columns of the level tables)
// and the component table (three-letter groups of five-letter component names, the rows, with each
// component's debug option names). Names are upper case; lookups compare exactly.
#pragma once

#include <cstdint>
#include <string_view>

struct InfTR_ProcType {
    uint32_t Index;   // the column of the level tables
    const char *Code; // "KOVA", "AS", ...
    uint32_t Bit;     // 1 << Index
};
extern const InfTR_ProcType InfTR_ProcTypeTable[15];

struct InfTR_Component {
    uint32_t Number;        // 0-115, the row of the level tables
    const char *Name;       // five letters, the group's prefix first
    const char *DebugWords; // blank-separated words w of the debug option names Name_w; "ALL" last
};

struct InfTR_ComponentGroup {
    const char *Prefix; // three letters
    const InfTR_Component *Components;
    uint32_t Count;
};
enum : uint32_t { INFTR_COMPONENT_GROUPS = 11 };
extern const InfTR_ComponentGroup InfTR_ComponentTable[INFTR_COMPONENT_GROUPS];

// The process type bit of code, or 0 for none.
uint32_t InfTR_ProcTypeBit(std::string_view code);
// The group of that three-letter prefix, or null.
const InfTR_ComponentGroup *InfTR_FindGroup(std::string_view prefix);
// The component of that name, looked up in the group of its first three letters; null when none.
const InfTR_Component *InfTR_FindComponent(std::string_view name);
// Whether name is a debug option name of a component in the group of its first three letters.
bool InfTR_IsDebugOption(std::string_view name);
