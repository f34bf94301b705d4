// The eleven statement texts of a file, built once when its MasterBlock is made, and the process start-up
// that precedes the first open. Every table and column name in a text was checked by table inspection
// and stands quoted (lower case in double quotes); values only ever travel as placeholders.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

using damdb::QUOTED_MAX;

// A name may have up to 64 characters: out holds two bytes for each of them, two quotes and the
// terminator. A longer name comes back as an empty quoted name, so that quoteName cannot run past
// the buffer.
std::string quoted(const char *name) {
    char out[2 * 64 + 3];
    if (std::strlen(name) > 64) return "\"\"";
    damdb::quoteName(name, out);
    return out;
}

// Key columns lie side by side in Columns, so key column j is FirstKeyField + j; with
// FirstKeyField 1, key column 0 is column 1. Nothing checks j here: callers keep it below
// NumberKeyField.
const DamDB_Column &keyColumn(const DamDB_MasterBlock *m, int32_t j) {
    return m->SqlInfo.Columns.get()[m->SqlInfo.FirstKeyField + j];
}

// Makes *list name a buffer of at least worst bytes: the caller's, or a region block it must free.
uint32_t room(char **list, uint32_t length, size_t worst) {
    // When the caller's buffer is large enough *list stays as it was, and that is how
    // DamDB_SQLOpenMaster later tells its own buffers from region blocks.
    if (worst <= length) return 0;
    void *block = nullptr;
    // A failed allocation also leaves *list on the caller's buffer, so a clean-up after the error
    // frees nothing that was not allocated.
    if (StoRE_RegionAllocate(uint32_t(worst), nullptr, DAMDB_COMPONENT, &block) != QMV_OK)
        return damdb::noStorage();
    *list = static_cast<char *>(block);
    return 0;
}

// Copies the terminator too and checks no size: room must have been called first with a worst case
// that covers the text.
void put(char *list, const std::string &text) {
    std::memcpy(list, text.c_str(), text.size() + 1);
}

// A value's marker: named in the relational kind's texts, "?" in the Qolm kind's (bound by position in both).
std::string placeholder(const char *prefix, int32_t i) {
#ifdef KOVA_DAMDB_QOLM
    (void)prefix;
    (void)i;
    return "?";
#else
    char b[16];
    // Two digits at least, zero-filled: prefix "i" and i = 7 give ":i07".
    std::snprintf(b, sizeof b, ":%s%2.2d", prefix, int(i));
    return b;
#endif
}

std::string marker(const char *name) {
#ifdef KOVA_DAMDB_QOLM
    (void)name;
    return "?";
#else
    return std::string(":") + name;
#endif
}

// What follows an entry of the update list: the Qolm kind's entries end in a blank.
#ifdef KOVA_DAMDB_QOLM
constexpr const char *kUpdateEnd = " ";
#else
constexpr const char *kUpdateEnd = "";
#endif

// Tells whether an UPDATE may set the column. The two tests are separate because BaseOrg describes
// the table and AccessOrg the path to it: with BaseOrg ESDS, AccessOrg KSDS, FirstKeyField 1 and
// two key columns, column 0 falls to the first test, columns 1 and 2 to the second, and the list
// starts at column 3.
bool changeable(const DamDB_MasterBlock *m, int32_t column) {
    const DamFS_FileInfo &fi = m->FileInfo;
    if (column == 0 && (fi.BaseOrg == DAMFS_ACCESSORG_ESDS || fi.BaseOrg == DAMFS_ACCESSORG_RRDS))
        return false;
    const int32_t first = m->SqlInfo.FirstKeyField;
    return !(fi.AccessOrg == DAMFS_ACCESSORG_KSDS && column >= first &&
             column < first + m->SqlInfo.NumberKeyField);
}

// The one-column lists (n = 1), written directly.
void singleKeyLists(const DamDB_MasterBlock *m, std::string *equal, std::string *range, std::string *order,
                    std::string *descending) {
    // For a key column k the relational kind gets "k=:00", "k>=:00 AND k<=:01", "k" and "k DESC".
    // No region block is needed, since the strings grow by themselves.
    const std::string k = quoted(keyColumn(m, 0).ColumnName);
    *equal = k + "=" + marker("00");
    *range = k + ">=" + marker("00") + " AND " + k + "<=" + marker("01");
    *order = k;
    *descending = k + " DESC";
}

