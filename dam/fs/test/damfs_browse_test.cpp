// Browses through the switch operations on files of the private cluster: the read-ahead asked for by
// KOVA_BROWSE_CACHE and the statements of a browse, a non-unique index read both ways with its turns and
// duplicates, a unique index, relative and entry-sequenced starts, the ends of files and ranges, and the
// abends of handles in the wrong state or file.
#include "damfs_calls.h"
#include "damfs_fixture.h"

#include <cstring>
#include <string>

namespace {

using damfstest::CacheCall;
using damfstest::rcode;
using damfstest::text;

// Keys of A 10, 20, 20, 30 on the non-unique index BYA; K tells the two 20s apart.
const char *kFields = R"([["K",10,4],["A",10,2],["D",10,2]])";
// K is unique and A is not. The index named in a test's call to make decides which of the two its
// browse follows.
const char *kIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},
                           {"name":"BYA","unique":false,"keys":[["A",0]]}])";
// Each record is K, A and D run together: "000220dd" is K 0002, A 20 and D dd.
std::vector<std::string> records() {
    return {"000110dd", "000220dd", "000320dd", "000430dd"};
}

// The table of file f on server srv1.
std::string tableOf(const std::string &f) {
    // The table is named after the file's id in the catalogue. The query's answer ends in a
    // newline, so only the text before it is used.
    const std::string id =
        jorvtest::sql("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" + f + "'");
    return "kova_jorv.f" + id.substr(0, id.find('\n'));
}

} // namespace

struct DamFSBrowse : damfstest::RecordTest {
    // Each read overwrites key and rc, so a check on them belongs directly after the read it is
    // about.
    std::string key;
    uint32_t rc = 0;
    // A read both ways: the record's K (or "" when none was delivered), rc the answer, key what key out got.
    std::string read(bool forward, uint32_t bufferLength = 8) {
        // The record buffer holds 8 bytes, so bufferLength must not be above 8. The key area holds
        // 4, enough for either index: 2 bytes for A, 4 for K.
        char buf[8] = {}, out[4] = {};
        uint32_t length = 0;
        rc = forward ? DamFS_ReadNext(h, bufferLength, JORV_NOLOCK, buf, &length, out)
                     : DamFS_ReadPrevious(h, bufferLength, JORV_NOLOCK, buf, &length, out);
        key = text(out, m->FileInfo.KeyLen < 4 ? m->FileInfo.KeyLen : 4);
        // A duplicate-key or length warning still comes with a record; any other non-zero answer
        // means that none was delivered.
        if (rc != 0 && rc != DAMFS_WDUPKEY && rc != DAMFS_WLENGERR) return "";
        // The length reported is the whole record's even when the buffer is shorter: a read with 2
        // bytes still reports 8 and returns just "00".
        EXPECT_EQ(length, 8u);
        return text(buf, bufferLength < 4 ? bufferLength : 4);
    }
    std::string next(uint32_t bufferLength = 8) { return read(true, bufferLength); }
    std::string prev() { return read(false); }
};

