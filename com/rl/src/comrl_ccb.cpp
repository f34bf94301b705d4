// The client control blocks in the section's tree: creation from a new client's install, the count of
// uses that keeps a block, and the pings that tell whether a client is still there.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/src/comrl_block.h"

#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "platform/dce/dce.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Adding and removing take the address of the root, so that the tree routines can replace it;
// searches take the node it points to.
RegionPtr<ComSU_TreeNode_t> *root() {
    return reinterpret_cast<RegionPtr<ComSU_TreeNode_t> *>(&ComRL_Section()->ClientTree);
}

// The caller holds the tree mutex. The block leaves the tree first, so that no search finds it
// half taken down, and its mutex is terminated while its storage still exists.
void freeCCB(ComRL_CCB_t *ccb) {
    ComSU_RemoveNodeFromTree(root(), &ccb->TreeNode);
    SupPR_MutexTerminate(&ccb->ClientMutex);
    // A stale pointer to the freed block then no longer shows a valid tag.
    std::memset(ccb->Eyecatcher, ' ', sizeof ccb->Eyecatcher);
    const uint32_t rc = StoRE_RegionDeallocate(ccb, 0);
    SUPER_ASSERT(rc == QMV_OK, COMRL_COMPONENT, 2, "A57A", SUPER_HALT_TASK, "StoRE dealloc CCB failure rc %d",
                 int(rc));
}

enum : uint32_t {
    IDLE_SECONDS = 1800,
};

// What a periodic ping needs of a client, copied under the tree mutex so that the call runs outside it.
struct PingRequest {
    uint8_t Token[COMRL_TOKEN_LENGTH];
    char Binding[sizeof ComRL_CCB_t::ClientBinding];
    char ConnectionName[sizeof ComRL_CCB_t::ConnectionName];
    // Set for a client that sent its close notice: it gets no ping and goes straight to the
    // uninstall.
    bool Closed;
};

// The walk's argument: one time for the whole walk, and the list that pingCCB fills.
struct PingWalk {
    uint32_t now;
    std::vector<PingRequest> *due;
};

// Runs under the tree mutex, so it only notes who is due and calls nobody. The cast relies on
// TreeNode being at the start of the block. With LastUsed 1000 a client is not due at 2799 (1799
// seconds) but is at 2800; the signed difference stays right when the 32-bit time wraps.
int32_t pingCCB(ComSU_TreeNode_t *node, void *argument) {
    auto *ccb = reinterpret_cast<ComRL_CCB_t *>(node);
    const PingWalk *walk = static_cast<const PingWalk *>(argument);
    // A client that said it closes is not waited for.
    if (ccb->Closed == 0 && int32_t(walk->now - ccb->LastUsed) < int32_t(IDLE_SECONDS)) return 0;
    // Not again before another idle period, whatever the ping's outcome.
    ccb->LastUsed = walk->now + 1;
    PingRequest r{};
    std::memcpy(r.Token, ccb->Token, sizeof r.Token);
    std::memcpy(r.Binding, ccb->ClientBinding, sizeof r.Binding);
    std::memcpy(r.ConnectionName, ccb->ConnectionName, sizeof r.ConnectionName);
    // The copies are used as C strings after the mutex is released, so both are terminated here
    // whatever the block held.
    r.Binding[sizeof r.Binding - 1] = r.ConnectionName[sizeof r.ConnectionName - 1] = '\0';
    r.Closed = ccb->Closed != 0;
    walk->due->push_back(r);
    return 0;
}

} // namespace

// Works in two steps: the walk collects the due clients under the tree mutex, then each is called
// without it, so that a client slow to answer does not hold up the others' use of the tree. By
// then a block may be gone, which is why the second step uses copies only.
KOVA_EXPORT void ComRL_PingAllClients(void) {
    std::vector<PingRequest> due;
    PingWalk walk{ComRL_Now(), &due};
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ComSU_TreeNode_t *found = nullptr;
        // A partial key of length 0 fits every token, so the walk meets all clients.
        const uint8_t anyKey = 0;
        if (ComRL_Section()->ClientTree.get() != nullptr)
            ComSU_FindPartialKeyInTreeCB(root()->get(), &anyKey, 0, pingCCB, &found, &walk);
    }
    for (const PingRequest &r : due) {
        // Any answer shows that the client is there, even one that reports an error; only
        // COMRL_CONV_FAILED leads on to the uninstall.
        if (!r.Closed && ComRL_CallClient(r.Binding, r.Token, 0, COMRL_TX_PING, 3, "ComRL_PingAllClients") !=
                             COMRL_CONV_FAILED)
            continue;
        RegCO_IEntry definition{};
        if (r.ConnectionName[0] == '\0' ||
            RegDC_GetRun(REGDC_CLASS_CO, r.ConnectionName, &definition) != QMV_OK)
            continue; // its connection is gone already
        // One byte longer than the field and zeroed, so a name that fills the field is still
        // terminated.
        char remote[sizeof definition.RemoteLUName + 1] = {};
        std::memcpy(remote, definition.RemoteLUName, sizeof definition.RemoteLUName);
        if (!r.Closed) SupER_Log(SUPER_CSMT, kova::msg::QMV041016I, 63, r.ConnectionName, remote);
        // This runs in a task (CFTS), which can tell the install exit and give the terminals back itself.
        ComRL_UninstallClient(r.ConnectionName);
    }
}