// Replaces each "%s" by the next fill, in order. Filled-in text is not scanned again, so a "%s"
// inside a table or column name stays as it is. Once the fills are used up a further "%s" is
// copied literally. The fills are pointers and must live until the call returns.
std::string format(const char *templ, std::initializer_list<const std::string *> fills) {
    std::string out;
    auto it = fills.begin();
    for (const char *p = templ; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && it != fills.end()) {
            out += **it++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace

// Must run before the first DamDB_SQLOpenMaster: it sets up the statement cache and fixes
// RowsToOptimize, which the Qolm kind's texts take in when they are built.
uint32_t DamDB_SQLInit(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(DamDB_StatementCache), nullptr, DAMDB_COMPONENT, &block) != QMV_OK)
        INFTR_RETURN_RC(damdb::noStorage());
    auto *c = static_cast<DamDB_StatementCache *>(block);
    // Chains all slots into one doubly linked free list in index order: slot 0 has PrevSlot -1 and
    // NextSlot 1, and the last slot ends the chain with NextSlot -1. FreeListHead and FreeListTail
    // below must name these same two ends.
    for (int32_t i = 0; i < DAMDB_CACHE_SLOTS; ++i) {
        c->Slot[i].PrevSlot = i - 1;
        c->Slot[i].NextSlot = i + 1 < DAMDB_CACHE_SLOTS ? i + 1 : -1;
        c->Slot[i].OwnerASF = nullptr;
        c->Slot[i].BrowseHandle = nullptr;
        // Statement kinds count from 0, so -1 matches none of them.
        c->Slot[i].StatementType = -1;
    }
    c->FreeListHead = 0;
    c->FreeListTail = DAMDB_CACHE_SLOTS - 1;
    c->ClosedSlots = 0;
    SupPR_MutexInit(&c->CacheMutex, 2, DamDB_StatementCache::CacheMutexSignature);
    // The cache becomes visible to the rest of the component only here, with its list and mutex
    // complete.
    damdb::cache = c;
    damdb::serverStarts(); // a server ended in this process and begun again (tests) handles its events
    uint8_t high = 0xFF, low = 0x00;
    if (DamDB_InitCodesetValues(&high, &low) != 0) {
        // The failed call may have changed either value, so both go back to their defaults.
        // Start-up goes on with a warning.
        high = 0xFF;
        low = 0x00;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV082337W, 1, int32_t(TasTA_MyTCA()->AppSrvId));
    }
    damdb::fillBuffers(high, low);
    if (const char *opt = std::getenv("KOVAQOLMOPT"); opt != nullptr) {
        // Text that is not a number reads as 0 and so becomes 1: "20" gives 20, "0" and "abc" give
        // 1. Without the variable RowsToOptimize keeps its value.
        const long n = std::strtol(opt, nullptr, 10);
        RowsToOptimize = n == 0 ? 1 : int32_t(n);
    }
    INFTR_RETURN_RC(0);
}

// Builds the equal-key condition over all key columns. For columns a and b the relational kind
// gets "a=:i00 AND b=:i00": the marker repeats its name, but each occurrence takes its own value
// by position, so the binds must follow key column order.
uint32_t DamDB_SetSelectList(const char *indexName, DamDB_MasterBlock *master, char **list, uint32_t length) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%s, %#x)", indexName, RegionWord(master));
    const int32_t n = master->SqlInfo.NumberKeyField;
    if (uint32_t rc = room(list, length, size_t(n) * (QUOTED_MAX + 9) + 1); rc != 0) INFTR_RETURN_RC(rc);
    std::string text;
    for (int32_t j = 0; j < n; ++j)
        text += (j ? " AND " : "") + quoted(keyColumn(master, j).ColumnName) + "=" + placeholder("i", 0);
    put(*list, text);
    INFTR_RETURN_RC(0);
}

