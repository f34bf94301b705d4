// The file-control switch loader: one switch library per region process, chosen by FileSystemType. A
// switch library whose backend keeps recoverable files in a resource manager of its own hands out that
// manager's XA switch ("kovaswxa"), which the loader keeps for the XA service's start (TasLU_TMXAInitialise).
#include "tas/lu/taslu_switch.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/pr/suppr_entity.h"
#include "inf/tr/inftr.h"
#include "tas/lu/src/taslu_int.h"

#include <dlfcn.h>

const TasLU_SwitchTable *FSSwitchTable = nullptr;

namespace {

struct SwitchKind {
    const char *library;
    const char *notFoundAbend;
    uint32_t notFoundMessage;
    const char *notFoundText;
    const char *notLoadedAbend;
    uint32_t notLoadedMessage;
    const char *notLoadedText;
};

constexpr SwitchKind kKinds[3] = {
    {"kovaswjorv.so", "U1684", 0x04039151, "Filesystem switch for Jorv could not be found", "U1682",
     0x04037149, "Filesystem switch for Jorv could not be loaded"},
    {"kovaswqolm.so", "U1683", 0x0403814D, "Filesystem switch file for Qolm could not be found", "U1681",
     0x04036145, "Filesystem switch for Qolm could not be loaded"},
    {"kovaswora.so", "U1687", 0x0403B15D, "Filesystem switch file for Oracle could not be found", "U1686",
     0x0403A159, "Filesystem switch for Oracle could not be loaded"},
};

// The XA switch of the loaded switch library's resource manager, or null.
xa_switch_t *switchXA = nullptr;

[[noreturn]] void fail(const char *abend, uint32_t message, const char *text) {
    TASLU_FATAL(message, 0x5A, abend, SUPER_HALT_TASK, 0, SUPER_CONSOLE, "%s", text);
    __builtin_unreachable();
}

} // namespace

KOVA_EXPORT void TasLU_LoadFSSwitch(void) {
    INFTR_ENTRY(KOVA_COMP_LU, "()");
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    const uint32_t kind = def != nullptr ? def->FileSystemType : REGRE_FS_ORACLE;
    // Any other kind is taken as the Oracle switch not being found.
    const SwitchKind &k = kKinds[kind < 3 ? kind : 2];
    if (kind >= 3) fail(k.notFoundAbend, k.notFoundMessage, k.notFoundText);
    char path[SUPPR_ENTITY_PATH_SIZE];
    if (SupPR_SearchForEntity(k.library, SUPPR_ENTITY_PROGRAM, nullptr, path) != 0)
        fail(k.notFoundAbend, k.notFoundMessage, k.notFoundText);
    void *handle = nullptr, *entry = nullptr;
    if (SupOS_LoadDLO2(path, "kovaswld", &handle, &entry, 0, 1) != 0 || entry == nullptr)
        fail(k.notLoadedAbend, k.notLoadedMessage, k.notLoadedText);
    // A null table is a switch that cannot be used: the not-loaded failure, not a crash at the first call.
    const TasLU_SwitchTable *table = reinterpret_cast<TasLU_SwitchLoader>(entry)();
    if (table == nullptr) fail(k.notLoadedAbend, k.notLoadedMessage, k.notLoadedText);
    FSSwitchTable = table;
    void *xa = dlsym(handle, "kovaswxa");
    switchXA = xa != nullptr ? reinterpret_cast<xa_switch_t *(*)(void)>(xa)() : nullptr;
    INFTR_RETURN_VOID();
}

xa_switch_t *TasLU_FSSwitchXA(void) {
    return switchXA;
}
