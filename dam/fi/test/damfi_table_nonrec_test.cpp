// A non-recoverable file on the relational backend: what the task writes, rewrites and deletes through it is
// its own at once and stays when the task's unit of work backs out, while the same table's recoverable name
// goes with the unit of work; a read for update holds its row only until the rewrite. A row that the task's
// unit of work holds under the one name and the other name then wants answers at once: the task does not
// wait for itself.
#include "dam/fi/test/damfi_table_region.h"

#include <chrono>
#include <functional>

using namespace fctest;
using namespace std::chrono_literals;

namespace damfi_table_nonrec_test {

class NonRecoverableTable : public TableFileControl {
  protected:
    // FILV: the table of FILT, not recoverable.
    std::vector<Def> fileDefinitions() const override {
        std::vector<Def> defs = TableFileControl::fileDefinitions();
        for (const Def &d : defs)
            if (std::string(d.key) == "FILT") {
                Def v = d;
                v.key = "FILV";
                v.values["RecoverStatus"] = "notrecoverable";
                defs.push_back(v);
                break;
            }
        return defs;
    }
    uint32_t write(const char *fileName, const std::string &rec) {
        std::string rid = rec.substr(0, 8);
        Command c(KOVA_FN_WRITE, fileName);
        c.from(rec.data(), int16_t(rec.size())).ridfld(rid.data());
        return run(c);
    }
    uint32_t rewrite(const char *fileName, const std::string &rec) {
        Command c(KOVA_FN_REWRITE, fileName);
        c.from(rec.data(), int16_t(rec.size()));
        return run(c);
    }
    uint32_t remove(const char *fileName, const std::string &k) {
        std::string rid = k;
        Command c(KOVA_FN_DELETE, fileName);
        c.ridfld(rid.data());
        return run(c);
    }
    std::string lockOutside(const std::string &k) const { return fctest::lockOutside(tableName(), k); }
};

TEST_F(NonRecoverableTable, ItsChangesStayWhenTheUnitOfWorkBacksOutAndTheRecoverableNamesGo) {
    ASSERT_EQ(write("FILV", record(4)), QMV_OK) << resp();
    ASSERT_EQ(write("FILT", record(5)), QMV_OK) << resp();
    EXPECT_EQ(rowsOutside(),
              rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)) + "," + rowOf(record(4)))
        << "the non-recoverable write is seen at once, the other not";
    ASSERT_EQ(readKey("FILV", key(2), nullptr, true), QMV_OK) << resp();
    EXPECT_NE(lockOutside(key(2)).find("ERROR"), std::string::npos) << "held from the read for update";
    ASSERT_EQ(rewrite("FILV", key(2) + std::string(32, 'v')), QMV_OK) << resp();
    EXPECT_EQ(lockOutside(key(2)), "1") << "and given up by the rewrite, not at syncpoint";
    ASSERT_EQ(remove("FILV", key(3)), QMV_OK) << resp();
    ASSERT_EQ(syncpoint(true), QMV_OK);
    const std::string kept =
        rowOf(record(1)) + "," + rowOf(key(2) + std::string(32, 'v')) + "," + rowOf(record(4));
    EXPECT_EQ(rowsOutside(), kept) << "record 5 went with the unit of work; the others stay";
    std::string got;
    EXPECT_EQ(readKey("FILT", key(4), &got), QMV_OK) << resp();
    EXPECT_EQ(got, record(4));
    EXPECT_EQ(readKey("FILV", key(5)), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);

    // Committed, the recoverable name's write shows too.
    ASSERT_EQ(write("FILT", record(5)), QMV_OK) << resp();
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(rowsOutside(), kept + "," + rowOf(record(5)));
}

TEST_F(NonRecoverableTable, ARowTheTasksOtherNameHoldsAnswersAtOnceInsteadOfWaitingForItself) {
    // Each holds a row under one name (a new record, a read for update) that the other name then wants.
    struct Case {
        const char *what;
        std::function<uint32_t()> hold, want;
    };
    const Case cases[] = {
        {"FILT's new record written under FILV", [&] { return write("FILT", record(4)); },
         [&] { return write("FILV", record(4)); }},
        {"FILT's update deleted under FILV", [&] { return readKey("FILT", key(1), nullptr, true); },
         [&] { return remove("FILV", key(1)); }},
        {"FILV's update deleted under FILT", [&] { return readKey("FILV", key(2), nullptr, true); },
         [&] { return remove("FILT", key(2)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.hold(), QMV_OK) << resp();
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_NE(c.want(), QMV_OK) << "the row is the task's own already";
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
        syncpoint(true);
        EXPECT_EQ(lockOutside(key(1)) + lockOutside(key(2)), "11") << "nothing held after the backout";
    }
    EXPECT_EQ(rowsOutside(), rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)));
    ASSERT_EQ(remove("FILV", key(1)), QMV_OK) << resp();
    EXPECT_EQ(rowsOutside(), rowOf(record(2)) + "," + rowOf(record(3))) << "the names work on afterwards";
}

// The table gone: a write under either name answers the statement's failure (this kind's ILLOGIC for a
// missing relation), the non-recoverable name's too, whose statement runs in a transaction of its own that
// must not answer for it; once the table is back, both names write again.
TEST_F(NonRecoverableTable, AWriteToTheTableGoneAnswersTheStatementsFailureUnderEitherName) {
    for (const char *name : {"FILV", "FILT"})
        ASSERT_EQ(readKey(name, key(1)), QMV_OK) << name << " opened " << resp();
    ASSERT_EQ(syncpoint(), QMV_OK) << "nothing of the task's holds the table";
    const std::string away = tableName() + "_away";
    ASSERT_EQ(outside("ALTER TABLE kova." + tableName() + " RENAME TO " + away), "");
    for (const char *name : {"FILV", "FILT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(write(name, record(4)), QMV_CONDITION);
        EXPECT_EQ(resp(), uint32_t(KOVA_RESP_ILLOGIC));
    }
    syncpoint(true);
    ASSERT_EQ(outside("ALTER TABLE kova." + away + " RENAME TO " + tableName()), "");
    ASSERT_EQ(write("FILV", record(4)), QMV_OK) << resp();
    ASSERT_EQ(write("FILT", record(5)), QMV_OK) << resp();
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(rowsOutside(), rowOf(record(1)) + "," + rowOf(record(2)) + "," + rowOf(record(3)) + "," +
                                 rowOf(record(4)) + "," + rowOf(record(5)));
}

} // namespace damfi_table_nonrec_test
