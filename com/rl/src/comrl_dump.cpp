// The listener's records in a dump: this process's RPC state in a task dump; the listener section and the
// client blocks in a system dump.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_section.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "tas/ta/tasta.h"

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
    REC_CONVERSATION = 2988,
    REC_SEND_SLOT = 2989,
    REC_PUSH_BACK = 2990,
    REC_DELIVERED = 2991,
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

const void *word(uint32_t address) {
    return reinterpret_cast<const void *>(uintptr_t(address));
}

// One conversation: its block with the password masked, its eight send slots, the pushed-back bytes and
// the delivered message.
uint32_t dumpConversation(const ComRL_ConvId_t *c) {
    ComRL_ConvId_t copy;
    std::memcpy(static_cast<void *>(&copy), c, sizeof copy);
    std::memset(copy.Password, '*', sizeof copy.Password - 1);
    uint32_t rc = InfDU_Write(REC_CONVERSATION, &copy, sizeof copy);
    for (uint32_t i = 0; rc == 0 && i < COMRL_SENDBUFS; ++i)
        rc = InfDU_Write(REC_SEND_SLOT, word(c->SendBufs[i]), c->SendBufs[i] != 0 ? c->SendLens[i] : 0);
    if (rc == 0) rc = InfDU_Write(REC_PUSH_BACK, word(c->PushBuf), c->PushBuf != 0 ? c->PushLen : 0);
    if (rc == 0) rc = InfDU_Write(REC_DELIVERED, c->BufP.get(), c->BufP ? c->BufLen : 0);
    return rc;
}

// The process's RPC state with the client tokens of its binding cache masked, as the client blocks are.
uint32_t dumpProcessState(const ComRL_ProcessState_t *s) {
    static thread_local ComRL_ProcessState_t copy;
    std::memcpy(static_cast<void *>(&copy), s, sizeof copy);
    static const uint8_t none[sizeof copy.Cache[0].Token] = {};
    for (ComRL_BindingEntry_t &e : copy.Cache)
        if (std::memcmp(e.Token, none, sizeof none) != 0) std::memset(e.Token, '*', sizeof e.Token);
    const uint32_t rc = InfDU_Write(REC_PROCESS_STATE, &copy, sizeof copy);
    explicit_bzero(static_cast<void *>(&copy), sizeof copy);
    return rc;
}

uint32_t taskPart(int32_t) {
    uint32_t rc = InfDU_Write(REC_TASK_START, nullptr, 0);
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    if (rc == 0) rc = dumpProcessState(s);
    // The conversations only while their list holds still; a dump never waits long for it.
    bool locked = false;
    for (int i = 0; s->ConvThread != 0 && TasTA_TheTCA != nullptr && !locked && i < 100; ++i) {
        locked = drav_MutexTryLock(&s->ConvMutex) == 0;
        if (!locked) usleep(10000);
    }
    if (locked) {
        for (auto *c = static_cast<const ComRL_ConvId_t *>(ComDL_Words(TasTA_TheTCA)->RPCChain.get());
             rc == 0 && c != nullptr; c = c->ProcessNext)
            rc = dumpConversation(c);
        drav_MutexUnlock(&s->ConvMutex);
    }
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
