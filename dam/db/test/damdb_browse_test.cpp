// Browses on the private cluster: the starts and their positions and states, reads both ways with the
// record delivered last coming again after a turn, the duplicate-key answer and the free end of a
// non-unique browse, browses by record number and address, the end of a key range, and the refusals.
#include "damdb_fixture.h"

using namespace damdbtest;

namespace {

// The buffer, length and key hold the answer of the latest read only, so a test checks them before
// it reads again.
struct DamDBBrowse : FileTest {
    char buffer[64] = {};
    uint32_t length = 0;
    uint8_t key[16] = {};
    // One read: its code, and the record's first bytes in text(n).
    uint32_t next(DamFS_Handle *h, uint32_t bufferLength = 64) {
        // Bytes the read does not deliver stay zero, which the checks on short buffers and on
        // reads at the end rely on. Length and key are not reset.
        std::memset(buffer, 0, sizeof buffer);
        return DamDB_ReadNext(h, bufferLength, DAMFS_NOLOCK, buffer, &length, key);
    }
    uint32_t prev(DamFS_Handle *h, uint32_t bufferLength = 64) {
        std::memset(buffer, 0, sizeof buffer);
        return DamDB_ReadPrevious(h, bufferLength, DAMFS_NOLOCK, buffer, &length, key);
    }
    // Built with a length because keys contain zero bytes, at which a plain C string would stop.
    std::string text(size_t n) const { return std::string(buffer, n); }
    // For numbered files, whose key area comes back as a number in machine order. The key of a
    // keyed file is in k4's byte order and would read wrongly here on a little-endian machine.
    uint32_t number() const {
        uint32_t n = 0;
        std::memcpy(&n, key, 4);
        return n;
    }
};

// Four-byte keys k with two-byte data "dk": "\0\0\0\1" + "d1" and so on.
void insertKeys(const std::string &t, const std::string &keys) {
    // int4send writes the high byte first, so keys sort by bytes as they do by number. The numbers
    // must have one digit for the data to fit its two bytes.
    sql("INSERT INTO kova." + t + " SELECT int4send(g), convert_to('d' || g, 'UTF8') FROM unnest('{" + keys +
        "}'::int[]) g");
}

std::string k4(uint32_t n) {
    // High byte first, as int4send stores it: 258 becomes 00 00 01 02.
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return std::string(b, 4);
}

} // namespace

