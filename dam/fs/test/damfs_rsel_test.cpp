// Record selection on files of the private cluster: key-sequenced reads into short buffers through the
// span buffer, the key-only read, end of file, the lock time-out set once per value, entry-sequenced reads
// with their byte address, a variable record without fixed part, relative reads and a lost descriptor.
#include "damfs_fixture.h"

#include <cstring>
#include <string>

namespace {

using damfstest::text;

const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])";
const char *kPrimaryN = R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])";

} // namespace

// Each test builds its file and handle through makeAtFirst, so a read with JORV_NEXT finds the
// first record. In the calls below, org is 0 for an entry-sequenced file, 1 for a relative one and
// 2 for a key-sequenced one.
struct DamFSSelect : damfstest::RecordTest {
    void makeAtFirst(const char *tag, int org, const char *fields, const char *indexes,
                     const std::vector<std::string> &records) {
        make(tag, org, fields, indexes, "PRIMARY", records);
        // Positioning comes after the file is filled. A test calls first() again whenever it wants
        // the first record a second time, since each successful read moves on by one.
        first();
    }
};

TEST_F(DamFSSelect, AKeyedReadFillsWhatTheBufferHoldsAndAlwaysGivesTheKeyAndFullLength) {
    // The key lies at bytes 6-9: a buffer below 10 bytes is read through the span buffer.
    makeAtFirst("RK", 2, R"([["D",10,6],["K",10,4],["E",10,6]])", kPrimary,
                {"dddddd0001eeeeee", "dddddd0002eeeeee"});
    // 16 takes the whole record, 12 cuts it after the key, 4 ends before the key and 0 gives no
    // room at all. In the last two cases the key cannot be taken from the caller's buffer.
    const struct {
        uint32_t buffer;
        uint32_t rc;
    } cases[] = {{16, 0}, {12, DAMFS_WLENGERR}, {4, DAMFS_WLENGERR}, {0, DAMFS_WLENGERR}};
    for (const auto &c : cases) {
        // Without this the second case would read 0002 and the third would meet the end of the
        // file. After the last case the position is on 0001, which is why the key-only read below
        // gives 0002.
        first();
        char buf[16], key[4] = {};
        // The fill makes an overrun visible: with room for 12, buf[12] must still be '#'
        // afterwards. The full-size case is left out of that check because buf[16] lies outside
        // the array.
        std::memset(buf, '#', sizeof buf);
        uint32_t length = 0;
        EXPECT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 0, c.buffer, key, buf, &length), c.rc)
            << c.buffer;
        EXPECT_EQ(length, 16u) << c.buffer;
        EXPECT_EQ(text(key, 4), "0001") << c.buffer;
        EXPECT_EQ(text(DamFS_CurrentKey(h), 4), "0001") << c.buffer;
        EXPECT_EQ(h->CurrentKeyLen, 4) << c.buffer;
        EXPECT_EQ(text(buf, c.buffer), std::string("dddddd0001eeeeee").substr(0, c.buffer)) << c.buffer;
        if (c.buffer < 16) {
            EXPECT_EQ(buf[c.buffer], '#') << c.buffer;
        }
    }
    // The 1 asks for the key alone. In that form a null buffer, a null length and a size of 0 are
    // accepted and give no length warning.
    char key[4] = {};
    EXPECT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, key, nullptr, nullptr), 0u) << "key only";
    EXPECT_EQ(text(key, 4), "0002");
    char buf[16];
    // The key-only read took the last record, so this read meets the end. 77 and "####" are values
    // that no record here would give, so an output that was written to would show.
    uint32_t length = 77;
    std::memset(key, '#', 4);
    EXPECT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 0, 16, key, buf, &length), DAMFS_WENDFILE);
    EXPECT_EQ(length, 77u) << "nothing is written at end of file";
    EXPECT_EQ(text(key, 4), "####");
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_NONE);
}

TEST_F(DamFSSelect, TheLockTimeOutIsSetOnTheDescriptorWhenTheTransactionsValueChanges) {
    makeAtFirst("RT", 2, R"([["K",10,4],["D",10,4]])", kPrimary, {"0001dddd", "0002dddd", "0003dddd"});
    char key[4], buf[8];
    // The handle was opened before the task's value is changed, so the value must be picked up by
    // the read itself. 7 is carried over as it is, while the task's 0 becomes -1 on the handle.
    r->tca()->Task.DeadLockTimeout = 7;
    ASSERT_EQ(DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, buf, nullptr), 0u);
    EXPECT_EQ(h->OperationTimeout, 7);
    r->tca()->Task.DeadLockTimeout = 0;
    ASSERT_EQ(DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, buf, nullptr), 0u);
    EXPECT_EQ(h->OperationTimeout, -1) << "no limit";
}

