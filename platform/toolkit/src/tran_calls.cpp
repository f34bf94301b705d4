// The calls on one transaction: begin, end, abort, local state, the forced ends, prompt finish and the
// resolution callbacks. Ending and aborting make the calling thread the transaction's driver
// (tran_drive.cpp); a call that finds another thread driving only marks what it wants, and that driver acts
// on it next.

#include "tran_internal.h"

#include <cstring>

using namespace ombrix_tran;

namespace {

// The calls here look a transaction up under the engine mutex, test whether its state still
// permits the request, and then either record a flag or value on it or go on to drive it. The
// lookup treats a transaction in the Finishing state as unknown, so most calls answer
// TRAN_TID_NOT_VALID from then on; tran_GetLocalState looks it up directly and still reports that
// state. The driver field settles who carries a transaction forward: it is tested and claimed
// under the mutex, so two threads can't both take it. Tests of the form state >
// TRAN_STATE_ROLLBACK_ONLY depend on the numeric order of the state constants.
Tran *live(tran_tid_t tid) {
    Tran *t = find(tid);
    return t != nullptr && t->state != TRAN_STATE_FINISHING ? t : nullptr;
}

// Appends to one of two lists, chosen by after. Once that step's bit is set in done the callback
// is refused, so the caller learns that it came too late.
tran_status_t add_callback(tran_tid_t tid, tran_resolutionCallback_t fn, void *arg, bool after) {
    if (fn == nullptr) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->done & (after ? kStepAfter : kStepBeforeAbort)) return TRAN_STATUS_WRONG_STATE;
    (after ? t->after : t->before).push_back({fn, arg});
    return 0;
}

// Walks t's resolution on the calling thread unless another thread does already, which then acts on what
// the caller marked.
tran_status_t drive_unless_driven(EngineLock &lock, Tran *t) {
    // Success here means only that the request is marked. The result of drive is dropped below
    // too, unlike in end_live and tran_Decide, which hand it to their caller.
    if (t->driver != 0) return 0;
    t->driver = self();
    drive(lock, t);
    return 0;
}

} // namespace

// Enters the record for id and announces it. The caller passes the engine mutex locked; on success
// it comes back unlocked, while the refusal of an id already in the table leaves it locked.
tran_status_t ombrix_tran::begin_record(EngineLock &lock, tran_tid_t id, tran_tid_t *tid) {
    Engine &e = engine();
    if (find(id) != nullptr) return TRAN_STATUS_WRONG_STATE;
    Tran *t;
    if (!e.spare.empty()) {
        // A spare table node is used again with its Tran, which saves allocating either. The key
        // can be changed only while the node is outside the table, and t stays valid across the
        // insert because the Tran is held by pointer.
        Engine::Table::node_type entry = std::move(e.spare);
        entry.key() = id;
        t = entry.mapped().get();
        e.table.insert(std::move(entry));
    } else {
        t = e.table.emplace(id, std::make_unique<Tran>()).first->second.get();
    }
    t->tid = id;
    e.found_tid = id; // the Active upcall and the thread's binding look it up next
    e.found = t;
    make_gid(id, &t->gid);
    t->service = e.service != 0;
    // The upcall and its service id are copied while the mutex is held, because after the unlock
    // neither the engine's fields nor t may be read here. The upcall itself then runs without the
    // mutex.
    tran_activeUpcall_t active = e.up.active;
    tran_recServiceId_t service = e.service;
    lock.unlock();
    *tid = id;
    if (active != nullptr) active(service, id, 1);
    return 0;
}

// There are no nested transactions: any parent other than TRAN_TID_NULL is refused.
OMBRIX_EXPORT tran_status_t tran_Begin(tran_tid_t parent, tran_tid_t *tid) {
    if (parent != TRAN_TID_NULL || tid == nullptr) return TRAN_STATUS_INVALID;
    Engine &e = engine();
    EngineLock lock(e.m);
    if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    const tran_tid_t id = allocate_tid(lock);
    return begin_record(lock, id, tid);
}

// Only an active transaction changes state. One already pre-prepared or marked rollback-only is
// left as it is and the call still succeeds, so repeating it does no harm.
OMBRIX_EXPORT tran_status_t tran_PrePrepare(tran_tid_t tid) {
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->replayed || t->driver != 0 || t->state > TRAN_STATE_ROLLBACK_ONLY) return TRAN_STATUS_WRONG_STATE;
    if (t->state == TRAN_STATE_ACTIVE) t->state = TRAN_STATE_PREPREPARED;
    return 0;
}

