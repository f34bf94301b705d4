// The backend's per-process state: the descriptor table behind the ASFBlocks' tokens, the work areas and
// fill buffers of record mapping, and the small helpers the sources share. The descriptor table's changes
// take its own mutex (the event responder frees the descriptors another server handed back while the task
// thread binds its own); a look-up of a token takes none, as the task thread makes one for each statement.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// Keeps what one process shares between its SQL sources: descriptors reached through tokens, fill
// buffers, and the helpers that run a statement and report its failure. descAdd hands out a token,
// the look-ups turn it back into the descriptor, row identity or indicators, and descFree ends it.
// run leaves each result in DamDB_Sqlca, from which rowsProcessed, sqlText and logSql read, so
// they must be called before the next statement overwrites it.
int32_t already_initialised = 0;
int32_t RowsToOptimize = 1;

namespace damdb {

DamDB_StatementCache *cache = nullptr;
LongValue longValue;
uint32_t longRoom = 0;
uint8_t lowBound[256], highBound[256], discard[5];
bool spanned = false;

namespace {

uint8_t rawHigh[FILL_SIZE], rawLow[FILL_SIZE], codesetHigh[FILL_SIZE], codesetLow[FILL_SIZE];

#ifndef KOVA_DAMDB_QOLM
struct Entry {
    SqlRt_Descriptor *d = nullptr;
    std::vector<int16_t> indicators;
    char rowid[DAMDB_ROWID_LENGTH] = {};
};

// Token t is slot t - 1. Slots lie in chunks that are made once and never move or go, so a look-up reads
// a slot without the mutex; an entry is filled before its slot is set, and a slot is emptied before its
// entry goes (the entry's token is then no caller's any more).
constexpr size_t kChunkSlots = 256, kChunks = 4096; // a million tokens
struct Chunk {
    std::atomic<Entry *> Slots[kChunkSlots];
};
// Serialises adding, freeing and counting; entry and slotOf work without it.
std::mutex tableMutex;
std::atomic<Chunk *> chunks[kChunks];
size_t slotsMade; // under tableMutex: slots below it lie in chunks made

// Token 257 is slot 256, which is the first slot of the second chunk. Null for token 0, a token
// past the table's end, or a chunk not made yet.
std::atomic<Entry *> *slotOf(uint32_t token) {
    if (token == 0 || token > kChunks * kChunkSlots) return nullptr;
    Chunk *c = chunks[(token - 1) / kChunkSlots].load(std::memory_order_acquire);
    return c != nullptr ? &c->Slots[(token - 1) % kChunkSlots] : nullptr;
}

// The pointer stays good only until the token is freed, so a token must not be used while another
// thread may free it.
Entry *entry(uint32_t token) {
    std::atomic<Entry *> *slot = slotOf(token);
    return slot != nullptr ? slot->load(std::memory_order_acquire) : nullptr;
}

#endif

} // namespace

// The raw pair ignores the arguments. Until this has run all four buffers hold zeros, and highFill
// would yield low values.
void fillBuffers(uint8_t high, uint8_t low) {
    std::memset(rawHigh, 0xFF, FILL_SIZE);
    std::memset(rawLow, 0x00, FILL_SIZE);
    std::memset(codesetHigh, high, FILL_SIZE);
    std::memset(codesetLow, low, FILL_SIZE);
}

// Any kind other than FILL_CODESET gets the raw buffer.
const uint8_t *highFill(uint32_t kind) {
    return kind == FILL_CODESET ? codesetHigh : rawHigh;
}
const uint8_t *lowFill(uint32_t kind) {
    return kind == FILL_CODESET ? codesetLow : rawLow;
}

#ifndef KOVA_DAMDB_QOLM
// Takes the lowest free slot, so tokens are reused: with 1, 2 and 3 live and 2 freed, the next is
// 2 again. When it answers 0, only the entry is gone; d has not been released.
uint32_t descAdd(SqlRt_Descriptor *d, bool select) {
    auto e = std::make_unique<Entry>();
    e->d = d;
    // At least one element, so that descIndicators has something to point at for a descriptor of
    // no columns.
    e->indicators.assign(size_t(d->N > 0 ? d->N : 1), 0);
    if (!select)
        for (int i = 0; i < d->N; ++i)
            d->I[i] = &e->indicators[size_t(i)];
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t i = 0;
    while (i < slotsMade && entry(uint32_t(i + 1)) != nullptr)
        ++i;
    if (i == slotsMade) {
        if (slotsMade == kChunks * kChunkSlots) return 0;
        // Runs when slotsMade is 0, 256, 512 and so on. The chunk must be stored before slotOf is
        // asked for the new slot below, which would otherwise be null.
        if (slotsMade % kChunkSlots == 0)
            chunks[slotsMade / kChunkSlots].store(new Chunk{}, std::memory_order_release);
        ++slotsMade;
    }
    // The release store makes the filled entry visible to look-ups that take no mutex.
    slotOf(uint32_t(i + 1))->store(e.release(), std::memory_order_release);
    return uint32_t(i + 1);
}

SqlRt_Descriptor *desc(uint32_t token) {
    Entry *e = entry(token);
    return e != nullptr ? e->d : nullptr;
}

char *descRowid(uint32_t token) {
    Entry *e = entry(token);
    return e != nullptr ? e->rowid : nullptr;
}

// Copied, because the next fetch through the same select descriptor overwrites its row identity.
// select must be a live token; it is not checked.
void keepHeldRow(DamFS_Handle *h, uint32_t select) {
    std::memcpy(h->SavedRowid, descRowid(select), DAMDB_ROWID_LENGTH);
}

// Points the shared bind descriptor at the wanted row identity at each call, since an earlier call
// may have left it on another handle's row. The statement must run before the next call.
uint32_t heldRowBind(DamFS_Handle *h, bool fetched) {
    const uint32_t token = asfOf(h)->RowidBindSqlda;
    desc(token)->V[0] = fetched ? descRowid(asfOf(h)->SelectSqlda) : h->SavedRowid;
    return token;
}

int16_t *descIndicators(uint32_t token) {
    Entry *e = entry(token);
    return e != nullptr ? e->indicators.data() : nullptr;
}

// The exchange lets just one caller get the entry, so a second free of an empty slot does nothing.
void descFree(uint32_t token) {
    std::unique_ptr<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        std::atomic<Entry *> *slot = slotOf(token);
        if (slot == nullptr) return;
        gone.reset(slot->exchange(nullptr, std::memory_order_acq_rel));
    }
    // Done outside the mutex, and before gone is destroyed, as the descriptor may still point at
    // the entry's indicators.
    if (gone != nullptr) sqlclu(gone->d);
}

