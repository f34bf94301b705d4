// Temporary storage's commands with each storage allocation failing in turn: each is issued through the
// command interface once per allocation it makes, that allocation failing, and answers a condition or abends
// (or succeeds with its work done); afterwards the self-checks find nothing wrong and no storage, region
// mutex or queue-name lock is left held, auxiliary queues on the test switch's files included.
#include "dam/ts/test/damts_commands.h"

#include "kon/ti/conti.h"
#include "reg/dc/regdc.h"
#include "sto/ta/test/stota_faultrun.h"
#include "test/support/tsauxfiles.h"

#include <string>
#include <vector>
#include <utility>

namespace damts_faults_test {

using namespace damtstest;

constexpr uint32_t MAIN = 1u << KOVA_BIT_WRITEQ_TS_MAIN;
// These masks replace writeq's default option bits instead of adding to them, so this one has to
// carry MAIN itself, and AUX leaves MAIN out.
constexpr uint32_t NOSUSPEND = MAIN | 1u << KOVA_BIT_WRITEQ_TS_NOSUSPEND;
constexpr uint32_t AUX = 1u << KOVA_BIT_WRITEQ_TS_AUXILIARY | 1u << KOVA_BIT_WRITEQ_TS_NOSUSPEND;

// Supplies the pieces the failure cases are built from: a queue with known items, a task without
// buffers, and a check that reads an item back. They work on the fixture's shared fields, so a
// case's check sees what the last command left there.
class TSFaults : public TSCommands {
  protected:
    // Used as answer(writeq(...)): the argument is evaluated before this body runs, so branch_
    // already belongs to that command.
    faultrun::Answer answer(uint32_t resp) const { return {branch_, resp}; }
    // The queue FQ with the items "one" and "two".
    void twoItems() {
        // A failed ASSERT returns from this helper only; the caller carries on and has to notice
        // for itself.
        ASSERT_EQ(writeq("FQ", "one", NOSUSPEND), 0u);
        ASSERT_EQ(writeq("FQ", "two", NOSUSPEND), 0u);
    }
    // The task ends and the next begins with no buffers of its own (its task storage went with the last).
    static void newTask() {
        DamTS_TSQMgtData *t = DamTS_TaskData();
        // The pairs hold addresses, so the assignments below change the task's own data. Pointer
        // and size are cleared together, because a size left beside a null pointer would describe
        // storage that has been given back.
        for (auto [buffer, size] : {std::pair{&t->RecordBuffer, &t->RecordBufferSize},
                                    std::pair{&t->SetBuffer, &t->SetBufferSize}}) {
            if (*buffer) {
                EXPECT_EQ(StoTA_Deallocate(buffer->get()), QMV_OK);
            }
            *buffer = nullptr;
            *size = 0;
        }
    }
    bool itemIs(int16_t item, const char *data, const char *queue = "FQ") {
        // The read has to come first, as it fills the buffer text() looks at; a response other
        // than 0 settles the answer without a comparison.
        return readq(queue, item) == 0 && text() == data;
    }
};

// The same task with the region's auxiliary queues in the test switch's files.
class TSAuxFaults : public TSFaults {
  protected:
    void SetUp() override {
        TSFaults::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so without this test
        // the files would be set up for a region that did not start properly.
        if (HasFatalFailure()) return;
        kovatest::useAuxFiles("TSREC", "TSNONREC");
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the files go while the base fixture is still up.
        kovatest::dropAuxFiles();
        TSFaults::TearDown();
    }
};

} // namespace damts_faults_test

using namespace damts_faults_test;

