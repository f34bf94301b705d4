// The Qolm kind's descriptor areas: bind areas built from the file's columns, select areas described by the
// runtime, both in the process heap behind the ASFBlock's tokens (each entry owns the area, its indicators
// and a BLOB's actual-length word, so a dead server leaves nothing of them in the region pool); and the
// code set's highest and lowest character. The range variables' fill arrays in region storage hold fill
// kinds, which the binding process resolves to its own buffers.
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct Entry {
    SqlRt_Sqlda *d = nullptr;
    std::vector<int16_t> indicators;
    uint32_t actualLength = 0;
    ~Entry() { std::free(d); }
};

std::mutex tableMutex; // the event responder frees another server's areas while the task thread binds
std::vector<std::unique_ptr<Entry>> table; // token t is index t - 1

Entry *entry(uint32_t token) {
    if (token == 0 || token > table.size()) return nullptr;
    return table[token - 1].get();
}

bool isKey(const DamDB_MasterBlock *m, int32_t column) {
    const int32_t first = m->SqlInfo.FirstKeyField;
    return column >= first && column < first + m->SqlInfo.NumberKeyField;
}

// The columns an update binds: those before and after the key; an entry-sequenced table read through
// another index never updates its RBA column; an all-key table binds its first key column.
bool inUpdate(const DamDB_MasterBlock *m, int32_t column) {
    const DamFS_FileInfo &fi = m->FileInfo;
    if (column == 0 && fi.BaseOrg == DAMFS_ACCESSORG_ESDS && fi.AccessOrg == DAMFS_ACCESSORG_KSDS)
        return false;
    return !isKey(m, column);
}

bool allKey(const DamDB_MasterBlock *m) {
    return m->SqlInfo.NumberKeyField == m->SqlInfo.NumFields && m->FileInfo.BaseOrg == DAMFS_ACCESSORG_KSDS &&
           m->FileInfo.AccessOrg == DAMFS_ACCESSORG_KSDS;
}

uint16_t typeOf(const DamDB_Column &c) {
    const char *t = c.ColumnType;
    return std::strncmp(t, "CHAR", 4) == 0      ? QOLM_TYPE_CHAR
           : std::strncmp(t, "BLOB", 4) == 0    ? QOLM_TYPE_BLOB
           : std::strncmp(t, "INTEGER", 7) == 0 ? QOLM_TYPE_INTEGER
           : std::strncmp(t, "VARCHAR", 7) == 0 ? QOLM_TYPE_VARCHAR
           : std::strncmp(t, "LONGVAR", 7) == 0 ? QOLM_TYPE_LONGVAR
                                                : QOLM_TYPE_CHAR; // GRAPHIC: fixed bytes, as CHAR
}

bool lastIsBlob(const DamDB_MasterBlock *m) {
    const int32_t n = m->SqlInfo.NumFields;
    return n > 0 && std::strcmp(m->SqlInfo.Columns.get()[n - 1].ColumnType, "BLOB    ") == 0;
}

void fillEntry(SqlRt_SqlVar &e, const DamDB_Column &c) {
    e.Type = typeOf(c);
    e.Length = uint16_t(c.ColumnLength);
    const size_t n = strnlen(c.ColumnName, sizeof c.ColumnName);
    std::memcpy(e.Name, c.ColumnName, n);
    e.Name[n] = '\0';
    e.NameLength = uint16_t(n);
}

// A new area of entries slots (doubled: twice the used ones), with its entry in the table.
Entry *newArea(uint16_t used, bool doubled) {
    auto e = std::make_unique<Entry>();
    const size_t slots = doubled ? 2u * used : used;
    e->d = static_cast<SqlRt_Sqlda *>(std::calloc(1, SqlRt_SqldaBytes(slots > 0 ? slots : 1)));
    if (e->d == nullptr) return nullptr;
    if (doubled) e->d->Eyecatcher[6] = '2';
    e->d->EntryCount = uint16_t(slots);
    e->indicators.assign(slots > 0 ? slots : 1, 0);
    Entry *raw = e.get();
    std::lock_guard<std::mutex> lock(tableMutex);
    table.push_back(std::move(e));
    return raw;
}

