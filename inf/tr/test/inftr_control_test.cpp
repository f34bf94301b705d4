// Trace-control actions in one process: closing the auxiliary files (action 5) with the next record reopening
// them under the current size limit, full and failed files starting again (actions 6 and 7), the end of the
// process's trace (action 4), and ring dumps: their layout, numbers, names and the ring that has nothing.
#include "inf/tr/inftr_control.h"
#include "inf/tr/test/inftr_file_fixture.h"
#include "test/support/kovatest.h"

#include <thread>

namespace {

using namespace tracetest;

InfTR_TraceFile *auxState() {
    return static_cast<InfTR_TraceFile *>(drav_ThreadGetData(inftr::AuxSlot));
}

// Runs body on a thread of its own (its own auxiliary file), then ends the thread's trace.
void onThread(const std::function<void()> &body) {
    std::thread([&] {
        body();
        InfTR_ThreadExit(kComponent, "thread", 0);
    }).join();
}

class TraceControl : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        InfTR_MasterTraceArea &m = master();
        std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s", dir_.path().c_str());
        m.TraceMaxSizeAux = 0;
        m.TraceFlagAux = 1;
        setLevel(kComponent, 5);
    }
    void TearDown() override {
        unsetenv("KOVATRACE_DISABLE_AUX_LOOPING");
        master().TraceMaxSizeAux = 0;
        master().TraceDirectorySystem[0] = 0;
        TraceTest::TearDown();
    }
    TempDir dir_;
};

TEST_F(TraceControl, CloseActionClosesTheFileAndTheNextRecordGoesOnInIt) {
    onThread([] {
        eventOfSize(100);
        InfTR_TraceFile *s = auxState();
        ASSERT_EQ(s->FileStatus, uint32_t(INFTR_FILESTATUS_OPEN));
        InfTR_ControlAux(INFTR_ACTION_CLOSE_AUX);
        EXPECT_EQ(s->FileStatus, uint32_t(INFTR_FILESTATUS_CLOSED));
        EXPECT_EQ(s->FileDescriptor, -1);
        eventOfSize(100);
        EXPECT_EQ(s->FileStatus, uint32_t(INFTR_FILESTATUS_OPEN));
        inftr::writeThreadPending();
        const std::vector<uint8_t> bytes = fileBytes(s->FileName);
        EXPECT_EQ(bytes.size(), 216u);
        EXPECT_EQ(fileSequences(bytes), (std::vector<uint32_t>{1, 2}));
    });
}

TEST_F(TraceControl, ClosedFileTakesUpANewSizeLimitWhenItReopens) {
    struct Case {
        uint32_t newLimit;
        std::vector<uint32_t> sequences; // after two records, the close and five more
    } const cases[] = {
        {8208, {1, 2, 3, 4, 5, 6, 7}}, // room for all seven
        {4112, {5, 6, 7, 4}},          // unchanged: the fifth loops
        {2000, {5, 6, 7, 4}},          // no room left under the smaller one: the old limit holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.newLimit);
        master().TraceMaxSizeAux = 4112;
        onThread([&] {
            eventOfSize(1000);
            eventOfSize(1000);
            master().TraceMaxSizeAux = c.newLimit;
            InfTR_ControlAux(INFTR_ACTION_CLOSE_AUX);
            for (int i = 0; i < 5; ++i)
                eventOfSize(1000);
            inftr::writeThreadPending();
            EXPECT_EQ(fileSequences(fileBytes(auxState()->FileName)), c.sequences);
        });
    }
}

