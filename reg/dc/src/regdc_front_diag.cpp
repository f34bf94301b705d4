// The class modules' dump-table routines and Introspect slots: each binds its class to the store's dump and
// self-check walk, with the module's component on the self-check's code.
#include "reg/dc/regdc_front.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// Each class module keeps one empty key for its dump: no single entry, the whole class or the task's part.
constexpr char EmptyKey[] = "";

} // namespace

uint32_t RegDC_FrontDump(int32_t Class, int32_t DumpKind) {
    return RegDC_Dump(Class, DumpKind, EmptyKey);
}

uint32_t RegDC_FrontDumpFacility(int32_t Class, int32_t DumpKind) {
    if (DumpKind != 1) return RegDC_Dump(Class, DumpKind, EmptyKey);
    const auto *use = static_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.PrinFacility.get());
    const bool facility =
        use != nullptr && std::memcmp(use->Signature, REGDC_USE_SIGNATURE, 8) == 0 && use->Class == Class;
    return RegDC_Dump(Class, 1, facility ? use->Key : EmptyKey);
}

uint32_t RegDC_FrontIntrospect(uint16_t Component, int32_t Class, const char *Name, int32_t Level) {
    if (INFTR_WANTED(Component, INFTR_CLASS_ENTRY))
        InfTR_TraceFnEntry(Component, Name, INFTR_CLASS_ENTRY, InfTR_EntryArgs("(%d)", Level));
    const uint32_t code = RegDC_Restamp(Component, RegDC_Introspect(Class, Level));
    if (INFTR_WANTED(Component, INFTR_CLASS_ERROR_EXIT))
        InfTR_TraceErrorExit(Component, Name, code & 0x1FFFFFu, 0);
    return code;
}