TEST_F(DamFSBrowse, TheCacheIsAskedForWithANumberOnlyAndAHundredRecordsTakeFiveStatements) {
    std::vector<std::string> hundred;
    // Pads to four digits, 7 becoming "0007", so that the byte order of the keys is also their
    // numeric order.
    const auto number = [](int i) {
        const std::string n = std::to_string(i);
        return std::string(4 - n.size(), '0') + n;
    };
    for (int i = 0; i < 100; ++i)
        hundred.push_back(number(i) + "00dd");
    make("BC", 2, kFields, kIndexes, "PRIMARY", hundred);
    // Only a value that is wholly a positive number turns the cache on. "20abc" counts as none,
    // not as 20.
    const struct {
        const char *value;
        uint32_t count;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"abc", 0}, {"20abc", 0}, {"-5", 0}, {"20", 20}};
    for (const auto &c : cases) {
        const char *shown = c.value != nullptr ? c.value : "unset";
        kovatest::ScopedEnv env("KOVA_BROWSE_CACHE", c.value);
        damfstest::clearCalls();
        ASSERT_EQ(DamFS_SetBrowseFirst(h, JORV_NOLOCK), 0u) << shown;
        EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER) << shown;
        EXPECT_EQ(DamFS_EndBrowse(h), 0u) << shown;
        std::vector<CacheCall> expected;
        // With a count, the start asks for the cache and the end of the browse stops it with a
        // count of 0. Without one, neither call may be made.
        if (c.count != 0) expected = {{h->Ofd, c.count, 0, 8}, {h->Ofd, 0, 0, 0x20}};
        EXPECT_EQ(damfstest::cacheCalls(), expected) << shown;
    }
    // Reads all hundred records and returns the statements used by the start and the reads. The
    // count is taken before DamFS_EndBrowse, so the end is not part of it.
    const auto browse = [&] {
        const uint64_t sent = jorv_StatementsSent();
        EXPECT_EQ(DamFS_SetBrowseFirst(h, JORV_NOLOCK), 0u);
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(next(), number(i));
            EXPECT_EQ(rc, 0u) << i;
            EXPECT_EQ(key, number(i)) << "key out";
        }
        const uint64_t n = jorv_StatementsSent() - sent;
        EXPECT_EQ(DamFS_EndBrowse(h), 0u);
        return n;
    };
    {
        kovatest::ScopedEnv env("KOVA_BROWSE_CACHE", "20");
        browse(); // the statements' shapes are prepared once
        // 100 records at 20 a statement make 5, which leaves no statement for the start alone.
        EXPECT_EQ(browse(), 5u);
        // An equal start on an absent key stops the cache it started.
        damfstest::clearCalls();
        // Only 4 of the 5 characters count as key, so this finds 0050. Its browse stays open, and
        // the next start replaces it.
        EXPECT_EQ(DamFS_SetBrowseByKey(h, 4, "0050x", JORV_NOLOCK, 0), 0u) << "a generic key of 4";
        EXPECT_EQ(DamFS_SetBrowseByKey(h, 4, "005a", JORV_NOLOCK, 0), DAMFS_ENOTFND);
        // Two starts asked for the cache, but the one stop comes from the failed second start;
        // replacing the open browse sent none.
        EXPECT_EQ(damfstest::cacheCalls(),
                  (std::vector<CacheCall>{{h->Ofd, 20, 0, 8}, {h->Ofd, 20, 0, 8}, {h->Ofd, 0, 0, 0x20}}));
        // The last argument 1 accepts the next higher key where 0 demands an equal one, so the
        // same absent key now succeeds.
        EXPECT_EQ(DamFS_SetBrowseByKey(h, 4, "005a", JORV_NOLOCK, 1), 0u);
        EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
        EXPECT_EQ(next(), "0060") << "005a sorts between 0059 and 0060";
        EXPECT_EQ(DamFS_EndBrowse(h), 0u);
    }
    // The scoped setting has ended here, so the start and the hundred reads each go to the server
    // again.
    EXPECT_GT(browse(), 100u) << "without the cache every read is a statement";
}

