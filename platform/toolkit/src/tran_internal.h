// What the transaction engine's files share: the transaction record, the engine's process-wide state under
// one mutex, the driver that walks a transaction through its resolution, the toolkit threads, the XA
// service's calls for the engine and the engine's own log data.
// Lock order: the engine mutex, then the XA registry's mutex; neither is held while the engine calls out
// (upcalls, callbacks, xa_* calls), so a callee may call the toolkit again.
#pragma once

#include "ombrix_internal.h"
#include "platform/toolkit/ombrix_tran.h"
#include "platform/toolkit/word_mutex.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ombrix_tran {

// The engine's mutex: every call of the engine takes it at least once.
using EngineMutex = ombrix::WordMutex;
using EngineLock = std::unique_lock<EngineMutex>;

enum class Outcome : uint8_t { None, Commit, Abort };
enum class Vote : uint8_t { None, Yes, No, ReadOnly };

struct Callback {
    tran_resolutionCallback_t fn;
    void *arg;
};
struct DamageCallback {
    tran_heuristicDamageCallback_t fn;
    void *arg;
};

// A resource manager's branch of one transaction.
enum class Branch : uint8_t {
    Active,   // a thread is associated (or suspended) with it
    Idle,     // associations ended: work to prepare
    Failed,   // an xa_start or xa_end failed: the transaction must abort
    Prepared, // voted yes (or replayed from the log, or found by xa_recover)
    ReadOnly, // done: nothing to commit
    Pending,  // commit or rollback to be tried again
    Done,     // committed or rolled back
};
struct BranchRecord {
    uint32_t rmid;
    Branch state;
    uint32_t associations;
    bool running = false; // an xa_prepare or xa_commit sent with TMASYNC, its answer not taken
    int handle = 0;       // its handle for xa_complete
};

// A remote participant (tran_AddRemoteParticipant): its logged name, its session's calls while live, and
// its state in the Branch terms: Idle to be asked, Prepared, ReadOnly, Failed (no answer: to be told the
// abort), Pending (to be told again), Done.
constexpr uint32_t kRemoteNameMax = 64;
struct RemoteRecord {
    std::string name;
    tran_remoteParticipant_t calls{};
    bool live = false;        // calls may be used; after a failed decide or a replay the name is all there is
    bool sent_commit = false; // its commit went ahead of the decision's record (once)
    Branch state = Branch::Idle;
};
void release_remote(RemoteRecord &r); // ends the live calls; may run under the engine mutex

struct Property {
    tran_propertyKey_t key;
    std::vector<std::string> values;
};

// Steps of a resolution; a done step is a bit in Tran::done.
enum Step : uint32_t {
    kStepActive = 1u << 0,      // Active(0) upcall
    kStepEndBranches = 1u << 1, // xa_end of associations still open
    kStepPrepare = 1u << 2,     // Prepare upcall
    kStepXAPrepare = 1u << 3,   // xa_prepare, or xa_commit one-phase
    kStepDecisionLog = 1u << 4, // Write upcall with the commit decision
    kStepCommit = 1u << 5,      // Commit upcall
    kStepXACommit = 1u << 6,    // xa_commit
    kStepBeforeAbort = 1u << 7, // before-abort callbacks
    kStepAbort = 1u << 8,       // Abort upcall
    kStepXARollback = 1u << 9,  // xa_rollback
    kStepDamage = 1u << 10,     // heuristic-damage callbacks
    kStepAfter = 1u << 11,      // after-resolution callbacks
    kStepFinished = 1u << 12,   // Finished upcall
    kStepAwait = 1u << 13,      // a prepared subordinate waits for its coordinator's decision
};

// A transaction's plain words, reset in one assignment when its record serves the next unit of work.
struct TranWords {
    tran_tid_t tid = 0;
    uint32_t state = TRAN_STATE_ACTIVE;
    bool replayed = false;
    bool service = false;         // the recovery service takes part
    bool require_outcome = false; // tell the service the outcome after a read-only vote
    bool prompt = false;
    bool abort_requested = false;
    bool forcibly_finish = false;
    bool ending = false;      // a driver has begun its resolution
    bool subordinate = false; // another system coordinates: prepared, it waits for tran_Decide
    bool awaiting = false;    // a subordinate in doubt, nobody driving it
    bool in_prepare = false;
    pid_t preparer = 0; // the thread in the Prepare upcall
    pid_t driver = 0;   // the thread walking the resolution, 0 none
    Vote vote = Vote::None;
    Outcome outcome = Outcome::None;
    Outcome heuristic = Outcome::None;
    Outcome replayed_outcome = Outcome::None;
    uint32_t abort_reason = 0;
    uint32_t done = 0;
    bool damage_mixed = false, damage_hazard = false;
    uint32_t report_level = 0;
    bool report_level_set = false;
};

