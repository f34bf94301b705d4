// READQ TS, WRITEQ TS and DELETEQ TS issued through the command interface by this process's task: the
// conditions each raises and what it leaves in the program's fields, and the wait for space of a command.
#include "dam/ts/test/damts_commands.h"

#include <cstring>
#include <functional>
#include <string>

namespace damts_command_test {

using namespace damtstest;

TEST_F(TSCommands, WriteqAndReadqAnswerInTheProgramsFields) {
    for (const char *data : {"one", "two", "three"})
        ASSERT_EQ(writeq("CQ", data), 0u);
    EXPECT_EQ(item_, 3) << "ITEM receives the new number";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(eib_) + KOVA_EIB_RSRCE, 8), "CQ      ");
    EXPECT_EQ(readq("CQ", -1), 0u);
    EXPECT_EQ(text(), "one");
    EXPECT_EQ(length_, 3);
    EXPECT_EQ(items_, 3);
    EXPECT_EQ(readq("CQ", 3, 2), KOVA_RESP_LENGERR);
    EXPECT_EQ(text(), "th");
    EXPECT_EQ(length_, 5) << "the whole length";
    EXPECT_EQ(items_, 3);
    EXPECT_EQ(readq("CQ", 2, 0, true), 0u);
    ASSERT_NE(set_, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(set_), 3), "two");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(set_) % 16, (8 + DAMTS_BUFFER_DATA) % 16)
        << "19 bytes into the buffer";
    EXPECT_EQ(readq("CQ", 0), KOVA_RESP_ITEMERR);
    EXPECT_EQ(items_, 0) << "NUMITEMS is cleared before the open";
    EXPECT_EQ(readq("CQ", 4), KOVA_RESP_ITEMERR);
    EXPECT_EQ(readq("NOQ", 1), KOVA_RESP_QIDERR);

    item_ = 2;
    EXPECT_EQ(writeq("CQ", "TWO", 1u << KOVA_BIT_WRITEQ_TS_REWRITE | 1u << KOVA_BIT_WRITEQ_TS_MAIN), 0u);
    EXPECT_EQ(readq("CQ", 2), 0u);
    EXPECT_EQ(text(), "TWO");
    item_ = 9;
    EXPECT_EQ(writeq("CQ", "x", 1u << KOVA_BIT_WRITEQ_TS_REWRITE), KOVA_RESP_ITEMERR);
    item_ = 1;
    EXPECT_EQ(writeq("NOQ", "x", 1u << KOVA_BIT_WRITEQ_TS_REWRITE), KOVA_RESP_QIDERR);
    EXPECT_EQ(entry("NOQ"), nullptr);
    EXPECT_EQ(deleteq("CQ"), 0u);
    EXPECT_EQ(readq("CQ", 1), KOVA_RESP_QIDERR);
}

TEST_F(TSCommands, RefusedWritesCreateNothing) {
    EXPECT_EQ(writeq("LQ", "abc", 1u << KOVA_BIT_WRITEQ_TS_MAIN, 0), KOVA_RESP_LENGERR);
    EXPECT_EQ(writeq("LQ", "abc", 1u << KOVA_BIT_WRITEQ_TS_MAIN, -5), KOVA_RESP_LENGERR);
    EXPECT_EQ(entry("LQ"), nullptr);
    // Without MAIN the queue is auxiliary, and this region names no file server for its file: the open
    // fails, the write abends and leaves no queue.
    writeq("AQ", "abc", 0);
    EXPECT_EQ(branch_, 1) << "abended";
    EXPECT_EQ(entry("AQ"), nullptr);
    EXPECT_EQ(readq("AQ", 1), KOVA_RESP_QIDERR);
    EXPECT_EQ(deleteq("ABD"), KOVA_RESP_QIDERR) << "a name that only a template matches";
    EXPECT_EQ(entry("ABD"), nullptr);
}

TEST_F(TSCommands, AnotherSystemsQueueIsShippedAndTheRegionPoolIsNoReadArea) {
    EXPECT_EQ(deleteq("SQ", "LOCL"), KOVA_RESP_QIDERR) << "the local system id is local";
    const uint32_t shipped = stat(DAMTS_STAT_SHIPPED);
    EXPECT_EQ(deleteq("SQ", "FAR"), KOVA_RESP_SYSIDERR) << "no connection to FAR";
    EXPECT_EQ(stat(DAMTS_STAT_SHIPPED), shipped + 1);

    ASSERT_EQ(writeq("PQ", "abc"), 0u);
    EXPECT_EQ(readq("PQ", 1, 16, false, DamTS_Area()), 0u);
    EXPECT_EQ(branch_, 1) << "abended";
    EXPECT_EQ(std::memcmp(DamTS_Area()->Tag, "QMV23RCA", 8), 0) << "nothing was read into it";
}

