// Transient data's commands with each storage allocation failing in turn: each is issued through the command
// interface once per allocation it makes, that allocation failing, and answers a condition or abends (or
// succeeds with its work done); at the end of its unit of work no queue lock, storage, handle or region
// mutex is left held and no queue is disabled.
#include "dam/td/test/damtd_ipqueues.h"
#include "test/support/kovatest.h"

#include "reg/dc/regdc.h"
#include "sto/ta/test/stota_faultrun.h"

#include <string>
#include <vector>

namespace damtd_faults_test {

using namespace damtdtest;

// Each successful READQ TD of TINP uses up one record and nothing refills the file, so this must
// exceed the number of reads over the whole run; otherwise a read would meet the end of the file
// instead of "input".
constexpr int kInputRecords = 300;

class TDFaults : public IPQueues {
  protected:
    // Adds one output and one input extrapartition queue to the intrapartition ones, so that both
    // kinds of destination go through the same failures.
    std::vector<Def> definitions() const override {
        std::vector<Def> d = IPQueues::definitions();
        d.push_back(extra("TOUT", "tout.dat", "output", "line_oriented"));
        d.push_back(extra("TINP", "tinp.dat", "input", "line_oriented"));
        return d;
    }
    // The input file is filled before the region starts, so its records are there for the first
    // read.
    void beforeStart() override {
        std::string lines;
        for (int i = 0; i < kInputRecords; ++i)
            lines += "input\r\n";
        TDRegionBase::put("tinp.dat", lines);
    }
    static constexpr const char *kQueues[] = {"Q1", "QL", "QP", "TOUT", "TINP"};
    // Every queue's lock free and no queue disabled.
    void expectQueuesFree(const std::string &at) {
        // The list must name each queue the cases use, as a lock left held on any other would go
        // unnoticed.
        for (const char *q : kQueues) {
            const DamTD_Private *p = privateOf(q);
            ASSERT_NE(p, nullptr) << q;
            EXPECT_EQ(p->TDFlags & DAMTD_FLAG_DISABLED, 0) << at << ": " << q << " disabled";
            // The destination type decides which locks are looked at: a read and a write lock for
            // an intrapartition queue, the read lock for an extrapartition one.
            if (p->DestType == DAMTD_DESTTYPE_INTRA) {
                EXPECT_EQ(p->Intra.ReadLock.Id, 0u) << at << ": " << q;
                EXPECT_EQ(p->Intra.WriteLock.Id, 0u) << at << ": " << q;
            } else {
                EXPECT_EQ(p->Extra.ReadLock.Id, 0u) << at << ": " << q;
            }
        }
    }
    // Callers pass the command itself as the argument, so it has run and set branch_ before the
    // body reads it; the branch and the response therefore belong to the same request.
    faultrun::Answer answer(uint32_t resp) const { return {branch_, resp}; }
    // How many times text stands in CSMT.
    size_t lines(const std::string &text) const {
        const std::string all = csmt();
        return kovatest::occurrences(all, text);
    }
    // SYNCPOINT as a program issues it.
    faultrun::Answer syncpointCommand() {
        // NOHANDLE makes a condition come back as a response for the test to judge, instead of
        // being handled on the task's behalf.
        PinCA_ArgBlock b = kova_block(KOVA_FN_SYNCPOINT, 1u << KOVA_BIT_NOHANDLE);
        branch_ = issue(&b);
        return answer(resp());
    }
    // The task ends and the next begins: its handles, hook records and buffers are made again.
    void newTask() {
        // Exit comes before init, so the next command has to make again what earlier commands had
        // left in place. That brings those first-use allocations within reach of the failures.
        DamTD_CallOnExit(1);
        DamTD_TaskInit(1);
    }
    // Taken once the queue files have been opened; a higher count after a command means that it
    // leaked a handle.
    uint32_t handles_ = 0;
    // The file and CSMT keep growing from run to run, so success is measured from here: "out" with
    // its CR and LF adds 3 + 2 = 5 bytes.
    size_t written_ = 0; // of the output file, or WRITE OPERATOR lines, before a write
};

} // namespace damtd_faults_test

using namespace damtd_faults_test;