// Builds a range over a composite key, compared column by column. For a and b: "(a>=:002 AND
// a<=:003) AND (a!=:004 OR (b>=:002 AND b<=:003))", so b is bounded only in rows where a equals
// its :004 value. Term j, counted from 0, holds j + 2 markers, all bound by position: two key
// columns take 5 values, three take 9. A change to the order of the terms changes the order of the
// binds.
uint32_t DamDB_SetGteqList(const char *indexName, char **list, uint32_t length, DamDB_MasterBlock *master) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%s, %#x)", indexName, RegionWord(master));
    const size_t n = size_t(master->SqlInfo.NumberKeyField);
    // Term j: j - 1 "name!=:004 OR " and "(name>=:002 AND name<=:003)" in " AND (...)".
    const size_t worst = n * (2 * QUOTED_MAX + 26 + 7) + n * n * (QUOTED_MAX + 11) + 1;
    if (uint32_t rc = room(list, length, worst); rc != 0) INFTR_RETURN_RC(rc);
    std::string text;
    for (size_t j = 0; j < n; ++j) {
        const std::string kj = quoted(keyColumn(master, int32_t(j)).ColumnName);
        std::string term;
        for (size_t i = 0; i < j; ++i)
            term += quoted(keyColumn(master, int32_t(i)).ColumnName) + "!=" + marker("004") + " OR ";
        term += "(" + kj + ">=" + marker("002") + " AND " + kj + "<=" + marker("003") + ")";
        text += j == 0 ? term : " AND (" + term + ")";
    }
    put(*list, text);
    INFTR_RETURN_RC(0);
}

// Builds the key order in both directions: columns a and b give "a,b" and "a DESC,b DESC". DESC
// applies to one column only, so it has to follow each of them.
uint32_t DamDB_SetOrderList(char **order, char **descending, uint32_t orderLength, uint32_t descendingLength,
                            DamDB_MasterBlock *master) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", RegionWord(master));
    const size_t n = size_t(master->SqlInfo.NumberKeyField);
    if (uint32_t rc = room(order, orderLength, n * (QUOTED_MAX + 1) + 1); rc != 0) INFTR_RETURN_RC(rc);
    // If this fails, *order may already name a region block; the caller frees it.
    if (uint32_t rc = room(descending, descendingLength, n * (QUOTED_MAX + 6) + 1); rc != 0)
        INFTR_RETURN_RC(rc);
    std::string o, d;
    for (size_t j = 0; j < n; ++j) {
        const std::string k = quoted(keyColumn(master, int32_t(j)).ColumnName);
        o += (j ? "," : "") + k;
        d += (j ? "," : "") + k + " DESC";
    }
    put(*order, o);
    put(*descending, d);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_SetUpdateAndInsertLists(const char *tableName, char **update, char **insert, char **columns,
                                       uint32_t updateLength, uint32_t insertLength, uint32_t columnLength,
                                       DamDB_MasterBlock *master) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%s, %#x)", tableName, RegionWord(master));
    const int32_t n = master->SqlInfo.NumFields;
    const size_t nn = size_t(n);
    // Placeholder numbers have two digits: inspection refuses tables of more than 99 columns.
    if (uint32_t rc = room(update, updateLength, nn * (QUOTED_MAX + 6) + 2 * QUOTED_MAX + 2); rc != 0)
        INFTR_RETURN_RC(rc);
    if (uint32_t rc = room(insert, insertLength, nn * 5 + 1); rc != 0) INFTR_RETURN_RC(rc);
    if (uint32_t rc = room(columns, columnLength, nn * (QUOTED_MAX + 1) + 1); rc != 0) INFTR_RETURN_RC(rc);
    std::string u, in, c;
    const DamDB_Column *cols = master->SqlInfo.Columns.get();
    // The INSERT needs a value for each column, while the other two lists take the changeable ones
    // only. An update marker carries the column's own number, not its place in the list: if column
    // 0 may not change, the relational list starts with ":i01".
    for (int32_t i = 0; i < n; ++i) {
        in += (i ? "," : "") + placeholder("i", i);
        if (!changeable(master, i)) continue;
        u += (u.empty() ? "" : ",") + quoted(cols[i].ColumnName) + "=" + placeholder("i", i) + kUpdateEnd;
        c += (c.empty() ? "" : ",") + quoted(cols[i].ColumnName);
    }
    // The update list is an empty string when no column may change; DamDB_SQLOpenMaster tests for
    // that and puts in an assignment of its own.
    put(*update, u);
    put(*insert, in);
    put(*columns, c);
    INFTR_RETURN_RC(0);
}