TEST_F(TraceControl, ResetActionStartsFullFilesAfreshAndReopensFailedOnes) {
    const std::string other = dir_.path() + "/other";
    struct Case {
        const char *what;
        std::string directory; // of the first records
        uint32_t before;
        bool newFileElsewhere;
    } const cases[] = {
        // Full: the next record starts a new file, named in the directory of the moment.
        {"full", dir_.path(), INFTR_FILESTATUS_FULL, true},
        // In error (its directory was missing): the next record opens it again.
        {"error", other, INFTR_FILESTATUS_ERROR, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InfTR_MasterTraceArea &m = master();
        std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s", c.directory.c_str());
        m.TraceMaxSizeAux = 4112;
        setenv("KOVATRACE_DISABLE_AUX_LOOPING", "1", 1);
        onThread([&] {
            for (int i = 0; i < 5; ++i)
                eventOfSize(1000);
            InfTR_TraceFile *s = auxState();
            ASSERT_EQ(s->FileStatus, c.before);
            const std::string first = s->FileName;
            eventOfSize(1000); // dropped
            EXPECT_EQ(s->FileStatus, c.before);
            if (c.newFileElsewhere) {
                std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s", other.c_str());
            }
            ASSERT_EQ(mkdir(other.c_str(), 0770), 0);
            InfTR_ControlAux(INFTR_ACTION_RESET_AUX);
            EXPECT_EQ(s->FileStatus, c.newFileElsewhere ? uint32_t(INFTR_FILESTATUS_UNINIT)
                                                        : uint32_t(INFTR_FILESTATUS_CLOSED));
            eventOfSize(1000);
            EXPECT_EQ(s->FileStatus, uint32_t(INFTR_FILESTATUS_OPEN));
            inftr::writeThreadPending();
            EXPECT_EQ(fileSequences(fileBytes(s->FileName)), (std::vector<uint32_t>{1}));
            EXPECT_EQ(s->FileName == first, !c.newFileElsewhere);
            if (c.newFileElsewhere) {
                EXPECT_EQ(std::string(s->FileName).rfind(other + "/", 0), 0u) << s->FileName;
                EXPECT_EQ(fileSequences(fileBytes(first)), (std::vector<uint32_t>{1, 2, 3, 4}));
            }
            unlink(s->FileName);
        });
        rmdir(other.c_str());
    }
}

TEST_F(TraceControl, UserResetActionTurnsFullToUninitAndErrorToClosed) {
    struct Case {
        uint32_t before, after;
    } const cases[] = {
        {INFTR_FILESTATUS_FULL, INFTR_FILESTATUS_UNINIT},
        {INFTR_FILESTATUS_ERROR, INFTR_FILESTATUS_CLOSED},
        {INFTR_FILESTATUS_CLOSED, INFTR_FILESTATUS_CLOSED},
        {INFTR_FILESTATUS_TERMINATED, INFTR_FILESTATUS_TERMINATED},
    };
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        p->PublicUserFile.FileStatus = p->TaskUserFile.FileStatus = c.before;
        InfTR_ControlAux(INFTR_ACTION_RESET_USER);
        EXPECT_EQ(p->PublicUserFile.FileStatus, c.after);
        EXPECT_EQ(p->TaskUserFile.FileStatus, c.after);
    }
    p->PublicUserFile.FileStatus = p->TaskUserFile.FileStatus = INFTR_FILESTATUS_UNINIT;
}

TEST_F(TraceControl, OtherActionsChangeNothing) {
    onThread([] {
        eventOfSize(100);
        for (uint32_t action : {0u, 1u, 3u, 8u, 0xFFFFu})
            InfTR_ControlAux(action);
        EXPECT_EQ(auxState()->FileStatus, uint32_t(INFTR_FILESTATUS_OPEN));
    });
    EXPECT_EQ(InfTR_TracePtr, &master());
}

// The end of the process's trace (action 4): every file ended for good, and the process's trace moved to
// its own copy of the master area, with trace off and the dump counter kept. Exit codes name the check.
KOVATEST_CHILD(trace_end_action) {
    TempDir dir;
    startTrace();
    InfTR_MasterTraceArea &m = master();
    m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagAux = 1;
    m.DumpCounter = 41;
    m.Reserved_112 = 7;
    std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s", dir.path().c_str());
    setLevel(kComponent, 5);
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    eventOfSize(100);
    InfTR_TraceFile *s = auxState();
    KOVATEST_CHILD_CHECK(s != nullptr && s->FileStatus == INFTR_FILESTATUS_OPEN);
    const std::string name = s->FileName;
    KOVATEST_CHILD_CHECK(InfTR_LevelRow[kComponent] == 5);
    InfTR_ProcessTerminate();
    KOVATEST_CHILD_CHECK(InfTR_LevelRow[kComponent] == 0); // the hooks know at once
    KOVATEST_CHILD_CHECK(p->Terminated == 1);
    KOVATEST_CHILD_CHECK(s->FileStatus == INFTR_FILESTATUS_TERMINATED);
    KOVATEST_CHILD_CHECK(p->PublicUserFile.FileStatus == INFTR_FILESTATUS_TERMINATED);
    KOVATEST_CHILD_CHECK(p->TaskUserFile.FileStatus == INFTR_FILESTATUS_TERMINATED);
    KOVATEST_CHILD_CHECK(InfTR_TracePtr == &InfTR_LocalMaster);
    KOVATEST_CHILD_CHECK(InfTR_LocalMaster.DumpCounter == 41 && InfTR_LocalMaster.Reserved_112 == 7);
    KOVATEST_CHILD_CHECK(InfTR_LocalMaster.TraceFlagMaster == 0);
    KOVATEST_CHILD_CHECK(m.TraceFlagMaster == 1); // the region's settings are not this process's to change
    // Nothing more reaches the files, and the numbers go on from the counter.
    // Even with trace on again in the copy.
    InfTR_LocalMaster.TraceFlagMaster = InfTR_LocalMaster.TraceFlagSystem = InfTR_LocalMaster.TraceFlagAux =
        1;
    eventOfSize(100);
    KOVATEST_CHILD_CHECK(fileSequences(fileBytes(name)) == std::vector<uint32_t>{1});
    KOVATEST_CHILD_CHECK(InfTR_GetNextDumpIndex() == 41);
    InfTR_ControlAux(INFTR_ACTION_CLOSE_AUX);
    KOVATEST_CHILD_CHECK(InfTR_LocalMaster.TraceFlagMaster == 0);
    KOVATEST_CHILD_CHECK(InfTR_LocalMaster.DumpCounter == 42);
    // A thread that starts tracing now gets no file.
    std::thread([&] { eventOfSize(100); }).join();
    KOVATEST_CHILD_CHECK(p->AuxList == s && s->Next == nullptr);
    return 0;
}