TEST_F(TDFaults, EveryCommandAnswersEachFailedAllocationAndLeavesNothingHeld) {
    const auto none = [](uint32_t) {};
    const auto one = [this](uint32_t) { ASSERT_EQ(writeq("Q1", "one"), 0u); };
    // Each row holds a name, a preparation, the command under test and a test that its work was
    // done. The preparation runs anew for each attempt, so the expected positions can be fixed
    // numbers.
    const std::vector<faultrun::Command> cases = {
        {"WRITEQ TD", none, [this](uint32_t) { return answer(writeq("Q1", "one")); },
         [this](uint32_t) { return record(NRFILE, key("Q1", 0)) == key("Q1", 0) + "one"; }},
        {"WRITEQ TD of a logical queue", none, [this](uint32_t) { return answer(writeq("QL", "one")); },
         [this](uint32_t) { return privateOf("QL")->Intra.ShadowWritePointer == 1; }},
        {"WRITEQ TD of a physical queue", none, [this](uint32_t) { return answer(writeq("QP", "one")); },
         [this](uint32_t) { return privateOf("QP")->Intra.WritePointer == 1; }},
        {"the task's first WRITEQ TD", [this](uint32_t) { newTask(); },
         [this](uint32_t) { return answer(writeq("QL", "one")); },
         [this](uint32_t) { return privateOf("QL")->Intra.ShadowWritePointer == 1; }},
        {"the task's first READQ TD SET",
         [this](uint32_t) {
             // The record is written before the new task begins; written after it, the write would
             // already have made part of what the read is meant to allocate.
             ASSERT_EQ(writeq("Q1", "one"), 0u);
             newTask();
         },
         [this](uint32_t) { return answer(readq("Q1", 0, true)); },
         [this](uint32_t) { return set_ != nullptr && std::string(static_cast<char *>(set_), 3) == "one"; }},
        {"READQ TD", one, [this](uint32_t) { return answer(readq("Q1")); },
         [this](uint32_t) { return read() == "one"; }},
        {"READQ TD SET", one, [this](uint32_t) { return answer(readq("Q1", 0, true)); },
         [this](uint32_t) { return set_ != nullptr && std::string(static_cast<char *>(set_), 3) == "one"; }},
        {"READQ TD of a logical queue",
         [this](uint32_t) {
             // A logical queue's write first moves only ShadowWritePointer, while a physical
             // queue's moves WritePointer. The syncpoint commits the record, so the read under
             // test finds it.
             ASSERT_EQ(writeq("QL", "one"), 0u);
             ASSERT_EQ(syncpoint(), QMV_OK);
         },
         [this](uint32_t) { return answer(readq("QL")); }, [this](uint32_t) { return read() == "one"; }},
        {"DELETEQ TD", one, [this](uint32_t) { return answer(deleteq("Q1")); },
         [](uint32_t) { return KovaSwTest_RecordCount(NRFILE) == 0; }},
        {"WRITEQ TD of an extrapartition queue", [this](uint32_t) { written_ = file("tout.dat").size(); },
         [this](uint32_t) { return answer(writeq("TOUT", "out")); },
         [this](uint32_t) { return file("tout.dat").size() == written_ + 5; }},
        {"READQ TD of an extrapartition queue", none, [this](uint32_t) { return answer(readq("TINP")); },
         [this](uint32_t) { return read() == "input"; }},
        {"SYNCPOINT of a unit of work that wrote and read logical queues",
         [this](uint32_t) {
             // The first record is committed, the second is still pending and the read takes the
             // first. A successful SYNCPOINT therefore leaves WritePointer at 2 and ReadPointer at
             // 1; the write to QP gives the same unit of work a physical queue as well.
             ASSERT_EQ(writeq("QL", "one"), 0u);
             ASSERT_EQ(syncpoint(), QMV_OK);
             ASSERT_EQ(writeq("QL", "two"), 0u);
             ASSERT_EQ(readq("QL"), 0u);
             ASSERT_EQ(writeq("QP", "one"), 0u);
         },
         [this](uint32_t) { return syncpointCommand(); },
         [this](uint32_t) {
             const DamTD_Private *p = privateOf("QL");
             return p->Intra.WritePointer == 2 && p->Intra.ReadPointer == 1;
         }},
        {"WRITE OPERATOR", [this](uint32_t) { written_ = lines("hello"); },
         [this](uint32_t) { return answer(writeOperator("hello")); },
         [this](uint32_t) { return lines("hello") == written_ + 1; }},
    };
    // Ends whatever unit of work the command left open, empties the intrapartition queues and
    // commits that. Without the emptying, a check such as WritePointer == 1 would hold only for
    // the first attempt.
    const auto end = [this] {
        EXPECT_EQ(syncpoint(true), QMV_OK);
        for (const char *q : {"Q1", "QL", "QP"})
            EXPECT_EQ(deleteq(q), 0u) << q;
        EXPECT_EQ(syncpoint(), QMV_OK);
    };
    const auto check = [this](const std::string &at) {
        EXPECT_EQ(DamTD_Introspect(0), QMV_OK) << at;
        EXPECT_EQ(RegDC_Introspect(REGDC_CLASS_TD, 0), QMV_OK) << at;
        expectQueuesFree(at);
        // Fewer handles than the baseline are accepted; only a rise counts as something left open.
        EXPECT_LE(KovaSwTest_LiveHandles(), handles_) << at;
    };
    const faultrun::Module transientData = {end, check};
    // The timeout is set on the task for this run only and put back to zero at the end.
    TasTA_TheTCA->Task.DeadLockTimeout = 1;
    // One write to each queue opens its file before the baseline is taken; otherwise the first
    // case to open one would look like a leak.
    for (const char *q : {"Q1", "QL", "QP"}) // the task's handle of each queue file, kept to its end
        EXPECT_EQ(writeq(q, "first"), 0u) << q;
    // The same clean-up that follows each command runs before the count, so the baseline holds
    // only handles that outlive a unit of work.
    transientData.end();
    handles_ = KovaSwTest_LiveHandles();
    faultrun::eachCommand(cases, transientData);
    TasTA_TheTCA->Task.DeadLockTimeout = 0;
}
