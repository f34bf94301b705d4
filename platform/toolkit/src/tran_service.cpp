// The transaction service's life in a process: environment, start, the recovery service, readiness after
// replay, the process-wide callbacks, and the end that forgets everything (so a process can start again).
// Tids are reserved in blocks by the restart record the service logs, so a later life of the same process
// identity (a recovery server) never hands out a tid an earlier life used.

#include "tran_internal.h"

#include <cstring>
#include <ctime>

namespace ombrix_tran {

namespace {

// Each block costs a synchronous log write: at tens of thousands of units of work a second a small one would
// make that write a noticeable share of every commit's time.
constexpr tran_tid_t kTidBlock = 65536;
// The highest first tid of a block: one above it would wrap.
constexpr tran_tid_t kLastBlockStart = UINT32_MAX - kTidBlock;

// Reserves the block that starts at from, or at 1 when that block would wrap; returns its first tid.
tran_tid_t reserve_block(Engine &e, tran_tid_t from) {
    if (from == TRAN_TID_NULL || from > kLastBlockStart) from = 1;
    e.tid_base = from;
    e.tid_limit = from + kTidBlock;
    return from;
}

// The application id when no upcall gives one: the process id.
std::string default_appl_id() {
    uint32_t pid = static_cast<uint32_t>(getpid());
    return std::string(reinterpret_cast<const char *>(&pid), sizeof pid);
}

} // namespace

Tran *find_in_table(tran_tid_t tid) {
    Engine &e = engine();
    auto it = e.table.find(tid);
    if (it == e.table.end()) return nullptr;
    e.found_tid = tid;
    e.found = it->second.get();
    return e.found;
}

pid_t self() {
    return ombrix::thread_id();
}

tran_status_t check_service(tran_recServiceId_t service) {
    return engine().service != 0 && service == engine().service ? tran_status_t{0}
                                                                : tran_status_t{TRAN_STATUS_BAD_SERVICE};
}

// Logs the restart record that reserves tids up to limit. Caller holds nothing.
void write_restart(uint32_t epoch, tran_tid_t limit) {
    Engine &e = engine();
    tran_writeUpcall_t write;
    tran_recServiceId_t service;
    {
        std::lock_guard<EngineMutex> hold(e.m);
        write = e.up.write;
        service = e.service;
    }
    if (write != nullptr) write(service, TRAN_TID_NULL, make_record(restart_record(epoch, limit)), 0);
}

// Hands out the next tid; writes a new restart record first when the reserved block is used up.
tran_tid_t allocate_tid(EngineLock &lock) {
    Engine &e = engine();
    for (;;) {
        // No tid of a new block is handed out before the record that reserves it is on disk.
        await_change(lock, [&e] { return !e.reserving; });
        tran_tid_t tid = e.next_tid++;
        if (e.next_tid == 0) e.next_tid = 1;
        if (tid == TRAN_TID_NULL || find(tid) != nullptr) continue;
        if (e.ready && e.service != 0 && (tid < e.tid_base || tid >= e.tid_limit)) {
            if (tid > kLastBlockStart) {
                e.next_tid = 1; // a block never wraps: the top of the range stays unused
                continue;
            }
            reserve_block(e, tid);
            uint32_t epoch = e.epoch;
            tran_tid_t limit = e.tid_limit;
            e.reserving = true;
            lock.unlock();
            // Lets the others go on also when this thread ends inside the upcall.
            struct Reserved {
                EngineLock &lock;
                ~Reserved() {
                    if (!lock.owns_lock()) lock.lock();
                    engine().reserving = false;
                    tell_changed(engine());
                }
            } reserved{lock};
            write_restart(epoch, limit);
        }
        return tid;
    }
}

} // namespace ombrix_tran

using namespace ombrix_tran;

