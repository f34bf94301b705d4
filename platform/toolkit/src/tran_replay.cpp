// Log-record objects, the engine's log data and replay. The engine logs only through the service: the
// restart record (tid 0: epoch and the end of the reserved tid block), the data handed to Prepare (global id,
// the resource managers with work, the names of the remote participants) and a commit decision the service
// did not log itself (Write). Replay rebuilds transactions from those records and the two outcome records;
// after tran_Ready a toolkit thread runs the restart callbacks, rolls back the process's orphan XA branches
// of earlier lives that xa_recover shows (presumed abort), and drives every replayed transaction to its end.
// All numbers are 32-bit little-endian, written field by field.

#include "tran_internal.h"

#include <atomic>
#include <cstring>

struct tran_logRecord {
    bool constant;
    int outcome; // of a constant record: 1 commit, 2 abort
    std::string data;
};

namespace {

tran_logRecord commit_record{true, 1, {}};
tran_logRecord abort_record{true, 2, {}};

constexpr uint32_t kRestartMagic = 0x524D4F52; // "ROMR"
constexpr uint32_t kDataMagic = 0x544D4F54;    // "TOMT"
constexpr uint32_t kVersion = 1;               // of the restart record
// Of the data record: 1 had no flags word, 2 neither the remote participants nor the coordinator's name.
constexpr uint32_t kDataVersion = 3;
constexpr uint32_t kFlagSubordinate = 0x1;
constexpr size_t kGidMax = 32;

void put(std::string &out, uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    out.append(b, sizeof b);
}

// The record the service released last, kept with its storage for the next: each commit hands the service
// one, and one a call is all a process needs. A large one is freed instead.
std::atomic<tran_logRecord *> spare_record{nullptr};
constexpr size_t kSpareRecordMax = 4096;

tran_logRecord *new_record() {
    if (tran_logRecord *r = spare_record.exchange(nullptr, std::memory_order_acquire)) {
        r->data.clear();
        return r;
    }
    return new (std::nothrow) tran_logRecord{false, 0, {}};
}

bool counted(ombrix_tran::Branch state) {
    return state != ombrix_tran::Branch::ReadOnly && state != ombrix_tran::Branch::Done;
}

struct Reader {
    const std::string &s;
    size_t at = 0;
    bool ok = true;
    uint32_t word() {
        if (at + 4 > s.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
        at += 4;
        return v;
    }
    std::string bytes(uint32_t n) {
        if (n > s.size() - std::min(at, s.size())) {
            ok = false;
            return {};
        }
        std::string b = s.substr(at, n);
        at += n;
        return b;
    }
};

} // namespace

const tran_logRecord_t TRAN_LOG_RECORD_COMMIT = &commit_record;
const tran_logRecord_t TRAN_LOG_RECORD_ABORT = &abort_record;

namespace ombrix_tran {

tran_logRecord_t make_record(std::string_view data) {
    tran_logRecord *r = new_record();
    if (r != nullptr) r->data.assign(data);
    return r;
}

std::string restart_record(uint32_t epoch, tran_tid_t limit) {
    std::string out;
    put(out, kRestartMagic);
    put(out, kVersion);
    put(out, epoch);
    put(out, limit);
    return out;
}

tran_logRecord_t data_record(const Tran &t, Outcome decision) {
    tran_logRecord *r = new_record();
    if (r == nullptr) return nullptr;
    uint32_t rmids = 0, remotes = 0;
    size_t size = 4 * 9 + t.gid.size() + t.coordinator.size();
    for (const BranchRecord &b : t.branches)
        rmids += counted(b.state);
    for (const RemoteRecord &remote : t.remotes)
        if (counted(remote.state)) {
            ++remotes;
            size += 4 + remote.name.size();
        }
    // Written in place: the record's storage is the one the service released last.
    r->data.resize(size + 4 * rmids);
    char *at = r->data.data();
    const auto word = [&at](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            *at++ = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto bytes = [&at, &word](const std::string &b) {
        word(static_cast<uint32_t>(b.size()));
        std::memcpy(at, b.data(), b.size());
        at += b.size();
    };
    word(kDataMagic);
    word(kDataVersion);
    word(t.tid);
    word(static_cast<uint32_t>(decision));
    bytes(t.gid);
    word(rmids);
    for (const BranchRecord &b : t.branches)
        if (counted(b.state)) word(b.rmid);
    word(t.subordinate ? kFlagSubordinate : 0u);
    word(remotes);
    for (const RemoteRecord &remote : t.remotes)
        if (counted(remote.state)) bytes(remote.name);
    bytes(t.coordinator);
    return r;
}

namespace {

Tran *replayed(tran_tid_t tid) {
    Engine &e = engine();
    Tran *t = find(tid);
    if (t == nullptr) {
        auto n = std::make_unique<Tran>();
        n->tid = tid;
        n->replayed = true;
        n->state = TRAN_STATE_REPLAYED;
        t = n.get();
        e.table.emplace(tid, std::move(n));
        if (e.next_tid <= tid) e.next_tid = tid + 1;
    }
    return t->replayed ? t : nullptr;
}

void add_prepared_remote(Tran *t, const std::string &name) {
    for (const RemoteRecord &r : t->remotes)
        if (r.name == name) return;
    RemoteRecord r;
    r.name = name;
    r.state = Branch::Prepared;
    t->remotes.push_back(std::move(r));
}

void add_prepared_branch(Tran *t, uint32_t rmid) {
    for (const BranchRecord &b : t->branches)
        if (b.rmid == rmid) return;
    t->branches.push_back({rmid, Branch::Prepared, 0});
}

// The outcome a log shows. A heuristic decision already taken stands; a different outcome is damage.
void replay_outcome(Tran *t, Outcome outcome) {
    t->replayed_outcome = outcome;
    if (t->heuristic != Outcome::None) {
        if (t->heuristic != outcome) t->damage_mixed = true;
        return;
    }
    t->outcome = outcome;
    t->state = outcome == Outcome::Commit ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING;
}

} // namespace

tran_status_t replay_record(tran_tid_t tid, const std::string &data) {
    Engine &e = engine();
    Reader r{data};
    if (tid == TRAN_TID_NULL) {
        if (r.word() != kRestartMagic || r.word() != kVersion) return TRAN_STATUS_BAD_LOG_RECORD;
        uint32_t epoch = r.word();
        tran_tid_t limit = r.word();
        if (!r.ok) return TRAN_STATUS_BAD_LOG_RECORD;
        if (epoch > e.replayed_epoch) e.replayed_epoch = epoch;
        if (!e.limit_replayed || static_cast<int32_t>(limit - e.tid_limit) > 0) e.tid_limit = limit;
        e.limit_replayed = true;
        return 0;
    }
    if (r.word() != kDataMagic) return TRAN_STATUS_BAD_LOG_RECORD;
    const uint32_t version = r.word();
    if ((version != 1 && version != kDataVersion) || r.word() != tid) return TRAN_STATUS_BAD_LOG_RECORD;
    uint32_t decision = r.word();
    std::string gid = r.bytes(r.word());
    uint32_t n = r.word();
    std::vector<uint32_t> rmids;
    for (uint32_t i = 0; r.ok && i < n; ++i)
        rmids.push_back(r.word());
    const uint32_t flags = version == 1 ? 0u : r.word();
    std::vector<std::string> names;
    const uint32_t remotes = version < 3 ? 0u : r.word();
    for (uint32_t i = 0; r.ok && i < remotes; ++i) {
        const uint32_t length = r.word();
        if (length == 0 || length > kRemoteNameMax) r.ok = false;
        if (r.ok) names.push_back(r.bytes(length));
    }
    std::string coordinator;
    if (version >= 3 && r.ok) {
        const uint32_t length = r.word();
        if (length > kRemoteNameMax) r.ok = false;
        if (r.ok) coordinator = r.bytes(length);
    }
    if (!r.ok || decision > static_cast<uint32_t>(Outcome::Abort) || gid.size() > kGidMax ||
        (flags & ~kFlagSubordinate) != 0)
        return TRAN_STATUS_BAD_LOG_RECORD;
    Tran *t = replayed(tid);
    if (t == nullptr) return TRAN_STATUS_WRONG_STATE;
    t->gid = gid;
    if (flags & kFlagSubordinate) t->subordinate = true;
    if (!coordinator.empty()) t->coordinator = coordinator;
    for (uint32_t rmid : rmids)
        add_prepared_branch(t, rmid);
    for (const std::string &name : names)
        add_prepared_remote(t, name);
    if (decision != 0) {
        replay_outcome(t, static_cast<Outcome>(decision));
    } else if (t->outcome == Outcome::None) {
        t->state = TRAN_STATE_IN_DOUBT; // prepared in that life; its outcome may still come
    }
    return 0;
}

void settle_replayed(Tran *t) {
    if (t->outcome == Outcome::None) {
        t->outcome = Outcome::Abort;
        note_abort_reason(t, TRAN_ABORT_REASON_PRESUMED);
    }
    if (t->heuristic == Outcome::Commit && t->replayed_outcome == Outcome::None) t->damage_mixed = true;
    t->state = t->outcome == Outcome::Commit ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING;
    t->service = engine().service != 0;
    t->vote = Vote::Yes;
    t->prompt = true;
    t->ending = true;
}

// Gives the replayed transactions the branches xa_recover shows for them, rolls back the process's
// branches of earlier lives that none names (presumed abort: no log of this identity holds an outcome for
// them) and settles the replayed transactions' outcomes; returns their tids. asking gets the subordinates
// in doubt that ask their coordinators, committed the coordinators of those whose log holds the commit.
std::vector<tran_tid_t> match_recovered_branches(std::vector<tran_tid_t> &asking,
                                                 std::vector<std::string> &committed) {
    Engine &e = engine();
    std::vector<std::pair<uint32_t, XID>> orphans;
    std::vector<tran_tid_t> tids;
    std::vector<std::pair<uint32_t, XID>> found = xa_recover_all();
    {
        std::lock_guard<EngineMutex> hold(e.m);
        const size_t prefix = e.appl_id.size();
        for (auto &[rmid, xid] : found) {
            std::string gid;
            uint32_t bqual;
            if (!parse_xid(xid, &gid, &bqual) || bqual != rmid || gid.size() != prefix + 8 ||
                gid.compare(0, prefix, e.appl_id) != 0)
                continue; // another process's branch
            uint32_t epoch, tid;
            memcpy(&epoch, gid.data() + prefix, 4);
            memcpy(&tid, gid.data() + prefix + 4, 4);
            Tran *t = find(tid);
            if (t != nullptr && !t->replayed) continue; // this life's
            if (t != nullptr && (t->gid.empty() || t->gid == gid)) {
                t->gid = gid;
                add_prepared_branch(t, rmid);
            } else if (epoch != e.epoch) {
                orphans.emplace_back(rmid, xid);
            }
        }
        for (auto &[tid, t] : e.table) {
            if (!t->replayed) continue;
            // A subordinate's outcome is its coordinator's: without one it stays in doubt for tran_Decide.
            if (t->subordinate && t->outcome == Outcome::None) {
                t->state = TRAN_STATE_IN_DOUBT;
                t->awaiting = true;
                if (!t->coordinator.empty()) asking.push_back(tid);
                continue;
            }
            if (t->subordinate && t->replayed_outcome == Outcome::Commit && !t->coordinator.empty())
                committed.push_back(t->coordinator);
            settle_replayed(t.get());
            tids.push_back(tid);
        }
    }
    for (auto &[rmid, xid] : orphans)
        xa_call(rmid, XaOp::Rollback, xid, TMNOFLAGS);
    return tids;
}

void recover_after_ready() {
    Engine &e = engine();
    std::vector<std::pair<tran_restartCallback_t, void *>> callbacks;
    {
        std::lock_guard<EngineMutex> hold(e.m);
        callbacks.swap(e.restart);
    }
    std::vector<tran_tid_t> tids, asking;
    std::vector<std::string> committed;
    tran_committedNotice_t notice = nullptr;
    {
        // tran_Ready returns once the resource managers are open and their orphans rolled back, also when
        // this thread ends on the way.
        struct Done {
            ~Done() {
                std::lock_guard<EngineMutex> hold(engine().m);
                engine().restarted = true;
                tell_changed(engine());
            }
        } done;
        for (auto &c : callbacks)
            c.first(c.second);
        tids = match_recovered_branches(asking, committed);
        std::lock_guard<EngineMutex> hold(e.m);
        notice = e.committed_notice;
    }
    for (const std::string &coordinator : committed)
        if (notice != nullptr) notice(coordinator.data(), static_cast<uint32_t>(coordinator.size()));
    for (tran_tid_t tid : asking)
        post([tid] { ask_coordinator(tid); });
    for (tran_tid_t tid : tids)
        drive_if_free(tid);
}

void ask_coordinator(tran_tid_t tid) {
    std::string name;
    tran_coordinatorRecovery_t fn = nullptr;
    {
        std::lock_guard<EngineMutex> hold(engine().m);
        Tran *t = find(tid);
        if (t == nullptr || !t->awaiting || t->outcome != Outcome::None) return; // decided meanwhile
        name = t->coordinator;
        fn = engine().coordinator_recovery;
    }
    const uint32_t outcome = fn != nullptr ? fn(tid, name.data(), static_cast<uint32_t>(name.size()))
                                           : uint32_t{TRAN_OUTCOME_UNKNOWN};
    if (outcome == TRAN_OUTCOME_COMMIT || outcome == TRAN_OUTCOME_ABORT)
        tran_Decide(tid, outcome == TRAN_OUTCOME_COMMIT ? 1u : 0u);
    else
        post([tid] { ask_coordinator(tid); }, 1000);
}

} // namespace ombrix_tran

using namespace ombrix_tran;

OMBRIX_EXPORT tran_logRecord_t tran_LogRecordCons(const void *data, uint32_t length, uint32_t flags) {
    if (flags != 0 || (data == nullptr && length != 0)) return nullptr;
    return make_record(std::string_view(static_cast<const char *>(data), length));
}

OMBRIX_EXPORT const void *tran_LogRecordData(tran_logRecord_t record) {
    return record != nullptr && !record->data.empty() ? record->data.data() : nullptr;
}

OMBRIX_EXPORT uint32_t tran_LogRecordLength(tran_logRecord_t record) {
    return record != nullptr ? static_cast<uint32_t>(record->data.size()) : 0;
}

OMBRIX_EXPORT void tran_LogRecordDestroy(tran_logRecord_t record) {
    if (record == nullptr || record->constant) return;
    tran_logRecord *empty = nullptr;
    if (record->data.capacity() > kSpareRecordMax ||
        !spare_record.compare_exchange_strong(empty, record, std::memory_order_release,
                                              std::memory_order_relaxed))
        delete record;
}

OMBRIX_EXPORT tran_status_t tran_RecReplay(tran_recServiceId_t service, tran_tid_t tid,
                                           tran_logRecord_t record) {
    if (record == nullptr) return TRAN_STATUS_INVALID;
    Engine &e = engine();
    std::lock_guard<EngineMutex> hold(e.m);
    if (tran_status_t s = check_service(service)) return s;
    if (e.ready) return TRAN_STATUS_WRONG_STATE;
    if (!record->constant) return replay_record(tid, record->data);
    if (tid == TRAN_TID_NULL) return TRAN_STATUS_INVALID;
    Tran *t = replayed(tid);
    if (t == nullptr) return TRAN_STATUS_WRONG_STATE;
    replay_outcome(t, record->outcome == 1 ? Outcome::Commit : Outcome::Abort);
    return 0;
}