// Seconds cut to 32 bits: compare two such times by their signed difference, not by size.
KOVA_EXPORT uint32_t ComRL_Now(void) {
    return uint32_t(std::time(nullptr));
}

// Guards the tree and the use counts. Where a client's ClientMutex is needed as well, this one is
// taken first, as in ComRL_Allocate and ComRL_DestroyConvId.
KOVA_EXPORT SupPR_Mutex *ComRL_ClientMutex(void) {
    return &ComRL_Section()->ClientMutex;
}

// Takes no mutex itself, though it changes the tree. The new block carries one use, which belongs
// to the caller; null means no storage or that the tree did not take the token.
KOVA_EXPORT ComRL_CCB_t *ComRL_CreateCCB(const uint8_t *token, const char *clientBinding, uint32_t uid) {
    auto *ccb = comrl::newTaggedBlock(COMRL_CCB_TAG, &ComRL_CCB_t::Eyecatcher);
    if (ccb == nullptr) return nullptr;
    std::memcpy(ccb->Token, token, sizeof ccb->Token);
    std::strncpy(ccb->ClientBinding, clientBinding, sizeof ccb->ClientBinding - 1);
    ccb->InstallerUid = uid;
    // The key is the block's own copy of the token, which lasts as long as the node; the caller's
    // may not.
    if (ComSU_AddNodeToTree(root(), &ccb->TreeNode, ccb->Token, sizeof ccb->Token) != 1) {
        StoRE_RegionDeallocate(ccb, 0);
        return nullptr;
    }
    SupPR_MutexInit(&ccb->ClientMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComRL_CCB_t::ClientMutexSignature);
    ccb->Users = 1;
    ccb->ActivityStamp = ccb->LastUsed = ComRL_Now();
    return ccb;
}

// The caller holds the tree mutex, and keeps it until it has taken a use: without one the block
// may be freed as soon as the mutex is released.
KOVA_EXPORT ComRL_CCB_t *ComRL_FindCCB(const uint8_t *token) {
    ComSU_TreeNode_t *found = nullptr;
    if (ComSU_FindPartialKeyInTree(root()->get(), token, COMRL_TOKEN_LENGTH, &found) != 1) return nullptr;
    return reinterpret_cast<ComRL_CCB_t *>(found);
}

// The count is a plain increment, so the tree mutex must be held. After false no use was taken and
// none may be dropped.
KOVA_EXPORT bool ComRL_UseCCB(ComRL_CCB_t *ccb) {
    if (ccb->Users >= COMRL_CCB_USERS_MAX) return false;
    ++ccb->Users;
    return true;
}

// For callers that hold the tree mutex; the others call ComRL_ReleaseCCB. The last use frees the
// block, so ccb must not be touched afterwards.
KOVA_EXPORT void ComRL_DropCCB(ComRL_CCB_t *ccb) {
    SUPER_ASSERT(ccb->Users != 0, COMRL_COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                 "RPC connection has zero users");
    if (--ccb->Users == 0) freeCCB(ccb);
}

KOVA_EXPORT void ComRL_ReleaseCCB(ComRL_CCB_t *ccb) {
    SupPR_MutexHold tree(ComRL_ClientMutex());
    ComRL_DropCCB(ccb);
}

KOVA_EXPORT void ComRL_PostToConversations(ComRL_CCB_t *ccb, uint32_t code, const ComRL_ConvId_t *except) {
    SupPR_MutexHold hold(&ccb->ClientMutex);
    // The list can hold conversations of other threads, hence the atomic store.
    for (ComRL_ConvId_t *c = ccb->ConvHead; c != nullptr; c = c->ClientNext)
        if (c != except) std::atomic_ref<uint32_t>(c->PendingError).store(code);
}