uint32_t tokenOf(const Entry *e) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].get() == e) return uint32_t(i + 1);
    return 0;
}

// Each used entry points at its own indicator (0); a doubled area's last secondary entry at the
// actual-length word.
void ownParts(Entry *e, uint16_t used, bool doubled) {
    for (uint16_t i = 0; i < used; ++i)
        e->d->Entries[i].Indicator = &e->indicators[i];
    if (doubled && used > 0)
        reinterpret_cast<SqlRt_SqlVarExt &>(e->d->Entries[2 * used - 1]).ActualLength = &e->actualLength;
}

// A prepare or describe that failed: mapped, reported with message QMV082201E.
uint32_t describeFailed(const DamDB_MasterBlock *m, uint32_t msn) {
    char text[1024];
    const uint32_t rc =
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_InitSelectSqlda", int32_t(msn), m, text);
    SupER_Log(SUPER_CSMT, kova::msg::QMV082201E, msn, m->FileName.get(), m->IndexName.get(), "qolm",
              DamDB_Sqlca.SqlCode, text);
    return rc != 0 ? rc : DAMFS_EILLOGIC;
}

} // namespace

namespace damdb {

SqlRt_Sqlda *sqlda(uint32_t token) {
    std::lock_guard<std::mutex> lock(tableMutex);
    Entry *e = entry(token);
    return e != nullptr ? e->d : nullptr;
}

void descFree(uint32_t token) {
    std::unique_ptr<Entry> gone;
    std::lock_guard<std::mutex> lock(tableMutex);
    if (entry(token) != nullptr) gone = std::move(table[token - 1]);
}

size_t descCount() {
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t n = 0;
    for (const auto &e : table)
        n += e != nullptr;
    return n;
}

} // namespace damdb

