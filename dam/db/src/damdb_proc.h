// The backend's per-process state: the statement cache pointer, the table of SQL descriptors whose tokens
// the ASFBlocks hold (each entry owns its indicators and rowid area in the process heap, so a dead server
// leaves nothing of them in the region pool), the work areas of record mapping, the fill buffers, the
// runtime contexts of the sources, and the helpers every source file shares.
#pragma once

#include "dam/db/damdb.h"
#include "platform/sqlrt/sqlrt.h"
#ifdef KOVA_DAMDB_QOLM
#include "platform/sqlrt/qolmrt.h"
#endif

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace damdb {

// Runtime contexts: each source numbers its own statements and cursors.
enum : uint32_t { CTX_MINFO = 1, CTX_OPEN = 2, CTX_SDYN = 3, CTX_SQLEXE = 4 };
// Statement and cursor numbers of the executor's source beyond the 25 slots (slot n is n + 1).
enum : uint32_t { STMT_MAXRBA = 30, STMT_DUPRBA = 31 };

// The process's statement cache; null until DamDB_SQLInit.
extern DamDB_StatementCache *cache;

// Fill kinds of range variables, stored in the ASFBlock's fill arrays instead of buffer addresses.
enum : uint32_t { FILL_RAW = 0, FILL_CODESET = 1 };
const uint8_t *highFill(uint32_t kind);
// Sets the four fill buffers: raw 0xFF and 0x00, code-set high and low.
void fillBuffers(uint8_t high, uint8_t low);
const uint8_t *lowFill(uint32_t kind);
constexpr uint32_t FILL_SIZE = 255;

// Work areas of record mapping (one statement at a time in a process).
constexpr uint32_t LONG_AREA = 32796;
struct LongValue {
    uint32_t Length;
    uint8_t Bytes[LONG_AREA];
};
extern LongValue longValue;
extern uint32_t longRoom;
extern uint8_t lowBound[256], highBound[256], discard[5];
extern bool spanned; // the last SetSelectListData fetches into the handle's spanning buffer

// ---- descriptors ----
#ifdef KOVA_DAMDB_QOLM
// The descriptor area of a token (its entry owns the area, its indicators and a BLOB's actual-length word).
SqlRt_Sqlda *sqlda(uint32_t token);
#else
// Registers a descriptor of sqlald; the entry owns n indicators (0) and, for a select descriptor, the
// rowid area. Returns its token (never 0), or 0 when there is no room.
uint32_t descAdd(SqlRt_Descriptor *d, bool select);
SqlRt_Descriptor *desc(uint32_t token);
char *descRowid(uint32_t token);
int16_t *descIndicators(uint32_t token);
#endif
// Frees the descriptor with everything its entry owns; 0 is ignored.
void descFree(uint32_t token);
// Live descriptors of this process (tests).
size_t descCount();

// ---- this server's blocks (damdb_hand) ----
// The embedded handle of this server's block of m taken without MasterMutex, or null (no block known,
// the handle in use or marked by a close): the caller then takes the mutex.
DamFS_Handle *takeOwnFirst(DamDB_MasterBlock *m);
// Before this process frees asf: no take finds it any more, and none is still looking at it.
void forgetOwn(DamDB_ASFBlock *asf);

// ---- closing (damdb_clos) ----
// Ends a MasterBlock whose file no server uses: releases and ends its mutexes (the caller holds
// MasterMutex), takes it off the region chain, frees its texts, columns and block.
void releaseMaster(DamDB_MasterBlock *m);
// Hands another server's ASFBlock to that server: posts event 13 with the block, whose handler frees it
// there (an element short of storage is tried again, then the block is left to its server's end). onChain:
// the block stays on its file's chain, marked, until its server's handler, end or clean-up takes it off;
// else it is off every chain already (the region's shutdown). True when the server is gone and the block
// was freed here (still linked, when onChain: the caller unlinks it).
bool handOver(DamDB_ASFBlock *asf, bool onChain);
// This server's end begins: the close event's handler waits for it, and afterwards frees nothing (the end
// freed every block of the server). Held while the end frees them.
std::unique_lock<std::mutex> serverEnding();
// This process's server begins (its statement cache made): its close events are handled again.
void serverStarts();

// ---- helpers ----
inline DamDB_ASFBlock *asfOf(DamFS_Handle *h) {
    return h->ASFPtr.get();
}
inline DamDB_MasterBlock *masterOf(DamFS_Handle *h) {
    return h->ASFPtr->MasterPtr.get();
}
// The lock mode as the entry traces show it.
const char *lockName(uint32_t lock);
// The current task's per-transaction part, or null in a process without one.
TCA_Task *task();
// Stores abend code for the task (A82M, A82C, ...) and answers QMV_ABEND.
uint32_t abend(const char *code);
// Message 0x14804025 and A82M: no region storage.
uint32_t noStorage();
// An SQL failure that is no answer: the task's EIBRESP2 and four bytes of EIBRCODE from first on (least
// significant first) get the code; with symptom, a symptom record says what code mapped onto what.
void noteSqlFailure(TCA_Task *task, int32_t code, int first, bool symptom, const char *database,
                    const char *mapped, const DamDB_MasterBlock *master, const char *function, int32_t line);
// EIBRCODE bytes 1-4 := 01 23 90 reason.
void setRcode(uint8_t reason);
// A name put into a text: lower case in double quotes. out must hold 2 * strlen(name) + 3.
size_t quoteName(const char *name, char *out);
constexpr size_t QUOTED_MAX = 32; // a checked name of 30 characters, quoted
// The rows the last statement processed.
uint32_t rowsProcessed();
// The message text of the last statement, at most 1,023 characters.
void sqlText(char (&out)[1024]);
// Logs messageId to CSMT with the file's FileName, IndexName, the SQLCODE and text of the last statement.
void logSql(uint32_t messageId, uint32_t msn, const DamDB_MasterBlock *m);
// The row a read for update holds: the relational kind keeps the identity the select descriptor fetched in
// the handle (SavedRowid); the Qolm kind's read-for-update cursor stays on the row.
void keepHeldRow(DamFS_Handle *h, uint32_t select);
// The bind descriptor of a statement on the held row (delete, rewrite, no-change update): the relational
// kind's rowid descriptor at the row just fetched (fetched) or the one the handle kept; 0 for the Qolm
// kind, whose statements name the read-for-update cursor.
uint32_t heldRowBind(DamFS_Handle *h, bool fetched);
#ifndef KOVA_DAMDB_QOLM
// Runs one statement block of context on the process's connection; the result is in DamDB_Sqlca.
int32_t run(uint32_t context, SqlRt_Statement &s);
#endif
// Adds key column c (length bytes at offset of the record; character: it has a code set) to the file's key
// description; the first describes the key, by the access the file has (an RBA or RRN, or a key of the
// record).
void addKeyColumn(DamDB_MasterBlock *m, size_t c, int32_t column, int32_t keyColumns, uint32_t offset,
                  uint32_t length, bool character);
// Trace event id of an open (1 the table was emptied, 2 the file is open) with the file's name.
void openEvent(uint32_t id, const char *name);
// The dialect's part of an open: whether a file or index name may reach a statement text, and the emptying
// of the table in the opener's unit of work (0, or DAMFS_ENOTEMPTIED after its message).
bool openableName(const char *name);
uint32_t emptyTable(const char *name, const char *index, DamDB_MasterBlock *names);
// Makes the MasterBlock of an open with the three names behind it and its mutex: 0, or QMV_ABEND (A82M).
uint32_t newMaster(const char *sys, const char *name, const char *index, int32_t consistency,
                   DamDB_MasterBlock **out);
// Completes an open whose MasterBlock newMaster made: layout, texts, the RBA counter, the opener's ASFBlock,
// the chain. On failure everything of the open is released; 0 or the failing code.
uint32_t finishOpen(DamDB_MasterBlock *m, DamFS_FileInfo *info, void **masterOut);
// The context of m's statements: a file opened outside the unit of work (a non-recoverable file, a queue's
// non-protected records) has its own transactions, apart from the task's, so a backout leaves its records.
inline uint32_t contextOf(uint32_t context, const DamDB_MasterBlock *m) {
    return m->Consistency != 0 ? context | SQLRT_CONTEXT_APART : context;
}

// ---- a browse's kept rows (damdb_keptora) ----
#ifdef KOVA_DAMDB_QOLM
inline bool readKept(DamFS_Handle *, int32_t, void *, uint32_t, uint32_t *, uint32_t *) {
    return false;
}
inline bool readKeptAhead(DamFS_Handle *, int32_t, uint32_t *) {
    return false;
}
#else
// The next kept row of h's browse of kind k (8 or 9) into the caller's buffer, laid out as
// DamDB_SetSelectListData lays it, or into the read-ahead area (Ahead), as DamDB_SetSelectListRA lays it:
// true with *rc the answer the executor's fetch would give and the row complete (*length, or RALength, set as
// DamDB_ProcessFetchedData or DamDB_ProcessFetchedRA sets it); false, with nothing changed, when the executor
// must read (no row kept, trace on, a variable-format record, a buffer short of the key's span).
bool readKept(DamFS_Handle *h, int32_t k, void *buffer, uint32_t bufferLength, uint32_t *length,
              uint32_t *rc);
bool readKeptAhead(DamFS_Handle *h, int32_t k, uint32_t *rc);
// Where the runtime hands a browse's rows over to slot's kept rows: at the open (keepFrom, which first drops
// what the slot kept) and at each fetch of a batch (keptOf).
SqlRt_Kept **keepFrom(int32_t slot);
SqlRt_Kept **keptOf(int32_t slot);
// The slot's kept rows given back: at its cursor's close.
void dropKept(int32_t slot);
// The slot's next kept row into d, answered in DamDB_Sqlca as a fetch: false when none is kept.
bool fetchKept(int32_t slot, SqlRt_Descriptor *d);
// The executor's answer to a fetch that ended with code: 0, DAMFS_WENDFILE, or the failure mapped.
uint32_t fetchAnswer(const DamDB_MasterBlock *m, int32_t code);
// The select entries of a read into buffer (already the spanning buffer when the read spans), as
// DamDB_SetSelectListData lays them, and of a read into the read-ahead area, as DamDB_SetSelectListRA does.
void layData(SqlRt_Descriptor *d, DamFS_Handle *h, uint8_t *buffer, uint32_t bufferLength);
void layRA(SqlRt_Descriptor *d, DamFS_Handle *h);
#endif

} // namespace damdb