TEST_F(DamFSSelect, AnEntrySequencedReadGivesTheShortSequenceNumberOfTheRecordRead) {
    makeAtFirst("RE", 0, R"([["D",10,8]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])",
                {"record01", "record02"});
    uint32_t rbaOnly = 0, rba = 0, length = 0;
    ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &rbaOnly, nullptr, nullptr), 0u);
    // Going back makes the next read return record01 again, so the address from the key-only form
    // can be compared with the one that comes with data.
    first();
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Unlike a keyed read into too small a buffer, this returns 0 and not DAMFS_WLENGERR. The
    // caller learns the size only from length, which is 8.
    EXPECT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 0, 0, &rba, buf, &length), 0u)
        << "no room: read into the span buffer, which holds the whole record";
    EXPECT_EQ(text(buf, 8), "########");
    EXPECT_EQ(rba, rbaOnly);
    EXPECT_EQ(length, 8u);
    ASSERT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 0, 8, &rba, buf, &length), 0u);
    EXPECT_EQ(text(buf, 8), "record02");
    EXPECT_NE(rba, rbaOnly);
}

TEST_F(DamFSSelect, AVariableRecordWithoutFixedPartArrivesThroughItsField) {
    makeAtFirst("RV", 0, R"([["V",12,20]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])", {"variable"});
    // The test depends on this: the only column is the varying one, so there is no fixed part to
    // read into. The length checked below is that of the stored text, 8, and not the column's 20.
    ASSERT_EQ(m->FixedLength, 0u);
    char buf[20];
    uint32_t rba = 0, length = 0;
    ASSERT_EQ(DamFS_RecSelectESDS(h, JORV_NEXT, JORV_NOLOCK, 20, &rba, buf, &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(text(buf, 8), "variable");
}

TEST_F(DamFSSelect, ARelativeReadGivesTheRecordNumberAndItsKeyOnlyFormNoLengthCode) {
    std::string rec(12, 'x');
    // The record is the number's four bytes in the machine's own order, then eight x. A read hands
    // the number back through rrn and counts only the data, so length is 8 and not 12.
    const uint32_t n = 3;
    std::memcpy(rec.data(), &n, 4);
    makeAtFirst("RR", 1, R"([["N",2,4],["D",10,8]])", kPrimaryN, {rec});
    uint32_t rrn = 0, length = 0;
    EXPECT_EQ(DamFS_RecSelect(h, JORV_NEXT, JORV_NOLOCK, 1, 0, &rrn, nullptr, nullptr), 0u);
    EXPECT_EQ(rrn, 3u);
    first();
    char buf[8];
    // rrn still holds 3 from the key-only read. Clearing it proves that the short read below
    // delivers the number along with its length warning.
    rrn = 0;
    EXPECT_EQ(DamFS_RecSelectRRDS(h, JORV_NEXT, JORV_NOLOCK, 0, 4, &rrn, buf, &length), DAMFS_WLENGERR);
    EXPECT_EQ(rrn, 3u);
    EXPECT_EQ(length, 8u);
    first();
    ASSERT_EQ(DamFS_RecSelectRRDS(h, JORV_NEXT, JORV_NOLOCK, 0, 8, &rrn, buf, &length), 0u);
    EXPECT_EQ(text(buf, 8), "xxxxxxxx");
}

TEST_F(DamFSSelect, ALostDescriptorMarksTheHandleAndItsNextReadOpensItAnew) {
    makeAtFirst("RL", 2, R"([["K",10,4],["D",10,4]])", kPrimary, {"0001dddd"});
    // The descriptor is closed behind the handle's back, so h still names it and finds out only at
    // the next read. That read fails and leaves the mark in RefreshReason for the call after it to
    // act on.
    ASSERT_EQ(jorv_CloseOfd(h->Ofd), JORV_OK);
    char key[4], buf[8];
    EXPECT_EQ(DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, buf, nullptr), DAMFS_EOFDINVALID);
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_OFD);
    EXPECT_EQ(h->State, DAMFS_STATE_NOTUSED);
    EXPECT_TRUE(kovatest::abends([&] {
        DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, nullptr, nullptr);
    })) << "data asked for without a buffer";
    // The refresh opens a new descriptor, which has no position yet: the first read after it starts one.
    uint32_t rc = DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, buf, nullptr);
    // Only the cleared mark is checked here. The read's result is just printed on failure, because
    // a record is expected only after first() has set a position on the new descriptor.
    EXPECT_EQ(h->RefreshReason, DAMFS_REFRESH_NONE) << std::hex << rc;
    first();
    ASSERT_EQ(DamFS_RecSelectKSDS(h, JORV_NEXT, JORV_NOLOCK, 8, key, buf, nullptr), 0u);
    EXPECT_EQ(text(key, 4), "0001");
}
