// The client's process state: two libpq connections (recoverable: the XA branch's; non-recoverable:
// autocommit, the catalogue and the descriptor registry, LISTENing for descriptors closed by others), the
// files learned from the catalogue, and the open descriptors with their positions, current records and held
// advisory locks. One mutex guards it all: the task thread makes the calls, the toolkit's threads the XA
// ones.
#pragma once

#include "platform/jorv/jorv.h"
#include "platform/toolkit/ombrix_xa.h"
#include "platform/toolkit/pg_session.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace jorv {

struct Field {
    std::string name, attribute;
    uint32_t type = 0, length = 0;
    uint32_t offset = 0, size = 0; // in the whole record
};

struct Layout {
    std::vector<Field> fields;
    uint32_t fixedLength = 0; // the whole record less a variable last field
    bool variable = false;    // the last field varies
    uint32_t maxLength = 0;   // fixed part plus the variable field's declared length
    int find(const std::string &name) const;
};

struct Segment {
    uint32_t field = 0; // in the file's layout
    uint32_t order = 0;
};

struct Index {
    int number = 0;
    std::string name;
    bool unique = true;
    bool ownLayout = false;
    Layout layout; // the index's own record description, when it has one
    std::vector<Segment> segments;
    std::vector<std::string> keyNames;
    std::vector<uint32_t> keyOrders;
};

struct File {
    int id = 0;
    std::string server, name;
    uint32_t organisation = 0, attributes = 0;
    int64_t maxRrn = -1;
    Layout layout;
    std::vector<Index> indexes; // [0] the primary
    std::string table;          // kova_jorv.f<id>
    // The statements of this file made so far, by shape (what their text depends on beyond the file):
    // the number of each in State::shaped. A call builds only its values once its shape is known.
    mutable std::map<uint64_t, uint32_t> shapes;
};

// A connection and what the layer knows of its session.
struct Conn {
    PGconn *pg = nullptr;
    uint64_t generation = 0;                     // grows with every new session
    std::map<std::string, std::string> prepared; // text -> name
    std::vector<bool> shapedMade;                // by State::shaped number: prepared on this session
    const char *commitIdName = nullptr;          // the one-phase commit's id query once prepared
    const char *commitName = nullptr;            // and its COMMIT
    int64_t lockTimeoutMs = -2;                  // the session's lock_timeout; -2 unknown
    uint32_t watchMark = 0;                      // the session watcher's word
    pgsession::Watch ending;                     // the server said it ends the session
    // State::sent + 1 when a poll found nothing waiting on the session's socket and nothing was sent since:
    // the next trusting ensure need not look again. 0: no such poll.
    uint64_t quietAt = 0;
};

// Start: before the first record of the range for a read next, after its last for a read previous.
// Beyond: a read in beyondDir met the end of the range; reading on that way meets it again, reading back
// gives the record at that end.
enum class PosKind { Start, AtKey, After, Beyond };

// A record as a read fetched it.
struct Row {
    int64_t rid = 0;
    std::string fixed, var, primary, key; // primary: the lock key; key: the read index's column
    bool varNull = true, dup = false;
};

struct Ofd {
    jorv_ofd_t id = 0;
    std::shared_ptr<const File> file;
    bool recoverable = false;
    uint32_t isolation = 0;
    uint32_t access = 0;
    int32_t timeout = -1; // seconds, -1 none
    uint64_t generation = 0;
    bool invalid = false;
    uint32_t cache = 1;
    // Range and position on the selected index (server key bytes).
    int index = 0;
    bool lowBound = false, lowInclusive = true, highBound = false, highInclusive = true;
    std::string low, high;
    PosKind pos = PosKind::Start;
    std::string posKey;
    int64_t posRid = 0;
    int beyondDir = 0;
    // The record read last.
    bool current = false;
    int64_t currentRid = 0;
    std::string currentPrimary; // its primary key column (the lock key)
    bool duplicate = false;
    bool deletedCurrent = false; // the record read last was deleted through it: its duplicate flag holds
    bool lockedCurrent = false;  // a WRITELOCK read holds it
    std::deque<Row> ahead;       // rows a NOLOCK browse fetched beyond the one it read
    int aheadDirection = 0;
    std::optional<Row> last; // with a cache: the row a NOLOCK read delivered last, read again locally
    // Drops what was fetched ahead: the file or the selection changed.
    void forget() {
        ahead.clear();
        last.reset();
    }
};

