// Maintenance and start-up install of the connection definitions. Run-time install and removal of one: its
// id and partner LU name reserved in the
// terminal shell's net-name cache (so that no terminal has the id or the net name), its statistics set up
// before the store's insert and written before its delete. In the no-net-name-check mode the cache is not
// kept, and the id is looked up among the terminals instead, under the store's run-control mutex.
#include "reg/co/regco.h"

#include "base/procwords.h"
#include "inf/cs/infcs.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_front_maint.h"
#include "sup/er/super.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t COMPONENT = 69;

bool noNetNameCheck() {
    return (TerSH_AutoinstallMode() & TERSH_AIMODE_NO_NETNAME_CHECK) != 0;
}

// The partner LU name as the cache keeps it: none when it is empty or blank (the local system's).
const char *netNameOf(const RegCO_IEntry &e) {
    for (size_t i = 0; i < sizeof e.RemoteLUName && e.RemoteLUName[i] != '\0'; ++i)
        if (e.RemoteLUName[i] != ' ') return e.RemoteLUName;
    return nullptr;
}

// The permanent stanzas, the start-up install (its selections insert through RegCO_InsertRun) and the
// enumerations over the store's shared front.
const RegDC_MaintFront maint = REGDC_MAINT_FRONT_OWN(RegCO, RegCO_IEntry, INFCS_CATEGORY_CONNECTIONS, nullptr,
                                                     "CO", 0x11404050u, 0x11405055u, RegCO_InsertRun, 0);

} // namespace

REGDC_DEFINE_MAINT_STANZAS(RegCO, maint)

KOVA_EXPORT uint32_t RegCO_InsertRun(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    const char *key = Key != nullptr ? Key : "";
    auto &e = *static_cast<RegCO_IEntry *>(IEntry);
    const bool unchecked = noNetNameCheck();
    if (!unchecked) {
        const uint32_t rc = TerSH_CacheNetName(key, netNameOf(e), e.ClientConnection != 0 ? 'C' : 'S');
        if (rc == TERSH_WNETNAME_CACHED) INFTR_RETURN_RC(REGCO_WNETNAME_IN_USE);
        if (rc != QMV_OK) INFTR_RETURN_RC(REGCO_WNOT_UNIQUE);
    }
    RegCO_InitStats(IEntry);
    SupPR_Mutex *run = unchecked ? &ConCO_RCAptr->RegDC_RCARunControl.Mutex : nullptr;
    if (run != nullptr) {
        SupPR_MutexLockFP(run);
        if (RegDC_ExistsRun(REGDC_CLASS_TE, key) == QMV_OK) {
            SupPR_MutexUnlockFP(run);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV069005W, 3, key);
            INFTR_RETURN_RC(REGCO_WTERMINAL_ID);
        }
    }
    const uint32_t rc = RegDC_InsertRun(REGDC_CLASS_CO, Key, IEntry);
    if (run != nullptr) SupPR_MutexUnlockFP(run);
    if (rc != QMV_OK && !unchecked) TerSH_UnCacheNetName(key, netNameOf(e));
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}

KOVA_EXPORT uint32_t RegCO_DeleteRun(const char *Key) {
    INFTR_ENTRY(COMPONENT, "(%s)", Key != nullptr ? Key : "");
    const char *key = Key != nullptr ? Key : "";
    // Written whatever the delete's outcome: the counts up to now are kept either way.
    InfCS_CollectUnsol(INFCS_CATEGORY_CONNECTIONS, key);
    std::vector<char> copy(sizeof(RegCO_IEntry));
    const bool known = RegCO_GetRun(key, copy.data()) == QMV_OK;
    const uint32_t rc = RegDC_DeleteRun(REGDC_CLASS_CO, Key);
    if (rc == QMV_OK && known && !noNetNameCheck())
        TerSH_UnCacheNetName(key, netNameOf(*reinterpret_cast<const RegCO_IEntry *>(copy.data())));
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}
