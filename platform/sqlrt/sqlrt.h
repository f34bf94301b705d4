// The embedded-SQL runtime the relational backends call (sqlcxt and its neighbours), on PostgreSQL through
// libpq, and in the same library the XA switch (KOVA_XA_Init) whose branch owns the process's connection.
// Statements run through the extended protocol with bound parameters only; a statement block names a
// statement by its context and number, so each gets one server-side prepared statement per connection.
#pragma once

#include <cstddef>
#include <cstdint>

#define SQLRT_EXPORT extern "C" __attribute__((visibility("default")))

// The communication area: one per process, named by every statement block.
struct SqlRt_Sqlca {
    int32_t SqlCode;        // 0 success, 1403 no row, negative an error
    uint32_t RowsProcessed; // rows of the last EXECUTE, or rows fetched so far by a cursor
    char SqlState[6];       // the server's SQLSTATE, "00000" on success
    uint16_t MessageLength; // characters in Message
    char Message[1024];     // "ORA-%05d: <server message> (SQLSTATE xxxxx)", at most 1,023 + NUL
};

// Data types of host variables and descriptor items.
enum : int16_t {
    SQLRT_TYPE_VARCHAR2 = 1, // described type of a column the dictionary does not know
    SQLRT_TYPE_NUMBER = 2,   // described type of an integer column
    SQLRT_TYPE_INTEGER = 3,  // native signed integer of Length 2, 4 or 8
    SQLRT_TYPE_STRING = 5,   // NUL-terminated text; Length is the buffer's size
    SQLRT_TYPE_LONG = 8,
    SQLRT_TYPE_ROWID = 11, // 18 characters, blank-padded, no NUL
    SQLRT_TYPE_RAW = 23,
    SQLRT_TYPE_LONGRAW = 24,
    SQLRT_TYPE_LONGVARRAW = 95, // 4-byte native length, then the bytes; Length counts both
    SQLRT_TYPE_CHAR = 96,
    SQLRT_TYPE_UROWID = 104,
};
constexpr int16_t SQLRT_NULLOK = int16_t(0x8000); // described item may be null (cleared by sqlnul)
constexpr size_t SQLRT_ROWID_LENGTH = 18;

// A host variable: input values are sent as bound parameters, output values are filled from a row.
// Indicator (optional): in -1 sends NULL; out -1 NULL, 0 whole, >0 the full length of a cut value.
struct SqlRt_HostVar {
    void *Address;
    uint32_t Length;
    int16_t Type;
    int16_t *Indicator;
};

// A descriptor of n items (sqlald): V the item addresses, L lengths, T types, I indicator addresses, set
// by the caller; DESCRIBE fills F and each found item's T and L.
struct SqlRt_Descriptor {
    int32_t N;
    int32_t F;
    void **V;
    uint32_t *L;
    int16_t *T;
    int16_t **I;
};

