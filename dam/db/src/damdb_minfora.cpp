// Table inspection: a file's table and index read from the dictionary views into its organisation, key,
// record layout and column descriptors. Names are checked against the identifier rule before anything is
// sent (they go into statement texts later), and layouts the fixed work areas cannot hold are refused.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstring>

namespace {

// Fills a master block from four dictionary statements run in a fixed order: the index's
// uniqueness, its key column names, the table's column count, then a cursor over the columns. The
// key names are collected first because each column row is matched against the next expected one
// as it arrives. The count sizes the descriptor array that the column loop fills. A running
// offset, carried across the loop, gives key positions, the fixed length and the record length.
// Once the column cursor is open, every refusal inside the loop goes through one lambda that frees
// the array and closes the cursor.
constexpr int kMaxKeyColumns = 16;
constexpr int32_t kMaxColumns = 99;     // placeholder numbers have two digits
constexpr int32_t kMaxKeyColumn = 255;  // the bound areas of a partly given key column
constexpr uint32_t kLongRecord = 32780; // a variable-format record

using damdb::CTX_MINFO;

// The upper-cased names are bound by address into all four statements, so this object has to live
// as long as the inspection runs. The block pointer and message buffer let failed() log and clean
// up without further arguments.
struct Inspection {
    DamDB_MasterBlock *m;
    char table[32], index[32];
    char message[1024];
};

// Copies at most 31 characters and always terminates, so out needs 32 bytes. The cast to unsigned
// char is required because toupper is undefined for negative char values.
void upper(const char *in, char *out) {
    size_t i = 0;
    for (; in[i] != '\0' && i < 31; ++i)
        out[i] = char(std::toupper(static_cast<unsigned char>(in[i])));
    out[i] = '\0';
}

SqlRt_HostVar text(char *buffer, uint32_t size) {
    return SqlRt_HostVar{buffer, size, SQLRT_TYPE_STRING, nullptr};
}

// The pointer is cleared after the release, so a second call on the same block does nothing.
void freeColumns(DamDB_MasterBlock *m) {
    if (m->SqlInfo.Columns) StoRE_RegionDeallocate(m->SqlInfo.Columns.get(), 0);
    m->SqlInfo.Columns = nullptr;
}

// A statement failed: message 0x14803021 with the catalogue word; 1403 means not in the dictionary.
uint32_t failed(Inspection &in, const char *word, int32_t line) {
    // The mapped code becomes the caller's result except for 1403, where the answer is
    // DAMFS_ENOFILE: an index that does not exist on this table makes the open see no file.
    const uint32_t rc =
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_GetMasterInfo", line, in.m, in.message);
    if (rc == 0) return 0;
    SupER_Log(SUPER_CSMT, kova::msg::QMV082008E, uint32_t(line), in.m->FileName.get(), in.m->IndexName.get(),
              "Oracle", word, DamDB_Sqlca.SqlCode, in.message);
    freeColumns(in.m);
    return DamDB_Sqlca.SqlCode == 1403 ? DAMFS_ENOFILE : rc;
}

int32_t fetch(uint32_t number, SqlRt_HostVar *out, uint32_t count) {
    SqlRt_Statement s{};
    s.Kind = SQLRT_FETCH;
    s.Number = number;
    s.OutCount = count;
    s.Out = out;
    return damdb::run(CTX_MINFO, s);
}

// The result of the close is dropped here; a caller that cares has to look at DamDB_Sqlca straight
// afterwards, as the end of the inspection does.
void closeCursor(uint32_t number) {
    SqlRt_Statement s{};
    s.Kind = SQLRT_CLOSE;
    s.Number = number;
    damdb::run(CTX_MINFO, s);
}

} // namespace

