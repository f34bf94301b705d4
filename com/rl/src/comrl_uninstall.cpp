// The uninstall of an RPC client's connection: its block released (or left to its other users with the
// connection's failure posted), its terminals given back through CTIN, the install exit told, and its
// connection definition removed. A second uninstall of the same client waits for the first one's removal.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"

#include "com/cl/comcl.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t CD_NOT_FOUND = RegDC_Restamp(69, REGDC_WENTRY_NOTFOUND);
constexpr uint32_t CD_IN_USE = RegDC_Restamp(69, REGDC_WENTRY_IN_USE);
constexpr int RETRIES = 12;
constexpr unsigned PAUSE = 5; // seconds
constexpr uint32_t CONNECTION_FAILED = 0xA0000100u;

// Waits while connection name is still defined: 1 once it is gone, 0 when it stays.
int32_t awaitRemoval(const char *name) {
    RegCO_IEntry e;
    uint32_t rc = RegCO_GetRun(name, &e);
    for (int n = 0; rc == QMV_OK && n < RETRIES; ++n) {
        sleep(PAUSE);
        rc = RegCO_GetRun(name, &e);
    }
    return rc == CD_NOT_FOUND ? 1 : 0;
}

} // namespace

KOVA_EXPORT int32_t ComRL_UninstallClient(const char *connectionName) {
    char name[5];
    SupOS_CopyText(name, sizeof name, connectionName);
    RegCO_IEntry copy;
    if (const uint32_t rc = RegCO_GetRun(name, &copy); rc != QMV_OK) return rc == CD_NOT_FOUND ? 1 : 0;
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ComRL_CCB_t *ccb = ComRL_FindCCB(copy.ClientUUID);
        if (ccb == nullptr || ccb->UninstallScheduled != 0) {
            tree.unlock();
            return awaitRemoval(name);
        }
        ccb->UninstallScheduled = 1;
        SUPER_ASSERT(ccb->Users != 0, COMRL_COMPONENT, 4, "A57A", SUPER_HALT_TASK,
                     "RPC connection has zero users");
        // Conversations still on the block learn that the connection failed; their uses keep it.
        if (ccb->Users > 1) ComRL_PostToConversations(ccb, CONNECTION_FAILED, nullptr);
        {
            SupPR_MutexHold client(&ccb->ClientMutex);
            std::memset(ccb->ConnectionName, 0, sizeof ccb->ConnectionName);
        }
        ComRL_DropCCB(ccb); // the connection's own use
    }
    bool browsed = false;
    ComCL_GiveBackClientTerminals(name, copy.RemoteLUName, &browsed);
    SUPER_ASSERT(browsed, COMRL_COMPONENT, 5, "A57A", SUPER_HALT_TASK, "Browse of RegTE failed");
    void *pinned = nullptr;
    if (RegCO_GetPtrRun(name, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) return 1;
    auto *e = static_cast<RegCO_IEntry *>(pinned);
    std::memset(e->ClientUUID, 0, sizeof e->ClientUUID);
    char told[5];
    std::memcpy(told, name, sizeof told);
    ComCL_CallKJWCCINX(3, told, e, "");
    RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    uint32_t rc = RegCO_DeleteRun(name);
    for (int n = 0; rc == CD_IN_USE && n < RETRIES; ++n) {
        sleep(PAUSE);
        rc = RegCO_DeleteRun(name);
    }
    return rc == CD_IN_USE ? 0 : 1;
}
