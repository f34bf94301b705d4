// Reads at a position on files of the private cluster: at or after a key of a unique index, exactly at a key
// of a non-unique one, at a record number with empty slots, at a sequence number (exact and not), and the
// sequence number's text.
#include "damfs_fixture.h"

#include <cstring>
#include <string>

namespace {

using damfstest::rcode;
using damfstest::text;

const char *const kFields = damfstest::keyedFields;
const char *const kIndexes = damfstest::keyedIndexes;

// The reference is not const, so every caller needs a named, modifiable string; a literal or a
// temporary would not compile.
jorv_key_t keyOf(std::string &bytes, uint32_t generic = JORV_KEY_COMPLETE) {
    return jorvtest::key(bytes, generic);
}

} // namespace

struct DamFSPositioned : damfstest::RecordTest {};

TEST_F(DamFSPositioned, AKeyReadSaysWhetherItFoundTheKeyOrTheRecordAfterIt) {
    make("PK", 2, kFields, kIndexes, "PRIMARY", {"0001aadd", "0003bbdd"});
    ASSERT_EQ(m->FileInfo.UniqueIndex, 1);
    // Between the stored keys 0001 and 0003, "0002" has no record, so the read goes on to 0003 and
    // says so with its own code; "0004" lies past the last key and ends the file.
    const struct {
        std::string key;
        uint32_t rc;
        const char *current;
    } cases[] = {
        {"0002", DAMFS_FOUND_AFTER, "0003"}, {"0003", DAMFS_FOUND, "0003"}, {"0004", DAMFS_WENDFILE, ""}};
    // The loop copies each row because the table is const and keyOf needs a string it may modify.
    for (auto c : cases) {
        jorv_key_t key = keyOf(c.key);
        char buf[4];
        uint32_t length = 0;
        EXPECT_EQ(DamFS_KeyRead(h, &key, JORV_NOLOCK, 0, 4, buf, &length), c.rc) << c.key;
        if (c.rc == DAMFS_WENDFILE) continue;
        EXPECT_EQ(text(DamFS_CurrentKey(h), 4), c.current) << c.key;
        EXPECT_EQ(length, 8u) << "a record longer than the buffer is still found, with its full length";
        EXPECT_EQ(text(buf, 4), c.current);
    }
    // Two records start with "00", yet the answer is plain DAMFS_FOUND and the first of them is
    // current. On the non-unique index of the next test a partial key with two matches gives
    // DAMFS_FOUND_DUPLICATE instead.
    std::string partial = "00";
    jorv_key_t key = keyOf(partial, JORV_KEY_PARTIAL);
    EXPECT_EQ(DamFS_KeyRead(h, &key, JORV_NOLOCK, 1, 0, nullptr, nullptr), DAMFS_FOUND) << "a generic key";
    EXPECT_EQ(text(DamFS_CurrentKey(h), 4), "0001");
}

TEST_F(DamFSPositioned, AnExactKeyReadOfANonUniqueIndexTellsOfTheOtherRecords) {
    make("PD", 2, kFields, kIndexes, "BYA", {"0001aadd", "0002aadd", "0003bbdd"});
    ASSERT_EQ(m->FileInfo.UniqueIndex, 0);
    // "aa" has two records, so the exact read reports a duplicate, and "bb" has one. "ab" would
    // sort between them, but an exact read does not go on to "bb": it ends the file just as "cc"
    // does.
    const struct {
        std::string key;
        uint32_t rc;
    } cases[] = {
        {"aa", DAMFS_FOUND_DUPLICATE}, {"bb", DAMFS_FOUND}, {"cc", DAMFS_WENDFILE}, {"ab", DAMFS_WENDFILE}};
    for (auto c : cases) {
        jorv_key_t key = keyOf(c.key);
        char buf[8];
        EXPECT_EQ(DamFS_KeyReadEqual(h, &key, JORV_NOLOCK, 0, 8, buf, nullptr), c.rc) << c.key;
    }
    // The same absent key through DamFS_KeyRead moves on to "bb", which is the difference between
    // the two calls.
    std::string ab = "ab";
    jorv_key_t key = keyOf(ab);
    EXPECT_EQ(DamFS_KeyRead(h, &key, JORV_NOLOCK, 1, 0, nullptr, nullptr), DAMFS_FOUND_AFTER);
    EXPECT_EQ(text(DamFS_CurrentKey(h), 2), "bb");
    std::string a = "a";
    key = keyOf(a, JORV_KEY_PARTIAL);
    EXPECT_EQ(DamFS_KeyRead(h, &key, JORV_NOLOCK, 1, 0, nullptr, nullptr), DAMFS_FOUND_DUPLICATE);
}