// Builds the lists first, then the texts as strings, and last copies them into one region block
// that StatementText points into. The lists start in stack buffers of 512 bytes and move to region
// blocks when their worst case is longer, so each way out after the first list call has to pass
// release.
uint32_t DamDB_SQLOpenMaster(DamDB_MasterBlock *master, const char *fileName, const char *indexName) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %s, %s)", RegionWord(master), fileName, indexName);
#ifdef KOVA_DAMDB_QOLM
    // The statements that only read say so when the site asks (any value, also empty).
    const std::string readOnly = std::getenv("KOVAQOLMCONF_BIND_UR") != nullptr ? " FOR READ ONLY" : "";
#endif
    constexpr uint32_t kWork = 512;
    char work[8][kWork];
    char *lists[8];
    for (int i = 0; i < 8; ++i)
        lists[i] = work[i];
    enum { EQUAL, UPDATE, COLUMN, INSERT, RANGE, ORDER, DESCENDING, FIRSTKEY };
    // A list that no longer points at its own stack buffer is a region block and is freed; the
    // others need nothing.
    auto release = [&] {
        for (int i = 0; i < 8; ++i)
            if (lists[i] != work[i]) StoRE_RegionDeallocate(lists[i], 0);
    };
    uint32_t rc = DamDB_SetUpdateAndInsertLists(fileName, &lists[UPDATE], &lists[INSERT], &lists[COLUMN],
                                                kWork, kWork, kWork, master);
    std::string equal, range, order, descending;
    // With one key column the strings are filled directly, and the four list buffers for the key
    // stay unused.
    if (rc == 0 && master->SqlInfo.NumberKeyField == 1) {
        singleKeyLists(master, &equal, &range, &order, &descending);
    } else if (rc == 0) {
        rc = DamDB_SetSelectList(indexName, master, &lists[EQUAL], kWork);
        if (rc == 0) rc = DamDB_SetGteqList(indexName, &lists[RANGE], kWork, master);
        if (rc == 0) rc = DamDB_SetOrderList(&lists[ORDER], &lists[DESCENDING], kWork, kWork, master);
        if (rc == 0) {
            // Copies are taken because release may free the blocks behind these lists.
            equal = lists[EQUAL];
            range = lists[RANGE];
            order = lists[ORDER];
            descending = lists[DESCENDING];
        }
    }
    if (rc != 0) {
        release();
        INFTR_RETURN_RC(rc);
    }
    // Takes the text up to the first comma: "a,b" gives "a". With one key column find returns npos
    // and substr takes the whole text.
    const std::string firstKey = order.substr(0, order.find(','));
    const std::string table = quoted(fileName), insertList = lists[INSERT];
    // A backward read turns the comparisons round and keeps the markers in place: "a>=:002 AND
    // a<=:003" becomes "a<=:002 AND a>=:003", so :002 is the bound where the read starts in either
    // direction. "!=" contains neither sign and stays.
    std::string descendingRange = range;
    for (char &ch : descendingRange)
        ch = ch == '<' ? '>' : ch == '>' ? '<' : ch;
    // The index is the statement kind by which DamDB_ExecuteSQL picks StatementText[k], so the
    // numbers must agree with the DAMDB_STMT_ values.
    std::string texts[DAMDB_STMT_COUNT];
