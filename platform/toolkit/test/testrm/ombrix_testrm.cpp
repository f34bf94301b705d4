// The test resource manager behind ombrix_testrm.h.

#include "ombrix_testrm.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A branch is Active after start, Suspended or Idle after end, and Prepared after prepare or when
// loaded from the file. A finished branch has no state: it is erased from the map.
enum class State { Active, Suspended, Idle, Prepared };

// The state of the whole process, shared by both switches and guarded by m. The full XIDs are kept
// beside the branches because a key holds only the data bytes, without the format or the two
// lengths that recovery must hand back.
struct Rm {
    std::mutex m;
    std::vector<std::string> calls;
    std::map<std::string, std::pair<int, int>> failures; // op -> {rc, times}
    std::map<std::string, State> branches;               // key: gtrid and bqual bytes
    std::map<std::string, XID> xids;
    std::set<std::string> own;      // prepared by this process and not resolved yet
    std::set<std::string> resolved; // resolved here since the last save
    std::string dir;
    size_t scan = 0;
    std::map<int, int> held; // answers of TMASYNC calls by handle, for xa_complete
    int handle = 0;
};

Rm &rm() {
    static Rm r;
    return r;
}

// The length is passed explicitly since the bytes may contain zeros, which would end a C string
// early.
std::string key(const XID *x) {
    return std::string(x->data, static_cast<size_t>(x->gtrid_length + x->bqual_length));
}

