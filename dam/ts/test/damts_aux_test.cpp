// Auxiliary queues that are not recoverable over the test switch, in this process's region: the queue file
// opened once and refused when its records are laid out otherwise, each item a record under the queue's
// key, the switch's results as temporary storage's, a delete that loses its server or meets an I/O error,
// a record longer than the task's buffer read again, the task's end giving its handles back, and a
// recoverable queue's failed write giving its name back.
#include "dam/ts/test/damts_region.h"

#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "test/support/kovaswtest.h"
#include "test/support/tsauxfiles.h"

#include <cstring>
#include <string>

namespace damts_aux_test {

using namespace damtstest;

constexpr const char *REC_FILE = "TSREC";
constexpr const char *NONREC_FILE = "TSNONREC";

using kovatest::tsLayout;

std::string recordKey(const char *queue, uint16_t item) {
    std::string k = (std::string(queue) + std::string(9, ' ')).substr(0, 9);
    k += char(item & 0xFF);
    k += char(item >> 8);
    return k;
}

class TSAux : public TSQueues {
  protected:
    void SetUp() override {
        TSQueues::SetUp();
        if (HasFatalFailure()) return;
        kovatest::useAuxFiles(REC_FILE, NONREC_FILE);
    }
    void TearDown() override {
        kovatest::dropAuxFiles();
        TSQueues::TearDown();
    }
    static uint32_t put(const char *queue, const std::string &data, uint16_t *item = nullptr) {
        return write(queue, data, item, DAMTS_STORAGE_AUX);
    }
    static std::string stored(const char *queue, uint16_t item) {
        char out[64] = {};
        uint32_t length = 0;
        const std::string k = recordKey(queue, item);
        if (!KovaSwTest_GetRecord(NONREC_FILE, k.data(), DAMTS_KEYSIZE, out, &length)) return "(none)";
        return std::string(out, length);
    }
};

TEST_F(TSAux, TheFileOpensOnceAndEachItemIsARecordUnderTheQueuesKey) {
    uint16_t item = 0;
    for (const char *data : {"one", "two", "three"})
        ASSERT_EQ(put("AQ", data, &item), 0u);
    EXPECT_EQ(item, 3);
    EXPECT_EQ(stored("AQ", 1), recordKey("AQ", 1) + "one");
    EXPECT_EQ(stored("AQ", 3), recordKey("AQ", 3) + "three");
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u) << "the region's one open of the file";
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 1u) << "the task's own handle, kept";
    EXPECT_EQ(read("AQ", 2), (Result{0, "two"}));
    EXPECT_EQ(read("AQ", 0), (Result{0, "one"})) << "the next item";
    EXPECT_EQ(read("AQ", 4).first, DAMTS_INVALID_ITEM);
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u);
    EXPECT_EQ(stat(DAMTS_STAT_AUX_WRITES), 3u);
    EXPECT_EQ(stat(DAMTS_STAT_AUX_ITEM_PEAK), 3u);

    // The task's end gives its handle and buffers back; the file stays open for the region.
    DamTS_TaskExit(1);
    EXPECT_EQ(KovaSwTest_LiveHandles(), 0u);
    EXPECT_FALSE(DamTS_TaskData()->NonRecFileHandle);
    EXPECT_FALSE(DamTS_TaskData()->RecordBuffer);
    EXPECT_TRUE(DamTS_Area()->NonRecFile.MasterHandle);

    // A record longer than a fresh buffer is read again with a roomier one.
    const std::string big(2000, 'x');
    ASSERT_EQ(put("LONG", big), 0u);
    DamTS_TaskExit(1);
    const uint32_t before = KovaSwTest_Count("ReadByKey");
    char buffer[2000] = {};
    uint16_t length = 0, count = 0;
    EXPECT_EQ(DamTS_LocalRead(padded("LONG").c_str(), 1, sizeof buffer, 0, buffer, &length, &count), 0u);
    EXPECT_EQ(length, 2000);
    EXPECT_EQ(std::string(buffer, sizeof buffer), big);
    EXPECT_EQ(KovaSwTest_Count("ReadByKey") - before, 2u);
}

TEST_F(TSAux, AFileLaidOutOtherwiseIsRefusedAndClosedAndTheNextUseOpensItAgain) {
    DamFS_FileInfo wrong = tsLayout();
    wrong.KeyLen = 10;
    KovaSwTest_DescribeFile(NONREC_FILE, &wrong);
    EXPECT_EQ(put("BQ", "x"), DAMTS_FILE_UNAVAILABLE);
    EXPECT_EQ(entry("BQ"), nullptr) << "the queue its write made goes again";
    EXPECT_EQ(KovaSwTest_Count("CloseMasterHandle"), 1u);
    EXPECT_FALSE(DamTS_Area()->NonRecFile.MasterHandle);

    wrong = tsLayout();
    wrong.UniqueIndex = 0;
    KovaSwTest_DescribeFile(NONREC_FILE, &wrong);
    EXPECT_EQ(put("BQ", "x"), DAMTS_FILE_UNAVAILABLE);
    const DamFS_FileInfo right = tsLayout();
    KovaSwTest_DescribeFile(NONREC_FILE, &right);
    EXPECT_EQ(put("BQ", "x"), 0u);
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 3u);
}

