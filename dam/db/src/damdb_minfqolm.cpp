// Opening a file of the Qolm kind: optionally emptied (package KOVA82OP), then its layout read from the
// Qolm catalogue (package KOVA82MI: the index row, the table row, the column cursor) and the open
// completed as every open is (damdb_open). Only names the identifier rule accepts, of at most 18
// characters, reach a statement text, quoted; a longer or other name is no file (0xCA00003) and nothing is
// sent. An index of more than 16 key columns is refused as one whose key cannot be used.
#include "damdb_qolm.h"

#include "inf/ev/infev.h"
#include "inf/ev/infev_fields.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a master block's layout by checking three catalogue answers against each other: the key
// list and key count of the index row, the column count of the table row, and the rows of the
// column cursor. The count sizes the descriptor array, and the loop walks the rows once, moving a
// record offset and the next expected key name forward together. Failures are reported from
// DamDB_Sqlca, so the report has to come before another catalogue call. Once the array exists,
// each failing return releases it. Emptying a table is a separate path that prepares and then
// executes a delete.
constexpr size_t kNameMax = 18;
constexpr int kKeysMax = 16;
constexpr int32_t kMaxKeyColumn = 255; // the bound areas of a partly given key column
constexpr uint32_t kRecordMax = 32780;

bool usable(const char *name) {
    return DamDB_ValidName(name) != 0 && std::strlen(name) <= kNameMax;
}

// A catalogue name: upper case, as a VARCHAR host variable.
struct Name {
    uint16_t length = 0;
    char text[20] = {};
    explicit Name(const char *s) {
        // Stops at 18 characters, which cuts nothing as long as the caller has passed the name
        // through usable() first.
        for (; s[length] != '\0' && length < kNameMax; ++length)
            text[length] = char(std::toupper(static_cast<unsigned char>(s[length])));
    }
    // Hands out the address of this object, whose length followed by text is the VARCHAR form. The
    // object must stay in place until the call has run.
    SqlRt_QolmHostVar var() { return {this, nullptr, QOLM_TYPE_VARCHAR, 19}; }
};

template <size_t N> struct VarChar {
    uint16_t length = 0;
    char text[N] = {};
    SqlRt_QolmHostVar var() { return {this, nullptr, QOLM_TYPE_VARCHAR, uint16_t(N)}; }
    // The length comes back from the call, so it is held to the buffer size: a reported 12 in a
    // VarChar<9> gives 9 characters. Trailing blanks are kept, which is why the type names below
    // are compared with their padding.
    std::string str() const { return std::string(text, length < N ? length : N); }
};

// One catalogue call, on the task's file-server clock.
int32_t catalogue(const damdb::qolm::Request &r) {
    // The clock object lives until the return, so it spans the whole call. The delete in
    // emptyTable goes to run directly and is not covered by it.
    const InfEV_FieldClock clock(INFEV_F_FILE_CLOCK);
    return damdb::qolm::run(r);
}

// A failed catalogue call: QMV082008E naming the catalogue table; 0xCA00003 when it found nothing.
uint32_t catalogueFailed(DamDB_MasterBlock *m, const char *table, uint32_t msn) {
    char text[1024];
    // Taken before the mapping and the message, so that the logged code and the choice of result
    // rest on the same value. Code 100 gives DAMFS_ENOFILE in place of the mapped result.
    const int32_t code = DamDB_Sqlca.SqlCode;
    const uint32_t rc =
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_GetMasterInfo", int32_t(msn), m, text);
    SupER_Log(SUPER_CSMT, kova::msg::QMV082008E, msn, m->FileName.get(), m->IndexName.get(), "QOLM", table,
              code, text);
    return code == 100 ? DAMFS_ENOFILE : rc;
}

void releaseColumns(DamDB_MasterBlock *m) {
    if (m->SqlInfo.Columns) StoRE_RegionDeallocate(m->SqlInfo.Columns.get(), 0);
    m->SqlInfo.Columns = nullptr;
}

// For paths that are already failing, so the result is ignored. The successful path makes its own
// close call and checks it.
void closeCursor() {
    catalogue({"KOVA82MI", QOLM_CALL_CLOSE, 3});
}

} // namespace