TEST_F(DamDBBrowse, AUniqueBrowseGoesBothWaysAndATurnDeliversTheLastRecordAgain) {
    const std::string t = table("BU", {"K RAW 4", "D RAW 2"}, {"K"});
    insertKeys(t, "1,2,3,4,5");
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);

    // The last argument picks the match: 0 wants exactly this key, 1 takes the next greater one if
    // it is absent. The start already fetches the row and holds it for the first read.
    ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, k4(3).data(), DAMFS_NOLOCK, 0), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL);
    EXPECT_EQ(h->BrowseDirection, 1u);
    uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(SqlRt_StatementsSent() - sent, 0u) << "the start's held row needs no database call";
    EXPECT_EQ(text(6), k4(3) + "d3");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), k4(3)) << "the key out";
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(6), k4(4) + "d4");
    EXPECT_EQ(prev(h), 0u) << "a turn delivers the last record again";
    EXPECT_EQ(text(6), k4(4) + "d4");
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV);
    EXPECT_EQ(h->BrowseDirection, 2u);
    // Only the first read after a turn repeats a record: 3, 4 forwards, then 4, 3 backwards, then
    // 3, 4 forwards again.
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(6), k4(3) + "d3");
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(6), k4(3) + "d3");
    // Record 4 has six bytes and five fit: they are delivered, length still reports 6, and the
    // sixth byte keeps the zero that next() put there.
    EXPECT_EQ(next(h, 5), DAMFS_ELENGERR) << "a short buffer";
    EXPECT_EQ(text(6), k4(4) + std::string("d\0", 2));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(next(h), 0u) << "and the browse goes on";
    EXPECT_EQ(text(6), k4(5) + "d5");
    EXPECT_EQ(next(h), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT_END);
    EXPECT_EQ(next(h), DAMFS_WENDFILE);
    EXPECT_EQ(prev(h), 0u) << "after the end, the last record";
    EXPECT_EQ(text(6), k4(5) + "d5");

    // Past the key (GTEQ): the held row is greater, and a READPREV has nothing before it.
    for (uint32_t lock : {DAMFS_READLOCK, DAMFS_WRITELOCK, DAMFS_NOLOCK, DAMFS_BRACKETREADLOCK}) {
        // Each start follows the last without a DamDB_EndBrowse between them: a new start replaces
        // the browse that is running on the handle.
        ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, k4(2).data(), lock, 1), 0u) << lock;
        EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL) << "every lock mode is the same";
    }
    // With key 2 gone, the same start at 2 lands on 3 and the state tells the caller so: GREATER
    // instead of EQUAL.
    sql("DELETE FROM kova." + t + " WHERE k = int4send(2)");
    ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, k4(2).data(), DAMFS_NOLOCK, 1), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    // NOWAIT makes the statement fail at once on a locked row, so a lock left by the browse shows
    // as a missing result and not as a test that hangs.
    EXPECT_EQ(sql("SELECT encode(k, 'hex') FROM kova." + t + " WHERE k = int4send(3) FOR UPDATE NOWAIT"),
              "00000003\n")
        << "the browse holds no record lock";
    // Turning before anything was delivered finds no record. It answers ENOTFND, not the end of
    // the file, and leaves the held row 3 for the next forward read.
    EXPECT_EQ(prev(h), DAMFS_ENOTFND);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(6), k4(3) + "d3");

    // Not found: with selector equal, and above the last key; a restart of a browse at its end is fresh.
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(next(h), DAMFS_WENDFILE);
    // A failed start does not fall back on the browse that ran before it: the handle ends up FREE
    // with no direction.
    EXPECT_EQ(DamDB_SetBrowseByKey(h, 4, k4(2).data(), DAMFS_NOLOCK, 0), DAMFS_ENOTFND);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(h->BrowseDirection, 0u);
    EXPECT_EQ(next(h), DAMFS_ENOTFND) << "a FREE handle answers as one never started";
    EXPECT_EQ(prev(h), DAMFS_ENOTFND);
    EXPECT_EQ(DamDB_SetBrowseByKey(h, 4, k4(9).data(), DAMFS_NOLOCK, 1), DAMFS_ENOTFND) << "not the end";
    // The state compares the record found with the lowest possible key, and record 1 lies above
    // it. In the address file of a later test, which has a record at 0, the same call gives EQUAL.
    ASSERT_EQ(DamDB_SetBrowseFirst(h, DAMFS_NOLOCK), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    EXPECT_EQ(h->BrowseEndCode, 0u);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(6), k4(1) + "d1");

    // The last record, backwards: a READNEXT right after has nothing.
    ASSERT_EQ(DamDB_SetBrowseLast(h, DAMFS_NOLOCK), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_LOWER);
    EXPECT_EQ(h->BrowseDirection, 2u);
    // Unlike a read that runs off the end, this one keeps the state LOWER and the held row, so the
    // backward read after it still delivers 5.
    EXPECT_EQ(next(h), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_LOWER);
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(6), k4(5) + "d5");
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(6), k4(4) + "d4");

    EXPECT_EQ(DamDB_EndBrowse(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(h->BrowseDirection, 0u);
    EXPECT_EQ(DamDB_EndBrowse(h), 0u) << "nothing to end";
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);

    // A handle that never browsed gives the same answer as a FREE one, but the refused read leaves
    // its state at NOTUSED.
    DamFS_Handle *fresh = handle(t);
    EXPECT_EQ(next(fresh), DAMFS_ENOTFND) << "never started";
    EXPECT_EQ(fresh->State, DAMFS_STATE_NOTUSED);
    EXPECT_EQ(prev(fresh), DAMFS_ENOTFND);
    sql("DELETE FROM kova." + t);
    EXPECT_EQ(DamDB_SetBrowseFirst(fresh, DAMFS_NOLOCK), DAMFS_ENOTFND) << "an empty file";
    EXPECT_EQ(DamDB_SetBrowseLast(fresh, DAMFS_NOLOCK), DAMFS_ENOTFND);
}

