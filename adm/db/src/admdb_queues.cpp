// The queue tables of temporary storage, transient data and local queuing: each a raw key and a long raw
// record with a unique index on the key, optionally in a tablespace. The statements are built part by part
// in the exported buffers, which are never written past their size: a statement that would not fit is
// refused with a message instead.
#include "adm/db/src/admdb_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

using namespace admdb;

namespace {

struct QueueLayout {
    const char *columns; // the column part of CREATE TABLE, after the name
    bool indexBlank;     // a blank between the table's name and the index's column list
    const char *key;
    uint32_t probe;
};

constexpr QueueLayout kTSQ{"(tsqkey   RAW(11) NOT NULL,tsqdata LONG RAW NOT NULL)", true, "tsqkey", 66};
constexpr QueueLayout kTDQ{"(itqkey  RAW(12)   NOT NULL,itqdata  LONG RAW  NOT NULL) ", true, "itqkey", 67};
constexpr QueueLayout kLQ{"(lkey   RAW(8)   NOT NULL,ldata   LONG RAW NOT NULL)", false, "lkey", 68};

// Writes text into buffer (cleared first) when it fits; else says so to destination.
bool put(char (&buffer)[ADMDB_STMT_SIZE], const std::string &text, const std::string &object,
         const char *destination, uint32_t probe) {
    std::memset(buffer, 0, sizeof buffer);
    if (text.size() >= sizeof buffer) {
        AdmDB_WriteMessage(destination, kova::msg::QMV102059E, probe, shown(object).c_str(),
                           uint32_t(text.size()), uint32_t(sizeof buffer - 1));
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    return true;
}

uint32_t configure(const QueueLayout &q, const AdmDB_QueueTable *table, const char *destination,
                   int32_t cont) {
    const std::string name = table != nullptr ? orEmpty(table->TableName) : "";
    const std::string space = table != nullptr && table->TablespaceName != nullptr
                                  ? std::string(" TABLESPACE ") + table->TablespaceName
                                  : "";
    AdmDB_WriteMessage(destination, kova::msg::QMV102057I, q.probe);
    bool failed = false;
    const std::string create = std::string("CREATE TABLE ") + "KOVA." + name + q.columns + space;
    if (!put(table_stmt, create, "KOVA." + name, destination, q.probe)) {
        failed = true;
    } else if (run(SQLRT_EXECUTE_DDL, table_stmt) != 0) {
        formatOraMessage(destination);
        failed = true;
    }
    if (failed && cont == 0) return 1;
    AdmDB_WriteMessage(destination, kova::msg::QMV102058I, q.probe);
    const std::string index = std::string("CREATE UNIQUE INDEX ") + "KOVA." + "DX" + name + " ON " + "KOVA." +
                              name + (q.indexBlank ? " (" : "(") + q.key + ")" + space;
    if (!put(index_stmt, index, "KOVA.DX" + name, destination, q.probe)) return 1;
    if (run(SQLRT_EXECUTE_DDL, index_stmt) != 0) {
        formatOraMessage(destination);
        return 1;
    }
    return failed ? 1 : 0;
}

} // namespace

KOVA_EXPORT uint32_t AdmDB_ConfigTSQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %d)", table != nullptr ? orEmpty(table->TableName) : "",
                orEmpty(destination), cont);
    INFTR_RETURN_RC(configure(kTSQ, table, destination, cont));
}

KOVA_EXPORT uint32_t AdmDB_ConfigTDQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %d)", table != nullptr ? orEmpty(table->TableName) : "",
                orEmpty(destination), cont);
    INFTR_RETURN_RC(configure(kTDQ, table, destination, cont));
}

KOVA_EXPORT uint32_t AdmDB_ConfigLQ(const AdmDB_QueueTable *table, const char *destination, int32_t cont) {
    INFTR_ENTRY(kComponent, "(%.256s, %.256s, %d)", table != nullptr ? orEmpty(table->TableName) : "",
                orEmpty(destination), cont);
    INFTR_RETURN_RC(configure(kLQ, table, destination, cont));
}