#ifdef KOVA_DAMDB_QOLM
    // A file whose columns are all key columns rewrites its first key column with itself.
    const std::string updateList = *lists[UPDATE] != '\0' ? std::string(lists[UPDATE])
                                                          : firstKey + "=" + placeholder("i", 0) + kUpdateEnd;
    const std::string rows = std::to_string(RowsToOptimize);
    texts[0] = format("SELECT * FROM KOVA.%s WHERE %s", {&table, &equal}) + readOnly;
    texts[2] = format("SELECT * FROM KOVA.%s WHERE %s ORDER BY %s OPTIMIZE FOR %s ROWS",
                      {&table, &range, &order, &rows}) +
               readOnly;
    texts[3] =
        format("SELECT %s FROM KOVA.%s WHERE %s ORDER BY %s", {&order, &table, &range, &order}) + readOnly;
    texts[8] = texts[2];
    texts[1] = format("SELECT * FROM KOVA.%s WHERE %s FOR UPDATE ", {&table, &equal});
    texts[4] = format("INSERT INTO KOVA.%s VALUES (%s)", {&table, &insertList});
    // Texts 5, 7 and 10 end after "OF " because the cursor's name depends on the cache slot: the
    // executor appends it when it prepares them.
    texts[5] = format("DELETE FROM KOVA.%s WHERE CURRENT OF ", {&table});
    texts[6] = format("DELETE FROM KOVA.%s WHERE %s", {&table, &range});
    texts[7] = format("UPDATE KOVA.%s SET %s WHERE CURRENT OF ", {&table, &updateList});
    texts[9] = format("SELECT * FROM KOVA.%s WHERE %s ORDER BY %s OPTIMIZE FOR %s ROWS",
                      {&table, &descendingRange, &descending, &rows}) +
               readOnly;
    texts[10] = format("UPDATE KOVA.%s SET %s=%s WHERE CURRENT OF ", {&table, &firstKey, &firstKey});
#else
    // A file whose columns are all key columns changes nothing by a rewrite: its update is the null update.
    const std::string updateList =
        *lists[UPDATE] != '\0' ? std::string(lists[UPDATE]) : firstKey + "=" + firstKey;
    // ctid comes as one more column after the record's own: it is the row's physical identity, by
    // which texts 5, 7 and 10 find the row again. Code that describes the result columns must
    // count it.
    texts[0] = format("SELECT t.*,ctid FROM KOVA.%s t WHERE %s", {&table, &equal});
    texts[2] = format("SELECT t.*,ctid FROM KOVA.%s t WHERE %s ORDER BY %s", {&table, &range, &order});
    // With several key columns "t." stands before the first only ("t.a,b,ctid"); the others
    // resolve without it, as the query names a single table.
    texts[3] =
        format("SELECT t.%s,ctid FROM KOVA.%s t WHERE %s ORDER BY %s", {&order, &table, &range, &order});
    texts[8] = texts[2];
    texts[1] = format("SELECT t.*,ctid FROM KOVA.%s t WHERE %s FOR UPDATE ", {&table, &equal});
    texts[4] = format("INSERT INTO KOVA.%s VALUES (%s)", {&table, &insertList});
    texts[5] = format("DELETE FROM KOVA.%s WHERE ctid = :r", {&table});
    texts[6] = format("DELETE FROM KOVA.%s WHERE %s", {&table, &range});
    texts[7] = format("UPDATE KOVA.%s SET %s WHERE ctid = :r", {&table, &updateList});
    texts[9] = format("SELECT t.*,ctid FROM KOVA.%s t WHERE %s ORDER BY %s",
                      {&table, &descendingRange, &descending});
    texts[10] = format("UPDATE KOVA.%s SET %s=%s WHERE ctid = :r", {&table, &firstKey, &firstKey});
#endif
    release();
    // Each text counts with its terminator, which the copy below also writes.
    size_t total = 0;
    for (const std::string &t : texts)
        total += t.size() + 1;
    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(total), nullptr, DAMDB_COMPONENT, &block) != QMV_OK)
        INFTR_RETURN_RC(damdb::noStorage());
    char *at = static_cast<char *>(block);
    // All eleven pointers lead into one block, whose address is StatementText[0]; the others
    // cannot be freed singly.
    for (uint32_t k = 0; k < DAMDB_STMT_COUNT; ++k) {
        std::memcpy(at, texts[k].c_str(), texts[k].size() + 1);
        master->SqlInfo.StatementText[k] = at;
        at += texts[k].size() + 1;
    }
    INFTR_RETURN_RC(0);
}
