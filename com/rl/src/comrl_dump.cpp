// The listener's records in a dump: this process's RPC state in a task dump; the listener section and the
// client blocks in a system dump.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_section.h"

#include "com/su/comsu.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"

#include <cstring>
#include <unistd.h>

namespace {

enum : uint16_t {
    REC_TASK_START = 2985,
    REC_TASK_END = 2986,
    REC_PROCESS_STATE = 2987,
    REC_SYSTEM_START = 2992,
    REC_SYSTEM_END = 2993,
    REC_SECTION = 2994,
    REC_CLIENT = 2995,
};

// Each client block, its token masked: the token is the client's credential.
int32_t dumpClient(ComSU_TreeNode_t *node, void *argument) {
    ComRL_CCB_t copy;
    std::memcpy(static_cast<void *>(&copy), node, sizeof copy);
    std::memset(copy.Token, '*', sizeof copy.Token);
    uint32_t *rc = static_cast<uint32_t *>(argument);
    *rc = InfDU_Write(REC_CLIENT, &copy, sizeof copy);
    return *rc != 0 ? 1 : 0;
}

// The tree's mutex within a second, or false: a dump never waits on a holder that may be stuck.
bool lockTree(SupPR_Mutex *tree) {
    for (int i = 0; i < 100; ++i) {
        if (SupPR_MutexTryLockFP(tree) != 0) return true;
        usleep(10000);
    }
    return false;
}

uint32_t taskPart(int32_t) {
    uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0);
    if (rc == 0) rc = InfDU_Write(REC_PROCESS_STATE, ComRL_ProcessState(), sizeof(ComRL_ProcessState_t));
    // Conversations with RPC clients come with the conversation provider.
    if (rc == 0) rc = InfDU_Write(REC_TASK_END, nullptr, 0);
    return rc;
}

uint32_t systemPart(int32_t) {
    uint32_t rc = InfDU_Write(REC_SYSTEM_START, nullptr, 0);
    if (rc == 0 && ConCO_RCAptr != nullptr)
        rc = InfDU_Write(REC_SECTION, ComRL_Section(), sizeof(ComRL_RegionSection_t));
    if (rc != 0) return rc;
    if (ConCO_RCAptr != nullptr && ComRL_Section()->ClientTree.get() != nullptr &&
        lockTree(ComRL_ClientMutex())) {
        ComSU_TreeNode_t *found = nullptr;
        ComSU_FindPartialKeyInTreeCB(reinterpret_cast<ComSU_TreeNode_t *>(ComRL_Section()->ClientTree.get()),
                                     &found /* any key: length 0 */, 0, dumpClient, &found, &rc);
        SupPR_MutexUnlockFP(ComRL_ClientMutex());
        if (rc != 0) return rc;
    }
    return InfDU_Write(REC_SYSTEM_END, nullptr, 0);
}

} // namespace

KOVA_EXPORT uint32_t ComRL_Dump(int32_t kind) {
    return SupER_GuardedDump(kind == 1 ? taskPart : systemPart, kind);
}
