// Thread binding: which transaction a thread runs under, and whether it is certified, that is associated
// with the transaction's branch in every usable XA resource manager. Binding certifies; decertifying
// suspends the thread's branches (so application code outside the transaction does not work in it) and
// certifying resumes them. A manager that registers dynamically is not started: it joins with ax_reg at its
// first work on the thread, so a transaction it does nothing in has no branch of it, and a suspended
// association of it is resumed at its next ax_reg. A binding made before tran_Terminate is void afterwards.
// A deferred binding holds a tid allotted for a transaction not begun yet: its record is made (and the Active
// upcall told) at the thread's first use of it, the tid's look-up or an ax_reg; ended unused, it leaves
// nothing.

#include "tran_internal.h"

#include "platform/toolkit/ombrix_deferred.h"

#include <algorithm>
#include <cstring>

namespace ombrix_tran {

namespace {

struct Binding {
    uint64_t generation = 0;
    tran_tid_t tid = TRAN_TID_NULL;
    bool certified = false;
    bool suspended = false;
    bool branches = false; // branchRmids holds an entry: only then is that thread-local touched
    bool deferred = false; // tid is allotted, its transaction not begun yet
};
// Initial-exec: every thread-binding call reaches it, and the library is always loaded with the program.
// Constant-initialised and trivially destructible, so that reaching it takes no thread-local initialisation
// call (every program call asks whether the thread is certified).
thread_local constinit Binding binding __attribute__((tls_model("initial-exec")));
// The branches this thread started and has not ended. Initial-exec as the binding: each binding and its end
// reach it.
thread_local std::vector<uint32_t> branchRmids __attribute__((tls_model("initial-exec")));
// Those of them that register dynamically, suspended and not resumed yet: their next ax_reg resumes them.
thread_local std::vector<uint32_t> resumeRmids __attribute__((tls_model("initial-exec")));

bool holds(const std::vector<uint32_t> &rmids, uint32_t rmid) {
    return std::find(rmids.begin(), rmids.end(), rmid) != rmids.end();
}

// Out of line: the thread-binding questions asked at every command then save no registers for it.
[[gnu::noinline, gnu::cold]] void unbind(Binding &b) {
    if (b.branches) {
        branchRmids.clear();
        resumeRmids.clear();
    }
    b = Binding{};
}

// The engine outlives every thread (it is never destroyed): its generation word is found once.
const std::atomic<uint64_t> &generation = engine().generation;

// The calling thread's binding, emptied when it was made before the last tran_Terminate.
Binding &current() {
    Binding &b = binding;
    if (b.tid != TRAN_TID_NULL && b.generation != generation.load()) unbind(b);
    return b;
}

bool bound() {
    return current().tid != TRAN_TID_NULL;
}

// Associates the thread with the transaction in the resource managers it is not associated with yet.
void start_branches() {
    if (!xa_any_started()) return;
    RmidList usable;
    xa_usable(&usable, true);
    for (uint32_t rmid : usable) {
        if (holds(branchRmids, rmid)) continue;
        EngineLock lock(engine().m);
        Tran *t = find(binding.tid);
        if (t == nullptr || t->ending || t->outcome != Outcome::None) return;
        auto it = std::find_if(t->branches.begin(), t->branches.end(),
                               [rmid](const BranchRecord &b) { return b.rmid == rmid; });
        long flags = it == t->branches.end() ? TMNOFLAGS : TMJOIN;
        if (it == t->branches.end()) t->branches.push_back({rmid, Branch::Active, 0});
        XID xid = make_xid(t->gid, rmid);
        lock.unlock();
        int rc = xa_call(rmid, XaOp::Start, xid, flags);
        lock.lock();
        t = find(binding.tid);
        if (t == nullptr) return;
        for (BranchRecord &b : t->branches) {
            if (b.rmid != rmid) continue;
            if (rc == XA_OK) {
                ++b.associations;
                b.state = Branch::Active;
                branchRmids.push_back(rmid);
                binding.branches = true;
            } else if (b.associations == 0) {
                // A branch the manager never started holds nothing to roll back (its manager may be away
                // for long: a rollback asked of it would wait for its return); one it did start cannot be
                // trusted. Either way the transaction must abort.
                b.state = flags == TMNOFLAGS ? Branch::Done : Branch::Failed;
            }
        }
        if (rc != XA_OK) {
            t->abort_requested = true;
            note_abort_reason(t, TRAN_ABORT_REASON_PARTICIPANT_FAILED);
        }
    }
}

// Ends (TMSUCCESS) or suspends (TMSUSPEND) the thread's associations, or resumes them (TMRESUME); the
// thread has some.
void each_started_branch(long flags, XaOp op) {
    // As they are now: the calls below may reach code that binds again.
    RmidList rmids;
    for (uint32_t rmid : branchRmids) {
        // A dynamic one still suspended is suspended already; it resumes at its own ax_reg.
        if (flags != TMSUCCESS && holds(resumeRmids, rmid)) continue;
        if (flags == TMRESUME && xa_dynamic(rmid)) {
            resumeRmids.push_back(rmid);
            continue;
        }
        rmids.push(rmid);
    }
    if (flags == TMSUCCESS) resumeRmids.clear();
    char gid[MAXGTRIDSIZE];
    size_t length = 0;
    {
        std::lock_guard<EngineMutex> hold(engine().m);
        Tran *t = find(binding.tid);
        if (t == nullptr) return;
        length = std::min(t->gid.size(), sizeof gid); // the engine's are at most 32 bytes
        std::memcpy(gid, t->gid.data(), length);
    }
    for (uint32_t rmid : rmids) {
        int rc = xa_call(rmid, op, make_xid(std::string_view(gid, length), rmid), flags);
        if (rc == XA_OK) continue;
        // A branch whose association could not be resumed or ended cleanly (or that its manager marked
        // rollback-only) holds work that is not whole: the transaction must not commit it.
        std::lock_guard<EngineMutex> hold(engine().m);
        if (Tran *t = find(binding.tid)) {
            t->abort_requested = true;
            const bool rolled_back = rc >= XA_RBBASE && rc <= XA_RBEND;
            note_abort_reason(t,
                              rolled_back ? TRAN_ABORT_REASON_REFUSED : TRAN_ABORT_REASON_PARTICIPANT_FAILED);
            if (flags != TMSUCCESS) continue;
            for (BranchRecord &b : t->branches)
                if (b.rmid == rmid) b.state = Branch::Failed;
        }
    }
}

// each_started_branch when the thread has associations: a thread without any, the common case, makes no call.
inline void each_branch(long flags, XaOp op) {
    if (binding.branches) each_started_branch(flags, op);
}

// ax_reg for a thread with an association of rmid's manager: the branch again (TM_JOIN), or its
// suspended association resumed (TM_RESUME).
int associated_again(uint32_t rmid, XID *xid) {
    int rc = TM_JOIN;
    if (auto it = std::find(resumeRmids.begin(), resumeRmids.end(), rmid); it != resumeRmids.end()) {
        resumeRmids.erase(it);
        xa_associate(rmid, true);
        rc = TM_RESUME;
    }
    std::lock_guard<EngineMutex> hold(engine().m);
    Tran *t = find(binding.tid);
    if (t == nullptr) return TMER_PROTO;
    *xid = make_xid(t->gid, rmid);
    return rc;
}

// The thread's deferred transaction begun with its allotted tid: its first use. A tid that can no longer be
// begun (the engine ended, or the tid taken meanwhile) stays bound: calls on it answer TRAN_TID_NOT_VALID.
[[gnu::noinline, gnu::cold]] void begin_deferred(Binding &b) {
    b.deferred = false;
    if (begin_allotted(b.tid) == 0) start_branches();
}

// The tid of a deferred binding, taken out of the allotted ones; engine mutex held.
bool take_allotted(Engine &e, tran_tid_t id) {
    auto it = std::find(e.allotted.begin(), e.allotted.end(), id);
    if (it == e.allotted.end()) return false;
    *it = e.allotted.back();
    e.allotted.pop_back();
    return true;
}

} // namespace

tran_status_t begin_allotted(tran_tid_t id) {
    Engine &e = engine();
    EngineLock lock(e.m);
    if (!take_allotted(e, id))
        return find(id) != nullptr ? tran_status_t(0) : tran_status_t(TRAN_TID_NOT_VALID);
    tran_tid_t begun = TRAN_TID_NULL;
    return begin_record(lock, id, &begun);
}

void drop_allotted(tran_tid_t id) {
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    take_allotted(e, id);
}

void unbind_if(tran_tid_t tid) {
    if (const Binding &b = current(); b.tid != TRAN_TID_NULL && b.tid == tid) threadTid_End();
}

} // namespace ombrix_tran

