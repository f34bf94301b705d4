// Browses over more rows than one batch: the rows the runtime hands over with each batch are read without a
// statement, in order, through turns, by two browses of one file between reads of that file, with trace on
// as off; a unit of work's end leaves them unread.
#include "damdb_fixture.h"

#include "inf/tr/inftr.h"

using namespace damdbtest;

namespace {

constexpr uint32_t kRows = 250; // two whole batches of 100 and a part

struct DamDBKept : FileTest {
    char buffer[64] = {};
    uint32_t length = 0;
    uint8_t key[4] = {};
    uint32_t read(DamFS_Handle *h, bool forward = true, char *into = nullptr, uint32_t room = 64) {
        char *b = into != nullptr ? into : buffer;
        std::memset(b, 0, room);
        return forward ? DamDB_ReadNext(h, room, DAMFS_NOLOCK, b, &length, key)
                       : DamDB_ReadPrevious(h, room, DAMFS_NOLOCK, b, &length, key);
    }
    static uint32_t number(const void *p) {
        const auto *b = static_cast<const uint8_t *>(p);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    // Records 1 to kRows: the key g, the data g's low two bytes; with pairs, keys g / 2.
    std::string rows(const std::string &tag, bool pairs) {
        const std::string t = table(tag, {"K RAW 4", "D RAW 2"}, {"K"}, !pairs);
        sql("INSERT INTO kova." + t + " SELECT int4send(" + (pairs ? "g / 2" : "g") +
            "), substr(int4send(g), 3, 2) FROM generate_series(1, " + std::to_string(kRows) + ") g");
        return t;
    }
};

// Raises component 82's trace level so that its entries would be traced (the trace itself is not started,
// so no record is made), and puts the row back at the end.
class TraceOn {
  public:
    TraceOn() : old_(InfTR_LevelRow) {
        std::memcpy(row_, old_, sizeof row_);
        row_[DAMDB_COMPONENT] = InfTR_LowestLevel(INFTR_CLASS_ENTRY);
        InfTR_LevelRow = row_;
    }
    ~TraceOn() { InfTR_LevelRow = old_; }

  private:
    const int8_t *old_;
    int8_t row_[INFTR_COMPONENTS];
};

} // namespace

TEST_F(DamDBKept, ABrowseReadsItsBatchesInOrderAndBothWaysWithAStatementOnlyForEachBatch) {
    const std::string unique = rows("KU", false), pairs = rows("KP", true);
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "trace on" : "trace off");
        std::unique_ptr<TraceOn> trace(traced ? new TraceOn : nullptr);
        ASSERT_EQ(InfTR_LevelRow[DAMDB_COMPONENT] >= InfTR_LowestLevel(INFTR_CLASS_ENTRY), traced)
            << "with trace off the reads take the kept rows themselves";
        DamFS_Handle *h = handle(unique);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(DamDB_SetBrowseFirst(h, DAMFS_NOLOCK), 0u);
        uint64_t sent = SqlRt_StatementsSent();
        uint32_t n = 0, rc = 0;
        while ((rc = read(h)) == 0) {
            ++n;
            ASSERT_EQ(number(buffer), n);
            ASSERT_EQ(number(key), n) << "the key out";
            ASSERT_EQ(uint8_t(buffer[5]), uint8_t(n)) << "the data";
            ASSERT_EQ(length, 6u);
        }
        EXPECT_EQ(rc, DAMFS_WENDFILE);
        EXPECT_EQ(n, kRows);
        EXPECT_EQ(SqlRt_StatementsSent() - sent, 2u) << "the FETCHes of the second and third batch only";

        // A turn in the second batch delivers the record again, then those before it; a short buffer cuts
        // one record and the browse goes on.
        ASSERT_EQ(DamDB_SetBrowseByKey(h, 4, "\0\0\0\x78", DAMFS_NOLOCK, 0), 0u); // 120
        for (uint32_t k : {120u, 121u, 122u}) {
            EXPECT_EQ(read(h), 0u);
            EXPECT_EQ(number(buffer), k);
        }
        for (uint32_t k : {122u, 121u, 120u}) {
            EXPECT_EQ(read(h, false), 0u);
            EXPECT_EQ(number(buffer), k);
        }
        EXPECT_EQ(read(h), 0u);
        EXPECT_EQ(number(buffer), 120u);
        char other[8];
        EXPECT_EQ(read(h, true, other, 5), DAMFS_ELENGERR);
        EXPECT_EQ(number(other), 121u);
        EXPECT_EQ(length, 6u);
        EXPECT_EQ(read(h, true, other, 8), 0u);
        EXPECT_EQ(number(other), 122u);
        EXPECT_EQ(read(h), 0u);
        EXPECT_EQ(number(buffer), 123u);
        EXPECT_EQ(DamDB_EndBrowse(h), 0u);

