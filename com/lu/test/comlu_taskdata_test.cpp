// Per-task data on records: order by task id, replacement, flag filters, the search across records, the
// checks of a store, and the data of a process that ends.
#include "com/lu/test/comlu_fixture.h"

using namespace comlutest;

namespace {

class ComLUTaskData : public TableEngineTest {
  protected:
    void SetUp() override {
        TableEngineTest::SetUp();
        makeTable(16);
        for (const char *k : {"R1", "R2", "R3"})
            ASSERT_EQ(put(rec(k, std::string("a") + k)), FAATMN_OK);
    }
    void TearDown() override {
        anchor_->Slots[0].Pid = uint32_t(getpid());
        TableEngineTest::TearDown();
    }
    // Stores as task id taskId (the id in this process's slot).
    uint32_t store(uint32_t taskId, const std::string &key, const std::string &data, uint32_t flag = 0) {
        anchor_->Slots[0].Pid = taskId;
        const uint32_t rc =
            ComLU_FaaTmnPutRecordTaskData(1, 0, name8(key).data(), data.data(), uint32_t(data.size()), flag);
        anchor_->Slots[0].Pid = uint32_t(getpid());
        return rc;
    }
    // Reads with getType from task id *taskId; the data read in *data.
    uint32_t read(std::string &key, uint32_t *taskId, uint32_t getType, uint32_t flag = 0,
                  std::string *data = nullptr) {
        key = name8(key);
        char buffer[16] = {};
        uint32_t len = sizeof buffer;
        const uint32_t rc =
            ComLU_FaaTmnGetRecordTaskData(1, 0, key.data(), taskId, buffer, &len, getType, flag);
        if (data != nullptr) *data = std::string(buffer, std::min<uint32_t>(len, sizeof buffer));
        return rc;
    }
    uint32_t count(const std::string &key) {
        uint32_t n = 99;
        const uint32_t rc = ComLU_FaaTmnQueryRecordTaskDataNum(1, 0, name8(key).data(), &n);
        return rc == FAATMN_OK ? n : rc;
    }
};

} // namespace

// args: words, application-server id, the word for its result, the word that lets it go.
KOVATEST_CHILD(comlu_taskdata) {
    uint32_t *words = wordsAt(args.at(0));
    if (!joinAsTask(std::stoi(args.at(1)))) return 10;
    const std::string key = name8("R2");
    const uint32_t rc = ComLU_FaaTmnPutRecordTaskData(1, 0, key.data(), "child", 5, 7);
    storetest::setWord(&words[std::stoi(args.at(2))], rc + 1);
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&words[std::stoi(args.at(3))], 1, std::chrono::seconds(60)));
    return 0;
}

TEST_F(ComLUTaskData, ElementsAreReadInTaskIdOrderWhateverTheOrderOfTheirStores) {
    for (uint32_t task : {300u, 100u, 200u})
        ASSERT_EQ(store(task, "R1", "t" + std::to_string(task)), FAATMN_OK);
    EXPECT_EQ(count("R1"), 3u);
    std::string key = "R1", data;
    uint32_t task = 0;
    EXPECT_EQ(read(key, &task, 2, 0, &data), FAATMN_OK);
    EXPECT_EQ(task, 100u);
    EXPECT_EQ(data, "t100");
    for (uint32_t expected : {200u, 300u}) {
        EXPECT_EQ(read(key, &task, 3, 0, &data), FAATMN_OK);
        EXPECT_EQ(task, expected);
        EXPECT_EQ(data, "t" + std::to_string(expected));
    }
    EXPECT_EQ(read(key, &task, 3), FAATMN_NOT_FOUND);

    // A second store replaces the element and its flag; the filters then find it or pass it.
    ASSERT_EQ(store(200, "R1", "again", 5), FAATMN_OK);
    EXPECT_EQ(count("R1"), 3u);
    task = 200;
    EXPECT_EQ(read(key, &task, 1, 4), FAATMN_NOT_FOUND) << "equal: the flag must match";
    task = 0;
    EXPECT_EQ(read(key, &task, 2, 5, &data), FAATMN_OK) << "greater or equal: skips to the flag";
    EXPECT_EQ(task, 200u);
    EXPECT_EQ(data, "again");
    EXPECT_EQ(read(key, &task, 3, 5), FAATMN_NOT_FOUND);

    // The calling task's own elements across records, in key order.
    anchor_->Slots[0].Pid = 100;
    ASSERT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 0, name8("R3").data(), "own", 3, 0), FAATMN_OK);
    std::string from = "A";
    task = 0;
    EXPECT_EQ(read(from, &task, 9), FAATMN_OK);
    EXPECT_EQ(from, name8("R1"));
    EXPECT_EQ(read(from, &task, 10), FAATMN_OK);
    EXPECT_EQ(from, name8("R3")) << "R2 has none of task 100";
    EXPECT_EQ(read(from, &task, 10), FAATMN_NOT_FOUND);
    EXPECT_EQ(ComLU_FaaTmnDeleteRecordTaskData(1, 0, name8("R1").data()), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnDeleteRecordTaskData(1, 0, name8("R1").data()), FAATMN_NOT_FOUND);
    anchor_->Slots[0].Pid = uint32_t(getpid());
    EXPECT_EQ(count("R1"), 2u);

    ASSERT_EQ(ComLU_FaaTmnDeleteRecord(1, 0, name8("R1").data(), 0), FAATMN_OK);
    EXPECT_EQ(count("R1"), FAATMN_NOT_FOUND);
    EXPECT_EQ(count("R3"), 1u);
}