TEST_F(DamDBBrowse, ANonUniqueBrowseAnswersDuplicatesAndItsEndWithoutAStatement) {
    // Variable records: a fixed part of key and data, then a long part.
    const std::string t = table("BN", {"K RAW 4", "D RAW 2", "L LONG RAW 100"}, {"K"}, false);
    // The records are 6, 12, 12 and 7 bytes long: four of key, two of D and whatever L holds. The
    // two records of key 20 are alike in every column, so only their return codes tell them apart.
    sql("INSERT INTO kova." + t +
        " VALUES (int4send(10), '\\x6131', '\\x'), (int4send(20), '\\x6132', convert_to('long-a', 'UTF8')),"
        " (int4send(20), '\\x6132', convert_to('long-a', 'UTF8')), (int4send(30), '\\x6134', '\\x7a')");
    DamFS_FileInfo fi{};
    DamFS_Handle *h = handle(t, &fi);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(fi.UniqueIndex, 0);
    ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, k4(10).data(), DAMFS_NOLOCK, 0), 0u);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(6), k4(10) + "a1");
    EXPECT_EQ(length, 6u);
    // Two things hold at once: the 12-byte record does not fit in 8, and another record of key 20
    // follows. The code names the duplicate, and only length shows the caller that the record was
    // cut.
    EXPECT_EQ(next(h, 8), DAMFS_WDUPKEY) << "a short buffer: the duplicate answer wins";
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(text(9), k4(20) + "a2lo" + std::string(1, '\0')) << "the first buffer-length bytes";
    EXPECT_EQ(next(h), 0u) << "the last of its key";
    EXPECT_EQ(text(12), k4(20) + "a2long-a");
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(7), k4(30) + "a4z");
    // The read of 30 itself returned 0; the end it met while looking ahead waits in BrowseEndCode
    // for the next call.
    EXPECT_EQ(h->BrowseEndCode, DAMFS_WENDFILE) << "the read-ahead found the end";
    const uint64_t sent = SqlRt_StatementsSent();
    EXPECT_EQ(next(h), DAMFS_WENDFILE);
    EXPECT_EQ(SqlRt_StatementsSent(), sent) << "the end is answered without a statement";
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT_END);
    EXPECT_EQ(prev(h), 0u) << "after the end going forward, the last record";
    EXPECT_EQ(text(7), k4(30) + "a4z");
    EXPECT_EQ(prev(h), DAMFS_WDUPKEY) << "backwards the group of 20 answers the other way round";
    // WDUPKEY means that more records of this key follow in the direction of reading, so the
    // second one read answers 0 whichever way the browse goes.
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 4), k4(20));
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(6), k4(10) + "a1");
    EXPECT_EQ(prev(h), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV_END);
    // The turn delivers record 10 again. Three bytes do not even hold its key, and with no
    // duplicate to report the length error comes through; the fourth byte checked below must stay
    // untouched.
    EXPECT_EQ(next(h, 3), DAMFS_ELENGERR) << "shorter than the fixed part";
    EXPECT_EQ(text(4), k4(10).substr(0, 3) + std::string(1, '\0'));
}