// A write that may not wait answers NOSPACE for any storage its item lacks, its descriptor's included: an
// item too large for its queue's chunks of small items, which takes a block of its own.
TEST_F(TSFaults, AWriteThatMayNotWaitAnswersNospaceForEachAllocationOfItsItem) {
    // 300 bytes do not fit the 64 of into_, which is why the check below reads the item with SET
    // and compares it through set_.
    const std::string large(300, 'L');
    const faultrun::Command write = {
        "WRITEQ TS NOSUSPEND", [this](uint32_t) { twoItems(); },
        [this, &large](uint32_t) { return answer(writeq("FQ", large, NOSUSPEND)); },
        [this, &large](uint32_t) {
            // Item 3 is the new one, behind the two that the preparation wrote. The order of the
            // tests matters: set_ is reset by readq and is followed only after a response of 0 and
            // a non-null pointer.
            return readq("FQ", 3, 0, true) == 0 && set_ != nullptr &&
                   std::string(static_cast<const char *>(set_), large.size()) == large;
        }};
    const faultrun::Module temporaryStorage = {[this] { deleteq("FQ"); },
                                               [this](const std::string &at) {
                                                   // The queue is expected to be gone here, which
                                                   // relies on the deleteq of the first function having
                                                   // run before this check.
                                                   EXPECT_EQ(DamTS_Introspect(0), 0u) << at;
                                                   EXPECT_EQ(entry("FQ"), nullptr) << at;
                                               }};
    std::string answers;
    const uint32_t allocations = faultrun::eachAllocation(write, temporaryStorage, &answers);
    EXPECT_GT(allocations, 1u) << "the item's descriptor and its block";
    // One NOSPACE is expected for each allocation counted: with 2 allocations the text is the same
    // "RESP" entry twice. A different condition at a single one of them, or a missing answer,
    // makes the strings differ.
    std::string expected;
    for (uint32_t n = 0; n < allocations; ++n)
        expected += "RESP " + std::to_string(KOVA_RESP_NOSPACE) + "; ";
    EXPECT_EQ(answers, expected);
}

TEST_F(TSFaults, EveryCommandAnswersEachFailedAllocationAndLeavesNothingHeld) {
    const auto none = [](uint32_t) {};
    const auto two = [this](uint32_t) { twoItems(); };
    // A case is a name, what to prepare, the command to fail, and a test that the command's work
    // was done. Preparation stays apart from the command so that the allocations of twoItems are
    // not taken for those under test.
    const std::vector<faultrun::Command> cases = {
        {"WRITEQ TS that makes the queue", none,
         [this](uint32_t) { return answer(writeq("FQ", "one", NOSUSPEND)); },
         [this](uint32_t) { return itemIs(1, "one"); }},
        {"WRITEQ TS", two, [this](uint32_t) { return answer(writeq("FQ", "three", NOSUSPEND)); },
         [this](uint32_t) { return itemIs(3, "three"); }},
        {"WRITEQ TS that waits for space", two, [this](uint32_t) { return answer(writeq("FQ", "three")); },
         [this](uint32_t) { return itemIs(3, "three"); }},
        {"WRITEQ TS REWRITE", two,
         [this](uint32_t) {
             // Set right before the command, because the writes of the preparation store their own
             // item numbers in this same field.
             item_ = 2;
             return answer(writeq("FQ", "TWO", MAIN | 1u << KOVA_BIT_WRITEQ_TS_REWRITE));
         },
         [this](uint32_t) { return itemIs(2, "TWO"); }},
        {"the task's first READQ TS SET",
         [this](uint32_t) {
             // The writes come first: they may give the task buffers, and newTask then takes those
             // away. The other way round the read could find a buffer ready and miss the
             // allocation this case is about.
             twoItems();
             newTask();
         },
         [this](uint32_t) { return answer(readq("FQ", 1, 0, true)); },
         [this](uint32_t) { return set_ != nullptr && std::string(static_cast<char *>(set_), 3) == "one"; }},
        {"the task's first WRITEQ TS", [this](uint32_t) { newTask(); },
         [this](uint32_t) { return answer(writeq("FQ", "one", NOSUSPEND)); },
         [this](uint32_t) { return itemIs(1, "one"); }},
        {"READQ TS ITEM", two, [this](uint32_t) { return answer(readq("FQ", 2)); },
         [this](uint32_t) { return text() == "two"; }},
        {"READQ TS NEXT", two, [this](uint32_t) { return answer(readq("FQ", -1)); },
         [this](uint32_t) { return text() == "one"; }},
        {"READQ TS SET", two, [this](uint32_t) { return answer(readq("FQ", 1, 0, true)); },
         [this](uint32_t) { return set_ != nullptr && std::string(static_cast<char *>(set_), 3) == "one"; }},
        {"WRITEQ TS of a recoverable queue", none,
         [this](uint32_t) { return answer(writeq("RQ1", "one", NOSUSPEND)); },
         [this](uint32_t) { return itemIs(1, "one", "RQ1"); }},
        {"DELETEQ TS of a recoverable queue",
         [this](uint32_t) { ASSERT_EQ(writeq("RQ1", "one", NOSUSPEND), 0u); },
         [this](uint32_t) { return answer(deleteq("RQ1")); },
         [this](uint32_t) { return entry("RQ1") == nullptr; }},
        {"DELETEQ TS", two, [this](uint32_t) { return answer(deleteq("FQ")); },
         [this](uint32_t) { return entry("FQ") == nullptr; }},
    };
    // Both names are deleted whichever one the case used. The responses are ignored, since a queue
    // that was never made answers QIDERR.
    const auto end = [this] {
        deleteq("FQ");
        deleteq("RQ1");
    };
    // Meant to run after the deletes above: a queue still found here is one that its DELETEQ left
    // behind. LUWQCount must be back at 0 too, which the recoverable RQ1 cases put to the test.
    const auto check = [this](const std::string &at) {
        EXPECT_EQ(DamTS_Introspect(0), 0u) << at;
        EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_TS, 0), 0u) << at;
        EXPECT_EQ(entry("FQ"), nullptr) << at << ": the queue outlived its DELETEQ";
        EXPECT_EQ(entry("RQ1"), nullptr) << at << ": the queue outlived its DELETEQ";
        EXPECT_EQ(DamTS_TaskData()->LUWQCount, 0u) << at;
    };
    const faultrun::Module temporaryStorage = {end, check};
    // With a value of 1 a main-storage write waits 5 * 1 + 5 = 10 times for 200 ms, about 2
    // seconds in all.
    TasTA_TheTCA->Task.DeadLockTimeout = 1; // a wait for space that never ends abends AKCS after seconds
    faultrun::eachCommand(cases, temporaryStorage);
    // The limit belongs to the task and not to one command, so it is put back once the cases that
    // may wait are through.
    TasTA_TheTCA->Task.DeadLockTimeout = 0;
}