uint32_t DamDB_InitBindSqlda(uint32_t *sqldaToken, int32_t statement, int32_t bindType, DamDB_MasterBlock *m,
                             DamDB_ASFBlock *asf) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %d, %d, %#x, %#x)", static_cast<void *>(sqldaToken), statement,
                bindType, RegionWord(m), RegionWord(asf));
    const int32_t keys = m->SqlInfo.NumberKeyField, fields = m->SqlInfo.NumFields;
    const DamDB_Column *cols = m->SqlInfo.Columns.get();
    const bool doubled = (bindType == 1 || bindType == 2) && lastIsBlob(m);
    int32_t count = 0;
    if (bindType == 0) count = keys;
    if (bindType == 1) count = fields;
    if (bindType == 2) {
        for (int32_t c = 0; c < fields; ++c)
            count += inUpdate(m, c);
        if (allKey(m)) count = 1;
    }
    if (bindType == 3) count = keys * (keys - 1) / 2 + 2 * keys;
    uint32_t *highKinds = nullptr, *lowKinds = nullptr;
    if (bindType == 3) {
        void *h = nullptr, *l = nullptr;
        if (StoRE_RegionAllocate(uint32_t(count) * 4, nullptr, DAMDB_COMPONENT, &h) != QMV_OK)
            INFTR_RETURN_RC(damdb::noStorage());
        if (StoRE_RegionAllocate(uint32_t(count) * 4, nullptr, DAMDB_COMPONENT, &l) != QMV_OK) {
            StoRE_RegionDeallocate(h, 0);
            INFTR_RETURN_RC(damdb::noStorage());
        }
        asf->RangeHighValues = RegionWord(h);
        asf->RangeLowValues = RegionWord(l);
        highKinds = static_cast<uint32_t *>(h);
        lowKinds = static_cast<uint32_t *>(l);
    }
    Entry *e = newArea(uint16_t(count), doubled);
    if (e == nullptr) INFTR_RETURN_RC(damdb::noStorage());
    SqlRt_Sqlda *d = e->d;
    d->EntryCount = d->UsedCount = uint16_t(count);
    int v = 0;
    auto fill = [&](const DamDB_Column &c) {
        if (bindType == 3)
            highKinds[v] = lowKinds[v] = c.CodePage != 0 ? damdb::FILL_CODESET : damdb::FILL_RAW;
        fillEntry(d->Entries[v++], c);
    };
    if (bindType == 2 && allKey(m)) {
        fill(cols[m->SqlInfo.FirstKeyField]);
    } else {
        for (int32_t c = 0; c < fields && v < count; ++c) {
            if (bindType == 1 || (bindType == 2 && inUpdate(m, c))) {
                fill(cols[c]);
            } else if ((bindType == 0 || bindType == 3) && isKey(m, c)) {
                if (bindType == 3)
                    for (int32_t p = 0; p < c - m->SqlInfo.FirstKeyField; ++p)
                        fill(cols[m->SqlInfo.FirstKeyField + p]);
                fill(cols[c]);
                if (bindType == 3) fill(cols[c]);
            }
        }
    }
    ownParts(e, uint16_t(count), doubled);
    *sqldaToken = tokenOf(e);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_InitSelectSqlda(uint32_t *sqldaToken, const char *statement, int32_t bindType,
                               DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %s, %d, %#x)", static_cast<void *>(sqldaToken), statement, bindType,
                RegionWord(m));
    damdb::qolm::Request prepare{"KOVA82SD", QOLM_CALL_PREPARE, 1, statement};
    if (damdb::qolm::run(prepare) != 0) INFTR_RETURN_RC(describeFailed(m, 215));
    const bool doubled = bindType == 0 && lastIsBlob(m);
    Entry *e = newArea(uint16_t(m->SqlInfo.NumFields), doubled);
    if (e == nullptr) INFTR_RETURN_RC(damdb::noStorage());
    damdb::qolm::Request describe{"KOVA82SD", QOLM_CALL_DESCRIBE, 1};
    describe.outArea = e->d;
    const uint32_t token = tokenOf(e);
    if (damdb::qolm::run(describe) != 0 || e->d->UsedCount == 0 ||
        e->d->UsedCount > (doubled ? e->d->EntryCount / 2 : e->d->EntryCount)) {
        damdb::descFree(token);
        INFTR_RETURN_RC(describeFailed(m, 217));
    }
    const uint16_t used = e->d->UsedCount;
    if (doubled)
        reinterpret_cast<SqlRt_SqlVarExt &>(e->d->Entries[m->SqlInfo.NumFields + used - 1]).ActualLength =
            &e->actualLength;
    for (uint16_t i = 0; i < used; ++i)
        e->d->Entries[i].Indicator = &e->indicators[i];
    e->d->EntryCount = used;
    *sqldaToken = token;
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_InitCodesetValues(uint8_t *high, uint8_t *low) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %p)", static_cast<void *>(high), static_cast<void *>(low));
    char h = 0, l = 0;
    damdb::qolm::Request open{"KOVA82SD", QOLM_CALL_OPEN, 2};
    damdb::qolm::Request fetch{"KOVA82SD", QOLM_CALL_FETCH, 2};
    fetch.out = {{&h, nullptr, QOLM_TYPE_CHAR, 1}, {&l, nullptr, QOLM_TYPE_CHAR, 1}};
    damdb::qolm::Request close{"KOVA82SD", QOLM_CALL_CLOSE, 2};
    if (damdb::qolm::run(open) != 0 || damdb::qolm::run(fetch) != 0 || damdb::qolm::run(close) != 0) {
        char text[1024];
        damdb::qolm::messageText(text);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082336E, 217, DamDB_Sqlca.SqlCode, text);
        INFTR_RETURN_RC(DAMFS_EIOERR);
    }
    *high = uint8_t(h);
    *low = uint8_t(l);
    INFTR_RETURN_RC(0);
}

void DamDB_TraceSQLDA(uint32_t sqldaToken) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", sqldaToken);
    INFTR_EXIT_VOID();
}