namespace damdb {

// Empties the table in the opener's unit of work: 0, or DAMFS_ENOTEMPTIED after QMV082093E.
uint32_t emptyTable(const char *name, const char *index, DamDB_MasterBlock *names) {
    if (!usable(name)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV082093E, 1, name, index, "QOLM", int32_t(QOLM_NOT_FOUND),
                  "the name cannot be a table's");
        return DAMFS_ENOTEMPTIED;
    }
    char text[2 * 64 + 32], table[2 * 64 + 3];
    damdb::quoteName(name, table);
    std::snprintf(text, sizeof text, "delete from kova.%s", table);
    int32_t code = damdb::qolm::run({"KOVA82OP", QOLM_CALL_PREPARE, 1, text});
    // Executes the statement prepared under the same number, and only after a clean prepare. Code
    // 100 from the delete means there were no rows, which counts as emptied.
    if (code == 0) code = damdb::qolm::run({"KOVA82OP", QOLM_CALL_EXECUTE, 1});
    const bool ok = code == 0 || code == 100;
    if (!ok) {
        char message[1024];
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_GetHandleByName", 2, names, message);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082093E, 2, name, index, "QOLM", code, message);
    }
    // Reached whether the delete worked or failed, but not for a name refused at the top.
    damdb::openEvent(1, name);
    return ok ? 0u : uint32_t(DAMFS_ENOTEMPTIED);
}

bool openableName(const char *name) {
    return usable(name);
}

} // namespace damdb