// A caller that wants no key back passes no key area: the reads deliver the records and keep their place
// (a turn, a read-ahead of a duplicate group, a numbered file) as with one.
TEST_F(DamDBBrowse, ReadsWithoutAKeyAreaDeliverTheRecordsAndKeepTheirPlace) {
    const std::string unique = table("BK", {"K RAW 4", "D RAW 2"}, {"K"});
    insertKeys(unique, "1,2,3");
    const std::string duplicates = table("BD", {"K RAW 4", "D RAW 2"}, {"K"}, false);
    sql("INSERT INTO kova." + duplicates +
        " VALUES (int4send(1), '\\x6131'), (int4send(1), '\\x6131'), (int4send(2), '\\x6132')");
    // In a numbered file the number is no part of the record delivered, so without a key area the
    // caller never sees it and the browse has to keep its place by itself.
    const std::string numbered = table("BS", {"RRNUMBER RAW 4", "D RAW 2"}, {"RRNUMBER"});
    insertKeys(numbered, "1,2");
    // The fixture's key is not passed, so it keeps whatever it held; these reads are judged by the
    // record bytes alone.
    const auto read = [&](DamFS_Handle *h, bool forward) {
        std::memset(buffer, 0, sizeof buffer);
        return forward ? DamDB_ReadNext(h, 64, DAMFS_NOLOCK, buffer, &length, nullptr)
                       : DamDB_ReadPrevious(h, 64, DAMFS_NOLOCK, buffer, &length, nullptr);
    };

    DamFS_Handle *h = handle(unique);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, k4(1).data(), DAMFS_NOLOCK, 0), 0u);
    EXPECT_EQ(read(h, true), 0u);
    EXPECT_EQ(text(6), k4(1) + "d1");
    EXPECT_EQ(read(h, true), 0u);
    EXPECT_EQ(text(6), k4(2) + "d2");
    EXPECT_EQ(read(h, false), 0u) << "the turn starts at the record delivered last";
    EXPECT_EQ(text(6), k4(2) + "d2");
    EXPECT_EQ(read(h, false), 0u);
    EXPECT_EQ(text(6), k4(1) + "d1");

    DamFS_Handle *hd = handle(duplicates);
    ASSERT_NE(hd, nullptr);
    ASSERT_EQ(DamDB_SetBrowseByKey(hd, 4, k4(1).data(), DAMFS_NOLOCK, 0), 0u);
    // The first of the two records with key 1. Telling that a duplicate follows takes a look
    // ahead, and the row met there is what the next read delivers.
    EXPECT_EQ(read(hd, true), DAMFS_WDUPKEY);
    EXPECT_EQ(read(hd, true), 0u) << "from the read-ahead";
    EXPECT_EQ(text(6), k4(1) + "a1");
    EXPECT_EQ(read(hd, true), 0u);
    EXPECT_EQ(text(6), k4(2) + "a2");
    EXPECT_EQ(read(hd, true), DAMFS_WENDFILE);
    EXPECT_EQ(read(hd, false), 0u);
    EXPECT_EQ(text(6), k4(2) + "a2");

    DamFS_Handle *hn = handle(numbered);
    ASSERT_NE(hn, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(hn, DAMFS_NOLOCK), 0u);
    EXPECT_EQ(read(hn, true), 0u);
    EXPECT_EQ(text(2), "d1");
    EXPECT_EQ(read(hn, true), 0u);
    EXPECT_EQ(text(2), "d2");
    EXPECT_EQ(read(hn, false), 0u);
    EXPECT_EQ(text(2), "d2");
    EXPECT_EQ(read(hn, false), 0u);
    EXPECT_EQ(text(2), "d1");
}

TEST_F(DamDBBrowse, AGenericKeyPositionsOnItsPrefix) {
    const std::string t = table("BG", {"K CHAR 3", "D RAW 1"}, {"K"});
    sql("INSERT INTO kova." + t + " VALUES ('AA9', '\\x01'), ('AB1', '\\x02'), ('AC0', '\\x03')");
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    // Only the first two bytes are compared, so AB1 counts as EQUAL to the prefix AB although it
    // is longer.
    ASSERT_EQ(DamDB_SetBrowseGeneric(h, 2, "AB", DAMFS_NOLOCK, 0), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_EQUAL);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(3), "AB1");
    sql("DELETE FROM kova." + t + " WHERE k = 'AB1'");
    EXPECT_EQ(DamDB_SetBrowseGeneric(h, 2, "AB", DAMFS_NOLOCK, 0), DAMFS_ENOTFND);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    // With AB1 deleted, the exact start above fails and this one moves on to AC0, whose prefix is
    // greater.
    ASSERT_EQ(DamDB_SetBrowseGeneric(h, 2, "AB", DAMFS_NOLOCK, 1), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(3), "AC0");
    // The key column has three bytes, and a length of 4 is refused before any search for a match.
    EXPECT_EQ(DamDB_SetBrowseByKey(h, 4, "ABCD", DAMFS_NOLOCK, 1), DAMFS_EKEYLEN) << "longer than the key";
}

