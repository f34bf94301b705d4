// At region shutdown every installed RPC client that has not said goodbye hears that the region goes: its
// conversations get the service's end posted and its converse server a close notice, one thread per client
// so that the shutdown waits for the slowest client rather than for all of them in turn.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_wire.h"

#include "com/su/comsu.h"
#include "kon/co/conco.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct CloseRequest {
    uint8_t Token[COMRL_TOKEN_LENGTH];
    char Binding[sizeof ComRL_CCB_t::ClientBinding];
};

int32_t closeCCB(ComSU_TreeNode_t *node, void *argument) {
    auto *ccb = reinterpret_cast<ComRL_CCB_t *>(node);
    if (ccb->Closed != 0 || ccb->UninstallScheduled != 0) return 0;
    ComRL_PostToConversations(ccb, 0x08640001u, nullptr);
    CloseRequest r{};
    std::memcpy(r.Token, ccb->Token, sizeof r.Token);
    std::memcpy(r.Binding, ccb->ClientBinding, sizeof r.Binding);
    r.Binding[sizeof r.Binding - 1] = '\0';
    static_cast<std::vector<CloseRequest> *>(argument)->push_back(r);
    return 0;
}

} // namespace

KOVA_EXPORT void ComRL_ShutDown(void) {
    // A region whose conversation layer never started holds no clients.
    if (ConCO_RCAptr == nullptr || SUPPR_MUTEX_TYPE_VALUE(ComRL_ClientMutex()) == 0) return;
    std::vector<CloseRequest> requests;
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ComSU_TreeNode_t *found = nullptr;
        const uint8_t anyKey = 0;
        if (ComRL_Section()->ClientTree.get() != nullptr)
            ComSU_FindPartialKeyInTreeCB(
                reinterpret_cast<ComSU_TreeNode_t *>(ComRL_Section()->ClientTree.get()), &anyKey, 0, closeCCB,
                &found, &requests);
    }
    // Each call is bounded by its time-out (level 2), so every thread ends and is joined: none outlives
    // the request it reads.
    std::vector<std::thread> threads;
    for (const CloseRequest &r : requests) {
        try {
            threads.emplace_back(
                [&r] { ComRL_CallClient(r.Binding, r.Token, 0, COMRL_TX_CLOSE, 2, "ComRL_CloseClient"); });
        } catch (const std::system_error &) {
            ComRL_CallClient(r.Binding, r.Token, 0, COMRL_TX_CLOSE, 2, "ComRL_CloseClient");
        }
    }
    for (std::thread &t : threads)
        t.join();
}
