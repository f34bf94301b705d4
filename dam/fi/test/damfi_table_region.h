// File control's application server over the relational backend: the file definitions name tables of the
// private cluster (made before the region starts, dropped after), an XA definition of the SQL runtime puts
// every unit of work in a branch of that cluster, and the backend's operations are the process's switch
// table. Its anchor is set up as region start sets it up.
#pragma once

#include "dam/fi/test/damfi_region.h"

#include "dam/db/damdb.h"
#include "dam/db/test/damdb_process.h"
#include "test/support/pgcluster.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace fctest {

// SQL on a connection of its own, committed at once (set-up and checks from outside the region): its rows,
// without the last line end.
inline std::string outside(const std::string &text) {
    std::string out = kovatest::pgQuery(kovatest::pgConnInfo(), text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The dictionary's call that makes table name anew of byte columns (name, length): RAW columns of the
// relational kind, or binary CHAR columns of the Qolm kind (qolm).
inline std::string defineText(const std::string &name,
                              const std::vector<std::pair<std::string, int>> &columns, bool qolm = false) {
    std::string names, types, lengths, pages, nulls;
    for (const auto &[column, length] : columns) {
        const char *comma = names.empty() ? "" : ",";
        names += comma + ("'" + column + "'");
        types += comma + std::string(qolm ? "'CHAR'" : "'RAW'");
        lengths += comma + std::to_string(length);
        pages += comma + std::string("0");
        nulls += comma + std::string("false");
    }
    const std::string arrays = "', ARRAY[" + names + "], ARRAY[" + types + "], ARRAY[" + lengths + "]";
    return "DROP TABLE IF EXISTS kova." + name + " CASCADE; SELECT kova_dict." +
           (qolm ? "define_qolm_table('" + name + arrays + ", ARRAY[" + pages + "], ARRAY[" + nulls + "])"
                 : "define_table('" + name + arrays + ")");
}

// Makes table name (KSDS of 8-byte keys and 40-byte records, index name + "I") with records 1 to 3 of key()
// and record(); of the Qolm kind when qolm.
inline void makeKeyTable(const std::string &name, bool qolm = false) {
    std::string rows;
    for (int n = 1; n <= 3; ++n)
        rows += std::string(n == 1 ? "" : ",") + "(convert_to('" + key(n) + "', 'SQL_ASCII'), convert_to('" +
                record(n).substr(8) + "', 'SQL_ASCII'))";
    const std::string made = outside(defineText(name, {{"K", 8}, {"D", 32}}, qolm) +
                                     "; SELECT "
                                     "kova_dict.define_index('" +
                                     name + "I', '" + name +
                                     "', ARRAY['K'], true); "
                                     "INSERT INTO kova." +
                                     name + " VALUES " + rows);
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
}

// Makes table name (KSDS of 4-byte big-endian keys 1 to 1000, index name + "I"), each record its key and
// its number in 16 digits.
inline void makeNumberTable(const std::string &name, bool qolm = false) {
    const std::string made =
        outside(defineText(name, {{"K", 4}, {"D", 16}}, qolm) + "; SELECT kova_dict.define_index('" + name +
                "I', '" + name + "', ARRAY['K'], true); INSERT INTO kova." + name +
                " SELECT int4send(g), convert_to(lpad(g::text, 16, '0'), 'SQL_ASCII') FROM "
                "generate_series(1, 1000) g");
    ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
}

// The rows of table in key order, each key and data in hexadecimal, as another connection sees them.
inline std::string rowsOutside(const std::string &table) {
    return outside(
        "SELECT string_agg(encode(k, 'hex') || ':' || encode(d, 'hex'), ',' ORDER BY k) FROM kova." + table);
}

// Record rec (8-byte key first) as rowsOutside shows it.
inline std::string rowOf(const std::string &rec) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < rec.size(); ++i) {
        if (i == 8) out += ':';
        out += digits[static_cast<unsigned char>(rec[i]) >> 4];
        out += digits[static_cast<unsigned char>(rec[i]) & 15];
    }
    return out;
}

