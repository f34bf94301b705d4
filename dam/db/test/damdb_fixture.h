// The set-up of the backend's file tests: a temporary region with real region storage, this process as
// application server 101 with a task control area and an EIB, the backend's anchor as region start leaves
// it, and an XA branch on the private cluster. Tables are made through the dictionary's functions under
// names of this process, and dropped again.
#pragma once

#include "dam/db/damdb.h"
#include "base/procwords.h"
#include "dam/db/src/damdb_proc.h"
#include "kon/co/conco_rca.h"
#include "platform/sqlrt/test/sqlrt_support.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace damdbtest {

// The region of a test and its branch; ok() after a successful set-up.
class FileRegion : public kovatest::ServerRegion {
  public:
    explicit FileRegion(int32_t appSrvId = 101) : ServerRegion(appSrvId) {
        if (!started() || DamDB_Initialise() != 0) return;
        ok_ = sqlrttest::open(sqlrttest::openString(region().regionName())) == XA_OK &&
              sqlrttest::xa().xa_start_entry(&xid_, 0, TMNOFLAGS) == XA_OK;
    }
    ~FileRegion() {
        // The descriptors are this process's heap: every own ASFBlock gives them back.
        if (ConCO_RCAptr != nullptr)
            for (DamDB_MasterBlock *m = DamDB_TheAnchor()->MasterChainHead; m != nullptr;
                 m = m->NextMasterPtr)
                for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
                    DamDB_SQLCloseASF(a);
        sqlrttest::xa().xa_rollback_entry(&xid_, 0, TMNOFLAGS);
        sqlrttest::xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
        already_initialised = 0;
        damdb::cache = nullptr;
        DamDB_Sqlca = DamDB_SqlcaArea{};
    }
    bool ok() const { return ok_; }
    XID &xid() { return xid_; }

  private:
    XID xid_ = sqlrttest::xid(3, "damdb" + std::to_string(getpid()), "1");
    bool ok_ = false;
};

// SQL on a connection of its own, committed at once (set-up and checks from outside the branch).
inline std::string sql(const std::string &text) {
    return kovatest::pgQuery(kovatest::pgConnInfo(), text);
}

// A name of this process for a table or index ("T42" and the tag and pid).
inline std::string name(const std::string &tag) {
    return "T42" + tag + std::to_string(getpid());
}

// Makes table name with columns "NAME TYPE LENGTH" through the dictionary. The Qolm kind's build makes
// the same record layout of its own types: RAW and CHAR as CHAR of bytes as stored, LONG RAW as LONGVAR
// (of at most 32,000 bytes, within the kind's record).
inline void defineTable(const std::string &table, const std::vector<std::string> &columns) {
    std::string names, types, lengths, pages;
    for (const std::string &c : columns) {
        const size_t a = c.find(' '), b = c.rfind(' ');
        std::string type = c.substr(a + 1, b - a - 1), length = c.substr(b + 1);
#ifdef KOVA_DAMDB_QOLM
        if (type == "LONG RAW" && std::stoi(length) > 32000) length = "32000";
        type = type == "LONG RAW" ? "LONGVAR" : "CHAR";
#endif
        names += (names.empty() ? "'" : ",'") + c.substr(0, a) + "'";
        types += (types.empty() ? "'" : ",'") + type + "'";
        lengths += (lengths.empty() ? "" : ",") + length;
        pages += (pages.empty() ? "0" : ",0");
    }
#ifdef KOVA_DAMDB_QOLM
    sql("DROP TABLE IF EXISTS kova." + table + " CASCADE; SELECT kova_dict.define_qolm_table('" + table +
        "', ARRAY[" + names + "], ARRAY[" + types + "], ARRAY[" + lengths + "], ARRAY[" + pages + "])");
#else
    sql("DROP TABLE IF EXISTS kova." + table + " CASCADE; SELECT kova_dict.define_table('" + table +
        "', ARRAY[" + names + "], ARRAY[" + types + "], ARRAY[" + lengths + "])");
#endif
}

