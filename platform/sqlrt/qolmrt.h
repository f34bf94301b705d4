// The Qolm runtime face of the SQL runtime: the calls a Qolm-kind backend makes (sqlastrt ... sqlastop,
// sqlaintp_api), its descriptor areas and host-variable lists, over the same connection, statements and
// cursors as sqlcxt. A package is a compiled-in table of sections: static ones carry the layer's own texts
// (the catalogue queries, the code-set query), dynamic ones the text the caller prepares. Texts take "?"
// markers, always bound as parameters; the caller's texts name checked identifiers only.
#pragma once

#include "platform/sqlrt/sqlrt.h"

#include <cstddef>
#include <cstdint>

// The communication area of the Qolm kind: its SQL codes (0, +100 no row, negative an error) and the rows
// processed in the third SqlErrd word.
struct SqlRt_QolmSqlca {
    int32_t SqlCode;
    int32_t SqlErrd[6];
    char SqlState[6];
    uint16_t MessageLength;
    char Message[1024]; // the server's message, without the code
};

// Type codes of host variables and descriptor entries; an odd code is the nullable form of the one below.
enum : uint16_t {
    QOLM_TYPE_BLOB = 404,     // bytes; the length word is the entry's secondary ActualLength
    QOLM_TYPE_VARCHAR = 448,  // 16-bit length, then the characters
    QOLM_TYPE_CHAR = 452,     // fixed length
    QOLM_TYPE_LONGVAR = 456,  // 16-bit length, then the data
    QOLM_TYPE_CSTRING = 460,  // NUL-terminated; Length is the buffer's size
    QOLM_TYPE_INTEGER = 496,  // 32-bit
    QOLM_TYPE_SMALLINT = 500, // 16-bit
};

// Call kinds of sqlacall; the connect is kind 40 with section 29.
enum : uint16_t {
    QOLM_CALL_CLOSE = 20,
    QOLM_CALL_DESCRIBE = 22,
    QOLM_CALL_EXECUTE = 24,
    QOLM_CALL_FETCH = 25,
    QOLM_CALL_OPEN = 26,
    QOLM_CALL_PREPARE = 27,
    QOLM_CALL_SERVICE = 40,
    QOLM_SERVICE_CONNECT = 29,
};

// SQL codes the face answers besides those of the server's states.
enum : int32_t {
    QOLM_NOT_FOUND = 100,
    QOLM_NO_DATABASE = -1013,   // the connect names another database, or a name over 8 characters
    QOLM_NOT_CONNECTED = -1024, // the process has no connection
    QOLM_NO_PACKAGE = -805,     // a package or section the face does not hold
    QOLM_BAD_VARIABLE = -804,   // a host variable or descriptor the call cannot use
};

// The state of a commit whose answer was lost and whose outcome could not be learnt (code -30081): the
// transaction may have committed.
#define QOLM_STATE_UNKNOWN "08007"

// A descriptor entry (native: the addresses are the calling process's).
struct SqlRt_SqlVar {
    uint16_t Type;
    uint16_t Length;
    void *Data;
    int16_t *Indicator;
    uint16_t NameLength;
    char Name[30];
};
static_assert(sizeof(SqlRt_SqlVar) == 56, "a descriptor entry is 56 bytes");
// The secondary entry of a doubled descriptor, at the place of an entry.
struct SqlRt_SqlVarExt {
    uint32_t LongLength;
    uint32_t *ActualLength;
    char Reserved[40];
};
static_assert(sizeof(SqlRt_SqlVarExt) == sizeof(SqlRt_SqlVar), "secondary entries take an entry's place");
struct SqlRt_Sqlda {
    char Eyecatcher[8]; // byte 6 '2' in a doubled descriptor
    uint32_t TotalSize;
    uint16_t EntryCount;
    uint16_t UsedCount;
    SqlRt_SqlVar Entries[1];
};
static_assert(offsetof(SqlRt_Sqlda, Entries) == 16, "entries follow the 16-byte header");
constexpr size_t SqlRt_SqldaBytes(size_t entries) {
    return offsetof(SqlRt_Sqlda, Entries) + entries * sizeof(SqlRt_SqlVar);
}

// The package identifier record: qualifier "KOVA", the package's name, its token.
struct SqlRt_QolmPackage {
    char Qualifier[9];
    char Name[9];
    char Token[9];
};

// An element of a host-variable list (sqlasetdata).
struct SqlRt_QolmHostVar {
    void *Data;
    int16_t *Indicator; // null: none
    uint16_t Type;
    uint16_t Length;
};

// Starts one request of package on ca; every call until sqlastop belongs to it.
SQLRT_EXPORT void sqlastrt(const SqlRt_QolmPackage *package, const void *runtimeInfo, SqlRt_QolmSqlca *ca);
// The text of the request's dynamic statement (its prepare).
SQLRT_EXPORT void sqlastls(uint16_t reserved, const char *text, void *reserved2);
// Registers descriptor as the request's area number.
SQLRT_EXPORT void sqlausda(uint16_t number, SqlRt_Sqlda *descriptor, void *reserved);
// Reserves host-variable list number of count variables.
SQLRT_EXPORT void sqlaaloc(uint16_t number, uint16_t count, uint16_t statementId, void *reserved);
// Sets count variables of list number from first on.
SQLRT_EXPORT void sqlasetdata(uint16_t number, uint16_t first, uint16_t count, const SqlRt_QolmHostVar *list,
                              void *reserved, void *reserved2);
// Runs call on section with the input and output areas (list or descriptor numbers, 0 none).
SQLRT_EXPORT void sqlacall(uint16_t call, uint16_t section, uint16_t in, uint16_t out, void *reserved);
// How the request's OPEN keeps its rows: SQLRT_CURSOR_BUFFERED (the default: the rows of one execution) or
// SQLRT_CURSOR_SERVER fetched rows at a time. A positioned statement ("WHERE CURRENT OF Cnn", the cursor of
// section nn + 1) names the row a server cursor fetched last, so such a cursor fetches one row at a time.
SQLRT_EXPORT void SqlRt_QolmCursor(uint32_t mode, uint32_t rows);
// Ends the request.
SQLRT_EXPORT void sqlastop(void *reserved);
// Ends the transaction of a connection the connect made through QOLMINSTANCE (a process no transaction
// manager opened): commit 1 commits it, 0 rolls it back. The SQL code, also in ca (a failed commit rolled the
// work back, except under QOLM_STATE_UNKNOWN); 0 and ca untouched for a transaction manager's connection. A
// commit whose answer was lost with the session is answered by its outcome, looked up on a new session.
SQLRT_EXPORT int32_t SqlRt_QolmEnd(uint32_t commit, SqlRt_QolmSqlca *ca);
// "SQL<code>: <server message> (SQLSTATE <state>)" and a newline into buffer (size bytes with the NUL);
// the length written, 0 for code 0. There is no message file: messageFile is ignored.
SQLRT_EXPORT int32_t sqlaintp_api(char *buffer, int16_t size, int16_t lineWidth, const char *messageFile,
                                  const SqlRt_QolmSqlca *ca);
// The Qolm code of the runtime core's answer in core (its SQLSTATE, or the layer's own code).
SQLRT_EXPORT int32_t SqlRt_QolmCodeOf(const SqlRt_Sqlca *core);