uint32_t DamDB_GetMasterInfo(const char *tableName, DamDB_MasterBlock *m, const char *indexName) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(File %s, MasterBlockPtr #%x, Index %s)", tableName, RegionWord(m),
                indexName);
    Inspection in{};
    in.m = m;
    DamFS_FileInfo &fi = m->FileInfo;
    DamDB_SqlInfo &si = m->SqlInfo;
    const char *sys = m->Sys ? m->Sys.get() : "";
    // A name outside the identifier rule never reaches the dictionary or a text: not a file of ours.
    if (!DamDB_ValidName(tableName) || !DamDB_ValidName(indexName)) {
        // No statement has run at this point, so 1403 is passed as a literal to make the message
        // read like an ordinary not-found.
        SupER_Log(SUPER_CSMT, kova::msg::QMV082008E, 1, m->FileName.get(), m->IndexName.get(), "Oracle",
                  "all_indexes", int32_t(1403), "the name is not a valid table or index name");
        INFTR_RETURN_RC(DAMFS_ENOFILE);
    }
    upper(tableName, in.table);
    upper(indexName, in.index);
    fi.Word8 = 0;
    fi.Word36 = 0;
    fi.Word40 = 0;
    fi.MaxRRN = DAMDB_MAX_RRN;

    char uniqueness[16] = {};
    // The index name comes first and the table name second, matching the order of the placeholders
    // in the first two statements. The later statements need the table alone and bind &inIT[1]
    // with a count of 1.
    SqlRt_HostVar inIT[2] = {text(in.index, 32), text(in.table, 32)};
    SqlRt_HostVar outU[1] = {text(uniqueness, sizeof uniqueness)};
    SqlRt_Statement s{};
    s.Kind = SQLRT_SELECT_INTO;
    s.Text = "select UNIQUENESS from all_indexes where (index_name=:b1 and table_name=:b2)";
    s.InCount = 2;
    s.In = inIT;
    s.OutCount = 1;
    s.Out = outU;
    if (damdb::run(CTX_MINFO, s) != 0) INFTR_RETURN_RC(failed(in, "all_indexes", 3));

    char keyNames[kMaxKeyColumns][31] = {};
    int keyCount = 0;
    char name[32] = {};
    SqlRt_HostVar outName[1] = {text(name, sizeof name)};
    s = SqlRt_Statement{};
    s.Kind = SQLRT_OPEN;
    s.Number = 1;
    s.Text = "select column_name  from all_ind_columns where (index_name=:b0 and table_name=:b1)"
             " order by column_position";
    s.InCount = 2;
    s.In = inIT;
    if (damdb::run(CTX_MINFO, s) != 0) INFTR_RETURN_RC(failed(in, "ind_columns", 4));
    bool tooMany = false;
    for (;;) {
        const int32_t code = fetch(1, outName, 1);
        if (code == 1403) break;
        if (code != 0) INFTR_RETURN_RC(failed(in, "ind_columns", 4));
        // Surplus key columns are still fetched until 1403, so the cursor is read to its end
        // before it is closed. With a 17-column index keyCount stays at 16, tooMany is set, and
        // the file is refused below.
        if (keyCount == kMaxKeyColumns) {
            tooMany = true;
            continue;
        }
        // Copies 30 bytes whatever the name's length. Bytes after the terminator may be left from
        // an earlier row, which does no harm because the names are compared as C strings.
        std::memcpy(keyNames[keyCount], name, 30);
        keyNames[keyCount++][30] = '\0';
    }
    closeCursor(1);
    if (tooMany || keyCount == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV082302E, 5, sys, m->FileName.get(), m->IndexName.get());
        INFTR_RETURN_RC(DAMFS_EIOERR);
    }
    // The first letter is enough: the dictionary answers UNIQUE or NONUNIQUE.
    fi.UniqueIndex = uniqueness[0] == 'U' ? 1 : 0;
    fi.Word48 = 1;

    int16_t count = 0;
    // The size of 2 must agree with the int16_t it points to; the same holds for the 4 and 2 byte
    // integers of the column row below.
    SqlRt_HostVar outCount[1] = {{&count, 2, SQLRT_TYPE_INTEGER, nullptr}};
    s = SqlRt_Statement{};
    s.Kind = SQLRT_SELECT_INTO;
    s.Text = "select count(*)  from all_tab_columns where table_name=:b1";
    s.InCount = 1;
    s.In = &inIT[1];
    s.OutCount = 1;
    s.Out = outCount;
    if (damdb::run(CTX_MINFO, s) != 0) INFTR_RETURN_RC(failed(in, "all_tab_columns", 6));
    si.NumFields = count;
    if (count < 1 || count > kMaxColumns) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV082200E, 6, sys, m->FileName.get(), m->IndexName.get());
        INFTR_RETURN_RC(DAMFS_EIOERR);
    }

    void *block = nullptr;
    if (StoRE_RegionAllocate(uint32_t(count) * sizeof(DamDB_Column), nullptr, DAMDB_COMPONENT, &block) !=
        QMV_OK)
        INFTR_RETURN_RC(damdb::noStorage());
    // Stored in the block before the cursor is opened, so that failed() and refuse() can find and
    // free it. On success the array stays with the master block.
    si.Columns = static_cast<DamDB_Column *>(block);

    char type[10] = {}, nullable[4] = {};
    int32_t length = 0;
    int16_t id = 0;
    SqlRt_HostVar outRow[5] = {text(name, sizeof name),
                               text(type, sizeof type),
                               text(nullable, sizeof nullable),
                               {&length, 4, SQLRT_TYPE_INTEGER, nullptr},
                               {&id, 2, SQLRT_TYPE_INTEGER, nullptr}};
    s = SqlRt_Statement{};
    s.Kind = SQLRT_OPEN;
    s.Number = 2;
    s.Text = "select column_name ,data_type ,nullable ,data_length ,column_id  from all_tab_columns"
             " where table_name=:b0 order by column_id";
    s.InCount = 1;
    s.In = &inIT[1];
    if (damdb::run(CTX_MINFO, s) != 0) INFTR_RETURN_RC(failed(in, "syscolumns", 8));

    // Ends the inspection while cursor 2 is open. With two inserts the message gets the system and
    // file name, or the file name and the given column name when second is passed; with three it
    // gets system, file and index.
    auto refuse = [&](uint32_t id32, uint16_t destination, int nInserts, const char *second = nullptr) {
        if (nInserts == 2)
            SupER_Log(destination, id32, 8, second == nullptr ? sys : m->FileName.get(),
                      second == nullptr ? m->FileName.get() : second);
        else
            SupER_Log(destination, id32, 8, sys, m->FileName.get(), m->IndexName.get());
        freeColumns(m);
        closeCursor(2);
        return DAMFS_EIOERR;
    };

    int matched = 0;
    int32_t lastKeyId = 0;
    uint32_t offset = 0;
    DamDB_Column *col = si.Columns.get();
    for (int32_t row = 0;; ++row) {
        const int32_t code = fetch(2, outRow, 5);
        if (code == 1403) break;
        if (code != 0) {
            closeCursor(2);
            INFTR_RETURN_RC(failed(in, "all_tab_columns", 8));
        }
        // A column the count did not see (the table changed between the statements) has no descriptor.
        if (row >= si.NumFields || !DamDB_ValidName(name) || std::strlen(type) > 8)
            INFTR_RETURN_RC(refuse(0x1481C321u, SUPER_CONSOLE, 3));
        // LONG RAW sets both flags: it is treated as binary data and also as the varying column.
        // RAW sets the first and LONG the second.
        const bool isRaw = std::strcmp(type, "RAW") == 0 || std::strcmp(type, "LONG RAW") == 0;
        const bool isLong = std::strncmp(type, "LONG", 4) == 0;
        std::memcpy(col->ColumnName, name, std::strlen(name) + 1);
        std::memcpy(col->ColumnType, type, std::strlen(type) + 1);
        col->IsCharacter = isRaw ? 0 : 1;
        col->ColumnLength = length;
        // Leaves CHAR, RAW, LONG and LONG RAW. A VARCHAR2 column passes the length test above,
        // being 8 characters, and is refused here.
        if (std::strcmp(type, "CHAR") != 0 && std::strcmp(type, "LONG") != 0 && !isRaw)
            INFTR_RETURN_RC(refuse(0x1481C321u, SUPER_CONSOLE, 3));
        // The first column decides the organisation, and this has to be settled before the offset
        // step below asks for BaseOrg. A table starting with RBA has an ESDS base; it is accessed
        // as ESDS if the index also starts with RBA, otherwise as KSDS through that index. RRN is
        // matched as a prefix, so RRN1 counts too.
        if (id == 1) {
            const bool rba = std::strcmp(name, "RBA") == 0, rrn = std::strncmp(name, "RRN", 3) == 0;
            if (rba) {
                fi.BaseOrg = DAMFS_ACCESSORG_ESDS;
                fi.AccessOrg =
                    std::strcmp(keyNames[0], "RBA") == 0 ? DAMFS_ACCESSORG_ESDS : DAMFS_ACCESSORG_KSDS;
            } else if (rrn) {
                fi.BaseOrg = fi.AccessOrg = DAMFS_ACCESSORG_RRDS;
            } else {
                fi.BaseOrg = fi.AccessOrg = DAMFS_ACCESSORG_KSDS;
            }
            if ((rba || rrn) && (std::strcmp(type, "RAW") != 0 || nullable[0] != 'N' || length != 4))
                INFTR_RETURN_RC(refuse(0x148244C5u, SUPER_CONSOLE, 2, rba ? "RBA" : "RRN"));
        }
        if (isLong) {
            // The varying column has to be the last one, since nothing after it would have a fixed
            // offset. FixedLength then takes the length of the columns before it.
            if (id != si.NumFields) {
                damdb::setRcode(0x05);
                INFTR_RETURN_RC(refuse(0x148150A9u, SUPER_CONSOLE, 2));
            }
            fi.RecordFormat = DAMFS_RECORD_FORMAT_VARIABLE;
            m->FixedLength = offset;
        } else if (id == si.NumFields) {
            fi.RecordFormat = DAMFS_RECORD_FORMAT_FIXED;
        }
        // Key columns must stand next to each other in the table and in index order. For an index
        // on (B, C) with ids 2 and 3, B matches first and C passes as 2 + 1. For an index on (C,
        // B), C matches at id 3 and B has already gone by, so matched ends at 1 and the check
        // after the loop refuses the file.
        if (matched < keyCount && std::strcmp(name, keyNames[matched]) == 0) {
            if (matched > 0 && id != lastKeyId + 1) INFTR_RETURN_RC(refuse(0x148214B9u, SUPER_CSMT, 3));
            lastKeyId = id;
            if (isLong) {
                damdb::setRcode(0x08);
                INFTR_RETURN_RC(refuse(0x148160ADu, SUPER_CSMT, 3));
            }
            if (length > kMaxKeyColumn || length < 1) INFTR_RETURN_RC(refuse(0x148214B9u, SUPER_CSMT, 3));
            // Takes the offset before this column's length is added, so it is where the key column
            // starts in the record, and a column position counted from 0.
            damdb::addKeyColumn(m, size_t(matched), id - 1, keyCount, offset, uint32_t(length),
                                col->IsCharacter != 0);
            ++matched;
        }
        if (id == 1 && fi.BaseOrg != DAMFS_ACCESSORG_KSDS) {
            // the RBA or RRN travels apart from the record
        } else if (isLong) {
            // The varying column gets what the fixed part leaves: after a CHAR(8), its length is
            // 32780 - 8 = 32772 and the record length becomes 32780.
            col->ColumnLength = int32_t(kLongRecord - m->FixedLength);
            offset = kLongRecord;
        } else {
            offset += uint32_t(length);
        }
        ++col;
    }
    // Has to come before the close, because refuse() closes cursor 2 itself.
    if (matched < keyCount) INFTR_RETURN_RC(refuse(0x148214B9u, SUPER_CSMT, 3));
    closeCursor(2);
    if (DamDB_Sqlca.SqlCode != 0) INFTR_RETURN_RC(failed(in, "syscolumms", 9));
    fi.MaxRecordLength = uint16_t(offset);
    INFTR_RETURN_RC(0);
}