uint32_t DamDB_GetMasterInfo(const char *tableName, DamDB_MasterBlock *m, const char *indexName) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(File %s, MasterBlockPtr #%x, Index %s)", tableName, RegionWord(m),
                indexName);
    // Must come before the Name objects are made: they cut at 18 characters, so a 19-character
    // name would otherwise be looked up as a different, shorter one.
    if (!usable(tableName) || !usable(indexName)) INFTR_RETURN_RC(DAMFS_ENOFILE);
    DamFS_FileInfo &fi = m->FileInfo;
    DamDB_SqlInfo &si = m->SqlInfo;
    const char *sys = m->Sys.get();
    Name file(tableName), index(indexName);
    fi.MaxRRN = DAMDB_MAX_RRN;
    VarChar<320> keyList;
    char rule = 0;
    int16_t indexColumns = 0;
    if (catalogue({"KOVA82MI",
                   QOLM_CALL_EXECUTE,
                   1,
                   nullptr,
                   {index.var(), file.var()},
                   {keyList.var(),
                    {&rule, nullptr, QOLM_TYPE_CHAR, 1},
                    {&indexColumns, nullptr, QOLM_TYPE_SMALLINT, 2}}}) != 0)
        INFTR_RETURN_RC(catalogueFailed(m, "sysindexes", 1));
    // Each + or - in the list starts a new name and the characters up to the next sign belong to
    // it: +CUST+DATE-SEQ gives CUST, DATE and SEQ, to be matched by a column count of 3. Which
    // sign it was is not kept, and text before the first sign is dropped.
    std::vector<std::string> keys;
    for (char ch : keyList.str()) {
        if (ch == '+' || ch == '-')
            keys.emplace_back();
        else if (!keys.empty())
            keys.back() += ch;
    }
    // The key is the list's names; an index whose count says otherwise (an expression) cannot be used.
    if (keys.empty() || int(keys.size()) > kKeysMax || int(keys.size()) != indexColumns) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV082302E, 3, sys, tableName, indexName);
        INFTR_RETURN_RC(DAMFS_EIOERR);
    }
    fi.UniqueIndex = rule == 'U' ? 1 : 0;
    fi.Word48 = 1;
    int16_t columns = 0;
    if (catalogue({"KOVA82MI",
                   QOLM_CALL_EXECUTE,
                   2,
                   nullptr,
                   {file.var()},
                   {{&columns, nullptr, QOLM_TYPE_SMALLINT, 2}}}) != 0)
        INFTR_RETURN_RC(catalogueFailed(m, "systables", 2));
    si.NumFields = columns;
    void *block = nullptr;
    // Tested before the allocation because the count is signed: a negative value converted to
    // uint32_t would ask for a huge block.
    if (columns <= 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV082200E, 4, sys, tableName, indexName);
        INFTR_RETURN_RC(DAMFS_EIOERR);
    }
    if (StoRE_RegionAllocate(uint32_t(columns) * sizeof(DamDB_Column), nullptr, DAMDB_COMPONENT, &block) !=
        QMV_OK)
        INFTR_RETURN_RC(damdb::noStorage());
    si.Columns = static_cast<DamDB_Column *>(block);
    if (catalogue({"KOVA82MI", QOLM_CALL_OPEN, 3, nullptr, {file.var()}}) != 0) {
        // The cursor did not open, so there is just the array to give back.
        releaseColumns(m);
        INFTR_RETURN_RC(catalogueFailed(m, "syscolumns", 3));
    }
    VarChar<19> name;
    VarChar<9> type;
    char nulls = 0;
    int16_t codePage = 0, second = 0, number = 0;
    int32_t length = 0, longLength = 0;
    // One request serves every fetch. Its outputs point at the locals above, so each fetch
    // overwrites the previous row, and anything needed later has to be copied out within the same
    // pass.
    const damdb::qolm::Request fetch{"KOVA82MI",
                                     QOLM_CALL_FETCH,
                                     3,
                                     nullptr,
                                     {},
                                     {name.var(),
                                      type.var(),
                                      {&nulls, nullptr, QOLM_TYPE_CHAR, 1},
                                      {&codePage, nullptr, QOLM_TYPE_SMALLINT, 2},
                                      {&second, nullptr, QOLM_TYPE_SMALLINT, 2},
                                      {&length, nullptr, QOLM_TYPE_INTEGER, 4},
                                      {&longLength, nullptr, QOLM_TYPE_INTEGER, 4},
                                      {&number, nullptr, QOLM_TYPE_SMALLINT, 2}}};
    // Releases the array and closes the cursor, so it may be used only while cursor 3 is open. The
    // message identifier picks the destination, and the inserts are passed on in the order given.
    // A reason of 0 leaves the task's reason code untouched.
    auto refuse = [&](uint32_t messageId, uint32_t msn, uint32_t rc, uint8_t reason, auto... inserts) {
        SupER_Log(messageId == 0x148214B9u || messageId == 0x14832531u ? SUPER_CSMT : SUPER_CONSOLE,
                  messageId, msn, inserts...);
        releaseColumns(m);
        closeCursor();
        if (reason != 0) damdb::setRcode(reason);
        return rc;
    };
    uint32_t offset = 0;
    size_t nextKey = 0;
    int32_t previousKey = -1;
    int32_t row = 0;
    for (;; ++row) {
        const int32_t code = catalogue(fetch);
        if (code == 100) break;
        // A row beyond the counted columns has no descriptor, so this test must precede the
        // indexing below. It can happen when the table gains a column between the count and the
        // cursor.
        if (code != 0 || row >= columns) {
            // The report reads DamDB_Sqlca and therefore comes before closeCursor, which makes
            // another call. A surplus row has no failing code and returns DAMFS_EIOERR without a
            // message.
            const uint32_t rc = code != 0 ? catalogueFailed(m, "syscolumms", 4) : DAMFS_EIOERR;
            releaseColumns(m);
            closeCursor();
            INFTR_RETURN_RC(rc);
        }
        DamDB_Column &c = si.Columns.get()[row];
        const std::string n = name.str(), t = type.str();
        std::snprintf(c.ColumnName, sizeof c.ColumnName, "%s", n.c_str());
        std::snprintf(c.ColumnType, sizeof c.ColumnType, "%s", t.c_str());
        c.CodePage = codePage;
        c.SecondAttribute = second;
        // A BLOB takes its length from the separate long length field; the other types use the
        // ordinary one.
        c.ColumnLength = t == "BLOB    " ? longLength : length;
        const bool fixed = t == "CHAR    " || t == "GRAPHIC ";
        const bool known = fixed || t == "BLOB    " || t == "VARCHAR " || t == "LONGVAR " || t == "LONGVARG";
        // The name buffer holds 19 characters, one more than allowed, so a name that is too long
        // still shows up here as too long.
        if (!known || n.size() > kNameMax || DamDB_ValidName(n.c_str()) == 0)
            INFTR_RETURN_RC(refuse(0x1481C321u, 5, DAMFS_EIOERR, 0, sys, tableName, indexName));
        // Columns are numbered from 0 here. keys[0] can be read because an empty key list was
        // refused earlier. An RBA table reached through an index that starts with another column
        // has an ESDS base and KSDS access.
        if (number == 0) {
            const bool rba = n == "RBA", rrn = n.compare(0, 3, "RRN") == 0;
            fi.BaseOrg = rba ? DAMFS_ACCESSORG_ESDS : rrn ? DAMFS_ACCESSORG_RRDS : DAMFS_ACCESSORG_KSDS;
            fi.AccessOrg =
                rba ? (keys[0] == "RBA" ? DAMFS_ACCESSORG_ESDS : DAMFS_ACCESSORG_KSDS) : fi.BaseOrg;
            if ((rba || rrn) && !(t == "CHAR    " && nulls == 'N' && codePage == 0 && c.ColumnLength == 4))
                INFTR_RETURN_RC(refuse(0x14830529u, 6, DAMFS_EIOERR, 0, tableName, rba ? "RBA" : "RRN"));
        }
        if (!fixed) {
            // Types other than CHAR and GRAPHIC vary in length and must be the last column,
            // because the offsets of later columns could not be fixed. A varying column in an RRDS
            // file draws a message, and the open goes on.
            if (number != columns - 1)
                INFTR_RETURN_RC(refuse(0x1483152Du, 7, DAMFS_EIOERR, 0x05, sys, tableName));
            if (fi.AccessOrg == DAMFS_ACCESSORG_RRDS)
                SupER_Log(SUPER_CSMT, kova::msg::QMV082334I, 8, sys, tableName);
            fi.RecordFormat = 13;
            m->FixedLength = offset;
        } else if (number == columns - 1) {
            fi.RecordFormat = DAMFS_RECORD_FORMAT_FIXED;
        }
        // Keys are matched in index order while the columns come in table order, so the key
        // columns have to be adjacent and in the same sequence. With keys A, B at columns 1 and 2,
        // B passes as 1 + 1; with another column between them it is refused.
        if (nextKey < keys.size() && n == keys[nextKey]) {
            if (nextKey > 0 && number != previousKey + 1)
                INFTR_RETURN_RC(refuse(0x148214B9u, 9, DAMFS_EIOERR, 0, sys, tableName, indexName));
            if (!fixed)
                INFTR_RETURN_RC(refuse(0x14832531u, 10, DAMFS_EIOERR, 0x08, sys, tableName, indexName));
            // A partly given key column is bounded in work areas of this size.
            if (c.ColumnLength > kMaxKeyColumn || c.ColumnLength < 1)
                INFTR_RETURN_RC(refuse(0x148214B9u, 13, DAMFS_EIOERR, 0, sys, tableName, indexName));
            // This combination draws a warning and the column is still added to the key.
            if (t == "GRAPHIC " && codePage != 0)
                SupER_Log(SUPER_CSMT, kova::msg::QMV082335W, 11, indexName, sys, tableName);
            damdb::addKeyColumn(m, nextKey, number, indexColumns, offset, uint32_t(c.ColumnLength),
                                codePage != 0);
            previousKey = number;
            ++nextKey;
        }
        // A leading RBA or RRN takes no room in the record. For RBA, CHAR(10), CHAR(86) the
        // columns start at 0, 0 and 10, and the length ends at 96. A varying column adds its full
        // catalogue length.
        if (!(number == 0 && fi.BaseOrg != DAMFS_ACCESSORG_KSDS)) offset += uint32_t(c.ColumnLength);
    }
    // Catches a key name that was not met in sequence and a table that returned fewer rows than
    // counted, which would leave descriptors unfilled. It stands before the close because refuse()
    // closes the cursor.
    if (nextKey != keys.size() || row != columns)
        INFTR_RETURN_RC(refuse(0x148214B9u, 12, DAMFS_EIOERR, 0, sys, tableName, indexName));
    if (catalogue({"KOVA82MI", QOLM_CALL_CLOSE, 3}) != 0) {
        releaseColumns(m);
        INFTR_RETURN_RC(catalogueFailed(m, "syscolumms", 13));
    }
    // Must be tested before the cast below: a length of 70000 would be stored in 16 bits as 4464.
    // The cursor is already closed here, so refuse() is not used and the array is released
    // directly.
    if (offset > kRecordMax) {
        releaseColumns(m);
        SupER_Log(SUPER_CSMT, kova::msg::QMV082333E, 14, int32_t(offset), sys, tableName, indexName);
        damdb::setRcode(0x07);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    fi.MaxRecordLength = uint16_t(offset);
    INFTR_RETURN_RC(0);
}
