// The process type and component tables of the system trace setting. A component's number is its row
// in the level tables; a process type's index is its column, and its bit builds the PROC= mask.
#include "inf/tr/inftr_tables.h"

namespace {

constexpr InfTR_Component kADM[] = {
    {102, "ADMDB", "ALL"}, {105, "ADMFN", "ALL"}, {35, "ADMGY", "ALL"}, {36, "ADMLG", "ALL"},
    {96, "ADMSA", "ALL"},  {37, "ADMSC", "ALL"},  {38, "ADMSF", "ALL"},
};
constexpr InfTR_Component kCOM[] = {
    {115, "COMCB", "ALL"}, {42, "COMCL", "ALL"},  {31, "COMCR", "ALL"}, {43, "COMDL", "ALL"},
    {29, "COMDP", "ALL"},  {27, "COMFS", "ALL"},  {44, "COMIP", "ALL"}, {61, "COMLQ", "ALL"},
    {109, "COMLU", "ALL"}, {106, "COMOL", "ALL"}, {41, "COMRL", "ALL"}, {32, "COMRS", "ALL"},
    {63, "COMSN", "ALL"},  {30, "COMSU", "ALL"},  {28, "COMTR", "ALL"},
};
constexpr InfTR_Component kDAM[] = {
    {26, "DAMBR", "ALL"}, {82, "DAMDB", "ALL"}, {101, "DAMFH", "ALL"}, {21, "DAMFI", "ALL"},
    {25, "DAMFS", "ALL"}, {24, "DAMJO", "ALL"}, {22, "DAMTD", "ALL"},  {23, "DAMTS", "ALL"},
};
constexpr InfTR_Component kINF[] = {
    {53, "INFCS", "ALL"}, {54, "INFDF", "ALL"}, {52, "INFDU", "ALL"}, {50, "INFEV", "ALL"},
    {20, "INFOD", "ALL"}, {51, "INFST", "ALL"}, {13, "INFTF", "ALL"}, {49, "INFTR", "ALL"},
};
constexpr InfTR_Component kCON[] = {
    {10, "CONCO", "ALL"},
    {7, "CONTI", "ALL"},
    {39, "CONTS", "ALL"},
};
constexpr InfTR_Component kPIN[] = {
    {5, "PINBM", "ALL"},   {1, "PINCA", "ALL"}, {114, "PINCB", "ALL"}, {3, "PINCI", "ALL"},
    {2, "PINCV", "ALL"},   {6, "PINDA", "ALL"}, {104, "PINDB", "ALL"}, {111, "PINDC", "ALL"},
    {113, "PINJV", "ALL"}, {4, "PINPR", "ALL"},
};
constexpr InfTR_Component kREG[] = {
    {69, "REGCO", "ALL"}, {34, "REGDC", "ALL"}, {70, "REGFI", "ALL"}, {81, "REGGA", "ALL"},
    {88, "REGGY", "ALL"}, {71, "REGJO", "ALL"}, {87, "REGLI", "ALL"}, {72, "REGMO", "ALL"},
    {66, "REGOD", "ALL"}, {73, "REGPR", "ALL"}, {74, "REGRE", "ALL"}, {46, "REGRM", "ALL"},
    {83, "REGSC", "ALL"}, {45, "REGSE", "ALL"}, {84, "REGSF", "ALL"}, {75, "REGTD", "ALL"},
    {76, "REGTE", "ALL"}, {77, "REGTR", "ALL"}, {78, "REGTS", "ALL"}, {79, "REGUS", "ALL"},
    {80, "REGXA", "ALL"},
};
constexpr InfTR_Component kSTO[] = {
    {60, "STOMA", "ALL"},
    {48, "STORE", "ALL"},
    {47, "STOTA", "ALL"},
};
constexpr InfTR_Component kSUP[] = {
    {67, "SUPBU", "ALL"}, {57, "SUPER", "ALL"},       {85, "SUPIV", "ALL"}, {107, "SUPLM", "ALL"},
    {58, "SUPOS", "ALL"}, {56, "SUPPR", "MUTEX ALL"}, {40, "SUPTM", "ALL"}, {86, "SUPTR", "ALL"},
};
constexpr InfTR_Component kTAS[] = {
    {17, "TASCO", "ALL"}, {19, "TASED", "ALL"},      {16, "TASLU", "ALL"},
    {15, "TASPR", "ALL"}, {14, "TASTA", "MID1 ALL"},
};
constexpr InfTR_Component kTER[] = {
    {62, "TERBM", "ALL"},  {12, "TERBY", "ALL"}, {64, "TEREC", "ALL"},
    {97, "TEREM", "ALL"},  {33, "TEREP", "ALL"}, {98, "TERLD", "ALL"},
    {100, "TERNT", "ALL"}, {11, "TERSH", "ALL"}, {18, "TERTL", "ALL"},
};

template <uint32_t N>
constexpr InfTR_ComponentGroup group(const char *prefix, const InfTR_Component (&rows)[N]) {
    return {prefix, rows, N};
}

// Whether text is one of the blank-separated words.
bool hasWord(std::string_view words, std::string_view text) {
    while (!words.empty()) {
        const size_t blank = words.find(' ');
        if (words.substr(0, blank) == text) return true;
        if (blank == std::string_view::npos) break;
        words.remove_prefix(blank + 1);
    }
    return false;
}

} // namespace