TEST_F(TSAuxFaults, AuxiliaryQueuesAnswerEachFailedAllocationAndKeepNoQueueNameLocked) {
    // Both writes need AUX in full, since writeq's default would make XQ a main-storage queue and
    // the file would not be used.
    const auto two = [this](uint32_t) {
        ASSERT_EQ(writeq("XQ", "one", AUX), 0u);
        ASSERT_EQ(writeq("XQ", "two", AUX), 0u);
    };
    const std::vector<faultrun::Command> cases = {
        {"the task's first WRITEQ TS AUXILIARY", [this](uint32_t) { newTask(); },
         [this](uint32_t) { return answer(writeq("XQ", "one", AUX)); },
         [this](uint32_t) { return itemIs(1, "one", "XQ"); }},
        {"WRITEQ TS AUXILIARY", two, [this](uint32_t) { return answer(writeq("XQ", "three", AUX)); },
         [this](uint32_t) { return itemIs(3, "three", "XQ"); }},
        {"WRITEQ TS AUXILIARY REWRITE",
         [two](uint32_t s) {
             // As with the main-storage cases, the buffers go after the writes, so that the
             // rewrite has to obtain its own.
             two(s);
             newTask();
         },
         [this](uint32_t) {
             // The rewrite takes its target from item_, so 2 makes it replace "two" and leave
             // "one" alone.
             item_ = 2;
             return answer(writeq("XQ", "TWO", AUX | 1u << KOVA_BIT_WRITEQ_TS_REWRITE));
         },
         [this](uint32_t) { return itemIs(2, "TWO", "XQ"); }},
        {"READQ TS of an auxiliary queue, the task's first",
         [two](uint32_t s) {
             two(s);
             newTask();
         },
         [this](uint32_t) { return answer(readq("XQ", 2)); }, [this](uint32_t) { return text() == "two"; }},
        {"DELETEQ TS of an auxiliary queue", two, [this](uint32_t) { return answer(deleteq("XQ")); },
         [this](uint32_t) { return entry("XQ") == nullptr; }},
    };
    // Deleting XQ after a case lets the next one start from no queue, which the first-write case
    // needs for its data to become item 1.
    const auto end = [this] { deleteq("XQ"); };
    const auto check = [this](const std::string &at) {
        EXPECT_EQ(DamTS_Introspect(0), 0u) << at;
        EXPECT_EQ(entry("XQ"), nullptr) << at << ": the queue outlived its DELETEQ";
        // Looked at after the delete as well as the command, so a name lock that either of them
        // kept shows up here.
        EXPECT_EQ(ConTI_HoldsInternalLocks(TasTA_TheTCA), 0) << at << ": a queue's name is still locked";
    };
    faultrun::eachCommand(cases, {end, check});
}