TEST_F(ComLUTaskData, AStoreChecksItsLengthAgainstTheTable) {
    const std::string key = name8("R1");
    const std::string long17(17, 'x');
    EXPECT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 0, key.data(), "x", 0, 0), FAATMN_BAD_TASKDATA_LEN);
    EXPECT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 0, key.data(), long17.data(), 17, 0), FAATMN_BAD_TASKDATA_LEN);
    EXPECT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 2, key.data(), "x", 1, 0), FAATMN_BAD_KEY_NUMBER);
    EXPECT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 0, name8("R9").data(), "x", 1, 0), FAATMN_NOT_FOUND);
    ASSERT_EQ(ComLU_FaaTmnPutRecordTaskData(1, 0, key.data(), long17.data(), 16, 0), FAATMN_OK);
    std::string k = key;
    uint32_t task = 0, len = 4;
    char small[4];
    EXPECT_EQ(ComLU_FaaTmnGetRecordTaskData(1, 0, k.data(), &task, small, &len, 2, 0),
              FAATMN_TASKDATA_TRUNCATED);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(ComLU_FaaTmnGetRecordTaskData(1, 0, k.data(), &task, small, &len, 11, 0), FAATMN_BAD_GET_TYPE);

    ComLU_KeyDefns keys = twoKeys();
    ASSERT_EQ(ComLU_FaaTmnCreateTable(2, sizeof(Rec), 0, &keys), FAATMN_OK);
    const Rec r = rec("R1", "aR1");
    ASSERT_EQ(ComLU_FaaTmnPutRecord(2, &r, sizeof r), FAATMN_OK);
    for (uint32_t n : {1u, 16u})
        EXPECT_EQ(ComLU_FaaTmnPutRecordTaskData(2, 0, key.data(), long17.data(), n, 0),
                  FAATMN_BAD_TASKDATA_LEN)
            << "a table without task data";
}

TEST_F(ComLUTaskData, TheDataOfAProcessGoesWhenItEnds) {
    const pid_t p = spawn("comlu_taskdata", {"2", "0", "1"});
    ASSERT_TRUE(storetest::awaitWord(word(0), 1, std::chrono::seconds(30)));
    EXPECT_EQ(*word(0) - 1, FAATMN_OK);
    std::string key = "R2", data;
    uint32_t task = 0;
    EXPECT_EQ(read(key, &task, 2, 7, &data), FAATMN_OK) << "any task reads another's element";
    EXPECT_EQ(task, uint32_t(p));
    EXPECT_EQ(data, "child");
    storetest::setWord(word(1), 1);
    EXPECT_EQ(finish(p), 0);
    EXPECT_EQ(count("R2"), 0u);
}