size_t descCount() {
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t n = 0;
    for (size_t i = 0; i < slotsMade; ++i)
        n += entry(uint32_t(i + 1)) != nullptr;
    return n;
}

#endif

TCA_Task *task() {
    return TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Task : nullptr;
}

uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

uint32_t noStorage() {
    SupER_Log(SUPER_CSMT, kova::msg::QMV082009E, 1);
    return abend("A82M");
}

// Any value other than the three tested shows as BRACKETREADLOCK.
const char *lockName(uint32_t lock) {
    return lock == DAMFS_READLOCK    ? "READLOCK"
           : lock == DAMFS_WRITELOCK ? "WRITELOCK"
           : lock == DAMFS_NOLOCK    ? "NOLOCK"
                                     : "BRACKETREADLOCK";
}

// Code 1403 (0x57B) is stored as 7B 05 00 00 from EIBRCODE[first]. Without a task nothing is
// noted, not even the symptom; master is used only when symptom is true.
void noteSqlFailure(TCA_Task *t, int32_t code, int first, bool symptom, const char *database,
                    const char *mapped, const DamDB_MasterBlock *master, const char *function, int32_t line) {
    if (t == nullptr) return;
    if (EIB *eib = t->EIBPtr.get(); eib != nullptr) {
        const uint32_t u = uint32_t(code);
        for (int i = 0; i < 4; ++i)
            eib->EIBRCODE[first + i] = uint8_t(u >> (8 * i));
        eib->EIBRESP2 = u;
    }
    if (!symptom) return;
    SupER_FormatDiag("%s sqlcode %d mapped onto %s. FileName '%s', IndexName '%s'.", database, code, mapped,
                     master->FileName.get(), master->IndexName.get());
    SupER_StoreSymptom(function, SupER_ServiceLevel82, line, 0, 9, 4, uint32_t(code), 0,
                       SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

void setRcode(uint8_t reason) {
    TCA_Task *t = task();
    if (t == nullptr || t->EIBPtr.get() == nullptr) return;
    uint8_t *rc = t->EIBPtr->EIBRCODE;
    rc[1] = 0x01;
    rc[2] = 0x23;
    rc[3] = 0x90;
    rc[4] = reason;
}

// An embedded quote is doubled: a"b becomes "a""b", 6 characters. The length returned leaves out
// the closing null.
size_t quoteName(const char *name, char *out) {
    size_t n = 0;
    out[n++] = '"';
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '"') out[n++] = '"';
        out[n++] = char(std::tolower(static_cast<unsigned char>(*p)));
    }
    out[n++] = '"';
    out[n] = '\0';
    return n;
}