TEST_F(DamFSBrowse, ANonUniqueIndexIsReadBothWaysAndATurnDeliversTheLastRecordAgain) {
    make("BN", 2, kFields, kIndexes, "BYA", records());
    // 15 lies between the keys 10 and 20, so the browse stands before the first 20.
    ASSERT_EQ(DamFS_SetBrowseByKey(h, 2, "15", JORV_NOLOCK, 1), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    // Record 0001 with key 10 does lie below, but a browse just started at a greater key does not
    // turn back to it. The state stays as it was, so the forward read after it still works.
    EXPECT_EQ(prev(), "");
    EXPECT_EQ(rc, DAMFS_ENOTFND) << "nothing before a greater-or-equal start";
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    EXPECT_EQ(next(), "0002");
    // The warning tells that the next record in the direction of reading has the same key: 0002
    // has 0003 after it, while 0003 is followed by key 30 and answers 0.
    EXPECT_EQ(rc, DAMFS_WDUPKEY);
    EXPECT_EQ(key, "20");
    EXPECT_EQ(next(), "0003");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(next(), "0004");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(next(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT_END);
    EXPECT_EQ(next(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE) << "the end again";
    EXPECT_EQ(prev(), "0004") << "back from the end: the last record";
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV);
    EXPECT_EQ(prev(), "0003");
    EXPECT_EQ(rc, DAMFS_WDUPKEY) << "the other 20 follows backwards";
    EXPECT_EQ(prev(), "0002");
    EXPECT_EQ(prev(), "0001");
    EXPECT_EQ(prev(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV_END);
    EXPECT_EQ(next(), "0001") << "forward from the start: the first record";

    // Forward, forward, backward: the second record twice; a record that does not fit still tells its
    // duplicate.
    ASSERT_EQ(DamFS_SetBrowseFirst(h, JORV_NOLOCK), 0u);
    EXPECT_EQ(next(), "0001");
    // The 2-byte buffer cuts the record, yet the answer is the duplicate warning and not the
    // length warning.
    EXPECT_EQ(next(2), "00");
    EXPECT_EQ(rc, DAMFS_WDUPKEY);
    // The turn delivers 0002 again, now whole, although the read before it was cut.
    EXPECT_EQ(prev(), "0002");
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV);
    EXPECT_EQ(prev(), "0001");
    // A turn onto the first record: the step back meets the start and the step forward takes it.
    EXPECT_EQ(next(), "0001");
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT);

    // From the last record: backward, backward, forward gives the second-to-last twice.
    ASSERT_EQ(DamFS_SetBrowseLast(h, JORV_NOLOCK), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_LOWER);
    const uint64_t sent = jorv_StatementsSent();
    EXPECT_EQ(next(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    // The end is known from the state alone, and the state stays, so the backward read below still
    // begins at the last record.
    EXPECT_EQ(jorv_StatementsSent(), sent) << "no statement for a read past the last record";
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_LOWER);
    EXPECT_EQ(prev(), "0004");
    EXPECT_EQ(prev(), "0003");
    EXPECT_EQ(next(), "0003");
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT);
    EXPECT_EQ(DamFS_EndBrowse(h), 0u);
    EXPECT_EQ(next(), "");
    EXPECT_EQ(rc, DAMFS_ENOTFND) << "no browse after its end";
}

TEST_F(DamFSBrowse, AUniqueIndexTurnsOnTheCurrentRecordAndSkipsOneGoneSinceTheStart) {
    make("BU", 2, kFields, kIndexes, "PRIMARY", records());
    ASSERT_EQ(DamFS_SetBrowseByKey(h, 4, "0002", JORV_NOLOCK, 0), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL);
    EXPECT_EQ(next(), "0002");
    EXPECT_EQ(next(), "0003");
    EXPECT_EQ(prev(), "0003");
    EXPECT_EQ(prev(), "0002");
    EXPECT_EQ(next(), "0002");
    // The record a start landed on is deleted before the first read: the read goes on to the next.
    ASSERT_EQ(DamFS_SetBrowseByKey(h, 4, "0003", JORV_NOLOCK, 0), 0u);
    // The row is removed by SQL behind the handle's back. The hex value is the four characters
    // "0003".
    jorvtest::sql("DELETE FROM " + tableOf(f) + " WHERE k0 = '\\x30303033'");
    EXPECT_EQ(next(), "0004");
    EXPECT_EQ(DamFS_SetBrowseByKey(h, 4, "0005", JORV_NOLOCK, 1), DAMFS_ENOTFND) << "above the last key";
    // Only the 4 bytes of K become extreme; A and D are given ordinary digits and letters below.
    std::string zeros(8, '\0'), ones(8, '\xFF');
    std::memcpy(ones.data() + 4, "ffdd", 4);
    std::memcpy(zeros.data() + 4, "00dd", 4);
    for (std::string rec : {zeros, ones}) {
        jorv_record_t d = jorvtest::whole(rec);
        ASSERT_EQ(jorv_Insert(h->Ofd, &d), JORV_OK);
    }
    ASSERT_EQ(DamFS_SetBrowseFirst(h, JORV_NOLOCK), 0u);
    // The first and last starts otherwise leave GREATER and LOWER. Here a record has exactly the
    // lowest or the highest possible key, so the start counts as an equal one.
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL) << "a first key of zero bytes";
    EXPECT_EQ(next(), std::string(4, '\0'));
    ASSERT_EQ(DamFS_SetBrowseLast(h, JORV_NOLOCK), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL) << "a last key of 0xFF bytes";
    // After an equal start a forward read delivers the record itself, whereas after a LOWER start
    // it answers end of file.
    EXPECT_EQ(next(), std::string(4, '\xFF'));
}