std::string hex_key(const XID *x) {
    std::string out;
    char two[3];
    for (char c : key(x)) {
        // Without the cast a negative char would be widened with its sign: byte 0xAB would print
        // as ffffffab and be cut to "ff" by the small buffer.
        snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

// Takes the last four bytes of the gtrid in the machine's byte order, or 0 when it is shorter. On
// a little-endian machine an ending of 07 00 00 00 gives 7.
uint32_t tid_of(const XID *x) {
    uint32_t tid = 0;
    if (x->gtrid_length >= 4) memcpy(&tid, x->data + x->gtrid_length - 4, 4);
    return tid;
}

// Only the first match is named, so the order matters to tests that compare the log: a one-phase
// commit made with TMASYNC shows as ",ASYNC".
const char *flag_name(long flags) {
    if (flags & TMASYNC) return ",ASYNC";
    if (flags & TMSUSPEND) return ",SUSPEND";
    if (flags & TMRESUME) return ",RESUME";
    if (flags & TMJOIN) return ",JOIN";
    if (flags & TMFAIL) return ",FAIL";
    if (flags & TMONEPHASE) return ",ONEPHASE";
    return "";
}

// Logs the call and returns an injected failure, or 0. Caller holds the mutex.
int enter(const char *op, const XID *x, long flags) {
    Rm &r = rm();
    char text[64];
    if (x != nullptr)
        snprintf(text, sizeof text, "%s(%u%s)", op, tid_of(x), flag_name(flags));
    else
        snprintf(text, sizeof text, "%s", op);
    // Logged before the failure is looked up, so calls that are made to fail appear in the log
    // too.
    r.calls.push_back(text);
    auto it = r.failures.find(op);
    if (it == r.failures.end() || it->second.second == 0) return 0;
    // Each failure uses up one of its times: {rc, 2} fails the next two calls of this operation,
    // and the third goes through.
    --it->second.second;
    return it->second.first;
}

// The processes of a region share the file: a save, under the file's lock, keeps what the others
// prepared, drops what this process resolved and adds what it prepared itself (never a branch it only
// loaded, which another process may have resolved since).
void save_prepared() {
    // Called with the mutex held, from prepare and from finish. Without a directory the branches
    // live in memory only.
    Rm &r = rm();
    if (r.dir.empty()) return;
    const std::string path = r.dir + "/prepared";
    // The lock is on a file of its own because the rename below replaces the data file; a lock on
    // that one would stay with the replaced file and exclude nobody who opens the new one.
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return;
    flock(lock, LOCK_EX);
    std::map<std::string, XID> all;
    if (int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        XID x;
        while (read(fd, &x, sizeof x) == static_cast<ssize_t>(sizeof x))
            all[key(&x)] = x;
        close(fd);
    }
    // Removing comes before adding, so a key that was resolved and then prepared again stays in
    // the list.
    for (const std::string &k : r.resolved)
        all.erase(k);
    r.resolved.clear();
    for (const std::string &k : r.own)
        all[k] = r.xids[k];
    const std::string tmp = path + ".new";
    unlink(tmp.c_str()); // a stale one from a process that died while writing
    if (int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) {
        bool whole = true;
        for (const auto &[k, x] : all)
            whole = whole && write(fd, &x, sizeof x) == static_cast<ssize_t>(sizeof x);
        // The data is flushed before the rename makes it visible, and a short write skips the
        // rename. The file under the real name is thus the earlier list or the complete new one.
        fsync(fd);
        close(fd);
        if (whole) rename(tmp.c_str(), path.c_str());
    }
    flock(lock, LOCK_UN);
    close(lock);
}

void load_prepared() {
    Rm &r = rm();
    // Needs no file lock, since a save swaps the file in by rename and an open descriptor keeps
    // reading one complete list.
    int fd = open((r.dir + "/prepared").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    XID x;
    while (read(fd, &x, sizeof x) == static_cast<ssize_t>(sizeof x)) {
        // Loaded branches are not put in own, so later saves do not write them back. They can
        // still be finished here, which removes them from the file.
        r.branches[key(&x)] = State::Prepared;
        r.xids[key(&x)] = x;
    }
    close(fd);
}

void record_outcome(const char *what, const XID *x) {
    Rm &r = rm();
    if (r.dir.empty()) return;
    std::ofstream out(r.dir + "/outcomes", std::ios::app);
    out << what << ' ' << tid_of(x) << '\n';
}

int rm_open(char *info, int, long) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    // An injected failure returns before the directory is set, so a failed open leaves the earlier
    // state as it was.
    if (int rc = enter("open", nullptr, 0)) return rc;
    r.dir = info != nullptr ? info : "";
    if (!r.dir.empty()) load_prepared();
    return XA_OK;
}

int rm_close(char *, int, long) {
    std::lock_guard<std::mutex> hold(rm().m);
    return enter("close", nullptr, 0);
}

int rm_start(XID *x, int, long flags) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    if (int rc = enter("start", x, flags)) return rc;
    auto it = r.branches.find(key(x));
    // Join and resume need a known branch that is not prepared yet, and make it active again. A
    // plain start needs an unknown one; a prepared branch loaded from the file also counts as a
    // duplicate.
    if ((flags & (TMJOIN | TMRESUME)) != 0) {
        if (it == r.branches.end()) return XAER_NOTA;
        if (it->second == State::Prepared) return XAER_PROTO;
        it->second = State::Active;
        return XA_OK;
    }
    if (it != r.branches.end()) return XAER_DUPID;
    r.branches[key(x)] = State::Active;
    r.xids[key(x)] = *x;
    return XA_OK;
}

int rm_end(XID *x, int, long flags) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    if (int rc = enter("end", x, flags)) return rc;
    auto it = r.branches.find(key(x));
    if (it == r.branches.end()) return XAER_NOTA;
    if (it->second == State::Prepared) return XAER_PROTO;
    // TMFAIL leaves no mark on the branch, which becomes Idle as after a successful end.
    it->second = (flags & TMSUSPEND) ? State::Suspended : State::Idle;
    return XA_OK;
}

