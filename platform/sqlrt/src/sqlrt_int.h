// The SQL runtime's process state: one connection under one mutex (the task thread runs statements, the
// toolkit's threads run the XA calls), its server-side prepared statements and cursors, and the branch
// that owns its transaction. Shared by the statement, XA and translation parts of the library.
#pragma once

#include "platform/sqlrt/qolmrt.h"
#include "platform/sqlrt/sqlrt.h"
#include "platform/toolkit/ombrix_xa.h"
#include "platform/toolkit/pg_session.h"
#include "platform/toolkit/word_mutex.h"
#include "platform/toolkit/xa_pgcommit.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sqlrt {

// What running a statement does to the branch: nothing the layer must know, writes, or something it cannot
// classify (DDL, functions), which the prepare vote checks with the server.
enum class Effect { Read, Write, Unknown };

struct Prepared {
    std::string name; // "s_<context>_<number>", exists on the server
    std::string text; // translated
    Effect effect = Effect::Read;
    bool insert = false; // an INSERT made duplicate-safe: 0 rows is a duplicate
    std::vector<Oid> paramTypes;
    uint64_t session = 0; // the session it exists on
    uint64_t serial = 0;  // this preparation's, unique in the process: a cursor's kept DECLARE names it
};

} // namespace sqlrt

// Rows handed out of a server cursor's batch. The caller and the cursor that lent them each hold a reference:
// the cursor's end (its close, its transaction's or session's, on whatever thread) marks them gone and lets
// its reference go, so the caller's reads, which take no mutex, never meet freed rows.
struct SqlRt_Kept {
    std::atomic<int> refs{2};
    std::atomic<bool> live{true};
    PGresult *rows = nullptr;
    int next = 0, count = 0;
    std::vector<Oid> types;
    uint32_t serial = 0; // the transaction's, for the rowids made of them
};