// What a statement block asks.
enum SqlRt_Kind : uint32_t {
    SQLRT_SELECT_INTO = 1,     // static Text, In, Out: one row (1403 none, -2112 more than one)
    SQLRT_EXECUTE_STATIC = 2,  // static Text with In (DML or DDL)
    SQLRT_PREPARE = 3,         // Text becomes statement Number of the context
    SQLRT_DESCRIBE_BIND = 4,   // of statement Number into Descriptor
    SQLRT_DESCRIBE_SELECT = 5, // of statement Number into Descriptor
    SQLRT_EXECUTE = 6,         // statement Number with In or Descriptor (bind)
    SQLRT_OPEN = 7,  // cursor Number over statement Statement (or static Text) with In or Descriptor
    SQLRT_FETCH = 8, // cursor Number into Out or Descriptor (select)
    SQLRT_CLOSE = 9, // cursor Number
    // An administration tool's own connection and work, outside any XA branch:
    SQLRT_CONNECT = 10,     // In[0] user, In[1] password (strings, empty: libpq's environment answers) to the
                            // database ORACLE_SID names; a connection of the process is ended first
    SQLRT_EXECUTE_DDL = 11, // EXECUTE IMMEDIATE of Text, one statement the DDL translator takes (below), in a
                            // transaction of its own: work before it is committed first, as DDL does
    SQLRT_COMMIT = 12,      // COMMIT WORK
    SQLRT_ROLLBACK = 13,    // ROLLBACK WORK
    SQLRT_RELEASE = 14,     // COMMIT WORK RELEASE: commits and ends the connection
};
// The DDL translator takes only these shapes (keywords in any case, identifiers 1-30 letters, digits, '_',
// '$' and '#' beginning with a letter, folded to lower case, never quoted; nothing after the statement):
//   CREATE TABLE KOVA.t (c type [NOT NULL], ...) [TABLESPACE s]   type: CHAR(n), RAW(n), LONG [(n)], LONG RAW
//   [(n)] CREATE [UNIQUE] INDEX KOVA.i ON KOVA.t (c, ...) [TABLESPACE s] DROP TABLE KOVA.t GRANT SELECT ON
//   SYS.o TO u     (o one of the catalogue objects: reading the dictionary's views) GRANT DBA TO u WITH ADMIN
//   OPTION                  (membership of the role kova_dba) GRANT priv, ... ON KOVA.t TO u (priv SELECT,
//   INSERT, UPDATE or DELETE)
// Anything else is refused with an ORA- text before it reaches the server. Tables and indexes are made
// through the dictionary (kova_dict.define_table, define_index); a LONG column without a length may hold
// what a variable-format record of 32,780 bytes leaves after the columns before it.

// How a cursor is realised: the rows of one execution kept in the layer (one round trip; a FOR UPDATE
// query locks every row at OPEN), or a server cursor fetched Prefetch rows at a time.
enum SqlRt_CursorMode : uint32_t { SQLRT_CURSOR_BUFFERED = 0, SQLRT_CURSOR_SERVER = 1 };

// Rows of a server cursor's batch held by the caller (SqlRt_Statement's Keep).
struct SqlRt_Kept;

struct SqlRt_Statement {
    uint32_t Kind;
    uint32_t Number;    // statement or cursor number, unique in its context (0-999)
    uint32_t Statement; // OPEN: the prepared statement the cursor is declared on
    const char *Text;   // static text or PREPARE's text; placeholders ":name" are bound by position
    uint32_t InCount;
    const SqlRt_HostVar *In;
    uint32_t OutCount;
    SqlRt_HostVar *Out;
    SqlRt_Descriptor *Descriptor;
    SqlRt_Sqlca *Sqlca;
    uint32_t CursorMode; // OPEN: SqlRt_CursorMode
    uint32_t Prefetch;   // OPEN of a server cursor: rows per FETCH (0: 32)
    // OPEN: when set, the cursor's first FETCH into this descriptor follows in the same call once the open
    // succeeded, the SQLCA then the FETCH's, and Fetched becomes 1 (0: the open's answer is in the SQLCA).
    SqlRt_Descriptor *FetchInto = nullptr;
    uint32_t Fetched = 0;
    // OPEN with FetchInto, for a caller that reads the first row only: when set, the cursor is closed in the
    // same call once that FETCH answered, as a CLOSE would close it (a server cursor's CLOSE is sent then).
    uint32_t CloseAfter = 0;
    // FETCH, and OPEN with FetchInto: when set, what *Keep holds is given back, and a server cursor's rows of
    // its batch after the one the call filled are handed to the caller there (else it is left null), to be
    // read with SqlRt_FetchKept; the cursor's next FETCH fetches the batch after them.
    SqlRt_Kept **Keep = nullptr;
};

// A context whose id carries this bit runs apart from the XA branch: on a second connection of the process
// made from the same open string, each statement in a transaction of its own, committed as it ends (a read
// for update or a server cursor keeps it open until the last such cursor closes, and the branch's end
// commits whatever is still open), so that a backout of the branch leaves what it wrote. Without an XA
// open the statement runs on the process's connection, as any other. A statement of either connection that
// waits for a row lock the other one holds answers -60 at once instead of waiting for ever.
constexpr uint32_t SQLRT_CONTEXT_APART = 0x80000000u;