int finish(XID *x, const char *op, long flags, bool commit) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    if (int rc = enter(op, x, flags)) return rc;
    auto it = r.branches.find(key(x));
    if (it == r.branches.end()) return XAER_NOTA;
    // Two-phase commit needs a prepared branch. One-phase commit and rollback accept a branch in
    // any state.
    if (commit && !(flags & TMONEPHASE) && it->second != State::Prepared) return XAER_PROTO;
    // Read before the erase, which invalidates the iterator. Only a prepared branch is in the
    // file, so the others need no save.
    bool durable = it->second == State::Prepared;
    r.branches.erase(it);
    if (durable) {
        r.own.erase(key(x));
        r.resolved.insert(key(x));
    }
    record_outcome(commit ? "commit" : "rollback", x);
    if (durable) {
        save_prepared();
        // The outcomes of prepared branches by their whole key: tids alone repeat across processes.
        if (!r.dir.empty())
            std::ofstream(r.dir + "/resolved", std::ios::app)
                << (commit ? "commit " : "rollback ") << hex_key(x) << '\n';
    }
    return XA_OK;
}

// A file "hold-<op>.<pid>" in the directory makes this process's next call of op write the branch's key
// (hex) to the file "held" and never return: a crash can then be staged inside it.
void hold_if_asked(const char *op, const XID *x) {
    const std::string dir = rm().dir;
    if (dir.empty()) return;
    const std::string path = dir + "/hold-" + op + "." + std::to_string(getpid());
    // The unlink is both the test and the reset: it succeeds for one caller only, so each file
    // holds a single call.
    if (unlink(path.c_str()) != 0) return;
    // The temporary stream is closed at the end of this statement, so the key is in the file
    // before the process stops.
    std::ofstream(dir + "/held") << hex_key(x) << '\n';
    for (;;)
        pause();
}

// A TMASYNC call is made at once; its answer waits for xa_complete.
int hand_out(int rc) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    // Handles start at 1, so an asynchronous call returns a positive number even when its held
    // answer is an error.
    r.held[++r.handle] = rc;
    return r.handle;
}

int prepare_now(XID *x, long flags) {
    // Done before the mutex is taken; a thread stopped for ever with it held would block every
    // other call.
    hold_if_asked("prepare", x);
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    if (int rc = enter("prepare", x, flags)) {
        if (rc >= XA_RBBASE && rc <= XA_RBEND) r.branches.erase(key(x)); // a no vote rolls the branch back
        return rc;
    }
    auto it = r.branches.find(key(x));
    if (it == r.branches.end()) return XAER_NOTA;
    // A branch that is still active or suspended cannot be prepared; its work must have been ended
    // first.
    if (it->second != State::Idle) return XAER_PROTO;
    it->second = State::Prepared;
    // Must come before the save, which writes only the branches in own. The save in turn comes
    // before XA_OK, so the file is updated before the vote is given.
    r.own.insert(key(x));
    save_prepared();
    return XA_OK;
}

int rm_prepare(XID *x, int, long flags) {
    const int rc = prepare_now(x, flags);
    // prepare_now has released the mutex by now. hand_out takes it again, and std::mutex is not
    // recursive.
    return flags & TMASYNC ? hand_out(rc) : rc;
}

int rm_commit(XID *x, int, long flags) {
    hold_if_asked("commit", x);
    const int rc = finish(x, "commit", flags, true);
    return flags & TMASYNC ? hand_out(rc) : rc;
}

int rm_rollback(XID *x, int, long flags) {
    return finish(x, "rollback", flags, false);
}

int rm_recover(XID *xids, long count, int, long flags) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    // Only a call that starts a scan is logged and can be made to fail. Later calls go on from
    // r.scan: with five prepared branches and a count of 2 they return 2, 2 and 1.
    if (flags & TMSTARTRSCAN) {
        if (int rc = enter("recover", nullptr, 0)) return rc;
        r.scan = 0;
    }
    std::vector<XID> prepared;
    for (auto &[k, s] : r.branches)
        if (s == State::Prepared) prepared.push_back(r.xids[k]);
    long n = 0;
    while (n < count && r.scan < prepared.size())
        xids[n++] = prepared[r.scan++];
    return static_cast<int>(n);
}