// The XA branch of the recoverable connection, or a server-side transaction in its place.
struct Branch {
    bool active = false; // xa_start until its end, or a server transaction
    bool serverSide = false;
    uint32_t serverId = 0;
    XID xid{};
    bool begun = false;        // BEGIN sent
    bool beginPending = false; // the BEGIN goes in one pipeline with the branch's first statement
    bool setInside = false;    // a SET went inside the block: undone should the block not commit
    bool doomed = false;
    bool wrote = false;
    uint64_t generation = 0; // of the connection it began on
};

struct State {
    std::mutex mutex;
    std::string conninfo;
    std::string region = "KOVA";
    Conn autoConn, xaConn;
    std::map<int, std::shared_ptr<const File>> files;
    std::map<jorv_ofd_t, Ofd> ofds;
    // How many of ofds are invalid: while none is, jorv_OfdLost answers without the mutex.
    std::atomic<uint32_t> invalidOfds{0};
    struct Shaped {
        std::string text, name;
    };
    std::vector<Shaped> shaped; // the files' statements by number - 1; a file keeps its numbers
    std::vector<Row> fetched;   // the last read's rows: the next read fetches into their room
    std::vector<jorv_ofd_t> closedByOthers;
    Branch branch;
    uint32_t nextServerTransaction = 1;
    uint64_t sent = 0;
    jorv_sessionWatch_t watch = nullptr;
    std::atomic<pgsession::NoticeSink> notices{nullptr}; // jorv_TellNotices
    // The transaction manager's open of the recoverable connection failed and no open has succeeded since:
    // its units of work run without a branch, so recoverable descriptors must not write outside one.
    bool xaUnopened = false;
    std::vector<std::string> recovered;
    size_t recoverNext = 0;
};

State &state();
// Marks a descriptor of s.ofds invalid (under s.mutex).
inline void markInvalid(State &s, Ofd &o) {
    if (o.invalid) return;
    o.invalid = true;
    s.invalidOfds.fetch_add(1, std::memory_order_release);
}
// Takes descriptor id out of s.ofds, if it is there (under s.mutex).
inline void forgetOfd(State &s, jorv_ofd_t id) {
    const auto it = s.ofds.find(id);
    if (it == s.ofds.end()) return;
    if (it->second.invalid) s.invalidOfds.fetch_sub(1, std::memory_order_relaxed);
    s.ofds.erase(it);
}

// ---- connections and statuses (jorv_conn.cpp)
// The connection's session, made when there is none. JORV_COMMUNICATION_ERROR when none can be made, or
// when reportLoss and the session was found lost (its descriptors are then invalid; the next call makes a
// new one). Opens pass reportLoss false: a new descriptor does not care about the old session. trustLook:
// the call polled the sessions' sockets itself just before (lookAt), so a quiet socket is not looked at
// again.
jorv_status_t ensure(State &s, Conn &c, bool reportLoss = true, bool trustLook = false);
// Polls the sockets of both sessions at once, noting each quiet one for a trusting ensure; whether the
// autocommit session's socket has something to read.
bool lookAt(State &s);
// Runs a statement with bound binary parameters (null: SQL NULL) through a prepared statement of the
// connection (prepared at its first use). The result, or null with the status set.
struct Param {
    const char *data = nullptr;
    int length = 0;
};
PGresult *run(State &s, Conn &c, const std::string &text, const Param *params, size_t count,
              jorv_status_t *status, bool textParams = false);