// "1" when another session can lock the row of key k of table at once, an error text when it is held.
inline std::string lockOutside(const std::string &table, const std::string &k) {
    return outside("SELECT 1 FROM kova." + table + " WHERE k = convert_to('" + k +
                   "', 'SQL_ASCII') FOR UPDATE NOWAIT");
}

// The relational backend's operations in slot order, as its switch library hands them out.
inline const TasLU_SwitchTable *relationalSwitch() {
    static const TasLU_SwitchTable table = {
#define FCTEST_DAMDB_ENTRY(name, slot, params) DamDB_##name,
        TASLU_SWITCH_OPERATIONS(FCTEST_DAMDB_ENTRY)
#undef FCTEST_DAMDB_ENTRY
    };
    return &table;
}

// FILT (KSDS of 8-byte keys and 40-byte records over table tableName(), records 1 to 3 of key() and
// record()), FILU, a second name of the same table, GONE, whose table does not exist, and FILN (KSDS of
// 4-byte big-endian keys 1 to 1000, each with its number in 16 digits behind it).
class TableFileControl : public FileControl {
  protected:
    std::string table_ = "T44K" + std::to_string(getpid()), numbers_ = "T44N" + std::to_string(getpid());

    const std::string &tableName() const { return table_; }
    std::vector<Def> fileDefinitions() const override {
        const std::string base = "\"" + table_ + "\"", index = "\"" + table_ + "I\"";
        const char *stage = std::getenv("KOVAPATH");
        const std::string xa = std::string(stage != nullptr ? stage : ".") + "/lib/libkovasqlrt.so";
        const std::string open = kovatest::pgConnInfo() + " kova_region=" + region_.regionName();
        auto fd = [&](const char *key) {
            return Def{"FD",
                       key,
                       {{"ActivateOnStartup", "yes"},
                        {"OpenStatus", "closed"},
                        {"EmptyOpt", "do_not_empty"},
                        {"BaseName", base},
                        {"IndexName", index}}};
        };
        Def gone = fd("GONE");
        gone.values["BaseName"] = "\"T44G" + std::to_string(getpid()) + "\"";
        Def numbers = fd("FILN");
        numbers.values["BaseName"] = "\"" + numbers_ + "\"";
        numbers.values["IndexName"] = "\"" + numbers_ + "I\"";
        return {fd("FILT"), fd("FILU"), gone, numbers,
                Def{"XAD",
                    "KOVAPG",
                    {{"ActivateOnStartup", "yes"},
                     {"SwitchLoadFile", "\"" + xa + "\""},
                     {"XAOpen", "\"" + open + "\""}}}};
    }
    void SetUp() override {
        makeKeyTable(table_);
        if (HasFatalFailure()) return;
        makeNumberTable(numbers_);
        if (HasFatalFailure()) return;
        FileControl::SetUp();
    }
    void switchBeforeStore() override {
        DamDB_Anchor *anchor = DamDB_TheAnchor();
        anchor->MasterChainHead = nullptr;
        SupPR_MutexInit(&anchor->MasterChainMutex, 1, "QMV8201M");
        FSSwitchTable = relationalSwitch();
    }
    // Units of work load the region's switch library: the test's commands go to this program's backend.
    void installSwitch() override { FSSwitchTable = relationalSwitch(); }
    void endSwitch() override {
        if (ConCO_RCAptr == nullptr || FSSwitchTable != relationalSwitch()) return;
        damdbtest::endProcessUse();
    }
    void TearDown() override {
        FileControl::TearDown();
        outside("DROP TABLE IF EXISTS kova." + table_ + ", kova." + numbers_ + " CASCADE");
    }

    std::string rowsOutside() const { return fctest::rowsOutside(table_); }
};

} // namespace fctest
