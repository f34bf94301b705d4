// Batched writes on files of the private cluster shaped as the temporary-storage queue files (an 11-byte
// key, then variable data): 16 requests a server call and the rest at the end, updates by key beside
// writes, what does not fit a block refused with nothing queued, a failed group kept until the end, and
// the batch words cleared for the next task.
#include "damfs_calls.h"
#include "damfs_fixture.h"

#include <string>

namespace {

using damfstest::rcode;

const char *kQueueFields = R"([["KEY",10,11],["DATA",12,32768]])";
const char *kPrimary = R"([{"name":"PRIMARY","unique":true,"keys":[["KEY",0]]}])";

// A record of length bytes whose key is the 11 bytes "KEY" and n in 8 digits.
std::string record(int n, size_t length = 56, char fill = 'd') {
    std::string digits = std::to_string(n);
    std::string rec = "KEY" + std::string(8 - digits.size(), '0') + digits;
    rec.resize(length, fill);
    return rec;
}

} // namespace

struct DamFSBatch : damfstest::RecordTest {
    std::string table;
    void makeQueueFile(const char *tag, const char *fields = kQueueFields) {
        make(tag, 2, fields, kPrimary, "PRIMARY", {});
        const std::string id =
            jorvtest::sql("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" + f + "'");
        table = "kova_jorv.f" + id.substr(0, id.find('\n'));
    }
    std::string rows() {
        const std::string n = jorvtest::sql("SELECT count(*) FROM " + table);
        return n.substr(0, n.find('\n'));
    }
    uint32_t write(const std::string &rec) {
        return DamFS_BatchWriteByKey(h, uint32_t(rec.size()), rec.data());
    }
    uint32_t update(const std::string &rec, uint32_t keyLen = 11) {
        return DamFS_BatchUpdateByKey(h, rec.data(), keyLen, rec.data(), uint32_t(rec.size()));
    }
    void TearDown() override {
        DamFS_FreeBatchChain(r->tca());
        RecordTest::TearDown();
    }
};

TEST_F(DamFSBatch, SixteenRequestsGoInOneServerCallAndTheRestWhenTheBatchEnds) {
    makeQueueFile("QB");
    EXPECT_EQ(m->FileInfo.RecordLength, 32779);
    damfstest::clearCalls();
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    EXPECT_EQ(DamFS_StartBatch(), DAMFS_EILLOGIC) << "a second start";
    for (int i = 1; i <= 15; ++i)
        ASSERT_EQ(write(record(i)), 0u) << i;
    EXPECT_TRUE(damfstest::batchCounts().empty());
    EXPECT_EQ(rows(), "0") << "nothing is sent before the 16th";
    ASSERT_EQ(write(record(16)), 0u);
    EXPECT_EQ(damfstest::batchCounts(), std::vector<uint32_t>{16});
    EXPECT_EQ(rows(), "16");
    ASSERT_EQ(write(record(17)), 0u);
    EXPECT_EQ(damfstest::batchCounts(), std::vector<uint32_t>{16});
    uint32_t position = 99;
    EXPECT_EQ(DamFS_EndBatch(&position), 0u);
    EXPECT_EQ(damfstest::batchCounts(), (std::vector<uint32_t>{16, 1}));
    EXPECT_EQ(position, 1u) << "all of the last group applied";
    EXPECT_EQ(rows(), "17");
    EXPECT_EQ(jorvtest::sql("SELECT length(var) FROM " + table + " WHERE rid = 17"), "45\n");

    EXPECT_EQ(write(record(18)), DAMFS_EILLOGIC) << "a write after the end";
    EXPECT_EQ(DamFS_EndBatch(&position), DAMFS_EILLOGIC) << "an end without a batch";
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    EXPECT_EQ(DamFS_EndBatch(&position), 0u);
    EXPECT_EQ(damfstest::batchCounts(), (std::vector<uint32_t>{16, 1, 0})) << "an empty batch is still sent";
    EXPECT_EQ(rows(), "17");
}

