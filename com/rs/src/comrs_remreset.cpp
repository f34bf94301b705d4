// A remote reset from a partner: the partner restarted, so what this region holds for its terminals is
// dropped. Definitions the partner shipped here go stale (their users remove or refresh them when no task
// holds them); this region's own terminals lose the routing state and sign-on the partner's tasks left.
// While it runs no CRSR is scheduled toward the partner; at its end one is, at once, if work waits.
#include "com/rs/comrs.h"

#include "com/rs/src/comrs_local.h"
#include "reg/te/regte.h"

#include <cstring>
#include <memory>

namespace {

using namespace comrs;

void resetTerminal(const char *key) {
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, key, 1, &rc);
    if (!hold) return;
    auto *e = hold.entry<RegTE_IEntry>();
    if (e->InstallKind != 0) {
        e->DefinitionStale = 1;
    } else {
        std::memset(e->RemoteNetName, 0, sizeof e->RemoteNetName);
        std::memset(e->SignedOnUser, 0, sizeof e->SignedOnUser);
        e->Relaying = 0;
        e->RoutedInUse = 0;
        e->KeepSignon = 0;
        e->RoutingFieldsSet = 0;
    }
    rc = hold.end();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 10, "A57A", SUPER_HALT_TASK, "RegTE %s update failed %#x", key, rc);
}

} // namespace

KOVA_EXPORT uint32_t ComRS_Remreset(const char *SysId) {
    if (RegDC_Hold hold = holdConnection(SysId)) {
        uint16_t &status = hold.entry<RegCO_IEntry>()->RemSchedStatus;
        if ((status & COMRS_STATUS_RESET) != 0) return COMRS_ERESET;
        status = uint16_t(status | COMRS_STATUS_RESET);
    }
    const uint32_t rc = RegTE_StartBrowseRun();
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 11, "A57A", SUPER_HALT_TASK,
                 "Bad return %#x from RegTE_StartBrowseRun", rc);
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {};
    while (RegTE_NextBrowseRun(key, e.get()) == QMV_OK)
        if (std::strncmp(e->RemoteSysId, SysId, 4) == 0 && e->RemoteSysId[0] != '\0') resetTerminal(key);
    RegTE_EndBrowseRun();
    bool cleared = false;
    if (RegDC_Hold hold = holdConnection(SysId)) {
        uint16_t &status = hold.entry<RegCO_IEntry>()->RemSchedStatus;
        status = uint16_t(status & ~COMRS_STATUS_RESET);
        cleared = true;
    }
    if (cleared) ComRS_Schedule(SysId, 1, 0);
    return QMV_OK;
}