TEST_F(DamFSBrowse, RelativeAndEntrySequencedStartsRefuseWhatNoRecordCanBe) {
    makeRelative("BR");
    // Cleared first, so the bytes checked below can only come from the refusal.
    std::memset(r->eib()->EIBRCODE, 0, 6);
    damfstest::clearCalls();
    kovatest::ScopedEnv env("KOVA_BROWSE_CACHE", "20");
    // Record number 0 is refused as illogic, not answered as not found. The last byte of the code
    // tells the refusals apart: 01 here, 02 for a number over the limit.
    EXPECT_EQ(DamFS_SetBrowseByRRN(h, 1, JORV_NOLOCK, 0), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x01}));
    EXPECT_TRUE(damfstest::cacheCalls().empty()) << "no cache before a refusal";
    EXPECT_EQ(DamFS_SetBrowseByRRN(h, 0, JORV_NOLOCK, 2), DAMFS_ENOTFND) << "an equal start on an empty slot";
    // Slot 2 is empty, so a greater-or-equal start moves on, and the read below delivers record 3.
    ASSERT_EQ(DamFS_SetBrowseByRRN(h, 1, JORV_NOLOCK, 2), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    uint32_t number = 0;
    char buf[8];
    uint32_t length = 0;
    EXPECT_EQ(DamFS_ReadNext(h, 8, JORV_NOLOCK, buf, &length, &number), 0u);
    EXPECT_EQ(number, 3u) << "the record number as one word";
    // Above the last record a relative file answers end of file, where a keyed file answers not
    // found.
    EXPECT_EQ(DamFS_SetBrowseByRRN(h, 1, JORV_NOLOCK, 4), DAMFS_WENDFILE) << "past the last record";
    EXPECT_EQ(DamFS_SetBrowseByRRN(h, 0, JORV_NOLOCK, 3), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL);
    EXPECT_EQ(DamFS_EndBrowse(h), 0u);
    m->FileInfo.MaxRRN = 10; // as a file with a limit of 10 says
    // 11 is over the limit of 10, so it is refused outright; 4, also past the last record but
    // within the limit, got end of file.
    EXPECT_EQ(DamFS_SetBrowseByRRN(h, 1, JORV_NOLOCK, 11), DAMFS_EILLOGIC);
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x02}));
    m->FileInfo.MaxRRN = UINT32_MAX;
}

TEST_F(DamFSBrowse, AByteAddressStartFindsOnlyTheStartOfARecord) {
    make("BE", 0, R"([["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", "PRIMARY",
         {"rec1", "rec2", "rec3"});
    first();
    uint32_t rbas[3] = {};
    // Collects the address of each record in turn, so the test does not rely on fixed values.
    for (uint32_t &rba : rbas)
        ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &rba, nullptr, nullptr), 0u);
    ASSERT_EQ(DamFS_SetBrowseByRBA(h, JORV_NOLOCK, rbas[1]), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL);
    uint32_t rba = 0, length = 0;
    char buf[4];
    EXPECT_EQ(DamFS_ReadNext(h, 4, JORV_NOLOCK, buf, &length, &rba), 0u);
    EXPECT_EQ(text(buf, 4), "rec2");
    EXPECT_EQ(rba, rbas[1]) << "the address as one word";
    // The rid column holds the byte address. Once the row is gone, the address still lies between
    // two records but no longer starts one.
    jorvtest::sql("DELETE FROM " + tableOf(f) + " WHERE rid = " + std::to_string(rbas[1]));
    std::memset(r->eib()->EIBRCODE, 0, 6);
    EXPECT_EQ(DamFS_SetBrowseByRBA(h, JORV_NOLOCK, rbas[1]), DAMFS_EILLOGIC) << "no record begins there";
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x0C}));
}