TEST(TraceControlEnd, EndActionEndsEveryFileAndLeavesTheRegionsMasterArea) {
    EXPECT_EQ(kovatest::runChild("trace_end_action"), 0);
}

// ---- ring dumps ----

class RingDump : public TraceControl {
  protected:
    void SetUp() override {
        TraceControl::SetUp();
        master().TraceFlagAux = 0;
    }
    std::string dumpName(uint32_t index, const std::string &sub = "") const {
        char name[256];
        std::snprintf(name, sizeof name, "%s/%sTRTEST.inftrtes.n7.p%d.%03u.kovadmp", dir_.path().c_str(),
                      sub.c_str(), int(getpid()), unsigned(index));
        return name;
    }
};

TEST_F(RingDump, DumpFileHoldsTheRingHeaderAndTheWholeRingAsTheyLie) {
    // Enough records to wrap the ring: the write offset is somewhere inside it.
    for (int i = 0; i < 70; ++i)
        eventOfSize(1000);
    const InfTR_RingBuffer &ring = InfTR_CachePtr->Ring;
    ASSERT_EQ(ring.WriteOffset, 70u * 1000 - kRingSize);
    master().DumpCounter = 8;
    const uint32_t first = InfTR_GetNextDumpIndex(), second = InfTR_GetNextDumpIndex();
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 9u);
    EXPECT_EQ(master().DumpCounter, 10u);
    InfTR_DumpRingBuffer(first, nullptr);
    InfTR_DumpRingBuffer(second, nullptr);
    for (uint32_t index : {first, second}) {
        SCOPED_TRACE(index);
        const std::vector<uint8_t> bytes = fileBytes(dumpName(index));
        ASSERT_EQ(bytes.size(), sizeof(InfTR_RingBuffer) + kRingSize);
        EXPECT_EQ(std::memcmp(bytes.data(), &ring, sizeof(InfTR_RingBuffer) + kRingSize), 0);
        InfTR_RingBuffer header;
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_EQ(std::string(header.Tag, 8), "QMV49RNG");
        EXPECT_EQ(header.Size, kRingSize);
        EXPECT_EQ(header.WriteOffset + header.SpaceToEnd, kRingSize);
        EXPECT_EQ(std::string(header.RegionName, 8), "TRTEST  ");
        struct stat st;
        ASSERT_EQ(stat(dumpName(index).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
}

TEST_F(RingDump, NamedDumpGoesToItsSubdirectoryInsideTheTraceDirectory) {
    eventOfSize(100);
    struct Case {
        const char *name;
        std::string sub;
    } const cases[] = {
        {"SYSDUMP.0001", "SYSDUMP_TRACE/"},
        {"SYSDUMP", "SYSDUMP_TRACE/"},
        {"../../etc/x", "_TRACE/"}, // up to the first dot: nothing
        {"a/b.c", "a_b_TRACE/"},    // a separator never leaves the directory
        {"x\ny", "x_y_TRACE/"},
    };
    uint32_t index = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InfTR_DumpRingBuffer(index, c.name);
        const std::string file = dumpName(index, c.sub);
        EXPECT_EQ(fileBytes(file).size(), sizeof(InfTR_RingBuffer) + kRingSize);
        const std::string sub = dir_.path() + "/" + c.sub;
        struct stat st;
        ASSERT_EQ(stat(sub.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07, 0u); // nothing for others
        unlink(file.c_str());
        rmdir(sub.c_str());
        ++index;
    }
}

TEST_F(RingDump, RingWithoutARecordIsNotDumped) {
    testing::internal::CaptureStderr();
    InfTR_DumpRingBuffer(3, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No trace data in RingBuffers"), std::string::npos) << err;
    EXPECT_TRUE(fileBytes(dumpName(3)).empty());
    EXPECT_NE(access(dumpName(3).c_str(), F_OK), 0);
}

TEST_F(RingDump, DumpThatCannotBeWrittenIsReported) {
    eventOfSize(100);
    InfTR_MasterTraceArea &m = master();
    std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s/missing", dir_.path().c_str());
    testing::internal::CaptureStderr();
    InfTR_DumpRingBuffer(4, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(err, 0x0C40701D)) << err;
    EXPECT_NE(err.find("missing/TRTEST"), std::string::npos) << err;
}

TEST_F(RingDump, DumpActionDumpsUnderTheNumberInTheHighHalf) {
    eventOfSize(100);
    InfTR_ControlAux(12u << 16 | INFTR_ACTION_DUMP);
    EXPECT_EQ(fileBytes(dumpName(12)).size(), sizeof(InfTR_RingBuffer) + kRingSize);
}

} // namespace