struct Tran : TranWords {
    std::string gid;         // global identifier, also the gtrid of every XA branch
    std::string coordinator; // its name and unit of work, as tran_NameCoordinator gave it
    std::vector<Callback> after, before;
    std::vector<DamageCallback> damage;
    std::vector<Property> properties;
    std::vector<BranchRecord> branches;
    std::vector<RemoteRecord> remotes;

    // Back to a new record's values, keeping the storage of the strings and lists: a unit of work after
    // another allocates nothing for them.
    void clear() {
        release_remotes();
        static_cast<TranWords &>(*this) = TranWords{};
        gid.clear();
        coordinator.clear();
        after.clear();
        before.clear();
        damage.clear();
        properties.clear();
        branches.clear();
        remotes.clear();
    }
    void release_remotes() {
        for (RemoteRecord &r : remotes)
            release_remote(r);
    }
    Tran() = default;
    Tran(const Tran &) = delete;
    Tran &operator=(const Tran &) = delete;
    ~Tran() { release_remotes(); }
};

struct Upcalls {
    tran_writeUpcall_t write = nullptr;
    tran_prepareUpcall_t prepare = nullptr;
    tran_commitUpcall_t commit = nullptr;
    tran_abortUpcall_t abort = nullptr;
    tran_finishedUpcall_t finished = nullptr;
    tran_activeUpcall_t active = nullptr;
};

struct Engine {
    EngineMutex m;
    // A transaction was forgotten or let go by its driver, a block of tids reserved, the restart done. Told
    // only while changed_waiters (under m) counts a waiter: most calls end with nobody waiting.
    std::condition_variable_any changed;
    uint32_t changed_waiters = 0;
    std::atomic<uint64_t> generation{1}; // bumped by tran_Terminate: bindings of an earlier life are void
    bool initialised = false;
    bool ready = false;
    bool restarted = false; // the restart callbacks have run
    tran_applIdUpcall_t appl_upcall = nullptr;
    std::string appl_id;
    tran_applId_t appl_handle = nullptr;
    tran_recServiceId_t service = 0;
    Upcalls up;
    uint32_t epoch = 0;
    uint32_t replayed_epoch = 0;
    tran_tid_t next_tid = 1;
    // The block [tid_base, tid_limit) is reserved by the restart record written last. A block never wraps
    // past 2^32: the numbering starts again at 1 first. A replayed limit is the latest of the records in
    // serial-number order (limit_replayed: one was), so the limit of a block after the wrap wins.
    tran_tid_t tid_base = 0;
    tran_tid_t tid_limit = 0;
    bool limit_replayed = false;
    bool reserving = false; // a restart record reserving more tids is being logged
    using Table = std::unordered_map<tran_tid_t, std::unique_ptr<Tran>>;
    Table table;
    // The transaction found last, for the next find: a call and its driver look the same tid up a dozen
    // times. It names a member of table only; forget and tran_Terminate drop it.
    tran_tid_t found_tid = TRAN_TID_NULL;
    Tran *found = nullptr;
    // The entry of the transaction forgotten last, cleared, for the next tran_Begin: a unit of work after
    // another takes no allocation for its record, its table entry or its identifier.
    Table::node_type spare;
    // The tids deferred bindings hold and nothing began yet (threadTid_BeginDeferred): few, one a task.
    std::vector<tran_tid_t> allotted;
    std::vector<std::pair<tran_restartCallback_t, void *>> restart;
    std::vector<DamageCallback> damage;
    uint32_t report_level = TRAN_HEURISTIC_REPORT_MIXED;
    uint32_t trpc_state = 0;
    tran_remoteRecovery_t remote_recovery = nullptr;
    tran_coordinatorRecovery_t coordinator_recovery = nullptr;
    tran_heuristicNotice_t heuristic_notice = nullptr;
    tran_committedNotice_t committed_notice = nullptr;
    bool remotes_recorded = false; // tran_SetRemotesRecorded
};

// Never destroyed: toolkit threads may still use it while the process exits. Inline: every call of the
// engine reaches it several times.
inline Engine &engine() {
    static Engine *const e = new Engine;
    return *e;
}
Tran *find_in_table(tran_tid_t tid); // engine mutex held
// The transaction tid names, or null; engine mutex held.
inline Tran *find(tran_tid_t tid) {
    Engine &e = engine();
    if (tid == e.found_tid && tid != TRAN_TID_NULL) return e.found;
    return find_in_table(tid);
}
pid_t self();
tran_status_t check_service(tran_recServiceId_t service); // engine mutex held
// The next free tid; may unlock around logging a new restart record.
tran_tid_t allocate_tid(EngineLock &lock);
// Makes the record of a new transaction of tid id (engine mutex held in lock), stores id in *tid and makes
// the Active upcall with the lock given back. TRAN_STATUS_WRONG_STATE when id names a transaction already.
tran_status_t begin_record(EngineLock &lock, tran_tid_t id, tran_tid_t *tid);
// Begins the transaction of a tid a deferred binding holds (tran_BeginAllotted), or lets it go unused (drop).
tran_status_t begin_allotted(tran_tid_t id);
void drop_allotted(tran_tid_t id);
std::string appl_id_bytes(tran_applId_t id);
void make_gid(tran_tid_t tid, std::string *gid); // engine mutex held; gid's storage is kept

