// The structured file server client: record-oriented files with keyed, relative and entry-sequenced
// access, kept in the project's PostgreSQL cluster (schema kova_jorv) and reached through libpq. Statuses
// are 32-bit values, 0 for success; descriptors are 32-bit server-wide ids used by the process that opened
// them. Descriptor records (records, fields, keys, requests) are native and built by the caller for one call.
#pragma once

#include <cstdint>

#define JORV_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t jorv_status_t;
typedef uint32_t jorv_ofd_t;

enum : jorv_status_t {
    JORV_OK = 0,
    JORV_REFUSED = 0x7715A00A,     // the server refuses the open (access or attributes)
    JORV_BAD_REQUEST = 0x7715A00D, // a malformed request: bad name, unknown index, bad form or operator
    JORV_NO_CURRENT = 0x7715A012,  // no current record for a *Current call
    JORV_NOTHING_HELD =
        0x7715A013,              // an unlock or empty update with no record held; callers count it as success
    JORV_DUPLICATE = 0x7715A016, // a unique key exists already; the transaction goes on
    JORV_END_OF_FILE = 0x7715A017, // no further record in the range
    JORV_IO_ERROR = 0x7715A019,    // any other server failure (the SQLSTATE is in jorv_StatusText)
    JORV_SHORT_LENGTH =
        0x7715A021, // warning: the buffer was shorter than the record; dataLength is the full length
    JORV_LENGTH_ERROR = 0x7715A029, // a record, field or key longer than the layout allows
    JORV_NO_SPACE = 0x7715A02A,     // the server is out of space, or a number has no short form
    JORV_NOT_FOUND = 0x7715A035,    // no such file, index, descriptor or record by key
    JORV_OFD_ASSOCIATED_WITH_TRANSACTION = 0x7715A03A, // a close while the descriptor's branch is open
    JORV_OFD_INVALID = 0x7715A03B,                     // closed by another process, or of a lost connection
    JORV_DEADLOCK = 0x7715A03C,                        // a lock wait timed out or was a deadlock
    JORV_TRANSACTION_ABORTED = 0x7715A03F, // the recoverable branch is doomed (lost connection, server abort)
    JORV_COMMUNICATION_ERROR = 0x7715A04C, // the server connection was lost; a new open makes a new one
};

// Longest "server/file" name, terminator included.
constexpr uint32_t JORV_MAX_FILE_NAME_SIZE = 96;
constexpr uint32_t JORV_MAX_LABEL_SIZE = 64;
constexpr uint32_t JORV_MAX_KEY_LENGTH = 255; // longest key of an index, after compaction

// Organisations and field types (a type's size: JorvSizes of the backend; 11 and 12 vary and come last).
enum : uint32_t { JORV_ORG_ESDS = 0, JORV_ORG_RRDS = 1, JORV_ORG_KSDS = 2 };
enum : uint32_t {
    JORV_TYPE_STRING = 8,
    JORV_TYPE_CSTRING = 9,
    JORV_TYPE_VARSTRING = 11,
    JORV_TYPE_VARBINARY = 12
};

// Selectors, lock modes, record forms, key forms, range operators.
enum : uint32_t { JORV_CURRENT = 0, JORV_NEXT = 1, JORV_PREVIOUS = 2 };
enum : uint32_t { JORV_READLOCK = 0, JORV_WRITELOCK = 1, JORV_NOLOCK = 2, JORV_BRACKETREADLOCK = 3 };
enum : uint32_t { JORV_FORM_WHOLE = 0, JORV_FORM_LESS_FIELDS = 1, JORV_FORM_FIELDS_ONLY = 2 };
enum : uint32_t { JORV_KEY_COMPLETE = 0, JORV_KEY_PARTIAL = 1, JORV_KEY_FROM_RECORD = 2 };
// A low bound takes JORV_FROM_FIRST, JORV_GT or JORV_GE; a high bound JORV_TO_LAST, JORV_LT or JORV_LE. A
// partial key bounds by its prefix (LE: every key that begins with a prefix not above it).
enum : uint32_t { JORV_FROM_FIRST = 0, JORV_TO_LAST = 1, JORV_GT = 2, JORV_GE = 3, JORV_LT = 4, JORV_LE = 5 };

