// Two-phase commit between two regions' executives (wexa_sync.h). On the allocating side each
// conversation of sync level syncpoint is a remote participant of the thread's toolkit transaction, named
// by the partner's LU: the engine asks it to prepare and tells it the logged decision, which go over the
// session as frames naming the unit of work by its global id. On the attached side the partner's prepare
// makes the thread's syncpoint a subordinate branch's.
#include "platform/wexa/src/wexa_sync.h"
#include "platform/wexa/src/wexa_session.h"

#include "platform/wexa/wexa_frame.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Syncpoint: the partner's decision did not come; the branch stays in doubt.
constexpr uint32_t FAILED = 0x7601A045u;

struct Table {
    std::mutex Lock;
    std::map<uint32_t, tran_tid_t> Enlisted; // conversation -> the unit of work it takes part in
    std::map<tran_tid_t, uint32_t> Asked;    // unit of work -> the conversation that asked its prepare
};

Table &table() {
    static Table *t = new Table; // lives past static destruction: threads may call at process end
    return *t;
}

struct Participant {
    uint32_t Conversation;
    std::string Uow;
};

uint32_t prepareRemote(void *arg) {
    const auto *p = static_cast<Participant *>(arg);
    uint8_t vote = 0;
    const uint32_t rc = wexasession::prepare(p->Conversation, p->Uow, &vote);
    if (rc == wexasession::DEALLOC_ABEND) return TRAN_REMOTE_NO; // the partner's program abended: backed out
    if (rc != WEXA_OK) return TRAN_REMOTE_FAILED;
    switch (vote) {
    case WEXA_VOTE_YES:
        return TRAN_REMOTE_YES;
    case WEXA_VOTE_READ_ONLY:
        return TRAN_REMOTE_READ_ONLY;
    default:
        return TRAN_REMOTE_NO;
    }
}

uint32_t decideRemote(void *arg, uint32_t commit) {
    const auto *p = static_cast<Participant *>(arg);
    uint8_t ack = WEXA_ACK_DONE;
    if (wexasession::decide(p->Conversation, p->Uow, commit != 0, &ack) != WEXA_OK) return TRAN_REMOTE_FAILED;
    switch (ack) {
    case WEXA_ACK_HEURISTIC_COMMIT:
        return TRAN_REMOTE_HEURISTIC_COMMIT;
    case WEXA_ACK_HEURISTIC_BACKOUT:
        return TRAN_REMOTE_HEURISTIC_ABORT;
    default:
        return TRAN_REMOTE_YES;
    }
}

void releaseRemote(void *arg) {
    delete static_cast<Participant *>(arg);
}

// The unit of work's global id, which the frames carry.
std::string globalId(tran_tid_t tid) {
    tran_propertyValueArray_t *values = nullptr;
    if (tran_PropertyRetrieve(tid, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &values) != 0 || values == nullptr)
        return {};
    std::string gid;
    if (values->count > 0)
        gid.assign(static_cast<const char *>(tran_PropertyValueData(values->values[0])),
                   tran_PropertyValueLength(values->values[0]));
    tran_PropertyValueArrayDestroy(values);
    return gid;
}

uint32_t askedConversation(tran_tid_t tid) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    const auto it = t.Asked.find(tid);
    if (it == t.Asked.end()) return 0;
    const uint32_t conversation = it->second;
    t.Asked.erase(it);
    return conversation;
}

} // namespace

namespace wexasync {

void enlist(uint32_t conversation) {
    bool allocated = false;
    if (!wexasession::syncpointLevel(conversation, &allocated) || !allocated) return;
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == TRAN_TID_NULL) return;
    Table &t = table();
    {
        std::lock_guard<std::mutex> hold(t.Lock);
        const auto it = t.Enlisted.find(conversation);
        if (it != t.Enlisted.end() && it->second == tid) return;
    }
    std::string local, partner, tpn;
    uint32_t level = 0;
    const std::string gid = globalId(tid);
    if (gid.empty() || gid.size() > WEXA_FRAME_MAX_UOW ||
        !wexasession::attributes(conversation, &local, &partner, &tpn, &level) || partner.empty())
        return;
    auto *p = new Participant{conversation, gid};
    const tran_remoteParticipant_t calls{prepareRemote, decideRemote, releaseRemote, p};
    if (tran_AddRemoteParticipant(tid, partner.data(), uint32_t(partner.size()), &calls) != 0) {
        delete p;
        return;
    }
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Enlisted[conversation] = tid;
}

void noteAsked(uint32_t conversation) {
    std::string uow;
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == TRAN_TID_NULL || !wexasession::asked(conversation, &uow)) return;
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Asked[tid] = conversation;
}

bool subordinateEnd(tran_tid_t tid, bool commit, uint32_t *status) {
    const uint32_t conversation = askedConversation(tid);
    std::string uow;
    if (conversation == 0 || !wexasession::asked(conversation, &uow)) return false;
    threadTid_End();
    // The vote's record names whom to ask after a restart: the partner's LU and its unit of work.
    std::string local, partner, tpn, coordinator;
    uint32_t level = 0;
    if (wexasession::attributes(conversation, &local, &partner, &tpn, &level))
        coordinator = partner + std::string(1, '\0') + uow;
    if (!commit || tran_BecomeSubordinate(tid) != 0 ||
        tran_NameCoordinator(tid, coordinator.data(), uint32_t(coordinator.size())) != 0) {
        tran_Abort(tid);
        wexasession::vote(conversation, WEXA_VOTE_NO);
        *status = commit ? WEXA_ROLLED_BACK : WEXA_OK;
        return true;
    }
    const tran_status_t ended = tran_End(tid);
    if (ended == 0) {
        wexasession::vote(conversation, WEXA_VOTE_READ_ONLY);
        *status = WEXA_OK;
        return true;
    }
    if (ended != TRAN_STATUS_PREPARED) {
        wexasession::vote(conversation, WEXA_VOTE_NO);
        *status = WEXA_ROLLED_BACK;
        return true;
    }
    // Prepared and the vote logged: from here only the coordinator decides.
    bool decision = false;
    if (wexasession::vote(conversation, WEXA_VOTE_YES) != WEXA_OK ||
        wexasession::awaitDecision(conversation, &decision) != WEXA_OK) {
        *status = FAILED;
        return true;
    }
    const tran_status_t decided = tran_Decide(tid, decision ? 1u : 0u);
    if (decision) wexasession::acknowledge(conversation, WEXA_ACK_DONE);
    *status = decision && decided == 0 ? WEXA_OK : WEXA_ROLLED_BACK;
    return true;
}

void forget(uint32_t conversation) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Enlisted.erase(conversation);
    for (auto it = t.Asked.begin(); it != t.Asked.end();)
        it = it->second == conversation ? t.Asked.erase(it) : std::next(it);
}

} // namespace wexasync
