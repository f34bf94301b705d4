// File control on a real table of the private cluster: READ by key with its conditions, READ UPDATE holding
// the row against other sessions until syncpoint, a REWRITE that changes the key, a unit of work that
// writes, rewrites and deletes and then backs out or commits, and CAIN on a definition without its table.
#include "dam/fi/test/damfi_table_region.h"

#include <arpa/inet.h>

using namespace fctest;

namespace damfi_table_test {

class DamFITable : public TableFileControl {
  protected:
    static std::string row(const std::string &rec) { return rowOf(rec); }
    std::string lockOutside(const std::string &k) const { return fctest::lockOutside(tableName(), k); }
    uint32_t write(const std::string &rec) {
        std::string rid = rec.substr(0, 8);
        Command c(KOVA_FN_WRITE, "FILT");
        c.from(rec.data(), int16_t(rec.size())).ridfld(rid.data());
        return run(c);
    }
    uint32_t rewrite(const std::string &rec) {
        Command c(KOVA_FN_REWRITE, "FILT");
        c.from(rec.data(), int16_t(rec.size()));
        return run(c);
    }
    uint32_t remove(const std::string &k) {
        std::string rid = k;
        Command c(KOVA_FN_DELETE, "FILT");
        c.ridfld(rid.data());
        return run(c);
    }
    // WRITE of record 4, REWRITE of record 2 with new data, DELETE of record 3, all in one unit of work.
    void changeThree() {
        ASSERT_EQ(write(record(4)), QMV_OK) << resp();
        ASSERT_EQ(readKey("FILT", key(2), nullptr, true), QMV_OK) << resp();
        ASSERT_EQ(rewrite(key(2) + std::string(32, 'z')), QMV_OK) << resp();
        ASSERT_EQ(remove(key(3)), QMV_OK) << resp();
    }
};

TEST_F(DamFITable, AReadByKeyGivesTheRecordLengerrWithItsLengthAndNotfnd) {
    std::string got;
    ASSERT_EQ(readKey("FILT", key(2), &got), QMV_OK) << resp();
    EXPECT_EQ(got, record(2));
    EXPECT_EQ(file("FILT")->OpenInRegion, 1u);

    expectShortReadGetsLengerr("FILT", 3);

    EXPECT_EQ(readKey("FILT", key(9)), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    EXPECT_EQ(readKey("FILU", key(1), &got), QMV_OK) << "a second name of the table";
    EXPECT_EQ(got, record(1));
}

TEST_F(DamFITable, ReadUpdateHoldsTheRowAgainstOtherSessionsUntilSyncpoint) {
    ASSERT_EQ(lockOutside(key(1)), "1");
    std::string got;
    ASSERT_EQ(readKey("FILT", key(1), &got, true), QMV_OK) << resp();
    EXPECT_EQ(got, record(1));
    EXPECT_NE(lockOutside(key(1)).find("ERROR"), std::string::npos);
    EXPECT_EQ(lockOutside(key(2)), "1") << "only the read row is held";
    EXPECT_EQ(readKey("FILU", key(2), nullptr, true), QMV_CONDITION) << "the same table under another name";
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(file("FILT")->FRTECount, 1u);

    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(lockOutside(key(1)), "1");
    EXPECT_EQ(file("FILT")->FRTECount, 0u);
    EXPECT_EQ(readKey("FILT", key(1), nullptr, true), QMV_OK) << "the next unit of work reads it for update";
}

TEST_F(DamFITable, ARewriteThatChangesTheKeyIsRefusedWithItsReasonAndTheRowStays) {
    const std::string before = rowsOutside();
    ASSERT_EQ(readKey("FILT", key(1), nullptr, true), QMV_OK) << resp();
    EXPECT_EQ(rewrite(key(5) + std::string(32, 'q')), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(rcode(), "01 23 90 0A");
    EXPECT_EQ(rewrite(record(1)), QMV_CONDITION) << "the update has ended";
    EXPECT_EQ(resp(), 16u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(rowsOutside(), before);
}

TEST_F(DamFITable, AUnitOfWorkThatBacksOutLeavesTheTableAsItWasAndOneThatCommitsShowsItsChanges) {
    const std::string before = rowsOutside();
    ASSERT_EQ(before, row(record(1)) + "," + row(record(2)) + "," + row(record(3)));
    changeThree();
    EXPECT_EQ(rowsOutside(), before) << "no other session sees uncommitted changes";
    ASSERT_EQ(syncpoint(true), QMV_OK);
    EXPECT_EQ(rowsOutside(), before);
    EXPECT_EQ(file("FILT")->FRTECount, 0u);
    EXPECT_EQ(lockOutside(key(2)), "1") << "the backout released the rewritten row";

    changeThree();
    ASSERT_EQ(syncpoint(), QMV_OK);
    const std::string after =
        row(record(1)) + "," + row(key(2) + std::string(32, 'z')) + "," + row(record(4));
    EXPECT_EQ(rowsOutside(), after);
    std::string got;
    EXPECT_EQ(readKey("FILT", key(4), &got), QMV_OK) << "the next unit of work reads the new record";
    EXPECT_EQ(got, record(4));
    EXPECT_EQ(readKey("FILT", key(3)), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
}

TEST_F(DamFITable, CainOnADefinitionWithoutItsTableLeavesItClosedAndTheNextReadGetsNotopen) {
    expectCainLeavesGoneClosed();
}

// A browse of a unique file over keys 1 to 1000: READNEXT gives every record in key order and RIDFLD follows
// them, ENDFILE after the last; READPREV turns back; RESETBR and a second REQID position on their own.
TEST_F(DamFITable, ABrowseOfAThousandRecordsReadsThemInKeyOrderBothWays) {
    auto number = [](uint32_t n) { return htonl(n); };
    auto browse = [&](uint32_t fn, uint32_t *rid, char *area, int16_t reqId) {
        Command c(fn, "FILN");
        c.ridfld(rid).reqId(reqId);
        if (area != nullptr) c.into(area);
        return run(c);
    };
    uint32_t rid = number(1);
    ASSERT_EQ(browse(KOVA_FN_STARTBR, &rid, nullptr, 0), QMV_OK) << resp();
    char area[20];
    uint32_t n = 0;
    bool ordered = true;
    while (browse(KOVA_FN_READNEXT, &rid, area, 0) == QMV_OK) {
        ++n;
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016u", n);
        ordered = ordered && rid == number(n) && std::memcmp(area, &rid, 4) == 0 &&
                  std::memcmp(area + 4, digits, 16) == 0;
    }
    EXPECT_EQ(resp(), 20u);
    EXPECT_EQ(n, 1000u);
    EXPECT_TRUE(ordered) << "every record in key order, RIDFLD following them";

    ASSERT_EQ(browse(KOVA_FN_READPREV, &rid, area, 0), QMV_OK) << resp();
    EXPECT_EQ(rid, number(1000));
    ASSERT_EQ(browse(KOVA_FN_READPREV, &rid, area, 0), QMV_OK) << resp();
    EXPECT_EQ(rid, number(999));

    uint32_t other = number(500);
    ASSERT_EQ(browse(KOVA_FN_STARTBR, &other, nullptr, 7), QMV_OK) << resp();
    ASSERT_EQ(browse(KOVA_FN_READNEXT, &other, area, 7), QMV_OK) << resp();
    EXPECT_EQ(other, number(500));
    rid = number(10);
    ASSERT_EQ(browse(KOVA_FN_RESETBR, &rid, nullptr, 0), QMV_OK) << resp();
    ASSERT_EQ(browse(KOVA_FN_READNEXT, &rid, area, 0), QMV_OK) << resp();
    EXPECT_EQ(rid, number(10));
    ASSERT_EQ(browse(KOVA_FN_READNEXT, &other, area, 7), QMV_OK) << resp();
    EXPECT_EQ(other, number(501)) << "the second browse kept its place";

    Command end(KOVA_FN_ENDBR, "FILN");
    EXPECT_EQ(run(end), QMV_OK);
    EXPECT_EQ(browse(KOVA_FN_READNEXT, &rid, area, 0), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u) << "no browse of REQID 0 any more";
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(file("FILN")->FRTECount, 0u) << "syncpoint ended the other browse";
}

} // namespace damfi_table_test