typedef struct jorv_field {
    const char *fieldName;
    void *buffer;
    uint32_t bufferLength;
    uint32_t dataLength; // in: bytes to write; out: the field's full length
} jorv_field_t;

// A whole record is the fields in order; a variable last field (types 11, 12) holds dataLength less the
// fixed part bytes. Form 1 leaves the listed fields out of buffer and passes them in fields; form 2 passes
// only the listed fields.
typedef struct jorv_record {
    uint32_t form;
    void *buffer;
    uint32_t bufferLength;
    uint32_t dataLength; // in: bytes of buffer to write; out: the full length read
    uint32_t fieldCount;
    jorv_field_t *fields;
} jorv_record_t;

// A key: complete or partial bytes of the index's key as the server keeps it (string segments of types 8
// and 9 end after their first NUL), or a whole record to take the key from.
typedef struct jorv_key {
    uint32_t generic;
    jorv_record_t record;
} jorv_key_t;

typedef struct jorv_openOptions {
    int32_t mode;        // 1 normal, 0 the empty pass (emptying and enlarging only)
    int32_t access;      // 0x01 read, 0x02 add, 0x04 update, 0x08 delete, 0x10 always; 0x60 the empty pass
    int32_t consistency; // 0 recoverable (the thread's XA branch), 1 not (autocommit, advisory record locks)
    int32_t isolation;   // 0, 2, 3 or 4; READLOCK reads lock only under 4
    int32_t lockTimeout;
    int32_t reserved6;
    int32_t reserved7;
    int32_t force;
} jorv_openOptions_t;

typedef struct jorv_fieldSpec {
    const char *name;
    uint32_t type;
    uint32_t length; // declared length (types 8-12, 14)
    const char *attribute;
} jorv_fieldSpec_t;

typedef struct jorv_recordSpec {
    uint16_t fieldCount;
    jorv_fieldSpec_t *fieldSpecArrayP;
} jorv_recordSpec_t;

typedef struct jorv_keyField {
    const char *name;
    uint32_t order;
} jorv_keyField_t;

// Answers of jorv_GetFileInfo and jorv_GetSecondaryIndexInfo: one block each, given back with jorv_Free.
typedef struct jorv_fileInfo {
    uint32_t organisation;
    uint32_t attributes;
    jorv_recordSpec_t recordSpec;
    const char *primaryIndexName;
    uint32_t primaryUnique;
    uint32_t keyFieldCount;
    jorv_keyField_t *keyFields;
    uint32_t unlimited;       // 1: no record-number limit
    uint32_t maxRecordNumber; // the limit otherwise
} jorv_fileInfo_t;

typedef struct jorv_indexInfo {
    uint32_t unique;
    uint32_t hasRecordSpec; // 0: the file's record description applies
    jorv_recordSpec_t recordSpec;
    uint32_t keyFieldCount;
    jorv_keyField_t *keyFields;
} jorv_indexInfo_t;

typedef struct jorv_serverOfdInfo {
    jorv_ofd_t ofd;
    char fileName[JORV_MAX_FILE_NAME_SIZE]; // the base name
    char label[JORV_MAX_LABEL_SIZE];        // "" when none was set
    int32_t ownerPid;                       // the owner's server process
} jorv_serverOfdInfo_t;

// Batch requests: operation 0 inserts, 4 updates by key; all or none are applied.
enum : uint32_t { JORV_BATCH_INSERT = 0, JORV_BATCH_UPDATE_BY_KEY = 4 };
typedef struct jorv_batchInsert {
    jorv_ofd_t ofd;
    jorv_record_t *record;
} jorv_batchInsert_t;
typedef struct jorv_batchUpdateByKey {
    jorv_ofd_t ofd;
    const char *indexName;
    jorv_key_t *key;
    jorv_record_t *record;
} jorv_batchUpdateByKey_t;
typedef struct jorv_batchRequest {
    uint32_t operation;
    void *parameters;
} jorv_batchRequest_t;

