// The backend's per-process state: the descriptor table behind the ASFBlocks' tokens, the work areas and
// fill buffers of record mapping, and the small helpers the sources share. The descriptor table has its own
// mutex: the event responder frees another server's descriptors while the task thread may bind.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

std::mutex tableMutex;
std::vector<std::unique_ptr<Entry>> table; // token t is index t - 1

Entry *entry(uint32_t token) {
    if (token == 0 || token > table.size()) return nullptr;
    return table[token - 1].get();
}

#endif

} // namespace

void fillBuffers(uint8_t high, uint8_t low) {
    std::memset(rawHigh, 0xFF, FILL_SIZE);
    std::memset(rawLow, 0x00, FILL_SIZE);
    std::memset(codesetHigh, high, FILL_SIZE);
    std::memset(codesetLow, low, FILL_SIZE);
}

const uint8_t *highFill(uint32_t kind) {
    return kind == FILL_CODESET ? codesetHigh : rawHigh;
}
const uint8_t *lowFill(uint32_t kind) {
    return kind == FILL_CODESET ? codesetLow : rawLow;
}

#ifndef KOVA_DAMDB_QOLM
uint32_t descAdd(SqlRt_Descriptor *d, bool select) {
    auto e = std::make_unique<Entry>();
    e->d = d;
    e->indicators.assign(size_t(d->N > 0 ? d->N : 1), 0);
    if (!select)
        for (int i = 0; i < d->N; ++i)
            d->I[i] = &e->indicators[size_t(i)];
    std::lock_guard<std::mutex> lock(tableMutex);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == nullptr) {
            table[i] = std::move(e);
            return uint32_t(i + 1);
        }
    table.push_back(std::move(e));
    return uint32_t(table.size());
}

SqlRt_Descriptor *desc(uint32_t token) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Entry *e = entry(token);
    return e != nullptr ? e->d : nullptr;
}

char *descRowid(uint32_t token) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Entry *e = entry(token);
    return e != nullptr ? e->rowid : nullptr;
}

int16_t *descIndicators(uint32_t token) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Entry *e = entry(token);
    return e != nullptr ? e->indicators.data() : nullptr;
}

void descFree(uint32_t token) {
    std::unique_ptr<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (entry(token) == nullptr) return;
        gone = std::move(table[token - 1]);
    }
    sqlclu(gone->d);
}

size_t descCount() {
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t n = 0;
    for (const auto &e : table)
        n += e != nullptr;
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

const char *lockName(uint32_t lock) {
    return lock == DAMFS_READLOCK    ? "READLOCK"
           : lock == DAMFS_WRITELOCK ? "WRITELOCK"
           : lock == DAMFS_NOLOCK    ? "NOLOCK"
                                     : "BRACKETREADLOCK";
}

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

void sqlText(char (&out)[1024]) {
    const size_t n = DamDB_Sqlca.MessageLength < 1023 ? DamDB_Sqlca.MessageLength : 1023;
    std::memcpy(out, DamDB_Sqlca.Message, n);
    out[n] = '\0';
}

void logSql(uint32_t messageId, uint32_t msn, const DamDB_MasterBlock *m) {
    char text[1024];
    sqlText(text);
    SupER_Log(SUPER_CSMT, messageId, msn, m->FileName.get(), m->IndexName.get(), DamDB_Sqlca.SqlCode, text);
}

int32_t run(uint32_t context, SqlRt_Statement &s) {
    s.Sqlca = &DamDB_Sqlca;
    SqlRt_Source source{"liboratable"};
    sqlcxt(nullptr, &context, &s, &source);
    return DamDB_Sqlca.SqlCode;
}

#endif

} // namespace damdb

#ifndef KOVA_DAMDB_QOLM
uint32_t DamDB_InitCodesetValues(uint8_t *high, uint8_t *low) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %p)", static_cast<void *>(high), static_cast<void *>(low));
    *high = 0xFF;
    *low = 0x00;
    INFTR_RETURN_RC(0);
}

#endif

int32_t DamDB_ValidName(const char *name) {
    size_t n = 0;
    for (const char *p = name; *p != '\0'; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80 || (!std::isalnum(c) && c != '_' && c != '$' && c != '#')) return 0;
    }
    return n >= 1 && n <= 30;
}
