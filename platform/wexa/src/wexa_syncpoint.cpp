// Two-phase commit between two regions' executives (wexa_sync.h). On the allocating side each
// conversation of sync level syncpoint is a remote participant of the thread's toolkit transaction, named
// by the partner's LU: the engine asks it to prepare and tells it the logged decision, which go over the
// session as frames naming the unit of work by its global id. On the attached side the partner's prepare
// makes the thread's syncpoint a subordinate branch's. A coordinator keeps what it must answer a partner
// that lost its session in the region's outcome records (wexa_outcomes.h); a subordinate that lost its
// coordinator's session, or was replayed in doubt, asks its coordinator's executive until it is told; one
// that committed keeps the acknowledgement it owes on disk until its coordinator has it.
#include "platform/wexa/src/wexa_sync.h"
#include "platform/wexa/src/wexa_outcomes.h"
#include "platform/wexa/src/wexa_session.h"

#include "platform/wexa/wexa.h"
#include "platform/wexa/wexa_frame.h"
#include "platform/wexa/wexa_net.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Tests: KOVA_WEXA_HOLD "point:file" (or several, "point:file,point:file") stops the first thread of the
// region that reaches that point of the exchange ("prepare": a coordinator's prepare not sent yet; "voted": a
// subordinate's vote logged, not sent; "decided": a coordinator's commit logged, not sent (its commit then
// waits for its record); "ahead": a coordinator's commit sent before its record is logged; "settling": a
// subordinate's commit logged and told to its resource managers, the region's own work of it not settled and
// its end not logged; "settled": the same with the region's own work settled, its end not logged;
// "backedout": a subordinate's backout after its yes vote, the region's own work of it settled and its end
// not logged; "committed": a subordinate's commit done and its end logged, its acknowledgement not sent;
// "acked": a subordinate's acknowledgement sent ahead of its note and its end, neither made yet; "claim": a
// program's claim of its session over another process's handover socket, not made yet; "settled1": temporary
// storage's settle of a unit of work's chain, its first queue settled and its second not) until the file it
// made, holding its process id, is removed (at most two minutes), so that a test can kill a process or cut
// the link there. Each point stops once: "file.used" says it did.
std::string wexasync::holdFile(const char *point) {
    const char *hold = std::getenv("KOVA_WEXA_HOLD");
    if (hold == nullptr) return {};
    const std::string_view list = hold, name = point;
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string_view one = list.substr(at, end - at);
        if (one.size() > name.size() + 1 && one.substr(0, name.size()) == name && one[name.size()] == ':')
            return std::string(one.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

void wexasync::holdAt(const char *point) {
    const std::string file = holdFile(point);
    if (file.empty()) return;
    const int used =
        open((file + ".used").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (used < 0) return;
    close(used);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string pid = std::to_string(getpid()) + "\n";
    const bool written = write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    close(fd);
    struct stat st;
    for (int i = 0; written && i < 1200 && stat(file.c_str(), &st) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

WEXA_EXPORT void wexa_HoldAt(const char *point) {
    wexasync::holdAt(point);
}

namespace {

using wexasync::holdAt;

// Syncpoint: the partner's decision did not come; the branch stays in doubt.
constexpr uint32_t FAILED = 0x7601A045u;

struct Participant;

struct Table {
    std::mutex Lock;
    std::map<uint32_t, tran_tid_t> Enlisted;  // conversation -> the unit of work it takes part in
    std::map<uint32_t, Participant *> Taking; // conversation -> its participant there, until released
    std::map<tran_tid_t, uint32_t> Asked;     // unit of work -> the conversation that asked its prepare
};

Table &table() {
    static Table *t = new Table; // lives past static destruction: threads may call at process end
    return *t;
}

struct Participant {
    uint32_t Conversation;
    std::string Partner, Uow;
    uint32_t Voted = NOT_ASKED; // the vote a program's ISSUE PREPARE had, which the syncpoint takes
    uint32_t Rc = WEXA_OK;      // the session's answer to that prepare
    bool SentCommit = false;    // its commit went ahead of the decision's record
    static constexpr uint32_t NOT_ASKED = ~0u;
};

// The partner asked to prepare: its vote (TRAN_REMOTE_*), *rc the session's answer.
uint32_t askPrepare(Participant *p, uint32_t *rc) {
    holdAt("prepare");
    *rc = WEXA_OK;
    // The partner may ask before it hears the decision: from here its question is answered. Without the
    // record no partner is asked, so that one that a replay finds none of has acknowledged or backed out.
    // The record's force to disk overlaps the partner's prepare: it is there before the vote is taken, so
    // before a commit can be logged, which is what a restart after the machine's loss needs.
    if (!wexaoutcome::undecided(p->Partner, p->Uow)) {
        *rc = FAILED;
        return TRAN_REMOTE_FAILED;
    }
    uint8_t vote = 0;
    bool forced = false;
    *rc = wexasession::prepare(p->Conversation, p->Uow, &vote, wexaoutcome::forceUndecided, &forced);
    if (*rc == WEXA_OK && !forced) {
        *rc = FAILED;
        return TRAN_REMOTE_FAILED; // it hears the backout
    }
    if (*rc == wexasession::DEALLOC_ABEND) {
        wexaoutcome::forget(p->Partner, p->Uow);
        return TRAN_REMOTE_NO; // the partner's program abended: backed out
    }
    if (*rc != WEXA_OK) return TRAN_REMOTE_FAILED; // it may have prepared: it hears the backout
    if (vote != WEXA_VOTE_YES) wexaoutcome::forget(p->Partner, p->Uow);
    switch (vote) {
    case WEXA_VOTE_YES:
        return TRAN_REMOTE_YES;
    case WEXA_VOTE_READ_ONLY:
        return TRAN_REMOTE_READ_ONLY;
    default:
        return TRAN_REMOTE_NO;
    }
}

uint32_t prepareRemote(void *arg) {
    auto *p = static_cast<Participant *>(arg);
    if (p->Voted != Participant::NOT_ASKED) return p->Voted; // asked by the program before its syncpoint
    uint32_t rc = WEXA_OK;
    return askPrepare(p, &rc);
}

// The partner alone waits for the outcome: its commit goes while the decision's record is forced. A hold
// at "decided" keeps the commit behind its record, so that a loss there finds it logged and not sent.
void sendCommitAhead(void *arg) {
    auto *p = static_cast<Participant *>(arg);
    if (!wexasync::holdFile("decided").empty()) return;
    p->SentCommit = wexasession::sendCommit(p->Conversation, p->Uow) == WEXA_OK;
    if (p->SentCommit) holdAt("ahead");
}

uint32_t decideRemote(void *arg, uint32_t commit) {
    const auto *p = static_cast<Participant *>(arg);
    uint8_t ack = WEXA_ACK_DONE;
    // While this session delivers the commit no process tells it: the partner gives no acknowledgement
    // elsewhere while its branch holds the session. The claim goes with the process or the session's end.
    wexaoutcome::Claim delivering;
    bool renamed = false;
    if (commit != 0) {
        renamed = wexaoutcome::committed(p->Partner, p->Uow);
        wexaoutcome::claimCommitted(p->Partner, p->Uow, &delivering);
        holdAt("decided");
    } else {
        wexaoutcome::forget(p->Partner, p->Uow); // presumed abort: nothing kept is a backout
    }
    // The commit's record goes once the acknowledgement is read, before the session may be kept: the
    // partner drops its note of the acknowledgement at this process's next commit on the session, whose
    // prepare forces the directory first (forceUndecided).
    bool forgotten = false;
    const auto acknowledged = [&] {
        forgotten = wexaoutcome::forget(p->Partner, p->Uow, renamed);
        // Its file is a spare now, which the next record takes: the claim ends with the record.
        if (delivering.Fd >= 0) close(delivering.Fd);
        delivering.Fd = -1;
    };
    if (wexasession::decide(p->Conversation, p->Uow, commit != 0, &ack, acknowledged,
                            commit != 0 && p->SentCommit) != WEXA_OK)
        return commit != 0 && wexaoutcome::kept() ? TRAN_REMOTE_KEPT : TRAN_REMOTE_FAILED;
    // A forced end whose word reached this region first on a question was reported by the one that forgot
    // the kept commit: the live session's word of it is not a second report.
    if (commit != 0 && !forgotten && wexaoutcome::kept()) return TRAN_REMOTE_YES;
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
    auto *p = static_cast<Participant *>(arg);
    {
        Table &t = table();
        std::lock_guard<std::mutex> hold(t.Lock);
        if (const auto it = t.Taking.find(p->Conversation); it != t.Taking.end() && it->second == p)
            t.Taking.erase(it);
    }
    delete p;
}

// A participant reached by its name (after a replay): the outcome is kept for its question.
uint32_t recoverRemote(const void *name, uint32_t length, const void *gid, uint32_t gidLength,
                       uint32_t commit) {
    if (!wexaoutcome::kept()) return TRAN_REMOTE_FAILED;
    const std::string partner(static_cast<const char *>(name), length),
        uow(static_cast<const char *>(gid), gidLength);
    if (commit == 0) {
        wexaoutcome::forget(partner, uow);
        return TRAN_REMOTE_YES;
    }
    wexaoutcome::committed(partner, uow);
    return TRAN_REMOTE_KEPT;
}

// A question to the coordinator of the name a subordinate's record gives (its LU, a zero byte, its unit of
// work) on a session of its own, with flags WEXA_QUERY_*: its answer (WEXA_COMMIT_*) and the session, open
// for answered; false when the coordinator cannot be reached.
bool queryCoordinator(const std::string &name, std::string *uow, uint8_t *answer, int *fd,
                      uint8_t flags = WEXA_QUERY_PLAIN) {
    const size_t zero = name.find('\0');
    if (zero == std::string::npos || zero == 0) return false;
    const std::string lu = name.substr(0, zero);
    *uow = name.substr(zero + 1);
    std::string address, local;
    uint16_t port = 0;
    return wexasession::reach(lu, &address, &port, &local) &&
           wexasession::query(address, port, local, lu, *uow, answer, fd, flags) == WEXA_OK;
}

// A commit's acknowledgement sent from the branch's after-resolution, on the thread that decided it, once
// the commit is done everywhere: ahead of its note "K", the record of its end and the engine's finish. A
// process lost before the note leaves the branch's end unlogged, so its replay owes the acknowledgement again
// (owedAfterReplay). Not while a test holds the exchange at another point than "acked".
struct AckAhead {
    pthread_t Decider;
    uint32_t Conversation;
    bool Sent = false;
    uint32_t Rc = WEXA_OK;
};

// The acknowledgement a committed branch owes its coordinator, noted by the toolkit once the commit is done
// everywhere and before the branch's end is logged: a process lost after that end leaves no branch for a
// replay to find, so the note must be on disk first. A branch ended by force tells its forced outcome
// instead (heuristicNotice).
struct Owing {
    std::string Coordinator, Uow;
    AckAhead *Ahead = nullptr; // read only on its decider's thread, while that thread decides
};

void oweOnceCommitted(tran_tid_t tid, void *arg) {
    const std::unique_ptr<Owing> o(static_cast<Owing *>(arg));
    uint32_t state = 0;
    if (tran_GetLocalState(tid, &state) != 0 ||
        (state != TRAN_STATE_COMMITTING && state != TRAN_STATE_COMMIT_PENDING &&
         state != TRAN_STATE_COMMITTED))
        return;
    AckAhead *a = o->Ahead;
    const bool ahead =
        a != nullptr && state != TRAN_STATE_COMMIT_PENDING && pthread_equal(a->Decider, pthread_self()) != 0;
    if (ahead) {
        a->Sent = true;
        a->Rc = wexasession::acknowledge(a->Conversation, WEXA_ACK_DONE);
        holdAt("acked");
    }
    if (wexaoutcome::forcedOutcome(o->Coordinator, o->Uow) < 0) wexaoutcome::owed(o->Coordinator, o->Uow);
    // The acknowledgement's end of the conversation made the spare file that the note took: the next
    // record's is made now, off the path.
    if (ahead) wexaoutcome::spareAhead();
}

void holdWhileSettling(tran_tid_t tid, void *) {
    uint32_t state = 0;
    if (tran_GetLocalState(tid, &state) == 0 &&
        (state == TRAN_STATE_COMMITTING || state == TRAN_STATE_COMMIT_PENDING ||
         state == TRAN_STATE_COMMITTED))
        holdAt("settling");
}

// Tests: the hold at "settling" must come before the after-resolution calls the region makes as the unit of
// work goes, so it is asked for at the subordinate's first verb of each unit of work.
void askHoldWhileSettling() {
    if (wexasync::holdFile("settling").empty()) return;
    static thread_local tran_tid_t asked = TRAN_TID_NULL;
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == TRAN_TID_NULL || tid == asked) return;
    if (tran_CallAfterResolution(tid, holdWhileSettling, nullptr) == 0) asked = tid;
}

// Tests: the hold at "settled" comes after the region's after-resolution calls, which were asked for with
// the unit of work's first recoverable change, before the decision.
void holdWhenSettled(tran_tid_t, void *) {
    holdAt("settled");
}

// Tests: the hold at "backedout" likewise comes after the region's own after-resolution calls.
void holdWhenBackedOut(tran_tid_t, void *) {
    holdAt("backedout");
}

// Tells the branch tid its coordinator's decision: 0 or the toolkit's status. A commit's acknowledgement
// goes from its after-resolution when ahead is given.
tran_status_t decide(tran_tid_t tid, bool commit, const std::string &coordinator, const std::string &uow,
                     AckAhead *ahead = nullptr) {
    if (commit) {
        auto *o = new Owing{coordinator, uow, ahead};
        if (tran_CallAfterResolution(tid, oweOnceCommitted, o) != 0) delete o;
        if (!wexasync::holdFile("settled").empty()) tran_CallAfterResolution(tid, holdWhenSettled, nullptr);
    } else if (!wexasync::holdFile("backedout").empty()) {
        tran_CallAfterResolution(tid, holdWhenBackedOut, nullptr);
    }
    return tran_Decide(tid, commit ? 1u : 0u);
}

// Tests: KOVA_WEXA_QUIET set, a branch in doubt does not ask its coordinator; only the coordinator's word
// settles it.
bool quiet() {
    static const bool set = std::getenv("KOVA_WEXA_QUIET") != nullptr;
    return set;
}

// Asks the coordinator for the outcome and, once told, decides the branch tid and acknowledges a commit; a
// commit the coordinator told the region's executive meanwhile is taken without asking (the executive
// acknowledges it). The outcome (TRAN_OUTCOME_*), UNKNOWN while the coordinator cannot be reached or has
// not decided.
uint32_t askCoordinator(tran_tid_t tid, const std::string &name) {
    const size_t zero = name.find('\0');
    if (zero == std::string::npos || zero == 0) return TRAN_OUTCOME_UNKNOWN;
    if (const std::string lu = name.substr(0, zero), gid = name.substr(zero + 1);
        wexaoutcome::told(lu, gid)) {
        decide(tid, true, lu, gid);
        wexaoutcome::taken(lu, gid);
        return TRAN_OUTCOME_COMMIT;
    }
    if (quiet()) return TRAN_OUTCOME_UNKNOWN;
    std::string uow;
    uint8_t answer = WEXA_COMMIT_UNKNOWN;
    int fd = -1;
    if (!queryCoordinator(name, &uow, &answer, &fd)) return TRAN_OUTCOME_UNKNOWN;
    if (answer == WEXA_COMMIT_UNKNOWN) {
        wexasession::answered(fd, false, uow);
        return TRAN_OUTCOME_UNKNOWN;
    }
    const bool commit = answer == WEXA_COMMIT_COMMIT;
    // Acknowledged only once committed here: the coordinator forgets it then.
    const tran_status_t decided = decide(tid, commit, name.substr(0, name.find('\0')), uow);
    wexasession::answered(fd, commit && decided == 0, uow);
    return commit ? TRAN_OUTCOME_COMMIT : TRAN_OUTCOME_ABORT;
}

uint8_t forcedAck(bool commit) {
    return commit ? WEXA_ACK_HEURISTIC_COMMIT : WEXA_ACK_HEURISTIC_BACKOUT;
}

// An acknowledgement owed to a coordinator (naming the forced outcome of a branch ended by force, forced
// >= 0): given on a question's session while the coordinator keeps the commit, and owed no more once it
// keeps none (it took an acknowledgement). The question names no forced commit: the coordinator that took
// it answers a backout, which is no difference.
void giveOwed(const std::string &coordinator, const std::string &uow, int forced) {
    std::string asked;
    uint8_t answer = WEXA_COMMIT_UNKNOWN;
    int fd = -1;
    if (!queryCoordinator(coordinator + std::string(1, '\0') + uow, &asked, &answer, &fd)) return;
    wexasession::answered(fd, answer == WEXA_COMMIT_COMMIT, asked,
                          forced < 0 ? uint8_t(WEXA_ACK_DONE) : forcedAck(forced == 1));
    if (answer == WEXA_COMMIT_BACKOUT) wexaoutcome::paid(coordinator, uow);
}

// A commit kept for a partner that has not acknowledged it (its session or process was lost, or the
// region restarted): told to the partner's executive, which acknowledges once its branch has it.
void tellKept(const std::string &partner, const std::string &uow) {
    std::string address, local;
    uint16_t port = 0;
    if (wexasession::reach(partner, &address, &port, &local))
        wexasession::tell(address, port, local, partner, uow);
}

std::atomic<WexaHeuristicFn> &heuristicReport() {
    static std::atomic<WexaHeuristicFn> fn{nullptr};
    return fn;
}

std::atomic<WexaForcedEndFn> &forcedEnd() {
    static std::atomic<WexaForcedEndFn> fn{nullptr};
    return fn;
}

// The region's forced end of the waiting branch tid, when it made one: *status the syncpoint's answer.
bool endedByForce(tran_tid_t tid, uint32_t *status) {
    const WexaForcedEndFn ask = forcedEnd().load();
    const int forced = ask != nullptr ? ask(tid) : -1;
    if (forced < 0) return false;
    *status = forced == 1 ? WEXA_OK : WEXA_ROLLED_BACK;
    return true;
}

// A branch ended by force tells its coordinator once it has decided, and reports a decision that differs.
// Its question names a forced commit, which the coordinator reports as it answers a backout: it keeps
// nothing of a backout to learn of the difference by later.
void tellForced(const std::string &coordinator, const std::string &uow, bool commit) {
    std::string asked;
    uint8_t answer = WEXA_COMMIT_UNKNOWN;
    int fd = -1;
    if (!queryCoordinator(coordinator + std::string(1, '\0') + uow, &asked, &answer, &fd,
                          commit ? WEXA_QUERY_FORCED_COMMIT : WEXA_QUERY_PLAIN))
        return;
    if (answer == WEXA_COMMIT_UNKNOWN) {
        wexasession::answered(fd, false, asked);
        return;
    }
    const bool decided = answer == WEXA_COMMIT_COMMIT;
    // Reported once told, under the record's claim: a told commit meanwhile finds it claimed, and one after
    // finds it gone. A commit's acknowledgement is owed with the forced outcome before it goes, until the
    // coordinator keeps none: its process or the link may go before it reads this one, and this process
    // before it notes the debt (a forced record left then would ask again and read the forgotten commit as
    // a backout). A backout alike needs no word; after a forced commit the word lets the coordinator drop
    // its note of the answer.
    if (decided != commit) wexasync::reportMixed(false, coordinator, uow, commit, decided);
    if (decided) wexaoutcome::owedForced(coordinator, uow, commit);
    wexaoutcome::reported(coordinator, uow);
    wexasession::answered(fd, decided || commit, asked, forcedAck(commit));
}

// The process's thread that gives owed answers, and its stop at the process's exit.
struct Giving {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false, Ended = false;
    std::thread Thread;
    pid_t Process = 0;         // a child made by fork has the exit handler but not the thread
    wexasession::QueryCut Cut; // the thread's question in progress
};

Giving &giving() {
    static Giving *g = new Giving; // lives past static destruction: its exit handler runs among them
    return *g;
}

bool stopping() {
    Giving &g = giving();
    std::lock_guard<std::mutex> hold(g.Lock);
    return g.Stop;
}

// Once a second, a process of the region (the one that claims the record) asks after the acknowledgements
// owed for a few seconds: a written acknowledgement may not have been read before the coordinator's process
// or the link was lost. A forced end waits as long for the live session's decision first, and a commit kept
// for a partner as long for the live session's acknowledgement before it is told again. A stop is seen
// between two partners.
void giveOwedEverySecond() {
    pthread_setname_np(pthread_self(), "wexa-owed");
    Giving &g = giving();
    wexasession::useQueryCut(&g.Cut);
    std::unique_lock<std::mutex> hold(g.Lock);
    while (!g.Changed.wait_for(hold, std::chrono::seconds(1), [&] { return g.Stop; })) {
        hold.unlock();
        wexaoutcome::eachOwed(5, [](const std::string &coordinator, const std::string &uow, int forced) {
            if (!stopping()) giveOwed(coordinator, uow, forced);
        });
        wexaoutcome::eachForced(5, [](const std::string &coordinator, const std::string &uow, bool commit) {
            if (!stopping()) tellForced(coordinator, uow, commit);
        });
        wexaoutcome::eachCommitted(5, [](const std::string &partner, const std::string &uow) {
            if (!stopping()) tellKept(partner, uow);
        });
        wexaoutcome::dropBackoutsHeard(24 * 3600);
        hold.lock();
    }
    g.Ended = true;
    g.Changed.notify_all();
}

// At the process's exit the thread is stopped, its question to a partner cut short, and joined before the
// libraries it calls are cleaned up. One still busy after the bound (a connect that has not come through) is
// left: what it uses outlives the exit.
void stopGiving() {
    Giving &g = giving();
    std::unique_lock<std::mutex> hold(g.Lock);
    if (!g.Thread.joinable() || g.Process != getpid() || g.Thread.get_id() == std::this_thread::get_id())
        return;
    g.Stop = true;
    g.Changed.notify_all();
    g.Cut.cut();
    const bool ended = g.Changed.wait_for(hold, std::chrono::seconds(3), [&] { return g.Ended; });
    hold.unlock();
    if (ended)
        g.Thread.join();
    else
        g.Thread.detach();
}

// The toolkit's word of a forced end of a branch in doubt, before it is carried out: kept for the
// coordinator, or the forced end refused while it cannot be (a region that keeps no records has none).
bool heuristicNotice(const void *name, uint32_t length, uint32_t commit) {
    const std::string coordinator(static_cast<const char *>(name), length);
    const size_t zero = coordinator.find('\0');
    if (zero == std::string::npos || zero == 0 || zero + 1 == coordinator.size()) return true;
    return !wexaoutcome::kept() ||
           wexaoutcome::forced(coordinator.substr(0, zero), coordinator.substr(zero + 1), commit != 0);
}

// How long a commit that comes on the live session waits for a process that tells the coordinator of the
// forced end now (a question and its answer, each step bounded).
constexpr int REPORT_WAIT_MS = 45000;

// The acknowledgement of a commit told to a branch ended by force (commit, its forced outcome; its record
// claimed by the caller): reported when it differs, and owed with that outcome until the coordinator keeps
// no commit of it (a lost acknowledgement would otherwise leave the coordinator a plain one).
uint8_t forcedCommitAck(const std::string &coordinator, const std::string &uow, bool commit) {
    if (!commit) wexasync::reportMixed(false, coordinator, uow, false, true);
    wexaoutcome::owedForced(coordinator, uow, commit);
    wexaoutcome::reported(coordinator, uow);
    return forcedAck(commit);
}

// The decision came on the live session to a branch already ended by force: a commit is answered with the
// forced outcome (the coordinator's engine reports a difference) and owed like any commit's acknowledgement;
// a backout unlike the forced commit is told on a question, which reports it in both regions.
uint32_t forcedDecision(uint32_t conversation, const std::string &partner, const std::string &uow,
                        bool decision) {
    const int forced = wexaoutcome::forcedOutcome(partner, uow);
    if (forced < 0) return WEXA_ROLLED_BACK;
    if (decision) {
        // Reported once: a process that tells the coordinator of it now ends first, and one that told it
        // left its acknowledgement owed (the coordinator reports it once, by the word that forgets its
        // commit).
        wexaoutcome::Claim report;
        const int held = wexaoutcome::claimForced(partner, uow, REPORT_WAIT_MS, &report);
        const int owing = wexaoutcome::owingForced(partner, uow);
        wexasession::acknowledge(conversation, held >= 0    ? forcedCommitAck(partner, uow, held == 1)
                                               : held == -2 ? forcedAck(forced == 1)
                                               : owing >= 0 ? forcedAck(owing == 1)
                                                            : uint8_t(WEXA_ACK_DONE));
    } else if (forced == 0) {
        wexaoutcome::reported(partner, uow);
    }
    return forced == 1 ? WEXA_OK : WEXA_ROLLED_BACK;
}

// The record of a branch in doubt that asks its coordinator: LU and unit of work from its name.
void noteInDoubt(const std::string &name, bool asking) {
    const size_t zero = name.find('\0');
    if (zero == std::string::npos || zero == 0) return;
    if (asking)
        wexaoutcome::inDoubt(name.substr(0, zero), name.substr(zero + 1));
    else
        wexaoutcome::decided(name.substr(0, zero), name.substr(zero + 1));
}

// A replayed branch whose commit was logged: its acknowledgement may have gone with the process that
// committed, so it is owed until the coordinator is seen to keep no commit of it. A branch ended by force
// tells its coordinator with the forced outcome instead: a plain acknowledgement first would make the
// coordinator forget its commit and the forced one read as differing.
void owedAfterReplay(const void *name, uint32_t length) {
    const std::string coordinator(static_cast<const char *>(name), length);
    const size_t zero = coordinator.find('\0');
    if (zero == std::string::npos || zero == 0 || zero + 1 == coordinator.size()) return;
    const std::string lu = coordinator.substr(0, zero), uow = coordinator.substr(zero + 1);
    if (wexaoutcome::forcedOutcome(lu, uow) < 0) wexaoutcome::owed(lu, uow);
}

uint32_t askForReplayed(tran_tid_t tid, const void *name, uint32_t length) {
    const std::string coordinator(static_cast<const char *>(name), length);
    noteInDoubt(coordinator, true);
    const uint32_t outcome = askCoordinator(tid, coordinator);
    if (outcome != TRAN_OUTCOME_UNKNOWN) noteInDoubt(coordinator, false);
    return outcome;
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
    if (!wexasession::syncpointLevel(conversation, &allocated)) return;
    if (!allocated) {
        askHoldWhileSettling();
        return;
    }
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
    auto *p = new Participant{conversation, partner, gid};
    const tran_remoteParticipant_t calls{prepareRemote, decideRemote, releaseRemote, p, sendCommitAhead};
    if (tran_AddRemoteParticipant(tid, partner.data(), uint32_t(partner.size()), &calls) != 0) {
        delete p;
        return;
    }
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Enlisted[conversation] = tid;
    t.Taking[conversation] = p;
}

uint32_t prepareNow(uint32_t conversation) {
    enlist(conversation);
    const tran_tid_t tid = threadTid_Lookup();
    Participant *p = nullptr;
    {
        Table &t = table();
        std::lock_guard<std::mutex> hold(t.Lock);
        const auto in = t.Enlisted.find(conversation);
        const auto taking = t.Taking.find(conversation);
        if (tid != TRAN_TID_NULL && in != t.Enlisted.end() && in->second == tid && taking != t.Taking.end())
            p = taking->second;
    }
    // Only the side that allocated the conversation coordinates it, once per unit of work.
    if (p == nullptr || p->Voted != Participant::NOT_ASKED) return wexasession::STATE_CHECK;
    // The participant lives until the unit of work ends, which only this thread's syncpoint begins.
    p->Voted = askPrepare(p, &p->Rc);
    switch (p->Voted) {
    case TRAN_REMOTE_YES:
    case TRAN_REMOTE_READ_ONLY:
        return WEXA_OK;
    case TRAN_REMOTE_NO: // the syncpoint backs the unit of work out
        return p->Rc != WEXA_OK ? p->Rc : WEXA_ROLLED_BACK;
    default:
        return p->Rc != WEXA_OK ? p->Rc : FAILED;
    }
}

// The coordinator the vote's record names, whom to ask after a restart: the partner's LU and its unit of
// work (empty when the conversation's attributes are gone); *partner the LU.
std::string coordinatorOf(uint32_t conversation, const std::string &uow, std::string *partner) {
    std::string local, tpn;
    uint32_t level = 0;
    if (!wexasession::attributes(conversation, &local, partner, &tpn, &level)) return {};
    return *partner + std::string(1, '\0') + uow;
}

void noteAsked(uint32_t conversation) {
    std::string uow, partner;
    const tran_tid_t tid = threadTid_Lookup();
    if (tid == TRAN_TID_NULL || !wexasession::asked(conversation, &uow)) return;
    // Named at once, so that the unit of work's own syncpoint steps see that another system coordinates it.
    if (const std::string coordinator = coordinatorOf(conversation, uow, &partner); !coordinator.empty())
        tran_NameCoordinator(tid, coordinator.data(), uint32_t(coordinator.size()));
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Asked[tid] = conversation;
}

bool subordinateEnd(tran_tid_t tid, bool commit, uint32_t *status) {
    const uint32_t conversation = askedConversation(tid);
    std::string uow;
    if (conversation == 0 || !wexasession::asked(conversation, &uow)) return false;
    threadTid_End();
    std::string partner;
    const std::string coordinator = coordinatorOf(conversation, uow, &partner);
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
    holdAt("voted");
    bool decision = false;
    const bool voted = wexasession::vote(conversation, WEXA_VOTE_YES) == WEXA_OK;
    // The coordinator's decision, unless the region ends the branch by force first (its task purged): the
    // forced outcome is kept for the coordinator, which hears of it when it commits or is asked.
    while (voted && !wexasession::answerWithin(conversation, 1000))
        if (endedByForce(tid, status)) return true;
    if (!voted || wexasession::awaitDecision(conversation, &decision) != WEXA_OK) {
        // The session is lost: the coordinator is asked until it tells, the branch held meanwhile.
        uint32_t outcome = TRAN_OUTCOME_UNKNOWN;
        noteInDoubt(coordinator, true);
        for (;;) {
            uint32_t state = 0;
            if (tran_GetLocalState(tid, &state) != 0 || state != TRAN_STATE_IN_DOUBT)
                break; // ended otherwise
            outcome = askCoordinator(tid, coordinator);
            if (outcome != TRAN_OUTCOME_UNKNOWN) break;
            if (uint32_t forced = WEXA_OK; endedByForce(tid, &forced)) {
                outcome = forced == WEXA_OK ? TRAN_OUTCOME_COMMIT : TRAN_OUTCOME_ABORT;
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        noteInDoubt(coordinator, false);
        *status = outcome == TRAN_OUTCOME_COMMIT  ? WEXA_OK
                  : outcome == TRAN_OUTCOME_ABORT ? WEXA_ROLLED_BACK
                                                  : FAILED;
        return true;
    }
    // Until the coordinator is known to have it, the acknowledgement is owed: a process of the region gives
    // it again when it may not have arrived.
    AckAhead ahead{pthread_self(), conversation};
    const bool early = std::getenv("KOVA_WEXA_HOLD") == nullptr || !wexasync::holdFile("acked").empty();
    const tran_status_t decided = decide(tid, decision, partner, uow, early ? &ahead : nullptr);
    if (decided == TRAN_STATUS_NOT_IN_DOUBT || decided == TRAN_TID_NOT_VALID) {
        *status = forcedDecision(conversation, partner, uow, decision);
        return true;
    }
    if (decision && decided == 0) {
        if (!ahead.Sent) holdAt("committed");
        if ((ahead.Sent ? ahead.Rc : wexasession::acknowledge(conversation, WEXA_ACK_DONE)) != WEXA_OK)
            giveOwed(partner, uow, -1); // the session went after the commit: given on a question's
    }
    *status = decision && decided == 0 ? WEXA_OK : WEXA_ROLLED_BACK;
    return true;
}

void start() {
    // The "U" record made before each prepare holds what the engine's data would: a unit of work a replay
    // finds nothing of is presumed aborted, and its record goes at the restart.
    tran_SetRemotesRecorded(1);
    tran_CallDuringRestart(
        [](void *) {
            wexaoutcome::dropUndecided([](const std::string &uow) {
                return tran_PresumedAborted(uow.data(), uint32_t(uow.size())) != 0;
            });
        },
        nullptr);
    tran_SetRemoteRecovery(recoverRemote);
    tran_SetCoordinatorRecovery(askForReplayed);
    tran_SetCommittedNotice(owedAfterReplay);
    tran_SetHeuristicNotice(heuristicNotice);
    static std::once_flag started;
    std::call_once(started, [] {
        Giving &g = giving();
        std::lock_guard<std::mutex> hold(g.Lock);
        g.Process = getpid();
        g.Thread = std::thread(giveOwedEverySecond);
        std::atexit(stopGiving);
    });
}

void forget(uint32_t conversation) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Enlisted.erase(conversation);
    t.Taking.erase(conversation);
    for (auto it = t.Asked.begin(); it != t.Asked.end();)
        it = it->second == conversation ? t.Asked.erase(it) : std::next(it);
}

bool takeCommit(const std::string &coordinator, const std::string &uow, uint8_t *ack) {
    if (!wexaoutcome::kept()) return false;
    // A branch that waits in doubt has its "D" record: its process takes the commit within a second.
    if (!wexaoutcome::owing(coordinator, uow) && wexaoutcome::forcedOutcome(coordinator, uow) < 0 &&
        wexaoutcome::asking(coordinator, uow)) {
        wexaoutcome::tell(coordinator, uow);
        for (int i = 0; i < 100 && wexaoutcome::told(coordinator, uow); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A branch decided otherwise meanwhile leaves no commit behind for a later branch to find.
        if (!wexaoutcome::asking(coordinator, uow)) wexaoutcome::taken(coordinator, uow);
    }
    // A forced end that a process of the region tells the coordinator of now gives no acknowledgement here:
    // the coordinator hears it on that question, or tells again.
    wexaoutcome::Claim report;
    if (const int forced = wexaoutcome::claimForced(coordinator, uow, 0, &report); forced == -2) {
        return false;
    } else if (forced >= 0) {
        *ack = forcedCommitAck(coordinator, uow, forced == 1);
        return true;
    }
    if (const int owing = wexaoutcome::owingForced(coordinator, uow); owing >= 0) {
        *ack = forcedAck(owing == 1);
        return true;
    }
    *ack = WEXA_ACK_DONE;
    return wexaoutcome::owing(coordinator, uow);
}

void reportMixed(bool coordinator, const std::string &partner, const std::string &uow, bool forced,
                 bool decided) {
    if (const WexaHeuristicFn fn = heuristicReport().load())
        fn(coordinator, partner.c_str(), reinterpret_cast<const uint8_t *>(uow.data()), uint32_t(uow.size()),
           forced ? 1 : 0, decided ? 1 : 0);
}

} // namespace wexasync

WEXA_EXPORT void WexaNet_SetHeuristicReport(WexaHeuristicFn Report) {
    heuristicReport().store(Report);
}

WEXA_EXPORT void WexaNet_SetForcedEnd(WexaForcedEndFn Ask) {
    forcedEnd().store(Ask);
}