typedef struct jorv_abortReason {
    uint8_t format[16];
    uint32_t code;
} jorv_abortReason_t;

// ---- descriptors
JORV_EXPORT jorv_status_t jorv_OpenFile(const char *serverFileName, const jorv_openOptions_t *options,
                                        int32_t lockTimeout, jorv_ofd_t *ofd);
JORV_EXPORT jorv_status_t jorv_OpenFileByOfd(jorv_ofd_t ofd, int32_t lockTimeout, int32_t isolation,
                                             int32_t reserved, int32_t flags, jorv_ofd_t *newOfd);
JORV_EXPORT jorv_status_t jorv_CloseOfd(jorv_ofd_t ofd);
JORV_EXPORT jorv_status_t jorv_SetOfdErrorIsolation(jorv_ofd_t ofd, uint32_t flag);
JORV_EXPORT jorv_status_t jorv_SetOfdLabel(jorv_ofd_t ofd, const char *label);
// Seconds a lock waits before JORV_DEADLOCK; -1 without limit.
JORV_EXPORT jorv_status_t jorv_SetDefaultOperationTimeout(jorv_ofd_t ofd, int32_t seconds);
// NOLOCK reads fetch count records per statement (count 1: none ahead).
JORV_EXPORT jorv_status_t jorv_InitializeCache(jorv_ofd_t ofd, uint32_t count, uint32_t reserved,
                                               uint32_t flags);

// ---- files
JORV_EXPORT jorv_status_t jorv_GetFileInfo(jorv_ofd_t ofd, jorv_fileInfo_t **info);
JORV_EXPORT jorv_status_t jorv_GetSecondaryIndexInfo(jorv_ofd_t ofd, const char *indexName,
                                                     jorv_indexInfo_t **info);
JORV_EXPORT void jorv_Free(void *block);
JORV_EXPORT jorv_status_t jorv_EmptyFile(jorv_ofd_t ofd, uint32_t flag);
JORV_EXPORT jorv_status_t jorv_EnlargePrimaryArea(jorv_ofd_t ofd, uint32_t pages);

// ---- the server's descriptors (of every process)
JORV_EXPORT jorv_status_t jorv_ListServerOfds(const char *server, uint32_t *count, jorv_ofd_t **list);
JORV_EXPORT jorv_status_t jorv_GetServerOfdInfo(const char *server, jorv_ofd_t ofd,
                                                jorv_serverOfdInfo_t **info);
JORV_EXPORT jorv_status_t jorv_CloseServerOfd(const char *server, jorv_ofd_t ofd);

// ---- position
JORV_EXPORT jorv_status_t jorv_SelectKeyRange(jorv_ofd_t ofd, const char *indexName, uint32_t lowOperator,
                                              const jorv_key_t *low, uint32_t highOperator,
                                              const jorv_key_t *high, uint32_t backward);
JORV_EXPORT jorv_status_t jorv_SelectSingleKeyRange(jorv_ofd_t ofd, const char *indexName,
                                                    const jorv_key_t *key, uint32_t flags);
JORV_EXPORT jorv_status_t jorv_SelectPosition(jorv_ofd_t ofd, const char *indexName, uint32_t flags,
                                              const jorv_key_t *key);

// ---- records
JORV_EXPORT jorv_status_t jorv_Read(jorv_ofd_t ofd, uint32_t selector, uint32_t lockMode,
                                    jorv_record_t *record);
JORV_EXPORT jorv_status_t jorv_Insert(jorv_ofd_t ofd, jorv_record_t *record);
JORV_EXPORT jorv_status_t jorv_UpdateCurrent(jorv_ofd_t ofd, jorv_record_t *record);
JORV_EXPORT jorv_status_t jorv_UpdateByKey(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *key,
                                           jorv_record_t *record);
JORV_EXPORT jorv_status_t jorv_DeleteCurrent(jorv_ofd_t ofd);
JORV_EXPORT jorv_status_t jorv_DeleteByKey(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *key);
// count: {high word, low word} of the records deleted.
JORV_EXPORT jorv_status_t jorv_DeleteKeyRange(jorv_ofd_t ofd, const char *indexName, uint32_t lowOperator,
                                              const jorv_key_t *low, uint32_t highOperator,
                                              const jorv_key_t *high, uint32_t count[2]);