TEST_F(TSAux, SwitchResultsBecomeTemporaryStoragesAndAFailedWriteKeepsTheCount) {
    ASSERT_EQ(put("MQ", "first"), 0u);
    struct Row {
        std::vector<uint32_t> script;
        uint32_t result;
        const char *what;
        bool leftover = false; // a record with the new item's key is in the file
    };
    const Row rows[] = {
        {{0x0CA00009u}, DAMTS_NO_SPACE, "file full"},
        {{0x0CA00004u}, DAMTS_IO_ERROR, "I/O error"},
        {{0x0CA0000Fu, 0x0CA0000Fu}, DAMTS_FILE_UNAVAILABLE, "the server lost twice"},
        {{0x0CA0000Du}, 0, "reopened once, then written"},
        {{}, 0, "a record left with the key is replaced", true},
        {{0x0C800005u}, QMV_ABEND, "an unexpected result abends"},
    };
    uint16_t expected = 2;
    for (const Row &r : rows) {
        for (uint32_t code : r.script)
            KovaSwTest_Script("WriteByKey", code);
        if (r.leftover)
            KovaSwTest_PutRecord(NONREC_FILE, recordKey("MQ", expected).data(), DAMTS_KEYSIZE, "old", 3);
        uint16_t item = 0;
        EXPECT_EQ(put("MQ", "more", &item), r.result) << r.what;
        EXPECT_EQ(item, expected) << r.what;
        if (r.result == 0) {
            EXPECT_EQ(stored("MQ", expected), recordKey("MQ", expected) + "more") << r.what;
            ++expected;
        }
        uint16_t count = 0;
        read("MQ", 1, 64, &count);
        EXPECT_EQ(count, expected - 1) << r.what << ": the count moves only with a written item";
    }
    EXPECT_EQ(stat(DAMTS_STAT_NOSPACE), 1u);
    EXPECT_EQ(stat(DAMTS_STAT_FILE_ERRORS), 2u);
}

TEST_F(TSAux, ADeleteThatLosesItsServerStillDeletesAndAnIOErrorKeepsTheQueue) {
    ASSERT_EQ(put("DQ", "a"), 0u);
    ASSERT_EQ(put("DQ", "b"), 0u);
    const uint32_t queues = stat(DAMTS_STAT_QUEUES);
    KovaSwTest_Script("DeleteGeneric", 0x0CA00004u);
    EXPECT_EQ(DamTS_LocalDelete(padded("DQ").c_str(), 0), DAMTS_IO_ERROR);
    EXPECT_EQ(read("DQ", 2), (Result{0, "b"})) << "the queue is there as it was";
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES), queues);

    KovaSwTest_Script("DeleteGeneric", 0x0CA0000Fu);
    KovaSwTest_Script("DeleteGeneric", 0x0CA0000Fu);
    EXPECT_EQ(DamTS_LocalDelete(padded("DQ").c_str(), 0), 0u) << "a communications error is passed over";
    EXPECT_EQ(entry("DQ"), nullptr);
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES), queues - 1);
    EXPECT_EQ(stored("DQ", 1), recordKey("DQ", 1) + "a") << "its records stay in the file";
    uint16_t item = 0;
    EXPECT_EQ(put("DQ", "new", &item), 0u) << "a new first write replaces the record left";
    EXPECT_EQ(item, 1);
    EXPECT_EQ(read("DQ", 1), (Result{0, "new"}));
    EXPECT_EQ(read("DQ", 2).first, DAMTS_INVALID_ITEM) << "reads reach only the new count";
}

// A recoverable queue's write that the file refuses ends holding nothing: the queue-name lock is given
// back (the task goes on after the condition, and another task may write the queue) and the queue its write
// made goes again.
TEST_F(TSAux, ARecoverableQueuesWriteThatTheFileRefusesGivesItsNameBack) {
    KovaSwTest_Script("WriteByKey", 0x0CA00004u);
    EXPECT_EQ(put("RQ1", "one"), DAMTS_IO_ERROR);
    EXPECT_EQ(ConTI_HoldsInternalLocks(TasTA_TheTCA), 0) << "the queue's name is still held";
    EXPECT_EQ(entry("RQ1"), nullptr);
}

} // namespace damts_aux_test