// With no use-control cell for the task, a request on an existing queue cannot hold its entry: it ends short
// of storage (A23S), whether the thread would take that queue again on a pin or looks it up, and never as a
// missing queue or a queue made again. The store says so once a request. The queue, its items and its read
// cursor are as they were. A queue kept from the thread's last requests needs no cell and is served.
TEST_F(TSCommands, NoUseCellEndsARequestOnAnExistingQueueShortOfStorage) {
    for (const char *data : {"one", "two", "three"})
        ASSERT_EQ(writeq("CQ", data), 0u);
    ASSERT_EQ(writeq("OQ", "other"), 0u);
    struct Case {
        const char *what;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"READQ ITEM", [this] { readq("CQ", 2); }},
        {"WRITEQ", [this] { writeq("CQ", "four"); }},
        {"WRITEQ REWRITE",
         [this] {
             item_ = 1;
             writeq("CQ", "ONE", 1u << KOVA_BIT_WRITEQ_TS_REWRITE | 1u << KOVA_BIT_WRITEQ_TS_MAIN);
         }},
        {"READQ NEXT", [this] { readq("CQ", -1); }}, // last: the cursor is then checked
    };
    for (const Case &c : cases) {
        for (const bool heldLast : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (heldLast ? ", the queue held last" : ", another held last"));
            // Looked up last, so that the next request takes it again on a pin, which needs a cell.
            ASSERT_EQ(readq("OQ", 1), 0u);
            if (heldLast) {
                ASSERT_EQ(readq("CQ", 1), 0u);
            }
            testing::internal::CaptureStderr();
            {
                dctest::NoUseCell none(REGDC_CLASS_TS, key("OWNQUEUE").c_str());
                c.request();
            }
            const std::string console = testing::internal::GetCapturedStderr();
            // Asserted: a create path that takes the queue for a missing one would not come back.
            ASSERT_EQ(branch_, 1) << "answered " << resp() << " instead of abending\n" << console;
            EXPECT_EQ(abend(), "A23S");
            EXPECT_EQ(dctest::noCellLines(console), 1u) << console;
            EXPECT_NE(console.find("QMV023090E"), std::string::npos) << console;
            EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_TS), 0u);
        }
    }
    ASSERT_EQ(readq("CQ", 1), 0u);
    ASSERT_EQ(readq("CQ", 1), 0u);
    testing::internal::CaptureStderr();
    {
        dctest::NoUseCell none(REGDC_CLASS_TS, key("OWNQUEUE").c_str());
        EXPECT_EQ(readq("CQ", 1), 0u) << "the kept queue";
        EXPECT_EQ(text(), "one");
    }
    EXPECT_EQ(dctest::noCellLines(testing::internal::GetCapturedStderr()), 0u);
    const RegTS_IEntry *e = entry("CQ");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Header.RecordUseCount, 0u);
    EXPECT_EQ(e->Header.HoldingThread, drav_Thread(0));
    EXPECT_EQ(readq("CQ", -1), 0u);
    EXPECT_EQ(text(), "two") << "the cursor is where the last read that answered, of item 1, left it";
    EXPECT_EQ(items_, 3);
    const char *const written[] = {"one", "two", "three"};
    for (int16_t item = 3; item >= 1; --item) {
        EXPECT_EQ(readq("CQ", item), 0u) << item;
        EXPECT_EQ(text(), written[item - 1]);
    }
    EXPECT_EQ(readq("CQ", 4), KOVA_RESP_ITEMERR) << "nothing was written";
    EXPECT_EQ(deleteq("CQ"), 0u);
    EXPECT_EQ(deleteq("OQ"), 0u);
}

TEST_F(TSCommands, AFullPoolAnswersNosuspendAtOnceAndTimesOutTheOthers) {
    const std::string big(32000, 'b');
    const uint32_t nosuspend = 1u << KOVA_BIT_WRITEQ_TS_MAIN | 1u << KOVA_BIT_WRITEQ_TS_NOSUSPEND;
    int items = 0;
    while (writeq("FULL", big, nosuspend) == 0)
        ++items;
    EXPECT_EQ(resp(), KOVA_RESP_NOSPACE);
    EXPECT_GT(items, 0);

    // Waiting: 200 ms at a time for a main-storage queue, 5 T + 5 waits with T 1, then AKCS.
    TasTA_TheTCA->Task.DeadLockTimeout = 1;
    const uint32_t nospace = stat(DAMTS_STAT_NOSPACE);
    writeq("FULL", big);
    EXPECT_EQ(branch_, 1) << "abended AKCS";
    EXPECT_EQ(stat(DAMTS_STAT_NOSPACE), nospace + 11) << "eleven tries";

    // The decision itself: a success after two waits ends the waiting and clears the count.
    const RegTS_IEntry *e = entry("FULL");
    PincaOptions options{};
    uint32_t count = 0;
    EXPECT_EQ(HandleNoSpace(e, DAMTS_NO_SPACE, nullptr, &count), QMV_OK) << "an internal request";
    EXPECT_EQ(HandleNoSpace(e, DAMTS_NO_SPACE, &options, &count), DAMTS_NO_SPACE);
    EXPECT_EQ(HandleNoSpace(e, DAMTS_NO_SPACE, &options, &count), DAMTS_NO_SPACE);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(HandleNoSpace(e, 0, &options, &count), QMV_OK);
    EXPECT_EQ(count, 0u);
    TasTA_TheTCA->Task.DeadLockTimeout = 0;
    EXPECT_EQ(deleteq("FULL"), 0u);
}

} // namespace damts_command_test