JORV_EXPORT jorv_status_t jorv_UnlockCurrent(jorv_ofd_t ofd);
// Whether the record read last has another record with its key after it in the read's direction (also
// after that record was deleted through the descriptor).
JORV_EXPORT jorv_status_t jorv_IsDuplicate(jorv_ofd_t ofd, uint32_t *flag);
// position: the index of the request that failed, or count when all were applied.
JORV_EXPORT jorv_status_t jorv_Batch(uint32_t count, const jorv_batchRequest_t *requests, uint32_t *position);

// ---- keys (no server call)
JORV_EXPORT jorv_status_t jorv_CompareKeyEqual(jorv_ofd_t ofd, const char *indexName, const jorv_key_t *a,
                                               const jorv_key_t *b, uint32_t *equal);
JORV_EXPORT jorv_status_t jorv_ExtractKey(jorv_ofd_t ofd, const char *indexName, const jorv_record_t *record,
                                          jorv_key_t *key);
JORV_EXPORT jorv_status_t jorv_GetEsn(jorv_ofd_t ofd, uint64_t *esn);
JORV_EXPORT jorv_status_t jorv_ConvertNormalEsnToShort(jorv_ofd_t ofd, uint64_t esn, uint32_t *shortEsn);
JORV_EXPORT jorv_status_t jorv_ConvertShortEsnToNormal(jorv_ofd_t ofd, uint32_t shortEsn, uint64_t *esn);

// ---- server-side transactions (of the recoverable connection, instead of its XA branch)
JORV_EXPORT jorv_status_t jorv_ServerTransactionBegin(uint32_t *id);
JORV_EXPORT jorv_status_t jorv_ServerTransactionCommit(uint32_t id);
JORV_EXPORT jorv_status_t jorv_ServerTransactionAbort(uint32_t id, const jorv_abortReason_t *reason);
// Describes the process's descriptors and connections as toolkit trace output (the state class), a line each.
JORV_EXPORT jorv_status_t jorv_DumpState(void);

// ---- the layer's own
// The libpq connection string of the server (null or "": the libpq environment). Sessions made with another
// string end when no descriptor or branch uses them. A password in it is never shown: libpq's messages carry
// none, and the layer prints no connection string.
JORV_EXPORT jorv_status_t jorv_SetConnectionInfo(const char *conninfo);
// The text of the last failure of this thread ("" after a success): the server's message and SQLSTATE.
JORV_EXPORT const char *jorv_StatusText(void);
// 1 when descriptor ofd is known to be lost (its session went, or another process closed it), without a
// statement: a caller opens it anew before using it.
JORV_EXPORT int jorv_OfdLost(jorv_ofd_t ofd);
// Statements this process has sent (round trips), for tests and benchmarks.
JORV_EXPORT uint64_t jorv_StatementsSent(void);
// A watcher of the process's sessions, told under the layer's mutex (it must not call the layer) when the
// layer finds a session lost (lost 1) and when it has made one (lost 0); mark is the watcher's word kept
// with that session, 0 until the watcher writes it. Null: none.
typedef void (*jorv_sessionWatch_t)(int lost, uint32_t *mark);
JORV_EXPORT void jorv_WatchSessions(jorv_sessionWatch_t watch);
// Where the server's notices to the process's sessions go (warnings, the server's word that it ends a
// session), told on the thread that meets them under the layer's mutex (the sink must not call the layer):
// severity, SQLSTATE and primary text, never null. Null: none, and they are dropped, never shown on standard
// error.
typedef void (*jorv_noticeSink_t)(const char *severity, const char *sqlState, const char *text);
JORV_EXPORT void jorv_TellNotices(jorv_noticeSink_t sink);

struct xa_switch_t;
// The XA switch of the recoverable connection. xa_open's info is a libpq connection string with the key
// "kova_region" of the layer's own (the region named in every global id; default KOVAREGION).
JORV_EXPORT xa_switch_t *KOVA_JORV_XA_Init(void);