int rm_forget(XID *x, int, long flags) {
    std::lock_guard<std::mutex> hold(rm().m);
    return enter("forget", x, flags);
}

int rm_complete(int *handle, int *retval, int, long) {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    // Logged directly and not through enter, so a failure injected for "complete" has no effect.
    r.calls.push_back("complete");
    auto it = r.held.find(*handle);
    if (it == r.held.end()) return XAER_INVAL;
    *retval = it->second;
    // Each handle is answered once; asking again gives XAER_INVAL.
    r.held.erase(it);
    return XA_OK;
}

xa_switch_t rm_switch = {"ombrix_testrm", TMNOFLAGS,  0,         rm_open,    rm_close,  rm_start,   rm_end,
                         rm_rollback,     rm_prepare, rm_commit, rm_recover, rm_forget, rm_complete};
// Same entry points and same state as rm_switch. TMREGISTER announces that the resource manager
// registers itself through ax_reg, as work does.
xa_switch_t rm_dynamic = {"ombrix_testrm_dynamic",
                          TMREGISTER,
                          0,
                          rm_open,
                          rm_close,
                          rm_start,
                          rm_end,
                          rm_rollback,
                          rm_prepare,
                          rm_commit,
                          rm_recover,
                          rm_forget,
                          rm_complete};

} // namespace

extern "C" xa_switch_t *KOVA_XA_Init(void) {
    return &rm_switch;
}

namespace testrm {

std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(rm().m);
    return rm().calls;
}

// Files stay on disk, so a later open of the same directory loads the prepared branches again, as
// after a restart. The handle counter runs on, so a handle from before the reset matches no new
// answer.
void reset() {
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    r.calls.clear();
    r.failures.clear();
    r.branches.clear();
    r.xids.clear();
    r.own.clear();
    r.resolved.clear();
    r.dir.clear();
    r.held.clear();
    rm_switch.flags = TMNOFLAGS;
}

// TMUSEASYNC tells the transaction manager that it may make TMASYNC calls. Only the static switch
// is changed.
void apart(bool on) {
    std::lock_guard<std::mutex> hold(rm().m);
    rm_switch.flags = on ? TMUSEASYNC : TMNOFLAGS;
}

xa_switch_t *dynamicSwitch() {
    return &rm_dynamic;
}

int work(int rmid) {
    XID x;
    // Called without the mutex, so that an entry point reached from inside ax_reg could still take
    // it. x is not read when rc is negative.
    const int rc = ax_reg(rmid, &x, TMNOFLAGS);
    Rm &r = rm();
    std::lock_guard<std::mutex> hold(r.m);
    char text[64];
    if (rc < 0)
        snprintf(text, sizeof text, "reg=%d", rc);
    else if (x.formatID == -1)
        snprintf(text, sizeof text, "reg(NULL)");
    else
        snprintf(text, sizeof text, "reg(%u%s)", tid_of(&x),
                 rc == TM_JOIN     ? ",JOIN"
                 : rc == TM_RESUME ? ",RESUME"
                                   : "");
    r.calls.push_back(text);
    // A formatID of -1 is the null XID: the work belongs to no global transaction, so no branch is
    // recorded. Join and resume only make the branch active.
    if (rc == TM_OK && x.formatID != -1) {
        r.branches[key(&x)] = State::Active;
        r.xids[key(&x)] = x;
    } else if (rc == TM_JOIN || rc == TM_RESUME) {
        r.branches[key(&x)] = State::Active;
    }
    return rc;
}

// op is the name the entry point passes to enter, such as "prepare". A second call for the same op
// replaces the first.
void fail(const std::string &op, int rc, int times) {
    std::lock_guard<std::mutex> hold(rm().m);
    rm().failures[op] = {rc, times};
}

// Each line reads like "commit 7". A missing file gives an empty list.
std::vector<std::string> outcomes(const std::string &dir) {
    std::vector<std::string> lines;
    std::ifstream in(dir + "/outcomes");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace testrm