// The source a statement belongs to, named in the layer's statement names.
struct SqlRt_Source {
    const char *Name;
};

// Runs one statement block on the process's connection; the result is in the block's SQLCA. ctx is the
// runtime context (null: the default). Statements outside an XA branch run in an implicit local
// transaction begun at the first of them. A branch that met a server error is doomed: every later
// statement answers -25402 without reaching the server until the branch ends.
SQLRT_EXPORT void sqlcxt(void **ctx, uint32_t *contextId, SqlRt_Statement *statement,
                         const SqlRt_Source *source);
// The next of the kept rows into descriptor, filled and answered in ca as a FETCH of their cursor: 1. 0 when
// none is left or their cursor is no longer open (closed, or its transaction or session ended), with nothing
// changed: the cursor's FETCH then answers. Takes no mutex and sends nothing: the rows are the caller's, and
// only the thread that runs the cursor's statements reads them.
SQLRT_EXPORT int SqlRt_FetchKept(SqlRt_Kept *kept, SqlRt_Descriptor *descriptor, SqlRt_Sqlca *ca);
// Gives kept rows back (null: nothing).
SQLRT_EXPORT void SqlRt_FreeKept(SqlRt_Kept *kept);
// A descriptor of n items, or null; the name-buffer sizes must be 0.
SQLRT_EXPORT SqlRt_Descriptor *sqlald(int n, size_t nameSize, size_t indicatorNameSize);
// The described type without its null-allowed bit; nullOk says whether it was set.
SQLRT_EXPORT void sqlnul(const int16_t *type, int16_t *plainType, int *nullOk);
// Frees a descriptor of sqlald.
SQLRT_EXPORT void sqlclu(SqlRt_Descriptor *descriptor);

// Asks the server to cancel the statement the connection runs now (another thread's); it ends with -1013.
// Returns 0, or -1 when no statement could be cancelled.
SQLRT_EXPORT int SqlRt_CancelRunning(void);
// Statements this process has sent to the server (round trips), for tests and benchmarks.
SQLRT_EXPORT uint64_t SqlRt_StatementsSent(void);
// A watcher of the process's session, told under the layer's mutex (it must not call the layer) when the
// layer finds its session lost or cannot make its first one (lost 1) and when it has made one (lost 0); mark
// is the watcher's word kept with that session, 0 until the watcher writes it. Null: none.
typedef void (*SqlRt_SessionWatch)(int lost, uint32_t *mark);
SQLRT_EXPORT void SqlRt_WatchSessions(SqlRt_SessionWatch watch);
// Where the server's notices to the process's sessions go (warnings, the server's word that it ends a
// session), told on the thread that meets them under the layer's mutex (the sink must not call the layer):
// severity, SQLSTATE and primary text, never null. The layer's own word on a failed connect or a refused open
// string comes here too (severity ERROR). Null: none; the server's notices are dropped, never shown on
// standard error, and the layer's own go to standard error.
typedef void (*SqlRt_NoticeSink)(const char *severity, const char *sqlState, const char *text);
SQLRT_EXPORT void SqlRt_TellNotices(SqlRt_NoticeSink sink);
// Whether the DDL translator takes text, without running it or needing a connection: 0, or the refusal's
// code with its text in ca (when not null).
SQLRT_EXPORT int32_t SqlRt_CheckDdl(const char *text, SqlRt_Sqlca *ca);
// The SQLCODE of a PostgreSQL SQLSTATE (five characters).
SQLRT_EXPORT int32_t SqlRt_SqlCodeOf(const char *sqlState);

struct xa_switch_t;
// The XA switch of the PostgreSQL resource manager. xa_open's info is a libpq connection string with the
// layer's own keys "kova_region" (the region, named in every global id; default KOVAREGION) and
// "kova_server" (the application-server id, in application_name); the password it may carry is never
// traced or logged and is wiped once the connection is made.
SQLRT_EXPORT xa_switch_t *KOVA_XA_Init(void);