TEST_F(DamFSPositioned, ARecordNumberReadFindsItsSlotOrTheNextRecord) {
    makeRelative("PR");
    // Zeroing the current key first lets the check after the read of empty slot 2 show that
    // neither 2 nor the following record's number was stored.
    std::memset(DamFS_CurrentKey(h), 0, 4);
    char buf[4];
    uint32_t length = 0, current = 0;
    EXPECT_EQ(DamFS_RRNRead(h, 2, JORV_NOLOCK, 0, 4, buf, &length), DAMFS_FOUND_AFTER);
    std::memcpy(&current, DamFS_CurrentKey(h), 4);
    EXPECT_EQ(current, 0u) << "an empty slot's number is not kept";
    // Two bytes of room for a four-byte record still give DAMFS_FOUND; only the returned length of
    // 4 tells that the data was cut.
    EXPECT_EQ(DamFS_RRNRead(h, 3, JORV_NOLOCK, 0, 2, buf, &length), DAMFS_FOUND) << "no length code";
    std::memcpy(&current, DamFS_CurrentKey(h), 4);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(DamFS_RRNRead(h, 4, JORV_NOLOCK, 1, 0, nullptr, nullptr), DAMFS_WENDFILE);
    // With 0 as the fourth argument a buffer is required, so null pointers end the task; the read
    // above passes 1 and may leave them out.
    EXPECT_TRUE(kovatest::abends([&] { DamFS_RRNRead(h, 1, JORV_NOLOCK, 0, 4, nullptr, nullptr); }));
}

TEST_F(DamFSPositioned, ASequenceNumberReadIsExactOrGoesOnToTheNextRecord) {
    make("PE", 0, R"([["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", "PRIMARY",
         {"rec1", "rec2"});
    // This has to come before the local variable first, which hides the fixture's method of that
    // name for the rest of the test.
    first();
    uint32_t first = 0;
    ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &first, nullptr, nullptr), 0u);
    uint64_t esn = 0;
    // The browse gives the four-byte form of the number, while the reads by sequence number take
    // the 64-bit one.
    ASSERT_EQ(jorv_ConvertShortEsnToNormal(h->Ofd, first, &esn), JORV_OK);
    char buf[4];
    uint32_t length = 0;
    ASSERT_EQ(DamFS_RBAReadEqual(h, esn, JORV_NOLOCK, 0, 4, buf, &length), 0u);
    EXPECT_EQ(text(buf, 4), "rec1");
    uint32_t rba = 0;
    std::memcpy(&rba, DamFS_CurrentKey(h), 4);
    EXPECT_EQ(rba, first);
    // Were the number 0, the subtraction below would wrap round to the largest 64-bit value
    // instead of giving a smaller one.
    ASSERT_GT(esn, 0u);
    const uint64_t before = esn - 1; // no record has it
    // Clearing the code first proves that the bytes compared below were set by the failing exact
    // read.
    std::memset(r->eib()->EIBRCODE, 0, 6);
    EXPECT_EQ(DamFS_RBAReadEqual(h, before, JORV_NOLOCK, 0, 4, buf, &length), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x0C}));
    EXPECT_EQ(DamFS_RBARead(h, before, JORV_NOLOCK, 1, 0, nullptr, nullptr), 0u);
    std::memcpy(&rba, DamFS_CurrentKey(h), 4);
    EXPECT_EQ(rba, first) << "the next record";
}

TEST(DamFSRBAToHex, EachByteTakesTwoDigitsAndOnlyWholeBytesFit) {
    uint64_t esn = 0;
    // The bytes are copied into the number as they lie in memory, so the digits must follow memory
    // order whatever the machine's byte order. 0x0A needs its leading zero, and 0x80 and 0xFF
    // would show a sign-extended conversion.
    const uint8_t bytes[8] = {0x00, 0x7F, 0x80, 0xFF, 0x0A, 0xB1, 0x23, 0xC4};
    std::memcpy(&esn, bytes, 8);
    char out[17];
    DamFS_RBAToHex(esn, out, sizeof out);
    EXPECT_STREQ(out, "007F80FF0AB123C4");
    // Six bytes leave room for five digits and the terminator. A third byte would need six digits,
    // so the text stops after two bytes, "007F", rather than ending on half of one.
    char small[6];
    std::memset(small, '#', sizeof small);
    DamFS_RBAToHex(esn, small, 6);
    EXPECT_STREQ(small, "007F");
}