TEST_F(DamDBBrowse, NumberedFilesBrowseByTheirNumbers) {
    const std::string rr = table("BR", {"RRNUMBER RAW 4", "D RAW 2"}, {"RRNUMBER"});
    const std::string es = table("BE", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    // The gaps matter: 3 and 4 are missing among the record numbers and 1 among the addresses, for
    // the starts that hit no record.
    insertKeys(rr, "1,2,5");
    insertKeys(es, "0,2");
    EIB *eib = r->eib();

    DamFS_FileInfo fi{};
    DamFS_Handle *h = handle(rr, &fi);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(h, DAMFS_NOLOCK), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER) << "record numbers start at 1";
    std::vector<uint32_t> seen;
    // Stops at the first code other than 0, which here is the end after record 5.
    while (next(h) == 0)
        seen.push_back(number());
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 5})) << "the numbers as numbers of this machine";
    EXPECT_EQ(text(2), std::string(2, '\0')) << "the end delivers nothing";
    // The match selector comes before the lock here and the number last, unlike
    // DamDB_SetBrowseByKey.
    ASSERT_EQ(DamDB_SetBrowseByRRN(h, 0, DAMFS_NOLOCK, 2), 0u);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(text(2), "d2") << "the record without its number column";
    // Both numbers lie outside the accepted range, 0 below it and 4000000001 above, and the last
    // byte of EIBRCODE tells the two apart.
    for (const auto &[rrn, reason] : {std::pair<uint32_t, const char *>{0, "01"}, {4000000001u, "02"}}) {
        std::memset(eib->EIBRCODE, 0, sizeof eib->EIBRCODE);
        EXPECT_EQ(DamDB_SetBrowseByRRN(h, 1, DAMFS_NOLOCK, rrn), DAMFS_EILLOGIC) << rrn;
        EXPECT_EQ(rcode(eib), std::string("01 23 90 ") + reason);
        // A number out of range is refused before the browse is touched: the read after the loop
        // goes on from 2 to 5. A start that merely finds no record frees the handle instead.
        EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_NEXT) << "the running browse stays positioned";
    }
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(number(), 5u);
    // ENOTFND instead of EILLOGIC shows that MaxRRN itself is still in range and that only the
    // record is missing.
    EXPECT_EQ(DamDB_SetBrowseByRRN(h, 1, DAMFS_NOLOCK, fi.MaxRRN), DAMFS_ENOTFND)
        << "the highest is accepted";
    EXPECT_EQ(DamDB_SetBrowseByRRN(h, 0, DAMFS_NOLOCK, 3), DAMFS_ENOTFND);
    // There is no record 3, so the start holds 5. The reads then give nothing backwards, 5
    // forwards, 5 again after the turn, and 2 across the gap.
    ASSERT_EQ(DamDB_SetBrowseByRRN(h, 1, DAMFS_NOLOCK, 3), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_GREATER);
    EXPECT_EQ(prev(h), DAMFS_ENOTFND);
    EXPECT_EQ(next(h), 0u);
    EXPECT_EQ(number(), 5u);
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(number(), 5u);
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(number(), 2u) << "backwards by number";

    DamFS_Handle *he = handle(es);
    ASSERT_NE(he, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(he, DAMFS_NOLOCK), 0u);
    EXPECT_EQ(he->State, DAMFS_STATE_BROWSE_EQUAL) << "the first address is 0";
    // A start by address takes no match selector: the address has to be that of a record.
    ASSERT_EQ(DamDB_SetBrowseByRBA(he, DAMFS_NOLOCK, 2), 0u);
    EXPECT_EQ(he->State, DAMFS_STATE_BROWSE_EQUAL);
    EXPECT_EQ(next(he), 0u);
    EXPECT_EQ(number(), 2u);
    // Address 1 falls between two records and 7 behind the last. Neither moves to a neighbour, and
    // unlike a refused record number each ends the running browse and leaves the handle FREE.
    for (uint32_t rba : {1u, 7u}) {
        std::memset(eib->EIBRCODE, 0, sizeof eib->EIBRCODE);
        EXPECT_EQ(DamDB_SetBrowseByRBA(he, DAMFS_NOLOCK, rba), DAMFS_EILLOGIC) << "no record's address";
        EXPECT_EQ(rcode(eib), "01 23 90 0C");
        EXPECT_EQ(he->State, DAMFS_STATE_FREE);
        EXPECT_EQ(he->BrowseDirection, 0u);
    }
}