TEST_F(DamFSBrowse, EmptyFilesAndRangesAnswerEndOfFileAndARangeIsReadFromItsLastRecord) {
    make("BZ", 2, kFields, kIndexes, "PRIMARY", {});
    EXPECT_EQ(DamFS_SetBrowseFirst(h, JORV_NOLOCK), DAMFS_WENDFILE);
    EXPECT_EQ(DamFS_SetBrowseLast(h, JORV_NOLOCK), DAMFS_WENDFILE);
    // Unlike the two starts above, setting a range on an empty file succeeds; the end of file
    // shows only at the first read.
    EXPECT_EQ(DamFS_SetEndOfRange(h, "0001", "0009", 4), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV);
    EXPECT_EQ(prev(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV_END);
    for (std::string rec : records()) {
        jorv_record_t d = jorvtest::whole(rec);
        ASSERT_EQ(jorv_Insert(h->Ofd, &d), JORV_OK);
    }
    // Reading begins at the high key and goes down. It ends after 0002 although 0001 is still in
    // the file, because the low key bounds it.
    EXPECT_EQ(DamFS_SetEndOfRange(h, "0002", "0003", 4), 0u);
    EXPECT_EQ(prev(), "0003");
    EXPECT_EQ(prev(), "0002");
    EXPECT_EQ(prev(), "");
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    // With a length of 2, every key beginning with "00" is in the range, so the last of the four
    // records comes first.
    EXPECT_EQ(DamFS_SetEndOfRange(h, "00", "00", 2), 0u) << "a generic range";
    EXPECT_EQ(prev(), "0004");
    EXPECT_EQ(DamFS_SetEndOfRange(h, "0002", nullptr, 4), 0u) << "no high key: the whole file backwards";
    EXPECT_EQ(prev(), "0004");
    // Ending a browse also works on a handle that never started one, and leaves it free, so that a
    // read then answers not found.
    h->State = DAMFS_STATE_NOTUSED;
    EXPECT_EQ(DamFS_EndBrowse(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(prev(), "");
    EXPECT_EQ(rc, DAMFS_ENOTFND);
}

TEST_F(DamFSBrowse, AHandleHoldingARecordInAMassInsertOrInAnUnknownStateOrTheWrongFileAbends) {
    make("BA", 2, kFields, kIndexes, "PRIMARY", records());
    // Starts and reads alike must abend in these two states, as the handle is busy with other work
    // that a browse would disturb.
    for (const uint32_t state : {uint32_t(DAMFS_STATE_READUPDATE), uint32_t(DAMFS_STATE_MASSINSERT)}) {
        h->State = state;
        EXPECT_TRUE(kovatest::abends([&] { DamFS_SetBrowseFirst(h, JORV_NOLOCK); })) << state;
        EXPECT_TRUE(kovatest::abends([&] { DamFS_SetBrowseByKey(h, 4, "0001", JORV_NOLOCK, 1); })) << state;
        EXPECT_TRUE(kovatest::abends([&] { next(); })) << state;
        EXPECT_TRUE(kovatest::abends([&] { prev(); })) << state;
    }
    // A number that is none of the known states must stop the read and not be taken for one of
    // them.
    h->State = 11;
    EXPECT_TRUE(kovatest::abends([&] { next(); }));
    h->State = DAMFS_STATE_NOTUSED;
    EXPECT_TRUE(kovatest::abends([&] { DamFS_SetBrowseByRRN(h, 1, JORV_NOLOCK, 1); })) << "a keyed file";
    EXPECT_TRUE(kovatest::abends([&] { DamFS_SetBrowseByRBA(h, JORV_NOLOCK, 1); }));
    // K has 4 bytes, so a length of 5 is an ordinary bad request and no abend, and the handle's
    // state is left alone.
    EXPECT_EQ(DamFS_SetBrowseByKey(h, 5, "00010", JORV_NOLOCK, 1), DAMFS_EBADREQUEST) << "a key too long";
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
}