KOVA_EXPORT uint32_t ComRL_CallClientWith(const char *binding, const uint8_t *message, uint32_t length,
                                          uint32_t level, const char *function) {
    rpc_binding_handle_t handle = nullptr;
    unsigned32 st = 0;
    rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding)), &handle,
                                    &st);
    if (st != rpc_s_ok || handle == nullptr) return COMRL_CONV_OK;
    rpc_mgmt_set_com_timeout(handle, level, &st);
    // The token is the client's credential: the trace shows the header without it.
    uint8_t traced[COMRL_TX_HEADER];
    // Takes 28 bytes whatever length says, so a message must hold at least a whole header.
    std::memcpy(traced, message, sizeof traced);
    std::memset(traced + 12, '*', COMRL_TOKEN_LENGTH);
    InfTR_TraceEvent(COMRL_COMPONENT, 2, sizeof traced, traced);
    // Volatile, because an exception may leave the TRY block by a long jump, after which an
    // ordinary local changed inside it has no certain value.
    volatile uint32_t result = COMRL_CONV_FAILED;
    kovaRpcC_Buffer_t request{length, const_cast<uint8_t *>(message)}, reply{0, nullptr};
    TRY {
        result = kovaRpcC_Converse(handle, &request, &reply);
        if (reply.data != nullptr) rpc_sm_client_free(reply.data);
    }
    CATCH(rpc_x_comm_failure) {
        result = COMRL_CONV_FAILED;
    }
    CATCH(pthread_cancel_e) {
        // RERAISE skips the free after ENDTRY, so the handle is freed here.
        rpc_binding_free(&handle, &st);
        RERAISE;
    }
    CATCH_ALL {
        // A client that has ended refuses the connection: no answer, as a lost call is.
        if (THIS_CATCH->kind != DCE_EXC_KIND_STATUS || THIS_CATCH->value != rpc_s_connect_rejected)
            ComRL_Exception(function, THIS_CATCH);
        result = COMRL_CONV_FAILED;
    }
    ENDTRY
    rpc_binding_free(&handle, &st);
    return result;
}

KOVA_EXPORT uint32_t ComRL_CallClient(const char *binding, const uint8_t *token, uint16_t sessionId,
                                      uint8_t flags, uint32_t level, const char *function) {
    uint8_t message[COMRL_TX_HEADER];
    ComRL_PutTxHeader(message, sizeof message, sessionId, flags, COMRL_TX_CHAIN, 0, token);
    return ComRL_CallClientWith(binding, message, sizeof message, level, function);
}

// The caller holds a use of the block, as the ping runs without the tree mutex. A client that is
// not installed, is being uninstalled or has closed counts as absent without a call.
KOVA_EXPORT int32_t ComRL_CheckClient(ComRL_CCB_t *ccb, uint16_t sessionId) {
    if (ccb->ConnectionName[0] == '\0' || ccb->UninstallScheduled != 0 || ccb->Closed != 0) return 0;
    const uint32_t result =
        ComRL_CallClient(ccb->ClientBinding, ccb->Token, sessionId, COMRL_TX_PING, 3, "ComRL_CheckClient");
    const uint32_t now = ComRL_Now();
    if (result != COMRL_CONV_FAILED) {
        ccb->LastUsed = now;
        return 1;
    }
    // Due again at the next periodic ping; a time kept in 32 bits compares by difference.
    const uint32_t due = now - 1799;
    // With now 10000, due is 8201, so a periodic ping at 10001 finds 1800 idle seconds and asks
    // again. An older LastUsed is left alone, since it is due already.
    if (int32_t(ccb->LastUsed - due) > 0) ccb->LastUsed = due;
    // Session 0 asks about the client as a whole, so all its conversations learn of the failure;
    // for a single session only the caller does.
    if (sessionId == 0) ComRL_PostToConversations(ccb, 0xA0000100u, nullptr);
    return 0;
}

KOVA_EXPORT int32_t ComRL_PingClientWithId(const uint8_t *token) {
    ComRL_CCB_t *ccb = nullptr;
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ccb = ComRL_FindCCB(token);
        // The ping runs outside the tree mutex; a use keeps the block meanwhile.
        if (ccb == nullptr || !ComRL_UseCCB(ccb)) return 0;
    }
    const int32_t answered = ComRL_CheckClient(ccb, 0);
    ComRL_ReleaseCCB(ccb);
    return answered;
}

KOVA_EXPORT void ComRL_BuildUninstallMsg(uint8_t *buffer, uint32_t *length, const char *name,
                                         const uint8_t *token) {
    const uint32_t rlen = uint32_t(std::strlen(name)) + 63;
    // On entry length is the buffer's room, afterwards the message's length. A name of 4
    // characters makes 67 bytes and needs room for at least 68.
    SUPER_ASSERT(rlen < *length, COMRL_COMPONENT, 4, "A57A", SUPER_HALT_TASK, "Uninstall buffer too short");
    *length = ComRL_PutUninstallMsg(buffer, *length, name, token);
}