// Can be switched on and off again until a thread starts driving the transaction or an outcome is
// set.
OMBRIX_EXPORT tran_status_t tran_RequireDistributedOutcome(tran_tid_t tid, uint32_t on) {
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->driver != 0 || t->outcome != Outcome::None) return TRAN_STATUS_WRONG_STATE;
    t->require_outcome = on != 0;
    return 0;
}

namespace {

// tran_End's tests and its drive, the engine mutex held and t live.
tran_status_t end_live(EngineLock &lock, Tran *t) {
    // To a caller that wants to end it, a transaction already decided as aborted looks like one
    // that no longer exists.
    if (t->outcome == Outcome::Abort) return TRAN_TID_NOT_VALID;
    if (t->replayed || t->driver != 0 || t->state > TRAN_STATE_ROLLBACK_ONLY) return TRAN_STATUS_WRONG_STATE;
    // Claimed before drive is entered, so that a call from another thread sees a driver and only
    // leaves its mark.
    t->driver = self();
    return drive(lock, t);
}

} // namespace

OMBRIX_EXPORT tran_status_t tran_End(tran_tid_t tid) {
    // Done before the engine mutex is taken and before tid is checked, so the unbinding stands
    // even when the end is then refused.
    unbind_if(tid);
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    return end_live(lock, t);
}

// Pre-prepare, require the outcome and end, under one hold of the mutex up to the drive, so no
// other call can slip in between the steps. *failed gives the step reached: 0 for the pre-prepare,
// 1 for requiring the outcome, 2 for the end. It is 2 after success as well, so it means something
// only together with an error status.
OMBRIX_EXPORT tran_status_t tran_EndRequiringOutcome(tran_tid_t tid, uint32_t prePrepare, uint32_t *failed) {
    uint32_t step = 0;
    // Lets the steps below be noted without a test when the caller passed no place for them.
    uint32_t *at = failed != nullptr ? failed : &step;
    unbind_if(tid);
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    *at = prePrepare != 0 ? 0 : 1;
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (prePrepare != 0) {
        if (t->replayed || t->driver != 0 || t->state > TRAN_STATE_ROLLBACK_ONLY)
            return TRAN_STATUS_WRONG_STATE;
        if (t->state == TRAN_STATE_ACTIVE) t->state = TRAN_STATE_PREPREPARED;
        *at = 1;
    }
    // A transaction already aborted is answered here with TRAN_STATUS_WRONG_STATE at step 1, where
    // tran_End would say TRAN_TID_NOT_VALID. A pre-prepare made just above is not taken back.
    if (t->driver != 0 || t->outcome != Outcome::None) return TRAN_STATUS_WRONG_STATE;
    t->require_outcome = true;
    *at = 2;
    return end_live(lock, t);
}

OMBRIX_EXPORT tran_status_t tran_Abort(tran_tid_t tid) {
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->outcome == Outcome::Commit) return TRAN_STATUS_COMMITTING;
    // Aborting twice is no error; the second call changes nothing.
    if (t->outcome == Outcome::Abort) return 0;
    if (t->subordinate && t->state == TRAN_STATE_IN_DOUBT)
        return TRAN_STATUS_WRONG_STATE; // its coordinator's
    // The mark is set before looking for a driver, since a thread already driving has only this
    // flag to learn of the request from.
    t->abort_requested = true;
    note_abort_reason(t, t->vote == Vote::No ? TRAN_ABORT_REASON_REFUSED : TRAN_ABORT_REASON_REQUESTED);
    // Inside a prepare (the voter's own call, or another thread's while votes are collected) the driver
    // turns to the abort once the vote is in; a replayed transaction waits for tran_Ready.
    if (t->replayed && !engine().ready) return 0;
    return drive_unless_driven(lock, t);
}

// Nothing in these calls clears the flag again. It makes tran_Decide possible, and it bars
// tran_Abort while the transaction is in doubt.
OMBRIX_EXPORT tran_status_t tran_BecomeSubordinate(tran_tid_t tid) {
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->replayed || t->driver != 0 || t->ending || t->state > TRAN_STATE_ROLLBACK_ONLY)
        return TRAN_STATUS_WRONG_STATE;
    t->subordinate = true;
    return 0;
}