inline PGresult *run(State &s, Conn &c, const std::string &text, const std::vector<Param> &params,
                     jorv_status_t *status, bool textParams = false) {
    return run(s, c, text, params.data(), params.size(), status, textParams);
}
// The same for the statement of State::shaped with that number; ensured: the caller's prepareFor looked at
// the session just before and nothing was sent since, so it is not looked at again.
PGresult *runShaped(State &s, Conn &c, uint32_t number, const Param *params, size_t count,
                    jorv_status_t *status, bool ensured = false);
// A session's prepared statements are gone with it.
void forgetPrepared(Conn &c);
// The connection's session forgotten as lost: the watcher hears of it, its descriptors are invalid, and a
// recoverable branch begun on it is doomed. The next call makes a new one.
void forget(State &s, Conn &c);
// The name of text's prepared statement on the connection's session, prepared at its first use; null with the
// status set when the server refused it.
const char *preparedName(State &s, Conn &c, const std::string &text, int params, jorv_status_t *status);
// A text of the layer's own, without parameters.
PGresult *runSimple(State &s, Conn &c, const char *text, jorv_status_t *status);
// The status of a failed result, its text kept for jorv_StatusText; forgets a lost connection.
jorv_status_t failure(State &s, Conn &c, const PGresult *res);
void setText(const std::string &text);
jorv_status_t fail(jorv_status_t status, const std::string &text);
// Reads notifications of descriptors that other processes closed.
void readNotifications(State &s);
// The descriptor for a call: JORV_OFD_INVALID for an unknown, closed or lost one, JORV_TRANSACTION_ABORTED
// for a recoverable one while the branch is doomed. Notifications are read first unless the caller did.
jorv_status_t lookup(State &s, jorv_ofd_t id, Ofd **ofd, bool notifications = true);
// The connection of a descriptor, its lock time-out sent when it differs, and for a recoverable one inside a
// branch the branch's transaction begun; withStatement: the caller's next send is one statement through run
// or runShaped, which then carries a BEGIN that needs no SET in its own pipeline.
jorv_status_t prepareFor(State &s, Ofd &o, Conn **conn, bool withStatement = false);

// ---- names and the catalogue (jorv_file.cpp)
bool validName(const char *name, bool server);
std::string serverName(const char *server);
jorv_status_t loadFile(State &s, const std::string &server, const std::string &name,
                       std::shared_ptr<const File> *file);
const Index *findIndex(const File &f, const char *name);

// ---- records and keys (jorv_layout.cpp)
// The whole record a descriptor carries (form 0 or 1 with its fields), checked against the layout.
jorv_status_t assemble(const File &f, const jorv_record_t *record, std::string *whole);
// The record's bytes when they are its whole record as assemble would make it (form 0, its fixed part all
// there, within the layout), else null: its keys are then read where they lie.
const char *wholeInPlace(const File &f, const jorv_record_t *record);
// Hands a whole record out through a descriptor; JORV_SHORT_LENGTH when something was cut.
jorv_status_t deliver(const File &f, const std::string &whole, jorv_record_t *record);
// The server key of an index from a whole record (string segments compacted, record numbers in order form).
jorv_status_t keyOfRecord(const File &f, const Index &ix, const std::string &whole, std::string *key);
// The same from a whole record's bytes, at least its fixed part.
jorv_status_t keyOfRecord(const File &f, const Index &ix, const char *whole, std::string *key);
// The server key bytes of a key descriptor, and whether it is partial.
jorv_status_t keyBytes(const File &f, const Index &ix, const jorv_key_t *key, std::string *bytes,
                       bool *partial);
// The client's form of a server key (record numbers and sequence numbers back to native order).
std::string clientKey(const File &f, const Index &ix, const std::string &serverKey);
// The smallest key above every key beginning with prefix; false when there is none (all 0xFF).
bool successor(const std::string &prefix, std::string *next);

} // namespace jorv