namespace sqlrt {

// Lets one reference to kept go; the last frees them.
void release(SqlRt_Kept *kept);

struct Cursor {
    bool open = false;
    bool server = false; // a server cursor; else the rows of one execution
    bool serverEnd = false;
    uint32_t prefetch = 32;
    PGresult *rows = nullptr;
    // Of rows while they are set: their count and each column's type, read once for all the rows' fills
    // and kept from open to open of one preparation (typed: its serial), whose rows all have its columns.
    int count = 0;
    std::vector<Oid> types;
    uint64_t statement = 0; // the serial of the preparation the cursor is open on (0: a static text)
    uint64_t typed = 0;
    PGresult *failedFetch = nullptr; // the first FETCH, sent with the DECLARE, failed: its answer
    int next = 0;
    std::string name;   // "c_<context>_<number>"
    bool holds = false; // on the connection apart: keeps its transaction open (server cursor, FOR UPDATE)
    // A server cursor's DECLARE and FETCH, statements of the session ("d_<context>_<number>" for one
    // preparation of the cursor's statement, "f_<context>_<number>" for one batch size), and its CLOSE text:
    // kept from open to open, each made again only when what it names changes.
    std::string declare, fetch, close;
    uint64_t declared = 0;        // the serial of the preparation the DECLARE was made for
    uint64_t declaredSession = 0; // the session the DECLARE exists on (0: none)
    uint32_t fetchRows = 0;
    uint64_t fetchSession = 0;
    void take(PGresult *res);   // res becomes the rows, its count and types read
    SqlRt_Kept *lent = nullptr; // the rows it handed out last (SqlRt_Statement's Keep)
    // Hands the rows after next to the caller: they are no longer the cursor's.
    SqlRt_Kept *lend(uint32_t serial);
    // What it lent is gone: at its close and at its transaction's or session's end.
    void revoke();
    Cursor() = default;
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;
    ~Cursor() { revoke(); }
};

struct Connection {
    ombrix::WordMutex mutex;
    PGconn *pg = nullptr;
    PGcancel *cancel = nullptr;
    std::string region = "KOVA";
    bool inTransaction = false; // a transaction block is open (a branch's or an implicit local one)
    bool branch = false;        // an XA branch owns it
    XID xid{};
    // Opened by a transaction manager (xa_open, its rmid): the switch registers dynamically, joining the
    // calling thread's branch with ax_reg at the first work that needs it.
    bool registers = false;
    int rmid = 0;
    bool associated = false; // the branch is joined or started for the work of a thread and not ended
    bool doomed = false;
    bool wrote = false;
    bool unknownEffect = false;
    uint32_t serial = 1; // transaction serial, part of every rowid
    // The last rowids this connection made from a fetched row identity, with the identity and serial they
    // were made from: one bound back byte for byte needs no parse (its serial is still checked).
    struct MadeRowid {
        char text[SQLRT_ROWID_LENGTH];
        uint8_t tid[6];
        bool made = false;
        uint32_t serial = 0;
    };
    MadeRowid madeRowids[4];
    uint32_t madeNext = 0;
    uint64_t session = 0; // grows with every new connection
    std::string openInfo; // the XA open string, to connect again after the connection was lost
    SqlRt_SessionWatch watch = nullptr;
    // The transaction manager's last open or branch start failed for want of a connection: its units of
    // work run without a branch meanwhile, so no statement may begin a transaction outside one.
    bool unopened = false;
    bool sessionLost = false; // the last session was lost, not closed: a failed connect is not shown
    pgsession::Watch ending;  // the server said it ends the session (its socket may close later)
    bool admin = false;       // made by an administration tool's SQLRT_CONNECT, not from an XA open string
    bool instance = false; // made by the Qolm connect through QOLMINSTANCE: no transaction manager opens it
    uint32_t watchMark = 0;
    bool apart = false;           // the connection apart from the branch (SQLRT_CONTEXT_APART)
    bool wantTransaction = false; // apart: the next statement opens a transaction (a cursor that holds it)
    bool heldByOther = false;     // the running statement was cancelled: the other connection held its row
    std::map<uint64_t, Prepared> statements;
    std::map<uint64_t, Cursor> cursors;
    // The statements and cursors found last, at a hash of their keys: a look-up that meets its key there
    // needs no walk of the map. A statement's entry of the map goes only when its number is prepared again,
    // which forgets it here; the cursors' go with their session, which forgets them all.
    template <class T> struct Found {
        uint64_t key = 0;
        T *at = nullptr;
    };
    static constexpr size_t kFound = 32;
    static size_t foundAt(uint64_t k) { return (size_t(k) + size_t(k >> 32) * 7) % kFound; }
    Found<Prepared> foundStatements[kFound];
    Found<Cursor> foundCursors[kFound];
    std::vector<std::string> recovered;
    size_t recoverNext = 0;
    // An asynchronous PREPARE TRANSACTION or COMMIT PREPARED (TMASYNC): sent, its result taken by the next
    // call on the connection; the xa_complete of its handle then gives the XA answer.
    struct Async {
        enum class Verb : uint8_t { None, Prepare, Commit } running = Verb::None;
        std::string gid;
        int handle = 0; // the last handed out; its answer is held while held
        bool held = false;
        int rc = 0;
    } async;
};

// Inline: every statement and XA call starts here.
inline Connection &connection() {
    static Connection c;
    return c;
}
// Takes the result of c's asynchronous XA call, if one runs, and holds its answer for xa_complete: every
// other use of the connection comes after it. Under c's mutex; settleRunning when one runs.
void settleRunning(Connection &c);
inline void settleAsync(Connection &c) {
    if (c.async.running != Connection::Async::Verb::None) settleRunning(c);
}
// The connection apart from the branch, made from the branch connection's open string at its first use.
Connection &apartConnection();
// Ends the open transaction of the connection apart (commits it; rolls back a doomed one): at the end of the
// branch, whose cursors end too. Takes that connection's mutex.
void endApart();
// After a statement apart: its transaction ends (committed; rolled back when the server aborted it) unless a
// cursor that holds it is open, or all. A commit that fails is the statement's failure in ca.
void settleApart(Connection &c, SqlRt_Sqlca *ca, bool all = false);
// The XA open and close, for the connection apart: its open string, and its end.
void openApart(const char *info);
void closeApart();
// Waits for the next result of c's running statement, cancelling it when the process's other connection
// holds what it waits for (a task cannot wait for its own lock); then the result, as resultOf.
PGresult *awaitResult(Connection &c);
// The statements sent, counted for SqlRt_StatementsSent.
inline uint64_t sentStatements = 0;
inline uint64_t &sentCounter() {
    return sentStatements;
}
// The sink of the notices of both connections (SqlRt_TellNotices).
std::atomic<pgsession::NoticeSink> &noticeSink();

inline uint64_t key(uint32_t context, uint32_t number) {
    return (uint64_t(context) << 32) | number;
}

// Sends a statement text without parameters (simple protocol, texts of the layer's own only); counts it.
PGresult *execSimple(Connection &c, const char *sql);
// The layer's BEGIN, COMMIT and the query of the transaction's id, prepared once per connection: as a simple
// query the server parses and plans each anew. Counted like any statement.
enum class Own { Begin, Commit, TransactionId };
const char *ownName(Own statement);
PGresult *execOwn(Connection &c, Own statement);
// The one-phase commit of c's open transaction (an XA branch's that wrote, or a Qolm instance's) with its id
// in the same send. When the answer was lost with the session, the outcome is asked for on a new one for as
// long as the server needs to come back, up to a limit, then Unknown; lost tells that the session went (it is
// then forgotten, the watcher told).
struct OnePhase {
    xapg::Commit outcome;
    bool lost;
    std::string state, message; // the server's refusal, when it answered the COMMIT with one
};
OnePhase commitOnePhase(Connection &c);
// commitOnePhase answered in ca for an open transaction outside a branch, which then ends (a lost session is
// dropped): untouched when it committed; the server's refusal, or -25402 when it rolled back; -3113 under
// 08006 when the session went before the server committed; -3113 under QOLM_STATE_UNKNOWN when whether it
// committed cannot be learnt. The outcome. keepOwnRows as endTransaction's.
xapg::Commit commitAnswered(Connection &c, SqlRt_Sqlca *ca, bool keepOwnRows = false);
// Ends the transaction state kept in the layer after COMMIT, ROLLBACK or PREPARE TRANSACTION: cursors vanish,
// rowids of the old transaction no longer name rows. keepOwnRows: a buffered cursor that holds nothing of the
// transaction (its rows are the layer's) stays open.
void endTransaction(Connection &c, bool keepOwnRows = false);

// The SQLCODE of an SQLSTATE (-20000 for one the table does not name).
int32_t sqlCodeOf(const char *state);

// Connects with libpq keyword arrays (the values are wiped afterwards); the session gets the layer's
// settings. Returns an XA code; quiet: a failure is not told (tell in sqlrt_conn.cpp).
int connect(Connection &c, const char *info, bool quiet = false);

// An administration tool's connection: user and password (empty: libpq's environment answers) to the
// database ORACLE_SID names, with the layer's settings; the copies of the password are wiped. Returns an XA
// code, the reason (no password in it) in why.
int connectAs(Connection &c, const char *user, const char *password, std::string *why);

// The statements of an administration tool (SQLRT_CONNECT, SQLRT_EXECUTE_DDL, SQLRT_COMMIT,
// SQLRT_ROLLBACK, SQLRT_RELEASE), under the connection's mutex.
void adminStatement(Connection &c, SqlRt_Statement *s);

// What the DDL translator makes of one statement: the texts to send, each with its text parameters (a
// name is never part of a text unless checked and quoted), or a refusal.
struct DdlPlan {
    struct Step {
        std::string text;
        std::vector<std::string> params;
        std::vector<bool> nulls;
    };
    std::vector<Step> steps;
    bool tablespace = false; // a missing object is the tablespace, not a grantee
    int32_t code = 0;        // a refusal: its ORA code and message
    std::string message;
};
DdlPlan translateDdl(const char *text);

// The Qolm connect of a process that no transaction manager opened: the connection made through the libpq
// service QOLMINSTANCE names (and the connection apart from the same), whose transactions the task's
// syncpoint ends (SqlRt_QolmEnd). Takes the connections' mutexes. Returns an XA code; XAER_PROTO when the
// process's connection is a transaction manager's.
int openInstance();

// The calling thread's branch joined before work on the connection (the switch registers dynamically):
// under c's mutex held in lock, which joinBranch lets go around ax_reg. False with ca set (when given) when
// the thread's transaction cannot take the work. Inline: once joined, the branch's statements pass here.
bool joinBranch(Connection &c, std::unique_lock<ombrix::WordMutex> &lock, SqlRt_Sqlca *ca);
inline bool join(Connection &c, std::unique_lock<ombrix::WordMutex> &lock, SqlRt_Sqlca *ca) {
    return !c.registers || c.associated || joinBranch(c, lock, ca);
}

// Whether the connection is gone: none, broken, or ended by the server while it idled.
bool sessionGone(Connection &c);
// Forgets the connection; its transaction went with its session. lost: the session was lost, not closed.
void dropConnection(Connection &c, bool lost = true);
// The connection, made again from the last XA open string when it is gone. Returns an XA code.
int reconnect(Connection &c);

// A described result column: its name and server type, and for a column of schema kova the type, length
// and code page the dictionary declares (type empty when it declares none) and whether it may be null.
struct Described {
    std::string name, type;
    Oid oid = 0;
    uint32_t length = 0;
    bool nullable = true;
    int32_t codePage = 0;
};
// The result columns of prepared statement number of context, under the connection's mutex (the Qolm
// face's describe). False with the SQLCA set when it fails.
bool describeColumns(uint32_t context, uint32_t number, std::vector<Described> *out, SqlRt_Sqlca *ca);

// The database of the process's connection (empty without one), under its mutex.
std::string databaseName();
// The server-side name of a context's statement ("s") or cursor ("c") number: "<kind>_<context>_<number>".
std::string nameOf(const char *kind, uint32_t context, uint32_t number);

// SQLCA helpers.
inline void setOk(SqlRt_Sqlca *ca) {
    ca->SqlCode = 0;
    std::memcpy(ca->SqlState, "00000", 6);
    ca->MessageLength = 0;
    ca->Message[0] = '\0';
}
void setCode(SqlRt_Sqlca *ca, int32_t code, const char *state, const char *message);
// Fills the SQLCA from a failed result, dooms the transaction (the server aborted it), and notes a lost
// connection.
void setFailure(Connection &c, SqlRt_Sqlca *ca, const PGresult *res);

// The text as the server takes it: ":name" placeholders become $1, $2, ... in order of occurrence; an INSERT
// gets ON CONFLICT DO NOTHING (a duplicate is an answer, not an error that would abort the branch).
std::string translate(const char *text, bool *insert, Effect *effect);

// The rowid form of a tid: 8 hex digits of block, 4 of offset, 6 of the transaction serial.
void formatRowid(uint32_t block, uint16_t offset, uint32_t serial, char out[SQLRT_ROWID_LENGTH]);
// Parses a rowid; false when it is malformed.
bool parseRowid(const char *in, uint32_t *block, uint16_t *offset, uint32_t *serial);

// The rows a command tag counts ("UPDATE 3", "INSERT 0 1", ...) as the server sent it; false, rows 0, for
// a tag that counts none (or one that cannot be read).
bool rowsOfTag(const char *tag, uint32_t *rows);

// Replaces the value of every "password=" in text with asterisks, for texts that show connection errors.
std::string maskPassword(const std::string &text);

} // namespace sqlrt