const InfTR_ProcType InfTR_ProcTypeTable[15] = {
    {0, "KOVA", 1u << 0}, {1, "AS", 1u << 1},   {2, "AM", 1u << 2},   {3, "LD", 1u << 3},
    {4, "RM", 1u << 4},   {5, "RS", 1u << 5},   {6, "IC", 1u << 6},   {7, "RL", 1u << 7},
    {8, "IP", 1u << 8},   {9, "SL", 1u << 9},   {10, "LM", 1u << 10}, {11, "OL", 1u << 11},
    {12, "NP", 1u << 12}, {13, "LU", 1u << 13}, {14, "CB", 1u << 14},
};

const InfTR_ComponentGroup InfTR_ComponentTable[INFTR_COMPONENT_GROUPS] = {
    group("ADM", kADM), group("COM", kCOM), group("DAM", kDAM), group("INF", kINF),
    group("CON", kCON), group("PIN", kPIN), group("REG", kREG), group("STO", kSTO),
    group("SUP", kSUP), group("TAS", kTAS), group("TER", kTER),
};

uint32_t InfTR_ProcTypeBit(std::string_view code) {
    for (const InfTR_ProcType &t : InfTR_ProcTypeTable)
        if (code == t.Code) return t.Bit;
    return 0;
}

const InfTR_ComponentGroup *InfTR_FindGroup(std::string_view prefix) {
    for (const InfTR_ComponentGroup &g : InfTR_ComponentTable)
        if (prefix == g.Prefix) return &g;
    return nullptr;
}

const InfTR_Component *InfTR_FindComponent(std::string_view name) {
    const InfTR_ComponentGroup *g = InfTR_FindGroup(name.substr(0, 3));
    if (g == nullptr) return nullptr;
    for (uint32_t i = 0; i < g->Count; ++i)
        if (name == g->Components[i].Name) return &g->Components[i];
    return nullptr;
}

bool InfTR_IsDebugOption(std::string_view name) {
    const InfTR_ComponentGroup *g = InfTR_FindGroup(name.substr(0, 3));
    if (g == nullptr) return false;
    for (uint32_t i = 0; i < g->Count; ++i) {
        const std::string_view component = g->Components[i].Name;
        if (name.size() > component.size() + 1 && name.substr(0, component.size()) == component &&
            name[component.size()] == '_' &&
            hasWord(g->Components[i].DebugWords, name.substr(component.size() + 1)))
            return true;
    }
    return false;
}