// The name is length bytes, not a terminated string, and may contain zeros. A second call replaces
// the first name.
OMBRIX_EXPORT tran_status_t tran_NameCoordinator(tran_tid_t tid, const void *name, uint32_t length) {
    if (name == nullptr || length == 0 || length > kRemoteNameMax) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->replayed || t->driver != 0 || t->ending || t->state > TRAN_STATE_ROLLBACK_ONLY)
        return TRAN_STATUS_WRONG_STATE;
    t->coordinator.assign(static_cast<const char *>(name), length);
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_GetCoordinator(tran_tid_t tid, void *name, uint32_t room, uint32_t *length) {
    if (length == nullptr || (name == nullptr && room != 0)) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    *length = static_cast<uint32_t>(t->coordinator.size());
    // The length is stored before this test, so a caller can ask for it with a null name and room
    // 0. For a 12-byte name that returns TRAN_STATUS_INVALID with *length 12, and a second call
    // with room 12 gets the bytes. Without a coordinator the length is 0 and the call succeeds.
    if (*length > room) return TRAN_STATUS_INVALID;
    if (*length != 0) std::memcpy(name, t->coordinator.data(), *length);
    return 0;
}

// Takes the coordinator's decision for a subordinate in doubt. The first outcome stands: a
// repeated decision, or one that comes after a forced outcome, gets TRAN_STATUS_NOT_IN_DOUBT.
OMBRIX_EXPORT tran_status_t tran_Decide(tran_tid_t tid, uint32_t commit) {
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (!t->subordinate || t->state != TRAN_STATE_IN_DOUBT || t->outcome != Outcome::None)
        return TRAN_STATUS_NOT_IN_DOUBT;
    t->outcome = commit != 0 ? Outcome::Commit : Outcome::Abort;
    if (t->outcome == Outcome::Abort) note_abort_reason(t, TRAN_ABORT_REASON_REQUESTED);
    t->awaiting = false;
    // A replayed transaction has its state moved to the pending one here. Before the engine is
    // ready the decision is only recorded; afterwards it is settled and goes on to the drive below
    // like any other.
    if (t->replayed) {
        t->replayed_outcome = t->outcome;
        t->state = commit != 0 ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING;
        if (!engine().ready) return 0; // tran_Ready drives it
        settle_replayed(t);
    }
    t->prompt = true; // the coordinator hears the outcome once it is everywhere
    // The outcome is already set, so a thread that is driving finds it there.
    if (t->driver != 0) return 0;
    t->driver = self();
    return drive(lock, t);
}

OMBRIX_EXPORT tran_status_t tran_GetLocalState(tran_tid_t tid, uint32_t *state) {
    if (state == nullptr) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = find(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    *state = t->state;
    return 0;
}

// Decides an in-doubt transaction without waiting for its coordinator. The state moves on to a
// pending one at once, so a second forced outcome is refused.
OMBRIX_EXPORT tran_status_t tran_ForceHeuristicOutcome(tran_tid_t tid, uint32_t commit) {
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->state != TRAN_STATE_IN_DOUBT) return TRAN_STATUS_NOT_IN_DOUBT;
    // Kept before it is carried out: a coordinator deciding otherwise is told the damage.
    if (const tran_heuristicNotice_t notice = engine().heuristic_notice;
        notice != nullptr && t->subordinate && !t->coordinator.empty() &&
        !notice(t->coordinator.data(), uint32_t(t->coordinator.size()), commit != 0 ? 1u : 0u))
        return TRAN_STATUS_WRONG_STATE;
    // Kept apart from outcome, so that a forced decision can still be told from an ordinary one.
    t->heuristic = commit != 0 ? Outcome::Commit : Outcome::Abort;
    t->outcome = t->heuristic;
    t->awaiting = false;
    if (t->outcome == Outcome::Abort) note_abort_reason(t, TRAN_ABORT_REASON_HEURISTIC);
    t->state = commit != 0 ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING;
    if (!engine().ready) return 0;
    return drive_unless_driven(lock, t);
}