TEST_F(DamFSBatch, UpdatesByKeyAndWritesOfOneBatchAreAppliedTogetherOrNotAtAll) {
    makeQueueFile("QU");
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    ASSERT_EQ(write(record(1)), 0u);
    uint32_t position = 0;
    ASSERT_EQ(DamFS_EndBatch(&position), 0u);
    // A transient-data read pointer: 16 bytes rewritten under the key.
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    EXPECT_EQ(update(record(1, 16, 'u')), 0u);
    EXPECT_EQ(write(record(2)), 0u);
    EXPECT_EQ(DamFS_EndBatch(&position), 0u);
    EXPECT_EQ(jorvtest::sql("SELECT encode(var, 'escape') FROM " + table + " WHERE rid = 1"), "uuuuu\n");
    EXPECT_EQ(rows(), "2");

    // A group of 16 with a duplicate fails whole, stays queued, refuses more and is sent again at the end.
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    for (int i = 3; i <= 17; ++i)
        ASSERT_EQ(write(record(i)), 0u) << i;
    EXPECT_EQ(write(record(2)), DAMFS_EIOERR);
    EXPECT_EQ(rows(), "2") << "none of the group";
    EXPECT_EQ(write(record(18)), DAMFS_EILLOGIC) << "no room while the failed group waits";
    EXPECT_EQ(DamFS_EndBatch(&position), DAMFS_EIOERR);
    EXPECT_EQ(position, 15u) << "the duplicate";
    EXPECT_EQ(rows(), "2");
    EXPECT_EQ(DamFS_StartBatch(), 0u) << "the end closed the batch";
    EXPECT_EQ(update(record(9, 16)), 0u) << "an update of no record";
    EXPECT_EQ(DamFS_EndBatch(&position), DAMFS_EIOERR);
    EXPECT_EQ(position, 0u);
}

TEST_F(DamFSBatch, WhatDoesNotFitItsBlockOrTheFileIsRefusedWithNothingQueued) {
    // A fixed part of 15 bytes beyond the 4-byte key, and at most 24 bytes in all.
    makeQueueFile("QR", R"([["KEY",10,4],["FIX",10,11],["DATA",12,9]])");
    EXPECT_EQ(m->FixedLength, 15u);
    EXPECT_EQ(update(std::string(20, 'k')), DAMFS_EILLOGIC) << "an update outside a batch";
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    std::memset(r->eib()->EIBRCODE, 0, 6);
    const struct {
        const char *what;
        std::string rec;
        uint32_t keyLen;
        bool isUpdate;
    } refused[] = {
        {"shorter than the key", "abc", 0, false},
        {"shorter than the fixed part", "abcd0123456789", 0, false},
        {"an update shorter than the fixed part", "abcd0123456789", 4, true},
        {"a key over 13 bytes", std::string(20, 'k'), 14, true},
    };
    for (const auto &c : refused) {
        const uint32_t rc = c.isUpdate ? update(c.rec, c.keyLen) : write(c.rec);
        EXPECT_EQ(rc, DAMFS_EILLOGIC) << c.what;
    }
    EXPECT_EQ(rcode(r->eib()), (std::vector<uint8_t>{0x01, 0x23, 0x90, 0x09}));
    // A record over the file's length is cut to it.
    ASSERT_EQ(write("abcd0123456789A" + std::string(30, 'v')), 0u);
    uint32_t position = 0;
    damfstest::clearCalls();
    ASSERT_EQ(DamFS_EndBatch(&position), 0u);
    EXPECT_EQ(damfstest::batchCounts(), std::vector<uint32_t>{1}) << "only the one that fitted";
    EXPECT_EQ(jorvtest::sql("SELECT length(var) FROM " + table), "9\n");
}

TEST_F(DamFSBatch, ARecordOverItsBlocksFiftySixBytesIsRefusedAndTaskStartEndsAnOpenBatch) {
    makeQueueFile("QL");
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    EXPECT_EQ(write(record(1, 57)), DAMFS_EILLOGIC);
    EXPECT_EQ(write(record(2, 56)), 0u);
    DamFS_TaskInit(&r->tca()->Task);
    EXPECT_EQ(DamFS_TheTaskWords()->BatchActive, 0);
    EXPECT_EQ(DamFS_TheTaskWords()->BatchCount, 0);
    EXPECT_EQ(write(record(3)), DAMFS_EILLOGIC) << "the next task has no batch";
    ASSERT_EQ(DamFS_StartBatch(), 0u);
    EXPECT_EQ(write(record(4)), 0u);
    DamFS_FreeBatchChain(r->tca());
    EXPECT_EQ(DamFS_TheTaskWords()->BatchActive, 0);
    damfstest::clearCalls();
    uint32_t position = 0;
    EXPECT_EQ(DamFS_EndBatch(&position), DAMFS_EILLOGIC);
    EXPECT_TRUE(damfstest::batchCounts().empty());
    EXPECT_EQ(rows(), "0");
}