#ifndef KOVA_DAMDB_QOLM
uint32_t rowsProcessed() {
    return DamDB_Sqlca.RowsProcessed;
}

// The text is cut to leave room for the null, as the message area is copied by length.
void sqlText(char (&out)[1024]) {
    const size_t n = DamDB_Sqlca.MessageLength < 1023 ? DamDB_Sqlca.MessageLength : 1023;
    std::memcpy(out, DamDB_Sqlca.Message, n);
    out[n] = '\0';
}

// Returns the SQLCODE, so 1403 (no row) is also non-zero and the caller must tell it from a
// failure.
int32_t run(uint32_t context, SqlRt_Statement &s) {
    s.Sqlca = &DamDB_Sqlca;
    SqlRt_Source source{"liboratable"};
    sqlcxt(nullptr, &context, &s, &source);
    return DamDB_Sqlca.SqlCode;
}

#endif

void logSql(uint32_t messageId, uint32_t msn, const DamDB_MasterBlock *m) {
    char text[1024];
    sqlText(text);
    SupER_Log(SUPER_CSMT, messageId, msn, m->FileName.get(), m->IndexName.get(), DamDB_Sqlca.SqlCode, text);
}

} // namespace damdb

#ifndef KOVA_DAMDB_QOLM
// These equal the raw fills, so both kinds of fill are the same once these values reach
// fillBuffers.
uint32_t DamDB_InitCodesetValues(uint8_t *high, uint8_t *low) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %p)", static_cast<void *>(high), static_cast<void *>(low));
    *high = 0xFF;
    *low = 0x00;
    INFTR_RETURN_RC(0);
}

#endif

void DamDB_LogKeyMessage(uint32_t messageId, const char *sys, const char *fileName, const char *indexName,
                         const uint8_t *key, uint32_t keyLength, const DamDB_SqlcaArea *sqlca) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%d, %s, %s, %s, %p, %u, %p)", int32_t(messageId), sys, fileName, indexName,
                static_cast<const void *>(key), keyLength, static_cast<const void *>(sqlca));
    // Room for 271 key bytes; a longer key is cut and marked.
    constexpr uint32_t kShown = 271;
    // Holds 542 digits, three dots and the null.
    char hex[kShown * 2 + 4];
    const uint32_t n = keyLength < kShown ? keyLength : kShown;
    // Each call writes two digits and a null, which the next pair overwrites.
    for (uint32_t i = 0; i < n; ++i)
        std::snprintf(hex + 2 * i, 3, "%.2X", unsigned(key[i]));
    hex[2 * n] = '\0';
    if (keyLength > kShown) std::strcat(hex, "...");
    char message[1024];
#ifdef KOVA_DAMDB_QOLM
    const int32_t m = sqlaintp_api(message, int16_t(sizeof message), 0, "qolmsql.mo", sqlca);
    if (m > 0 && message[m - 1] == '\n') message[m - 1] = '\0';
#else
    const size_t m = sqlca->MessageLength < 1023 ? sqlca->MessageLength : 1023;
    std::memcpy(message, sqlca->Message, m);
    message[m] = '\0';
    // A closing line break would split the log entry.
    if (m > 0 && message[m - 1] == '\n') message[m - 1] = '\0';
#endif
    SupER_Log(SUPER_CSMT, messageId, 20, fileName, indexName, hex, sqlca->SqlCode, message);
    INFTR_EXIT_VOID();
}

// The name must have 1 to 30 characters, so an empty one is refused. Bytes from 0x80 are refused
// before isalnum, whose answer for them depends on the locale. For the relational kind this check
// decides which names may reach a statement text.
int32_t DamDB_ValidName(const char *name) {
    size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80 || (!std::isalnum(c) && c != '_' && c != '$' && c != '#')) return 0;
    }
    return n >= 1 && n <= 30;
}
