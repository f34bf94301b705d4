// Records of one process: string keys kept compacted in memcmp order, reads across a record deleted between
// them, duplicates of a non-unique index known without a statement, record numbers and sequence numbers,
// record forms, batches, and bad input answered with a status.
#include "jorv_support.h"
#include "test/support/kovatest.h"

using namespace jorvtest;

namespace {

std::string rec(const std::string &k6, uint32_t n, const std::string &d4) {
    std::string r = k6;
    r.append(reinterpret_cast<const char *>(&n), 4);
    r += d4;
    return r;
}

} // namespace

TEST(JorvRecords, StringKeysAreCompactedAndReadInByteOrderAcrossADeletedRecord) {
    connect();
    const std::string file = name("KS");
    std::string table = define("srv1", file, 2, R"([["K",8,6],["N",2,0],["D",10,4]])",
                               R"([{"name":"PRIMARY","unique":true,"keys":[["K",0],["N",0]]}])");
    ASSERT_NE(table, "");
    jorv_openOptions_t opt = options(1, 3);
    jorv_ofd_t ofd = 0;
    ASSERT_EQ(jorv_OpenFile(("srv1/" + file).c_str(), &opt, -1, &ofd), JORV_OK) << jorv_StatusText();
    const std::string recs[] = {rec(std::string("AB\0xyz", 6), 1, "dat1"),
                                rec(std::string("AB\0qqq", 6), 2, "dat2"),
                                rec(std::string("A\0\0\0\0\0", 6), 3, "dat3"), rec("ABCDEF", 4, "dat4"),
                                rec(std::string("B\0zzzz", 6), 5, "dat5")};
    for (std::string r : recs) {
        jorv_record_t d = whole(r);
        ASSERT_EQ(jorv_Insert(ofd, &d), JORV_OK) << jorv_StatusText();
    }
    // "AB\0xyz" with N 1 is the 3 bytes up to the NUL and the 4 of N.
    EXPECT_EQ(sql("SELECT encode(k0, 'hex') FROM " + table + " WHERE rid = 1"), "41420001000000\n");
    ASSERT_EQ(jorv_SelectKeyRange(ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
              JORV_OK);
    jorv_status_t st;
    EXPECT_EQ(readNext(ofd, &st), recs[2]);
    EXPECT_EQ(readNext(ofd, &st), recs[0]);
    // Deleted behind the reader's back: the next read goes on after the key it read last.
    sql("DELETE FROM " + table + " WHERE rid = 2");
    EXPECT_EQ(readNext(ofd, &st), recs[3]);
    EXPECT_EQ(readNext(ofd, &st), recs[4]);
    readNext(ofd, &st);
    EXPECT_EQ(st, JORV_END_OF_FILE);
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), recs[3]);
    EXPECT_EQ(readNext(ofd, &st, JORV_PREVIOUS), recs[0]);
    // A partial key positions at the first key it begins.
    std::string ab("AB", 2);
    jorv_key_t k = key(ab, JORV_KEY_PARTIAL);
    ASSERT_EQ(jorv_SelectPosition(ofd, "PRIMARY", 0, &k), JORV_OK);
    EXPECT_EQ(readNext(ofd, &st), recs[0]);
    EXPECT_EQ(jorv_CloseOfd(ofd), JORV_OK);
    drop("srv1", file);
}