TEST_F(DamDBBrowse, TheEndOfARangeIsTheLastRecordOfAQueue) {
    const std::string t = table("BQ", {"K RAW 12", "D RAW 1"}, {"K"});
    // Queues by their first 8 bytes: AAAA three records, then BBBB; none of CCCC.
    sql("INSERT INTO kova." + t +
        " SELECT convert_to(q, 'UTF8') || int4send(n), '\\x00' FROM (VALUES ('AAAAAAAA'), ('BBBBBBBB')) v(q),"
        " generate_series(1, 3) n");
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    // The two bounds share the queue's eight bytes and span every four-byte number behind them, so
    // the range covers the whole queue and nothing else.
    const std::string low = std::string("BBBBBBBB") + k4(0), high = std::string("BBBBBBBB") + k4(0xFFFFFFFF);
    // Positions on the highest key in the range, number 3, and holds it for a backward read.
    ASSERT_EQ(DamDB_SetEndOfRange(h, low.data(), high.data(), 12), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_LOWER);
    EXPECT_EQ(h->BrowseDirection, 2u);
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(12), std::string("BBBBBBBB") + k4(3));
    EXPECT_EQ(prev(h), 0u);
    EXPECT_EQ(text(12), std::string("BBBBBBBB") + k4(2));

    const std::string none = std::string("CCCCCCCC") + k4(0),
                      noneHigh = std::string("CCCCCCCC") + k4(0xFFFFFFFF);
    // Records of BBBBBBBB lie below this range, but the search stops at its lower bound instead of
    // sliding back into another queue.
    EXPECT_EQ(DamDB_SetEndOfRange(h, none.data(), noneHigh.data(), 12), DAMFS_WENDFILE);
    EXPECT_EQ(h->State, DAMFS_STATE_BROWSE_PREV_END);
    EXPECT_EQ(h->BrowseDirection, 2u) << "the cursor stays open";
    EXPECT_EQ(prev(h), DAMFS_WENDFILE) << "no record of an earlier browse";
    EXPECT_EQ(DamDB_EndBrowse(h), 0u);
    EXPECT_EQ(h->BrowseDirection, 0u);
}

TEST_F(DamDBBrowse, BrowsesOfAHandleInTheWrongStateOrFileAbendTheTask) {
    const std::string k = table("BA", {"K RAW 4", "D RAW 2"}, {"K"});
    const std::string e = table("BB", {"RBA RAW 4", "D RAW 2"}, {"RBA"});
    // The address file gets no record: its refusal below has to come from the kind of file alone.
    insertKeys(k, "1");
    DamFS_Handle *h = handle(k);
    DamFS_Handle *he = handle(e);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(he, nullptr);
    // A start of the wrong kind for the file abends the task and is not reported through a return
    // code, so a caller has to choose the start by the file's organisation.
    EXPECT_TRUE(kovatest::abends([&] { DamDB_SetBrowseByRBA(h, DAMFS_NOLOCK, 0); })) << "a keyed file";
    EXPECT_TRUE(kovatest::abends([&] { DamDB_SetBrowseByRRN(h, 1, DAMFS_NOLOCK, 1); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_SetBrowseByKey(he, 4, "\0\0\0\0", DAMFS_NOLOCK, 1); }));
    // The write lock turns this into a read for update, which occupies the handle until it is
    // unlocked; both reads and a new start are refused meanwhile.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k4(1).data(), 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    EXPECT_TRUE(kovatest::abends([&] { next(h); })) << "a read for update is no browse";
    EXPECT_TRUE(kovatest::abends([&] { prev(h); }));
    EXPECT_TRUE(kovatest::abends([&] { DamDB_SetBrowseFirst(h, DAMFS_NOLOCK); }));
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE) << "nothing changed";
    // The unlock succeeding after three abends shows that the read for update was still intact.
    EXPECT_EQ(DamDB_Unlock(h), 0u);
}