using namespace ombrix_tran;

OMBRIX_EXPORT int threadTid_Begin(tran_tid_t tid) {
    Binding &mine = current();
    if (tid == TRAN_TID_NULL || mine.tid != TRAN_TID_NULL) return 0;
    {
        std::lock_guard<EngineMutex> hold(engine().m);
        Tran *t = find(tid);
        if (t == nullptr || t->replayed || t->ending || t->outcome != Outcome::None) return 0;
        unbind(mine);
        mine = Binding{generation.load(), tid, true, false};
    }
    start_branches();
    return 1;
}

OMBRIX_EXPORT tran_status_t threadTid_BeginDeferred(tran_tid_t *tid) {
    if (tid == nullptr) return TRAN_STATUS_INVALID;
    Binding &mine = current();
    if (mine.tid != TRAN_TID_NULL) return TRAN_STATUS_WRONG_STATE;
    // A started manager's branch begins with the binding: nothing to defer.
    if (xa_any_started()) {
        tran_tid_t id = TRAN_TID_NULL;
        if (const tran_status_t status = tran_Begin(TRAN_TID_NULL, &id); status != 0) return status;
        *tid = id;
        return threadTid_Begin(id) ? tran_status_t(0) : tran_status_t(TRAN_STATUS_WRONG_STATE);
    }
    tran_tid_t id = TRAN_TID_NULL;
    {
        EngineLock lock(engine().m);
        if (!engine().initialised) return TRAN_STATUS_NOT_INITIALISED;
        id = allocate_tid(lock);
        engine().allotted.push_back(id);
    }
    mine = Binding{generation.load(), id, true, false, false, true};
    *tid = id;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_BeginAllotted(tran_tid_t tid) {
    return tid == TRAN_TID_NULL ? TRAN_STATUS_INVALID : begin_allotted(tid);
}

OMBRIX_EXPORT int threadTid_IsDeferred(void) {
    return current().deferred ? 1 : 0;
}

OMBRIX_EXPORT tran_tid_t threadTid_Bound(void) {
    return current().tid;
}

OMBRIX_EXPORT tran_status_t threadTid_End(void) {
    Binding &mine = current();
    if (mine.tid == TRAN_TID_NULL) return 0;
    if (mine.deferred) {
        drop_allotted(mine.tid); // unused: nothing to end
        unbind(mine);
        return 0;
    }
    each_branch(TMSUCCESS, XaOp::End); // a suspended association ends the same way
    if (mine.branches) {
        std::lock_guard<EngineMutex> hold(engine().m);
        if (Tran *t = find(mine.tid)) {
            for (BranchRecord &b : t->branches) {
                if (std::find(branchRmids.begin(), branchRmids.end(), b.rmid) == branchRmids.end()) continue;
                if (b.associations > 0) --b.associations;
                if (b.associations == 0 && b.state == Branch::Active) b.state = Branch::Idle;
            }
        }
    }
    unbind(mine);
    return 0;
}

OMBRIX_EXPORT tran_tid_t threadTid_Lookup(void) {
    Binding &mine = current();
    if (mine.deferred) [[unlikely]]
        begin_deferred(mine);
    return mine.tid;
}

OMBRIX_EXPORT tran_status_t threadTid_Certify(void) {
    if (!bound()) return TRAN_TID_NOT_VALID;
    if (binding.certified) return 0;
    if (binding.suspended) each_branch(TMRESUME, XaOp::Start);
    binding.suspended = false;
    binding.certified = true;
    if (binding.deferred) {
        // A manager started since the binding takes its branch now, in a begun transaction.
        if (xa_any_started()) begin_deferred(binding);
        return 0;
    }
    start_branches();
    return 0;
}

OMBRIX_EXPORT tran_status_t threadTid_Decertify(void) {
    if (!bound()) return TRAN_TID_NOT_VALID;
    if (!binding.certified) return 0;
    each_branch(TMSUSPEND, XaOp::End);
    binding.suspended = binding.branches;
    binding.certified = false;
    return 0;
}

OMBRIX_EXPORT int threadTid_IsCertified(void) {
    return bound() && binding.certified ? 1 : 0;
}

OMBRIX_EXPORT int ax_reg(int rmid, XID *xid, long flags) {
    if (xid == nullptr || rmid < 0 || flags != TMNOFLAGS) return TMER_INVAL;
    Binding &mine = current();
    if (mine.tid == TRAN_TID_NULL || !mine.certified) {
        // No transaction on the thread: the manager works outside any.
        memset(xid, 0, sizeof *xid);
        xid->formatID = -1;
        return TM_OK;
    }
    const uint32_t id = static_cast<uint32_t>(rmid);
    if (const int rc = xa_may_register(id); rc != TM_OK) return rc;
    if (mine.deferred) begin_deferred(mine); // the manager's first work is the transaction's
    if (mine.branches && holds(branchRmids, id)) return associated_again(id, xid);
    xa_associate(id, true);
    int rc = TM_OK;
    {
        std::lock_guard<EngineMutex> hold(engine().m);
        Tran *t = find(mine.tid);
        if (t == nullptr || t->ending || t->outcome != Outcome::None) {
            rc = TMER_PROTO;
        } else {
            auto it = std::find_if(t->branches.begin(), t->branches.end(),
                                   [id](const BranchRecord &b) { return b.rmid == id; });
            if (it == t->branches.end()) {
                // In the managers' order, as started branches are: prepares and commits go in that order.
                auto at = std::find_if(t->branches.begin(), t->branches.end(),
                                       [id](const BranchRecord &b) { return b.rmid > id; });
                t->branches.insert(at, {id, Branch::Active, 1});
            } else if (it->state != Branch::Active && it->state != Branch::Idle) {
                rc = TMER_PROTO; // failed or over: no more work in it
            } else {
                // Another association of the branch came first (or this thread's ended): it is joined.
                ++it->associations;
                it->state = Branch::Active;
                rc = TM_JOIN;
            }
            if (rc != TMER_PROTO) *xid = make_xid(t->gid, id);
        }
    }
    if (rc == TMER_PROTO) {
        xa_associate(id, false);
        return rc;
    }
    branchRmids.push_back(id);
    binding.branches = true;
    return rc;
}
