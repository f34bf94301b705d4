// Rewrites and updates by key on files of the private cluster: a held record replaced whole or zero-padded
// and the hold always ended, a variable record refused below its fixed part with the hold given back, a
// relative record kept at its number, an alternate key that must not change, and the refusals of an update
// by key with the varying field cut to the longest record.
#include "damfs_fixture.h"

#include <string>

namespace {

using damfstest::rcode;
using damfstest::records;
using namespace std::string_literals;

const char *kFixed = R"([["K",10,4],["A",10,2],["D",10,2]])";
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},
                           {"name":"BYA","unique":false,"keys":[["A",0]]}])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";
// A 4-byte key as the whole fixed part, then up to 4 bytes of varying field: record 8.
const char *kVariable = R"([["K",10,4],["V",12,4]])";

} // namespace

struct DamFSRewrites : damfstest::RecordTest {
    uint32_t readUpdate(const std::string &key) {
        char buf[8];
        uint32_t length = 0;
        return DamFS_ReadByKey(h, uint16_t(key.size()), key.data(), 0, JORV_WRITELOCK, 8, buf, &length);
    }
    uint32_t rewrite(const std::string &rec) { return DamFS_Rewrite(h, rec.data(), uint32_t(rec.size())); }
};

TEST_F(DamFSRewrites, AHeldRecordIsReplacedWholeOrPaddedAndTheHandleIsFreeAfterwards) {
    make("RF", 2, kFixed, kPrimary, "PRIMARY", {"0001aadd", "0002bbdd"});
    ASSERT_EQ(readUpdate("0001"), 0u);
    ASSERT_EQ(rewrite("0001xxyy"), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << "the hold ended";
    EXPECT_TRUE(kovatest::abends([&] { rewrite("0001zzzz"); })) << "a second rewrite after one read";
    ASSERT_EQ(readUpdate("0002"), 0u);
    ASSERT_EQ(rewrite("0002x"), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(records(f), "0001xxyy\n0002x\\000\\000\\000\n");
}

TEST_F(DamFSRewrites, AVariableRecordShorterThanItsFixedPartGivesTheHoldBack) {
    make("RV", 2, kVariable, kPrimary, "PRIMARY", {"0001dddd"});
    ASSERT_EQ(readUpdate("0001"), 0u);
    ASSERT_EQ(rewrite("0001"), 0u) << "an empty varying field";
    ASSERT_EQ(readUpdate("0001"), 0u);
    std::memset(r->eib()->EIBRCODE, 0, 6);
    EXPECT_EQ(rewrite("000"), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x09}));
    EXPECT_NE(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << "no longer held";
    EXPECT_EQ(records(f), "0001\n");
}

TEST_F(DamFSRewrites, ARelativeRecordKeepsTheNumberItWasReadUnder) {
    makeRelative("RR");
    char buf[4];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_ReadByRRN(h, 3, JORV_WRITELOCK, 4, buf, &length), 0u);
    ASSERT_EQ(DamFS_Rewrite(h, "abcd", 4), 0u);
    ASSERT_EQ(DamFS_ReadByRRN(h, 3, JORV_NOLOCK, 4, buf, &length), 0u);
    EXPECT_EQ(damfstest::text(buf, 4), "abcd");
    ASSERT_EQ(DamFS_ReadByRRN(h, 1, JORV_NOLOCK, 4, buf, &length), 0u);
    EXPECT_EQ(damfstest::text(buf, 4), "1111");
}

TEST_F(DamFSRewrites, TheKeyARecordWasReadByMustStayThroughAnyIndex) {
    const struct {
        const char *tag, *index, *key, *changed;
    } cases[] = {
        {"RA", "BYA", "aa", "0001abee"},
        // The server would move the record to the new primary key.
        {"RP", "PRIMARY", "0001", "0002aaee"},
    };
    for (const auto &c : cases) {
        if (h != nullptr) DamFS_FreeHandle(h);
        make(c.tag, 2, kFixed, kIndexes, c.index, {"0001aadd"});
        ASSERT_EQ(readUpdate(c.key), 0u) << c.index;
        ASSERT_EQ(rewrite("0001aaee"), 0u) << c.index;
        ASSERT_EQ(readUpdate(c.key), 0u) << c.index;
        std::memset(r->eib()->EIBRCODE, 0, 6);
        EXPECT_EQ(rewrite(c.changed), DAMFS_EILLOGIC) << c.index;
        EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x0A})) << c.index;
        EXPECT_EQ(h->State, DAMFS_STATE_FREE) << c.index;
        EXPECT_EQ(kovatest::runChild("damfs_lock_other", {f}), 0) << c.index << ": the hold was given back";
        EXPECT_EQ(records(f), "0001aaee\n") << c.index;
    }
}

TEST_F(DamFSRewrites, AnUpdateByKeyCutsTheVaryingFieldAndIsRefusedWhereItDoesNotApply) {
    make("RU", 2, kVariable, kPrimary, "PRIMARY", {"0001dddd"});
    const auto update = [&](const std::string &key, const std::string &rec) {
        return DamFS_UpdateByKey(h, key.data(), uint32_t(key.size()), rec.data(), uint32_t(rec.size()));
    };
    ASSERT_EQ(update("0001", "0001abcdefgh"), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(update("0002", "0002abcd"), DAMFS_ENOTFND);
    EXPECT_EQ(records(f), "0001abcd\n");

    DamFS_FreeHandle(h);
    make("RX", 2, kFixed, kIndexes, "PRIMARY", {"0001aadd"});
    uint64_t sent = jorv_StatementsSent();
    EXPECT_EQ(update("0001", "0001aaee"), DAMFS_EINVREQ) << "fixed format";
    EXPECT_EQ(jorv_StatementsSent(), sent);
    DamFS_FreeHandle(h);
    makeRelative("RY");
    sent = jorv_StatementsSent();
    EXPECT_EQ(update("\1\0\0\0"s, "1111"), DAMFS_EINVREQ) << "relative";
    EXPECT_EQ(jorv_StatementsSent(), sent);
}