OMBRIX_EXPORT tran_status_t tran_StandardEnvironment(void) {
    std::lock_guard<EngineMutex> hold(engine().m);
    if (engine().initialised) return TRAN_STATUS_ALREADY;
    engine().appl_upcall = nullptr;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_SpecialEnvironment(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                                    uintptr_t w5, uintptr_t w6, uintptr_t w7, uintptr_t w8,
                                                    uintptr_t w9, uintptr_t w10, uintptr_t w11,
                                                    tran_applIdUpcall_t applIdUpcall, uintptr_t w13,
                                                    uintptr_t w14) {
    if ((w1 | w2 | w3 | w4 | w5 | w6 | w7 | w8 | w9 | w10 | w11 | w13 | w14) != 0) return TRAN_STATUS_INVALID;
    std::lock_guard<EngineMutex> hold(engine().m);
    if (engine().initialised) return TRAN_STATUS_ALREADY;
    engine().appl_upcall = applIdUpcall;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_Init(uint32_t mode) {
    (void)mode;
    Engine &e = engine();
    tran_applIdUpcall_t upcall;
    {
        std::lock_guard<EngineMutex> hold(e.m);
        if (e.initialised) return TRAN_STATUS_ALREADY;
        upcall = e.appl_upcall;
    }
    tran_applId_t id = nullptr;
    if (upcall != nullptr) upcall(&id);
    std::lock_guard<EngineMutex> hold(e.m);
    e.appl_handle = id;
    e.appl_id = id != nullptr ? appl_id_bytes(id) : default_appl_id();
    // Seconds since 1970 keep epochs of later lives apart even when no restart record is replayed.
    e.epoch = static_cast<uint32_t>(time(nullptr));
    e.initialised = true;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_RecInit(tran_writeUpcall_t write, tran_prepareUpcall_t prepare,
                                         tran_commitUpcall_t commit, tran_abortUpcall_t abort,
                                         tran_finishedUpcall_t finished, tran_activeUpcall_t active,
                                         tran_recServiceId_t *service) {
    if (write == nullptr || prepare == nullptr || commit == nullptr || abort == nullptr ||
        finished == nullptr || active == nullptr || service == nullptr)
        return TRAN_STATUS_INVALID;
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    if (e.service != 0) return TRAN_STATUS_ALREADY;
    e.up = Upcalls{write, prepare, commit, abort, finished, active};
    // Any non-zero id will do; one per process, so callers can tell a stale id from the process's own.
    e.service = static_cast<tran_recServiceId_t>(getpid()) | 0x80000000u;
    *service = e.service;
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_Ready(void) {
    Engine &e = engine();
    uint32_t epoch;
    tran_tid_t limit;
    bool log;
    {
        std::lock_guard<EngineMutex> hold(e.m);
        if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
        if (e.ready) return TRAN_STATUS_ALREADY;
        if (e.epoch <= e.replayed_epoch) e.epoch = e.replayed_epoch + 1;
        // Every tid of the earlier lives lies below the limit replayed (a replayed one stays in the table).
        if (e.limit_replayed) e.next_tid = e.tid_limit;
        e.next_tid = reserve_block(e, e.next_tid);
        epoch = e.epoch;
        limit = e.tid_limit;
        log = e.service != 0;
        e.ready = true;
    }
    if (log) write_restart(epoch, limit);
    post(recover_after_ready);
    // The restart callbacks open the resource managers: work begun after the return finds them open.
    EngineLock lock(e.m);
    await_change(lock, [&e] { return e.restarted; });
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_Terminate(void) {
    Engine &e = engine();
    {
        std::lock_guard<EngineMutex> hold(e.m);
        if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    }
    drain_workers();
    xa_reset();
    std::lock_guard<EngineMutex> hold(e.m);
    uint64_t generation = e.generation.load() + 1;
    e.table.clear();
    e.found_tid = TRAN_TID_NULL;
    e.found = nullptr;
    e.spare = {};
    e.allotted.clear();
    e.remote_recovery = nullptr;
    e.coordinator_recovery = nullptr;
    e.heuristic_notice = nullptr;
    e.committed_notice = nullptr;
    e.remotes_recorded = false;
    e.restart.clear();
    e.damage.clear();
    e.appl_id.clear();
    e.appl_handle = nullptr;
    e.appl_upcall = nullptr;
    e.up = Upcalls{};
    e.service = 0;
    e.initialised = e.ready = e.restarted = false;
    e.epoch = e.replayed_epoch = 0;
    e.next_tid = 1;
    e.tid_base = e.tid_limit = 0;
    e.limit_replayed = false;
    e.report_level = TRAN_HEURISTIC_REPORT_MIXED;
    e.reserving = false;
    e.generation.store(generation);
    tell_changed(e);
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_CallDuringRestart(tran_restartCallback_t fn, void *arg) {
    if (fn == nullptr) return TRAN_STATUS_INVALID;
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    if (e.ready)
        post([fn, arg] { fn(arg); });
    else
        e.restart.emplace_back(fn, arg);
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_CallOnHeuristicDamage(tran_tid_t tid, tran_heuristicDamageCallback_t fn,
                                                       void *arg) {
    if (fn == nullptr) return TRAN_STATUS_INVALID;
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    if (tid == TRAN_TID_NULL) {
        e.damage.push_back({fn, arg});
        return 0;
    }
    Tran *t = find(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    t->damage.push_back({fn, arg});
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_DeclareReportableHeuristicDecisions(tran_tid_t tid, uint32_t level) {
    if (level > TRAN_HEURISTIC_REPORT_HAZARD) return TRAN_STATUS_INVALID;
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    if (!e.initialised) return TRAN_STATUS_NOT_INITIALISED;
    if (tid == TRAN_TID_NULL) {
        e.report_level = level;
        return 0;
    }
    Tran *t = find(tid);
    if (t == nullptr) return TRAN_TID_NOT_VALID;
    t->report_level = level;
    t->report_level_set = true;
    return 0;
}

namespace {

// The transaction a call of the service names; engine mutex held.
Tran *service_tran(tran_recServiceId_t service, tran_tid_t tid, tran_status_t *status) {
    *status = check_service(service);
    Tran *t = *status == 0 ? find(tid) : nullptr;
    if (*status == 0 && t == nullptr) *status = TRAN_TID_NOT_VALID;
    return t;
}

} // namespace

OMBRIX_EXPORT tran_status_t tran_RecRefuse(tran_recServiceId_t service, tran_tid_t tid) {
    std::lock_guard<EngineMutex> hold(engine().m);
    tran_status_t status;
    Tran *t = service_tran(service, tid, &status);
    if (t == nullptr) return status;
    if (t->in_prepare) {
        t->vote = Vote::No;
    } else if (t->outcome == Outcome::None) {
        t->abort_requested = true; // outside a prepare the refusal dooms the transaction
        if (t->state < TRAN_STATE_ROLLBACK_ONLY) t->state = TRAN_STATE_ROLLBACK_ONLY;
    } else {
        return TRAN_STATUS_WRONG_STATE;
    }
    note_abort_reason(t, TRAN_ABORT_REASON_REFUSED);
    return 0;
}

OMBRIX_EXPORT tran_status_t tran_RecReadOnly(tran_recServiceId_t service, tran_tid_t tid) {
    std::lock_guard<EngineMutex> hold(engine().m);
    tran_status_t status;
    Tran *t = service_tran(service, tid, &status);
    if (t == nullptr) return status;
    if (!t->in_prepare) {
        // A vote ahead of the prepare: the engine makes no Prepare upcall.
        if (t->replayed || t->abort_requested || t->outcome != Outcome::None || (t->done & kStepPrepare) != 0)
            return TRAN_STATUS_WRONG_STATE;
        t->done |= kStepPrepare;
    }
    if (t->vote != Vote::No) t->vote = Vote::ReadOnly;
    return 0;
}