// Wakes the waiters on the engine's change, if any; engine mutex held.
inline void tell_changed(Engine &e) {
    if (e.changed_waiters != 0) e.changed.notify_all();
}
// Waits under lock until done() holds, counted as a waiter on the engine's change.
template <typename Pred> void await_change(EngineLock &lock, Pred done) {
    struct Waiter {
        Engine &e;
        ~Waiter() { --e.changed_waiters; } // the lock is held again, also when the wait unwinds
    } waiter{engine()};
    ++waiter.e.changed_waiters;
    waiter.e.changed.wait(lock, done);
}

// The driver: the caller holds the engine mutex in lock and has made itself t's driver. Walks the
// resolution until t is forgotten or left to a toolkit thread; returns 0 when it committed (or the outcome
// is commit), TRAN_TID_NOT_VALID when it aborted. The lock is held again on return.
tran_status_t drive(EngineLock &lock, Tran *t);
// Claims t for the calling thread and drives it, or leaves it when another thread drives it.
void drive_if_free(tran_tid_t tid);
// Asks a replayed subordinate's coordinator for its outcome, again a second later while it is not known.
void ask_coordinator(tran_tid_t tid);
// Decides the outcome of a replayed transaction at tran_Ready; engine mutex held.
void settle_replayed(Tran *t);
void note_abort_reason(Tran *t, uint32_t reason); // engine mutex held; first reason wins

// Toolkit threads: a small pool that runs jobs, replaces a thread that ends inside a job, and is drained by
// tran_Terminate. in_toolkit_thread is true on the pool's threads.
void post(std::function<void()> job, int delay_ms = 0);
void drain_workers();
bool in_toolkit_thread();

// The restart record (tid 0) and the data the engine hands the Prepare and Write upcalls.
std::string restart_record(uint32_t epoch, tran_tid_t limit);
// The engine's data of t with the decision, in a record for the service (null when storage fails).
tran_logRecord_t data_record(const Tran &t, Outcome decision);
tran_status_t replay_record(tran_tid_t tid, const std::string &data); // engine mutex held
tran_logRecord_t make_record(std::string_view data);
void recover_after_ready(); // the job tran_Ready posts

// The XA service as the engine uses it (tmxa.cpp).
XID make_xid(std::string_view gid, uint32_t rmid);
bool parse_xid(const XID &xid, std::string *gid, uint32_t *rmid);
enum class XaOp { Start, End, Prepare, Commit, Rollback, Forget };
int xa_call(uint32_t rmid, XaOp op, const XID &xid, long flags);
// Whether the manager runs a call apart (TMUSEASYNC); xa_complete's answer for a call's handle, or the error.
bool xa_async(uint32_t rmid);
int xa_complete_call(uint32_t rmid, int handle);
// A list of resource-manager ids that takes no allocation for the few a process has.
class RmidList {
  public:
    void push(uint32_t rmid) {
        if (count_ < kFew) {
            few_[count_++] = rmid;
            return;
        }
        if (many_.empty()) many_.assign(few_, few_ + kFew);
        many_.push_back(rmid);
        ++count_;
    }
    const uint32_t *begin() const { return count_ <= kFew ? few_ : many_.data(); }
    const uint32_t *end() const { return begin() + count_; }

  private:
    static constexpr size_t kFew = 8;
    uint32_t few_[kFew];
    std::vector<uint32_t> many_;
    size_t count_ = 0;
};
// Open, enabled resource managers; started_only: not those that register dynamically.
void xa_usable(RmidList *ids, bool started_only = false);
bool xa_any_started(); // without a lock: false when every manager registered (if any) registers dynamically
// For ax_reg: TM_OK when rmid's manager registers dynamically and may take a branch now (open, enabled),
// TMER_INVAL when there is no such manager, TMER_PROTO when it is started, TMER_TMERR when not usable.
int xa_may_register(uint32_t rmid);
bool xa_dynamic(uint32_t rmid);
// Single association of a dynamic registration: on waits until no other thread is associated with the
// manager and marks this one; off lets go of it (its xa_end lets go otherwise). Nothing for other settings.
void xa_associate(uint32_t rmid, bool on);
std::vector<std::pair<uint32_t, XID>> xa_recover_all();
void xa_reset();
// Thread binding (tran_thread.cpp): ends the calling thread's binding when it is to tid.
void unbind_if(tran_tid_t tid);

} // namespace ombrix_tran
