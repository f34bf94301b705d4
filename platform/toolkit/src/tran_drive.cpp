// The resolution of one transaction under presumed abort, walked by one driver thread at a time. Commit:
// Active(0), the branches' associations ended, the service's Prepare (one-phase when it is the only
// participant), xa_prepare (or one xa_commit one-phase when the service had nothing to log), the decision
// logged by the Commit upcall (or by Write when the service voted read-only), xa_commit, damage report,
// after-resolution, Finished. Abort: Active(0), before-abort, Abort upcall, xa_rollback, damage report,
// after-resolution, Finished. Each step is a bit in Tran::done; a thread lost inside a step (it ended or
// unwound out of an upcall) leaves the bit clear, and a toolkit thread takes the walk on from there.

#include "tran_internal.h"

#include <cstring>

namespace ombrix_tran {

namespace {

bool any_branch(const Tran *t, Branch state) {
    for (const BranchRecord &b : t->branches)
        if (b.state == state) return true;
    return false;
}

size_t count_branches(const Tran *t, Branch state) {
    size_t n = 0;
    for (const BranchRecord &b : t->branches)
        n += b.state == state;
    return n;
}

bool any_remote(const Tran *t, Branch state) {
    for (const RemoteRecord &r : t->remotes)
        if (r.state == state) return true;
    return false;
}

bool has_work(const Tran *t) {
    for (const BranchRecord &b : t->branches)
        if (b.state == Branch::Active || b.state == Branch::Idle || b.state == Branch::Failed) return true;
    return any_remote(t, Branch::Idle);
}

// Whether a participant voted yes and waits for the outcome.
bool any_prepared(const Tran *t) {
    return any_branch(t, Branch::Prepared) || any_remote(t, Branch::Prepared);
}

bool any_pending(const Tran *t) {
    return any_branch(t, Branch::Pending) || any_remote(t, Branch::Pending);
}

// Whether the service hears the outcome: always unless it voted read-only without asking for the outcome.
bool tell_service(const Tran *t) {
    return t->service && (t->vote != Vote::ReadOnly || t->require_outcome || t->replayed);
}

uint32_t report_level(const Tran *t) {
    return t->report_level_set ? t->report_level : engine().report_level;
}

// A thread that leaves a step without returning (pthread_exit's unwind, or an exception out of an upcall)
// passes through this guard: the transaction is let go and a toolkit thread takes it on.
struct StepGuard {
    EngineLock &lock;
    tran_tid_t tid;
    uint32_t step;
    bool returned = false;
    ~StepGuard() {
        if (returned) return;
        if (lock.owns_lock()) lock.unlock(); // left by an exception of the engine's own
        Engine &e = engine();
        std::lock_guard<EngineMutex> hold(e.m);
        Tran *t = find(tid);
        if (t == nullptr) return;
        // A call sent apart is answered at the manager's next call; the step made again does not wait for it.
        for (BranchRecord &b : t->branches)
            b.running = false;
        if (step == kStepPrepare) {
            // The vote is unknown: no is always safe before the decision.
            t->in_prepare = false;
            t->vote = Vote::No;
            note_abort_reason(t, TRAN_ABORT_REASON_PARTICIPANT_FAILED);
            t->done |= kStepPrepare;
        } else if (step == kStepFinished || step == kStepAfter || step == kStepBeforeAbort ||
                   step == kStepDamage || step == kStepActive) {
            t->done |= step; // callbacks and the last word are not repeated
        }
        t->driver = 0;
        tell_changed(e);
        tran_tid_t id = tid;
        post([id] { drive_if_free(id); });
    }
};

// Result of an xa_commit or xa_rollback for a branch.
void settle_branch(Tran *t, BranchRecord &b, int rc, bool commit) {
    switch (rc) {
    case XA_OK:
    case XAER_NOTA:
        b.state = Branch::Done;
        return;
    case XA_RETRY:
    case XAER_RMFAIL:
        b.state = Branch::Pending;
        return;
    case XA_HEURCOM:
        if (!commit) t->damage_mixed = true;
        b.state = Branch::Done;
        return;
    case XA_HEURRB:
        if (commit) t->damage_mixed = true;
        b.state = Branch::Done;
        return;
    case XA_HEURMIX:
        t->damage_mixed = true;
        b.state = Branch::Done;
        return;
    default:
        if (!commit && rc >= XA_RBBASE && rc <= XA_RBEND) {
            b.state = Branch::Done;
            return;
        }
        t->damage_hazard = true; // XA_HEURHAZ, or an error: the branch's end is unknown
        b.state = Branch::Done;
        return;
    }
}

bool heuristic_code(int rc) {
    return rc == XA_HEURCOM || rc == XA_HEURRB || rc == XA_HEURMIX || rc == XA_HEURHAZ;
}

// Tells every branch in the given states; the engine mutex is released around each call.
void tell_branches(EngineLock &lock, Tran *t, bool commit) {
    for (size_t i = 0; i < t->branches.size(); ++i) {
        BranchRecord b = t->branches[i];
        if (b.state == Branch::Done || b.state == Branch::ReadOnly) continue;
        XID xid = make_xid(t->gid, b.rmid);
        lock.unlock();
        if (!commit && b.state == Branch::Active) xa_call(b.rmid, XaOp::End, xid, TMFAIL);
        int rc = xa_call(b.rmid, commit ? XaOp::Commit : XaOp::Rollback, xid, TMNOFLAGS);
        if (heuristic_code(rc)) xa_call(b.rmid, XaOp::Forget, xid, TMNOFLAGS);
        lock.lock();
        settle_branch(t, t->branches[i], rc, commit);
    }
}

// Tells every remote participant that waits for the outcome; the engine mutex is released around each
// call. One not told of a commit is told again; an abort not told is left to presumption (the participant
// asks, and a transaction nobody knows was aborted).
void tell_remotes(EngineLock &lock, Tran *t, bool commit) {
    for (size_t i = 0; i < t->remotes.size(); ++i) {
        const Branch state = t->remotes[i].state;
        if (state == Branch::Done || state == Branch::ReadOnly || (commit && state == Branch::Idle)) continue;
        const RemoteRecord r = t->remotes[i];
        const std::string gid = t->gid;
        const tran_remoteRecovery_t recovery = engine().remote_recovery;
        lock.unlock();
        uint32_t rc = TRAN_REMOTE_FAILED;
        if (r.live)
            rc = r.calls.decide(r.calls.arg, commit ? 1u : 0u);
        else if (recovery != nullptr)
            rc = recovery(r.name.data(), static_cast<uint32_t>(r.name.size()), gid.data(),
                          static_cast<uint32_t>(gid.size()), commit ? 1u : 0u);
        lock.lock();
        RemoteRecord &now = t->remotes[i];
        switch (rc) {
        case TRAN_REMOTE_YES:
        case TRAN_REMOTE_KEPT:
            now.state = Branch::Done;
            break;
        case TRAN_REMOTE_HEURISTIC_COMMIT:
        case TRAN_REMOTE_HEURISTIC_ABORT:
            if ((rc == TRAN_REMOTE_HEURISTIC_COMMIT) != commit) t->damage_mixed = true;
            now.state = Branch::Done;
            break;
        default:
            now.state = commit ? Branch::Pending : Branch::Done;
            break;
        }
        // Its session is used once for the outcome: a participant to be told again is reached by its name.
        release_remote(now);
    }
}

// The decision's record of a coordinator whose one participant waiting for the outcome is a live remote
// (no manager's branch prepared, the service read-only, the remotes recorded by the process so that no
// data of the transaction was logged before) only lets a replay tell it the commit: a loss before the
// record leaves nothing that a replay would tell the abort, and the task hears nothing before the record
// is durable. So that commit goes before the record is logged, beside its force.
void send_commit_ahead(EngineLock &lock, Tran *t) {
    if (!engine().remotes_recorded || t->subordinate || t->replayed || t->heuristic != Outcome::None ||
        any_branch(t, Branch::Prepared) || any_pending(t))
        return;
    size_t one = t->remotes.size();
    for (size_t i = 0; i < t->remotes.size(); ++i) {
        if (t->remotes[i].state != Branch::Prepared) continue;
        if (one != t->remotes.size()) return;
        one = i;
    }
    if (one == t->remotes.size()) return;
    RemoteRecord &r = t->remotes[one];
    if (!r.live || r.sent_commit || r.calls.send_commit == nullptr) return;
    r.sent_commit = true;
    const tran_remoteParticipant_t calls = r.calls;
    lock.unlock();
    calls.send_commit(calls.arg);
    lock.lock();
}

// Asks every remote participant not asked yet for its vote, after the XA branches voted yes.
void prepare_remotes(EngineLock &lock, Tran *t) {
    for (size_t i = 0; i < t->remotes.size(); ++i) {
        if (t->remotes[i].state != Branch::Idle) continue;
        const tran_remoteParticipant_t calls = t->remotes[i].calls;
        lock.unlock();
        const uint32_t vote = calls.prepare(calls.arg);
        lock.lock();
        RemoteRecord &r = t->remotes[i];
        switch (vote) {
        case TRAN_REMOTE_YES:
            r.state = Branch::Prepared;
            break;
        case TRAN_REMOTE_READ_ONLY:
            r.state = Branch::ReadOnly;
            release_remote(r);
            break;
        case TRAN_REMOTE_NO:
            r.state = Branch::Done; // backed out there
            release_remote(r);
            t->vote = Vote::No;
            note_abort_reason(t, TRAN_ABORT_REASON_REFUSED);
            return;
        default:
            // It may have prepared and lost its answer: it is told the abort.
            r.state = Branch::Failed;
            t->vote = Vote::No;
            note_abort_reason(t, TRAN_ABORT_REASON_PARTICIPANT_FAILED);
            return;
        }
    }
}

void ends_associations(EngineLock &lock, Tran *t) {
    for (size_t i = 0; i < t->branches.size(); ++i) {
        if (t->branches[i].state != Branch::Active) continue;
        uint32_t rmid = t->branches[i].rmid;
        XID xid = make_xid(t->gid, rmid);
        lock.unlock();
        // Threads still associated: the engine ends their associations for them.
        int rc = xa_call(rmid, XaOp::End, xid, TMSUCCESS);
        lock.lock();
        t->branches[i].associations = 0;
        t->branches[i].state = rc == XA_OK ? Branch::Idle : Branch::Failed;
    }
}

// A branch's vote; false when it voted no.
bool settle_prepare(Tran *t, BranchRecord &b, int rc) {
    if (rc == XA_OK) {
        b.state = Branch::Prepared;
    } else if (rc == XA_RDONLY) {
        b.state = Branch::ReadOnly;
    } else {
        // A rolled-back branch is over; any other answer leaves it to be rolled back.
        const bool rolled_back = rc >= XA_RBBASE && rc <= XA_RBEND;
        b.state = rolled_back ? Branch::Done : Branch::Failed;
        t->vote = Vote::No;
        note_abort_reason(t, rolled_back ? TRAN_ABORT_REASON_REFUSED : TRAN_ABORT_REASON_PARTICIPANT_FAILED);
        return false;
    }
    return true;
}

// A subordinate's coordinator holds the unit of work's decision, so its branches are prepared while its
// vote is logged and committed while its commit is logged, each flush beside the other: a replay that
// finds the vote without a prepared branch backs out (the coordinator had no vote), a branch prepared that
// no record names is rolled back at tran_Ready, and a commit done before its record is logged is the
// coordinator's answer again. A forced outcome is logged first, as any coordinator's decision.
bool overlaps_log(const Tran *t) {
    return t->subordinate && !t->replayed && t->heuristic == Outcome::None;
}

// Sends the calls of the branches in the state from to the managers that run them apart; true when any
// went.
bool start_apart(EngineLock &lock, Tran *t, Branch from, XaOp op) {
    bool any = false;
    for (size_t i = 0; i < t->branches.size(); ++i) {
        const BranchRecord b = t->branches[i];
        if (b.state != from || b.running || !xa_async(b.rmid)) continue;
        XID xid = make_xid(t->gid, b.rmid);
        lock.unlock();
        const int handle = xa_call(b.rmid, op, xid, TMASYNC);
        lock.lock();
        // One that could not go is made in its own step as before.
        if (handle < 0) continue;
        t->branches[i].running = true;
        t->branches[i].handle = handle;
        any = true;
    }
    return any;
}

// Takes the answers start_apart's calls gave, in the terms of the step they stand for.
void complete_apart(EngineLock &lock, Tran *t, XaOp op) {
    for (size_t i = 0; i < t->branches.size(); ++i) {
        const BranchRecord b = t->branches[i];
        if (!b.running) continue;
        lock.unlock();
        const int rc = xa_complete_call(b.rmid, b.handle);
        if (op == XaOp::Commit && heuristic_code(rc))
            xa_call(b.rmid, XaOp::Forget, make_xid(t->gid, b.rmid), TMNOFLAGS);
        lock.lock();
        BranchRecord &now = t->branches[i];
        now.running = false;
        if (op == XaOp::Prepare)
            settle_prepare(t, now, rc);
        else
            settle_branch(t, now, rc, true);
    }
}

// Votes of the branches, or one branch committed one-phase. Sets the outcome when it is known here.
void prepare_branches(EngineLock &lock, Tran *t) {
    if (any_branch(t, Branch::Failed)) {
        t->vote = Vote::No;
        note_abort_reason(t, TRAN_ABORT_REASON_PARTICIPANT_FAILED);
        return;
    }
    bool one_phase = !t->subordinate && (!t->service || t->vote == Vote::ReadOnly) &&
                     count_branches(t, Branch::Idle) == 1 && !any_remote(t, Branch::Idle);
    for (size_t i = 0; i < t->branches.size(); ++i) {
        if (t->branches[i].state != Branch::Idle) continue;
        uint32_t rmid = t->branches[i].rmid;
        XID xid = make_xid(t->gid, rmid);
        lock.unlock();
        int rc =
            xa_call(rmid, one_phase ? XaOp::Commit : XaOp::Prepare, xid, one_phase ? TMONEPHASE : TMNOFLAGS);
        if (one_phase && heuristic_code(rc)) xa_call(rmid, XaOp::Forget, xid, TMNOFLAGS);
        lock.lock();
        BranchRecord &b = t->branches[i];
        if (one_phase) {
            bool rolled_back = (rc >= XA_RBBASE && rc <= XA_RBEND) || rc == XA_HEURRB;
            if (rc != XA_OK && rc != XA_HEURCOM && !rolled_back) t->damage_hazard = true;
            if (rc == XA_HEURMIX) t->damage_mixed = true;
            b.state = Branch::Done;
            t->outcome = rolled_back ? Outcome::Abort : Outcome::Commit;
            if (rolled_back) note_abort_reason(t, TRAN_ABORT_REASON_REFUSED);
            return;
        }
        if (!settle_prepare(t, b, rc)) return;
    }
    prepare_remotes(lock, t);
}

void run_callbacks(EngineLock &lock, Tran *t, std::vector<Callback> &list) {
    // Most transactions hook none: the engine's mutex is then kept.
    if (list.empty()) return;
    std::vector<Callback> calls;
    calls.swap(list);
    tran_tid_t tid = t->tid;
    lock.unlock();
    for (const Callback &c : calls)
        c.fn(tid, c.arg);
    lock.lock();
    // The list's storage stays with the record for its next unit of work.
    if (find(tid) == t && list.empty()) {
        calls.clear();
        list.swap(calls);
    }
}

void report_damage(EngineLock &lock, Tran *t) {
    uint32_t level = report_level(t);
    bool report = (t->damage_mixed && level >= TRAN_HEURISTIC_REPORT_MIXED) ||
                  (t->damage_hazard && level >= TRAN_HEURISTIC_REPORT_HAZARD);
    if (!report) return;
    std::vector<DamageCallback> calls = t->damage;
    calls.insert(calls.end(), engine().damage.begin(), engine().damage.end());
    tran_tid_t tid = t->tid;
    tran_applId_t appl = engine().appl_handle;
    lock.unlock();
    for (const DamageCallback &c : calls)
        c.fn(tid, c.arg, appl);
    lock.lock();
}

// The next step by the transaction's state, or 0 when only the finish is left. Decides the outcome when the
// votes allow.
uint32_t step_due(Tran *t) {
    if (t->service && !t->replayed && !(t->done & kStepActive)) return kStepActive;
    if (t->outcome == Outcome::None) {
        if (!t->abort_requested && !(t->done & kStepEndBranches)) return kStepEndBranches;
        if (!t->abort_requested && t->service && !(t->done & kStepPrepare)) return kStepPrepare;
        if (!t->abort_requested && t->vote != Vote::No && !(t->done & kStepXAPrepare)) return kStepXAPrepare;
        // A subordinate that prepared anything leaves the decision to its coordinator.
        if (t->subordinate && !t->abort_requested && t->vote != Vote::No &&
            ((t->service && t->vote == Vote::Yes) || any_prepared(t)))
            return kStepAwait;
        if (t->outcome == Outcome::None)
            t->outcome = t->abort_requested || t->vote == Vote::No ? Outcome::Abort : Outcome::Commit;
    }
    if (t->outcome == Outcome::Commit) {
        t->state = TRAN_STATE_COMMITTING;
        if (t->service && t->vote == Vote::ReadOnly && any_prepared(t) && !(t->done & kStepDecisionLog))
            return kStepDecisionLog;
        if (tell_service(t) && !(t->done & kStepCommit)) return kStepCommit;
        if (!(t->done & kStepXACommit)) return kStepXACommit;
    } else {
        if (!(t->done & kStepBeforeAbort)) {
            t->state = TRAN_STATE_ABORT_BEGUN;
            return kStepBeforeAbort;
        }
        t->state = TRAN_STATE_ABORTING;
        if (tell_service(t) && !(t->done & kStepAbort)) return kStepAbort;
        if (!(t->done & kStepXARollback)) return kStepXARollback;
    }
    if (!(t->done & kStepDamage)) return kStepDamage;
    if (!(t->done & kStepAfter)) return kStepAfter;
    return 0;
}

// Whether step has nothing to call for t: no association to end, no participant to tell, no damage to
// report, no callback hooked.
bool idle_step(const Tran *t, uint32_t step) {
    switch (step) {
    case kStepEndBranches:
        return !any_branch(t, Branch::Active);
    case kStepXACommit:
    case kStepXARollback: {
        for (const BranchRecord &b : t->branches)
            if (b.state != Branch::Done && b.state != Branch::ReadOnly) return false;
        const bool commit = step == kStepXACommit;
        for (const RemoteRecord &r : t->remotes)
            if (r.state != Branch::Done && r.state != Branch::ReadOnly &&
                !(commit && r.state == Branch::Idle))
                return false;
        return true;
    }
    case kStepDamage:
        return !t->damage_mixed && !t->damage_hazard;
    case kStepBeforeAbort:
        return t->before.empty();
    case kStepAfter:
        return t->after.empty();
    default:
        return false;
    }
}

// The next step to run, or 0 when only the finish is left: a step with nothing to call is done at once,
// without a turn of the walk.
uint32_t next_step(Tran *t) {
    for (;;) {
        const uint32_t step = step_due(t);
        if (step == 0 || !idle_step(t, step)) return step;
        t->done |= step;
    }
}

void forget(Tran *t) {
    Engine &e = engine();
    Engine::Table::node_type entry = e.table.extract(t->tid);
    if (e.found_tid == t->tid) {
        e.found_tid = TRAN_TID_NULL;
        e.found = nullptr;
    }
    if (e.spare.empty() && !entry.empty()) {
        entry.mapped()->clear();
        e.spare = std::move(entry);
    }
    tell_changed(e);
}

} // namespace

void release_remote(RemoteRecord &r) {
    if (!r.live) return;
    r.live = false;
    if (r.calls.release != nullptr) r.calls.release(r.calls.arg);
}

void note_abort_reason(Tran *t, uint32_t reason) {
    if (t->abort_reason == 0) t->abort_reason = reason;
}

tran_status_t drive(EngineLock &lock, Tran *t) {
    Engine &e = engine();
    const tran_tid_t tid = t->tid;
    t->ending = true;
    for (;;) {
        uint32_t step = next_step(t);
        tran_status_t result =
            t->outcome == Outcome::Commit ? tran_status_t{0} : tran_status_t{TRAN_TID_NOT_VALID};
        if (step == 0) {
            t->state = t->outcome == Outcome::Commit ? TRAN_STATE_COMMITTED : TRAN_STATE_ABORTED;
            bool finish_here = t->prompt || in_toolkit_thread() || !t->service;
            if (!finish_here) {
                t->driver = 0;
                post([tid] { drive_if_free(tid); });
                return result;
            }
            t->state = TRAN_STATE_FINISHING;
            if (t->service && !(t->done & kStepFinished)) {
                tran_finishedUpcall_t finished = e.up.finished;
                tran_recServiceId_t service = e.service;
                lock.unlock();
                StepGuard guard{lock, tid, kStepFinished};
                finished(service, tid, 0);
                guard.returned = true;
                lock.lock();
                t = find(tid);
                if (t == nullptr) return result;
            }
            forget(t);
            return result;
        }
        if (step == kStepAwait) {
            t->state = TRAN_STATE_IN_DOUBT;
            t->awaiting = true;
            t->driver = 0;
            tell_changed(e);
            return TRAN_STATUS_PREPARED;
        }
        if (step == kStepXAPrepare || step == kStepPrepare || step == kStepEndBranches)
            t->state = TRAN_STATE_PREPARING;
        tran_recServiceId_t service = e.service;
        StepGuard guard{lock, tid, step};
        switch (step) {
        case kStepActive: {
            tran_activeUpcall_t active = e.up.active;
            lock.unlock();
            active(service, tid, 0);
            lock.lock();
            break;
        }
        case kStepEndBranches:
            ends_associations(lock, t);
            break;
        case kStepPrepare: {
            // Alone with nothing of a resource manager to prepare, the service's prepared record is the
            // commit.
            uint32_t flags = has_work(t) || t->subordinate ? 0u : uint32_t{TRAN_PREPARE_ONE_PHASE};
            tran_logRecord_t record = data_record(*t, Outcome::None);
            const bool apart = overlaps_log(t) && start_apart(lock, t, Branch::Idle, XaOp::Prepare);
            t->vote = Vote::None;
            t->in_prepare = true;
            t->preparer = self();
            tran_prepareUpcall_t prepare = e.up.prepare;
            lock.unlock();
            prepare(service, tid, record, &flags);
            lock.lock();
            t->in_prepare = false;
            t->preparer = 0;
            if (t->vote == Vote::None) t->vote = Vote::Yes;
            // The service had nothing to log, but a replay must find a subordinate's prepared branches (in
            // doubt until its coordinator tells) and the remote participants to be told a presumed abort
            // (unless the process keeps its own record of them for that): the engine's data is written
            // before anyone is asked.
            if (t->service && t->vote == Vote::ReadOnly &&
                ((t->subordinate && has_work(t)) ||
                 (!t->remotes.empty() && (t->subordinate || !e.remotes_recorded)))) {
                tran_writeUpcall_t write = e.up.write;
                tran_logRecord_t prepared = data_record(*t, Outcome::None);
                lock.unlock();
                write(service, tid, prepared, 0);
                lock.lock();
            }
            if (apart) complete_apart(lock, t, XaOp::Prepare);
            break;
        }
        case kStepXAPrepare:
            prepare_branches(lock, t);
            break;
        case kStepDecisionLog: {
            tran_writeUpcall_t write = e.up.write;
            tran_logRecord_t record = data_record(*t, Outcome::Commit);
            const bool apart = overlaps_log(t) && start_apart(lock, t, Branch::Prepared, XaOp::Commit);
            send_commit_ahead(lock, t);
            lock.unlock();
            write(service, tid, record, 0);
            lock.lock();
            if (apart) complete_apart(lock, t, XaOp::Commit);
            break;
        }
        case kStepCommit: {
            uint32_t flags = any_prepared(t) || any_pending(t) ? 0u : uint32_t{TRAN_COMMIT_AND_END};
            tran_commitUpcall_t commit = e.up.commit;
            const bool apart = overlaps_log(t) && start_apart(lock, t, Branch::Prepared, XaOp::Commit);
            lock.unlock();
            commit(service, tid, &flags);
            lock.lock();
            if (apart) complete_apart(lock, t, XaOp::Commit);
            break;
        }
        case kStepXACommit:
        case kStepXARollback: {
            bool commit = step == kStepXACommit;
            tell_branches(lock, t, commit);
            tell_remotes(lock, t, commit);
            if (t->forcibly_finish && any_pending(t)) {
                for (BranchRecord &b : t->branches)
                    if (b.state == Branch::Pending) b.state = Branch::Done;
                for (RemoteRecord &r : t->remotes)
                    if (r.state == Branch::Pending) r.state = Branch::Done;
                t->damage_hazard = true;
            }
            if (any_pending(t)) {
                // Told again a second from now; the outcome stands meanwhile.
                t->state = commit ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING;
                guard.returned = true;
                t->driver = 0;
                tell_changed(e);
                post([tid] { drive_if_free(tid); }, 1000);
                return result;
            }
            break;
        }
        case kStepBeforeAbort:
            run_callbacks(lock, t, t->before);
            break;
        case kStepAbort: {
            tran_abortUpcall_t abort = e.up.abort;
            uint32_t reason = t->abort_reason;
            lock.unlock();
            abort(service, tid, reason);
            lock.lock();
            break;
        }
        case kStepDamage:
            report_damage(lock, t);
            break;
        case kStepAfter:
            run_callbacks(lock, t, t->after);
            break;
        }
        guard.returned = true;
        t = find(tid);
        if (t == nullptr) return result;
        t->done |= step;
    }
}

void drive_if_free(tran_tid_t tid) {
    EngineLock lock(engine().m);
    Tran *t = find(tid);
    if (t == nullptr || t->driver != 0 || t->awaiting) return;
    if (t->outcome == Outcome::None && !t->ending) return; // nobody has asked it to end
    t->driver = self();
    drive(lock, t);
}

} // namespace ombrix_tran
