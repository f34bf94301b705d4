// Deletes on files of the private cluster: the held record (the handle FREE also when the server refuses),
// a non-unique key's records one by one with whether another is left, a unique key in one statement,
// relative record numbers inside and outside the file's limit, generic and range deletes with their counts
// on compacted string keys, and a delete that meets a server session killed under it.
#include "damfs_fixture.h"

#include <unistd.h>

#include <string>

namespace {

using damfstest::rcode;
using damfstest::records;
using damfstest::tableOf;
using namespace std::string_literals;

const char *kFields = R"([["K",10,4],["A",10,2],["D",10,2]])";
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},
                           {"name":"BYA","unique":false,"keys":[["A",0]]}])";

} // namespace

struct DamFSDeletes : damfstest::RecordTest {
    uint32_t byKey(const std::string &key) { return DamFS_DeleteByKey(h, uint16_t(key.size()), key.data()); }
};

TEST_F(DamFSDeletes, TheHeldRecordIsDeletedAndTheHandleIsFreeAlsoWhenTheServerRefuses) {
    make("XH", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0002bbdd"}, 5);
    char buf[8];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_ReadByKey(h, 4, "0001", 0, JORV_WRITELOCK, 8, buf, &length), 0u);
    ASSERT_EQ(DamFS_Delete(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_TRUE(kovatest::abends([&] { DamFS_Delete(h); })) << "nothing held";
    // Isolation five holds nothing on the server: another session deletes the record under the handle.
    ASSERT_EQ(DamFS_ReadByKey(h, 4, "0002", 0, JORV_WRITELOCK, 8, buf, &length), 0u);
    jorvtest::sql("DELETE FROM " + tableOf(f));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DamFS_Delete(h), DAMFS_ENOTFND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
}

TEST_F(DamFSDeletes, ANonUniqueKeysRecordsGoOneByOneAndTheLastIsToldApart) {
    make("XN", 2, kFields, kIndexes, "BYA", {"0001aadd", "0002aadd", "0003bbdd"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(byKey("aa"), DAMFS_WDUPKEY);
    EXPECT_EQ(byKey("aa"), 0u);
    EXPECT_EQ(byKey("aa"), DAMFS_ENOTFND);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(records(f), "0003bbdd\n");
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << "no record left held";
    h->State = DAMFS_STATE_READUPDATE;
    EXPECT_TRUE(kovatest::abends([&] { byKey("bb"); })) << "a handle in use on a non-unique index";
}

TEST_F(DamFSDeletes, AUniqueKeyIsDeletedInOneStatementWhateverTheHandlesState) {
    make("XU", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0002aadd", "0003aadd"});
    h->State = DAMFS_STATE_READUPDATE;
    EXPECT_EQ(byKey("0001"), 0u);
    const uint64_t sent = jorv_StatementsSent(); // the statement is prepared now
    EXPECT_EQ(byKey("0003"), 0u);
    EXPECT_EQ(jorv_StatementsSent(), sent + 1);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(byKey("0001"), DAMFS_ENOTFND);
    h->State = DAMFS_STATE_NOTUSED;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_DeleteByRRN(h, 1); })) << "not relative";
    EXPECT_EQ(records(f), "0002aadd\n");
}

TEST_F(DamFSDeletes, ARelativeRecordNumberMustBeWithinTheFilesLimit) {
    make("XR", 1, R"([["N",2,4],["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])",
         "PRIMARY", {}, 3, 10);
    ASSERT_EQ(DamFS_WriteByRRN(h, 4, "3333", 0, 3), 0u);
    const struct {
        uint32_t rrn, rc;
        uint8_t reason;
    } cases[] = {{0, DAMFS_EILLOGIC, 0x01}, {11, DAMFS_EILLOGIC, 0x02}, {10, DAMFS_ENOTFND, 0}, {3, 0, 0}};
    for (const auto &c : cases) {
        std::memset(r->eib()->EIBRCODE, 0, 6);
        const uint64_t sent = jorv_StatementsSent();
        EXPECT_EQ(DamFS_DeleteByRRN(h, c.rrn), c.rc) << c.rrn;
        if (c.reason != 0) {
            EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, c.reason})) << c.rrn;
            EXPECT_EQ(jorv_StatementsSent(), sent) << c.rrn;
        }
    }
    EXPECT_EQ(records(f), "");
}

TEST_F(DamFSDeletes, GenericAndRangeDeletesCountTheirRecordsOnCompactedStringKeys) {
    // S: a 6-byte string segment, N: a 4-byte one; records of keys AB/1, AB/2, AB/3, AC/1.
    make("XG", 2, R"([["S",8,6],["N",10,4],["D",10,2]])",
         R"([{"name":"PRIMARY","unique":true,"keys":[["S",0],["N",0]]}])", "PRIMARY",
         {"AB\0\0\0\0"s + "0001dd", "AB\0\0\0\0"s + "0002dd", "AB\0\0\0\0"s + "0003dd",
          "AC\0\0\0\0"s + "0001dd", "AD\0\0\0\0"s + "0001dd"});
    ASSERT_EQ(m->StringKey, 1);
    uint16_t n = 999;
    // Given fixed-width with other bytes after the NUL, as a program's key area may hold it.
    const std::string low = "AB\0xyz"s + "0002", high = "AB\0xyz"s + "0003";
    ASSERT_EQ(DamFS_DeleteRange(h, 10, low.data(), high.data(), &n), 0u);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(DamFS_DeleteGeneric(h, 2, "AB", &n), 0u);
    EXPECT_EQ(n, 1);
    const std::string whole = "AC\0qqq"s + "0001";
    ASSERT_EQ(DamFS_DeleteGeneric(h, 10, whole.data(), &n), 0u) << "a full key is no generic key";
    EXPECT_EQ(n, 1);
    ASSERT_EQ(DamFS_DeleteGeneric(h, 1, "Z", &n), 0u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(records(f), "AD\\000\\000\\000\\0000001dd\n");
    h->State = DAMFS_STATE_READUPDATE;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_DeleteGeneric(h, 1, "A", &n); }));
    EXPECT_TRUE(kovatest::abends([&] { DamFS_DeleteRange(h, 1, "A", "B", &n); }));
}

TEST_F(DamFSDeletes, ADeleteThatMeetsAKilledServerSessionIsRepeatedOnAFreshDescriptor) {
    make("XK", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0002bbdd"});
    const jorv_ofd_t old = h->Ofd;
    const std::string mine = jorvtest::sessionsOf(getpid(), false);
    ASSERT_EQ(jorvtest::sql("SELECT count(pg_terminate_backend(pid)) FROM (" + mine + ") s"), "1\n");
    ASSERT_TRUE(
        jorvtest::waitUntil([&] { return jorvtest::sql("SELECT count(*) FROM (" + mine + ") s") == "0\n"; }));
    testing::internal::CaptureStderr();
    EXPECT_EQ(byKey("0001"), DAMFS_ENOSERVER);
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025050E"), 1u) << console;
    EXPECT_EQ(damfstest::occurrences(console, "QMV025052E"), 1u) << console;
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_SERVER);
    testing::internal::CaptureStderr();
    EXPECT_EQ(byKey("0001"), 0u);
    console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(damfstest::occurrences(console, "QMV025051I"), 1u) << console;
    EXPECT_NE(h->Ofd, old);
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_NONE);
    EXPECT_EQ(records(f), "0002bbdd\n");
}