// Doesn't choose an outcome: only a transaction whose commit or abort is already pending or done
// is accepted, and one still active or in doubt gets TRAN_STATUS_WRONG_STATE.
OMBRIX_EXPORT tran_status_t tran_ForciblyFinish(tran_tid_t tid) {
    EngineLock lock(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    switch (t->state) {
    case TRAN_STATE_COMMIT_PENDING:
    case TRAN_STATE_COMMITTED:
    case TRAN_STATE_ABORT_PENDING:
    case TRAN_STATE_ABORTED:
        break;
    default:
        return TRAN_STATUS_WRONG_STATE;
    }
    if (t->replayed && !engine().ready) return TRAN_STATUS_WRONG_STATE; // its resource managers are not open
    t->forcibly_finish = true;
    t->prompt = true;
    return drive_unless_driven(lock, t);
}

// Only sets the flag; unlike tran_ForciblyFinish it accepts any live transaction and starts no
// drive.
OMBRIX_EXPORT tran_status_t tran_RequestPromptFinish(tran_tid_t tid) {
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    t->prompt = true;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_CallAfterResolution(tran_tid_t tid, tran_resolutionCallback_t fn,
                                                     void *arg) {
    return add_callback(tid, fn, arg, true);
}

OMBRIX_EXPORT tran_status_t tran_CallBeforeAbort(tran_tid_t tid, tran_resolutionCallback_t fn, void *arg) {
    return add_callback(tid, fn, arg, false);
}

// Both calls of the participant must be given. Participants can join only while the transaction is
// undecided and nobody drives or ends it. Names are not compared, so adding one twice makes two
// records, and tran_CountRemoteParticipants counts both.
OMBRIX_EXPORT tran_status_t tran_AddRemoteParticipant(tran_tid_t tid, const void *name, uint32_t length,
                                                      const tran_remoteParticipant_t *participant) {
    if (name == nullptr || length == 0 || length > kRemoteNameMax || participant == nullptr ||
        participant->prepare == nullptr || participant->decide == nullptr)
        return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    if (t->replayed || t->driver != 0 || t->ending || t->outcome != Outcome::None ||
        t->state > TRAN_STATE_ROLLBACK_ONLY)
        return TRAN_STATUS_WRONG_STATE;
    RemoteRecord r;
    r.name.assign(static_cast<const char *>(name), length);
    r.calls = *participant;
    r.live = true;
    t->remotes.push_back(std::move(r));
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_CountRemoteParticipants(tran_tid_t tid, uint32_t *count) {
    if (count == nullptr) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = live(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    *count = static_cast<uint32_t>(t->remotes.size());
    return 0;
}

// The engine must be initialised first, as for the other setters below; the pointer is stored as
// given, and a later call replaces it.
OMBRIX_EXPORT tran_status_t tran_SetRemoteRecovery(tran_remoteRecovery_t fn) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
    engine().remote_recovery = fn;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_SetRemotesRecorded(uint32_t recorded) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
    engine().remotes_recorded = recorded != 0;
    return 0;
}

// Returns 1 only when gid has this application's prefix, comes from another epoch and matches no
// transaction in the table. 0 means just that abort can't be presumed, not that the transaction
// committed.
OMBRIX_EXPORT uint32_t tran_PresumedAborted(const void *gid, uint32_t length) {
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    const size_t prefix = e.appl_id.size();
    // The id is the application id followed by 8 bytes, the first 4 of them the epoch. With a
    // 4-byte application id the length must be 12 and the epoch is in bytes 4 to 7.
    if (!e.ready || gid == nullptr || length != prefix + 8 || std::memcmp(gid, e.appl_id.data(), prefix) != 0)
        return 0;
    uint32_t epoch;
    // Copied out because gid may have any alignment.
    std::memcpy(&epoch, static_cast<const char *>(gid) + prefix, 4);
    if (epoch == e.epoch) return 0;
    const std::string id(static_cast<const char *>(gid), length);
    // A transaction still in the table has its outcome from there, so nothing may be presumed
    // about it. This walks the whole table with the mutex held.
    for (const auto &[tid, t] : e.table)
        if (t->gid == id) return 0;
    return 1;
}

OMBRIX_EXPORT tran_status_t tran_SetCoordinatorRecovery(tran_coordinatorRecovery_t fn) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
    engine().coordinator_recovery = fn;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_SetCommittedNotice(tran_committedNotice_t fn) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
    engine().committed_notice = fn;
    return 0;
}

// tran_ForceHeuristicOutcome skips the question when this is null, so passing null turns the
// notice off.
OMBRIX_EXPORT tran_status_t tran_SetHeuristicNotice(tran_heuristicNotice_t fn) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
    engine().heuristic_notice = fn;
    return 0;
}