// s in lower case, as the server folds a name.
inline std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline void defineIndex(const std::string &index, const std::string &table,
                        const std::vector<std::string> &columns, bool unique) {
    std::string cols;
    for (const std::string &c : columns)
        cols += (cols.empty() ? "'" : ",'") + c + "'";
    sql("SELECT kova_dict.define_index('" + index + "', '" + table + "', ARRAY[" + cols + "], " +
        (unique ? "true" : "false") + ")");
}

inline void dropTable(const std::string &table) {
    sql("DROP TABLE IF EXISTS kova." + table + " CASCADE");
}

// Opens table through index for the region (no emptying): the result, *master, *info.
inline uint32_t open(const std::string &table, const std::string &index, DamDB_MasterBlock **master,
                     DamFS_FileInfo *info, int32_t empty = 0) {
    void *m = nullptr;
    const uint32_t rc = DamDB_GetHandleByName("KOVADB", table.c_str(), index.c_str(), 0, 0, empty, 0, 0, 0, 0,
                                              nullptr, &m, info);
    *master = static_cast<DamDB_MasterBlock *>(m);
    return rc;
}

// A test on one region and its branch, with the tables it made dropped at its end.
struct FileTest : ::testing::Test {
    std::unique_ptr<FileRegion> r;
    std::vector<std::string> tables;
    void SetUp() override {
        r = std::make_unique<FileRegion>();
        ASSERT_TRUE(r->ok());
    }
    void TearDown() override {
        r.reset();
        for (const std::string &t : tables)
            dropTable(t);
    }
    // Makes table name(tag) with columns; dropped at the end of the test.
    std::string table(const std::string &tag, const std::vector<std::string> &columns) {
        const std::string t = name(tag);
        tables.push_back(t);
        defineTable(t, columns);
        return t;
    }
    // The same with its index, named the table's name + "I", on the index columns.
    std::string table(const std::string &tag, const std::vector<std::string> &columns,
                      const std::vector<std::string> &index, bool unique = true) {
        const std::string t = table(tag, columns);
        defineIndex(t + "I", t, index, unique);
        return t;
    }
    // One text value of a query inside the branch, on the backend's own connection ("" for NULL).
    std::string inBranch(const std::string &query) {
        char value[4096] = {};
        int16_t indicator = 0;
        std::vector<SqlRt_HostVar> out{{value, sizeof value, SQLRT_TYPE_STRING, &indicator}};
        sqlrttest::Sql s;
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, query.c_str(), {}, &out), 0) << s.message() << " in " << query;
        return indicator < 0 ? "" : value;
    }
    // Counts the rows of table t inside the branch, on the backend's own connection.
    int32_t countInBranch(const std::string &t) {
        int32_t n = -1;
        std::vector<SqlRt_HostVar> out{{&n, 4, SQLRT_TYPE_INTEGER, nullptr}};
        sqlrttest::Sql s;
        const std::string text = "SELECT count(*)::int4 FROM kova." + t;
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, text.c_str(), {}, &out), 0) << s.message();
        return n;
    }
    // Opens t through its index and gives a handle of this server.
    DamFS_Handle *handle(const std::string &t, DamFS_FileInfo *fi = nullptr) {
        DamDB_MasterBlock *m = nullptr;
        DamFS_FileInfo info{};
        EXPECT_EQ(open(t, t + "I", &m, &info), 0u);
        if (fi != nullptr) *fi = info;
        DamFS_Handle *h = nullptr;
        EXPECT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
        return h;
    }
};

// EIBRCODE bytes 1-4 in hexadecimal.
inline std::string rcode(const EIB *eib) {
    char b[16];
    std::snprintf(b, sizeof b, "%02X %02X %02X %02X", eib->EIBRCODE[1], eib->EIBRCODE[2], eib->EIBRCODE[3],
                  eib->EIBRCODE[4]);
    return b;
}

} // namespace damdbtest