        // The read-ahead of a non-unique index: each pair's first record answers DAMFS_WDUPKEY.
        DamFS_Handle *p = handle(pairs);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(DamDB_SetBrowseFirst(p, DAMFS_NOLOCK), 0u);
        sent = SqlRt_StatementsSent();
        std::string answers;
        n = 0;
        while ((rc = read(p)) == 0 || rc == DAMFS_WDUPKEY) {
            ++n;
            ASSERT_EQ(number(buffer), n / 2) << n;
            // Keys 0 and 125 have one record each, every other key two.
            ASSERT_EQ(rc, n % 2 == 0 && n != kRows ? uint32_t(DAMFS_WDUPKEY) : 0u) << n;
        }
        EXPECT_EQ(rc, DAMFS_WENDFILE);
        EXPECT_EQ(n, kRows);
        EXPECT_EQ(SqlRt_StatementsSent() - sent, 2u);
        EXPECT_EQ(DamDB_EndBrowse(p), 0u);
    }
}

// Two browses of one file share the server's select descriptor, which a read by key between them points
// elsewhere: each browse delivers its own records, each into its own buffer, and a read for update held
// across them rewrites its own row.
TEST_F(DamDBKept, TwoBrowsesOfOneFileAndReadsBetweenThemKeepTheirRecords) {
    const std::string t = rows("KT", false);
    DamFS_Handle *a = handle(t), *b = handle(t), *c = handle(t), *u = handle(t);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(u, nullptr);
    char held[16];
    uint32_t heldLength = 0;
    // Record 250 held for update across the browses.
    ASSERT_EQ(DamDB_ReadByKey(u, 4, "\0\0\0\xFA", 0, DAMFS_WRITELOCK, sizeof held, held, &heldLength), 0u);
    ASSERT_EQ(DamDB_SetBrowseFirst(a, DAMFS_NOLOCK), 0u);
    ASSERT_EQ(DamDB_SetBrowseByKey(b, 4, "\0\0\0\x64", DAMFS_NOLOCK, 0), 0u); // 100
    char other[64];
    for (uint32_t i = 1; i <= 120; ++i) {
        ASSERT_EQ(read(a), 0u);
        ASSERT_EQ(number(buffer), i);
        ASSERT_EQ(read(b, true, other), 0u);
        ASSERT_EQ(number(other), 99 + i);
        const uint8_t k[4] = {0, 0, 0, uint8_t(i % 200 + 1)};
        char record[16] = {};
        uint32_t got = 0;
        ASSERT_EQ(DamDB_ReadByKey(c, 4, k, 0, DAMFS_NOLOCK, 3, record, &got), DAMFS_ELENGERR);
        ASSERT_EQ(std::string(record, 4), std::string(reinterpret_cast<const char *>(k), 3) + '\0');
    }
    EXPECT_EQ(DamDB_EndBrowse(a), 0u);
    EXPECT_EQ(DamDB_EndBrowse(b), 0u);
    EXPECT_EQ(DamDB_Rewrite(u, "\0\0\0\xFAzz", 6), 0u);
    EXPECT_EQ(inBranch("SELECT string_agg(encode(k, 'hex'), ',') FROM kova." + t + " WHERE d = 'zz'"),
              "000000fa")
        << "the row the read for update holds, and no other";
}

// The unit of work's end ends the browse's cursor: the next read does not deliver a record kept from its
// batch, but answers as a fetch from the ended cursor does and ends the browse.
TEST_F(DamDBKept, TheUnitOfWorksEndLeavesTheKeptRecordsUnread) {
    const std::string t = rows("KE", false);
    DamFS_Handle *h = handle(t);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DamDB_SetBrowseFirst(h, DAMFS_NOLOCK), 0u);
    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(read(h), 0u);
        ASSERT_EQ(number(buffer), i);
    }
    ASSERT_EQ(sqlrttest::xa().xa_commit_entry(&r->xid(), 0, TMONEPHASE), XA_OK);
    ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(read(h), DAMFS_EILLOGIC) << "the cursor is gone";
    EXPECT_EQ(h->State, DAMFS_STATE_FREE) << "the failure ended the browse";
    EXPECT_EQ(read(h), DAMFS_ENOTFND);
    ASSERT_EQ(DamDB_SetBrowseFirst(h, DAMFS_NOLOCK), 0u) << "a new browse";
    EXPECT_EQ(read(h), 0u);
    EXPECT_EQ(read(h), 0u);
    EXPECT_EQ(number(buffer), 2u);
}
