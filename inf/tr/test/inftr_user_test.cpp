// User trace files: which file a process writes (the task's, named for its user trace name, or the public
// one), the header and sequences of records written with the file closed between them, the end at task end,
// and the refusals: a file an older process left with data, a file or link another user planted, and a file
// that cannot be opened or written.
#include "base/procwords.h"
#include "inf/tr/test/inftr_file_fixture.h"
#include "sup/os/test/other_user.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace tracetest;

void startUser(const std::string &dir) {
    InfTR_MasterTraceArea &m = master();
    std::snprintf(m.TraceDirectoryUser, sizeof m.TraceDirectoryUser, "%s", dir.c_str());
    m.TraceFlagUser = 1;
    m.TraceFlagSystem = 0; // user records then go to the user file only
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    p->UserTraceFlag = 1;
    p->UserFileInUse = p->UserFileChoice = 0;
    resetUserFile(p->PublicUserFile);
    resetUserFile(p->TaskUserFile);
}

void command(const char *text) {
    InfTR_TraceExecEntry(uint32_t(std::strlen(text)), text);
}

std::string userName(const std::string &dir, const char *task) {
    char name[256];
    if (task == nullptr)
        std::snprintf(name, sizeof name, "%s/TRTEST.n7.p%d.public.kovausr", dir.c_str(), int(getpid()));
    else
        std::snprintf(name, sizeof name, "%s/TRTEST.%s.n7.p%d.kovausr", dir.c_str(), task, int(getpid()));
    return name;
}

class UserFile : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        std::memcpy(savedDirectory_, master().TraceDirectoryUser, sizeof savedDirectory_);
        startUser(dir_.path());
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        startUser(dir_.path());
        InfTR_CachePtr->UserTraceFlag = 0;
        // Later tests of the program write user records where the trace wrote them before this one.
        std::memcpy(master().TraceDirectoryUser, savedDirectory_, sizeof savedDirectory_);
        TraceTest::TearDown();
    }
    char savedDirectory_[sizeof InfTR_MasterTraceArea::TraceDirectoryUser] = {};
    TempDir dir_;
    TCA tca_ = {};
};

TEST_F(UserFile, TaskWithAUserTraceNameGetsItsOwnFileAndOthersThePublicOne) {
    struct Case {
        bool hasTca;
        const char *traceName;
        const char *fileTask; // null: the public file
        uint32_t choice;
    } const cases[] = {
        {false, "", nullptr, 1},
        {true, "", nullptr, 1},
        {true, "USERA", "USERA", 0},
        {true, "A/B", "A_B", 0}, // never a path outside the user trace directory
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.traceName);
        startUser(dir_.path());
        std::memset(tca_.Task.UserTraceName, 0, 8);
        std::memcpy(tca_.Task.UserTraceName, c.traceName, std::strlen(c.traceName));
        TasTA_TheTCA = c.hasTca ? &tca_ : nullptr;
        testing::internal::CaptureStderr();
        command("EXEC CICS ASKTIME");
        command("EXEC CICS RETURN");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(err, 0x0C40F040));
        InfTR_ProcessTraceArea *p = InfTR_CachePtr;
        EXPECT_EQ(p->UserFileChoice, c.choice);
        const InfTR_TraceFile &f = c.choice == 1 ? p->PublicUserFile : p->TaskUserFile;
        EXPECT_EQ(f.FileStatus, uint32_t(INFTR_FILESTATUS_CLOSED)); // closed after every record
        const std::string name = userName(dir_.path(), c.fileTask);
        EXPECT_EQ(f.FileName, name);
        const std::vector<uint8_t> bytes = fileBytes(name);
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), expectedHeader());
        EXPECT_EQ(fileSequences(bytes), (std::vector<uint32_t>{1, 2}));
        // Task end: user trace off, and the next task chooses again.
        testing::internal::CaptureStderr();
        InfTR_UsrTraceStop(0);
        EXPECT_TRUE(logged(testing::internal::GetCapturedStderr(), 0x0C410044));
        EXPECT_EQ(p->UserTraceFlag, 0u);
        EXPECT_EQ(p->UserFileInUse, 0u);
        unlink(name.c_str());
    }
}

TEST_F(UserFile, FileAnOlderProcessLeftWithDataIsNotAppendedTo) {
    const std::string name = userName(dir_.path(), nullptr);
    kovatest::writeFile(name, "older");
    command("EXEC CICS ASKTIME");
    EXPECT_EQ(InfTR_CachePtr->PublicUserFile.FileStatus, uint32_t(INFTR_FILESTATUS_ERROR));
    EXPECT_EQ(InfTR_CachePtr->UserTraceFlag, 0u);
    EXPECT_EQ(kovatest::readFile(name), "older");
}

TEST_F(UserFile, FileThatCannotBeOpenedSwitchesUserTraceOffAndSaysSo) {
    startUser(dir_.path() + "/missing");
    testing::internal::CaptureStderr();
    command("EXEC CICS ASKTIME");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged(err, 0x0C40701D)) << err;
    EXPECT_EQ(InfTR_CachePtr->PublicUserFile.FileStatus, uint32_t(INFTR_FILESTATUS_ERROR));
    EXPECT_EQ(InfTR_CachePtr->PublicUserFile.LastError, ENOENT);
    EXPECT_EQ(InfTR_CachePtr->UserTraceFlag, 0u);
}

// In a directory others may write (as /tmp), an empty file or a link that another user made first under the
// file's name: neither is written, and the message and the service line say why.
TEST_F(UserFile, FileOrLinkAnotherUserPlantedIsNeverWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
    const std::string name = userName(dir_.path(), nullptr), target = dir_.path() + "/region-file";
    kovatest::writeFile(target, "keep");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        startUser(dir_.path());
        ASSERT_TRUE(otheruser::asNobody([&] {
            if (link) return symlink(target.c_str(), name.c_str()) == 0;
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
        }));
        testing::internal::CaptureStderr();
        command("EXEC CICS ASKTIME");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(err, 0x0C40701D)) << err;
        EXPECT_EQ(InfTR_CachePtr->PublicUserFile.FileStatus, uint32_t(INFTR_FILESTATUS_ERROR));
        EXPECT_EQ(InfTR_CachePtr->PublicUserFile.LastError, link ? ELOOP : EACCES);
        EXPECT_EQ(InfTR_CachePtr->UserTraceFlag, 0u);
        if (!link) {
            EXPECT_NE(err.find("nobody (65534)"), std::string::npos) << err;
        }
        EXPECT_EQ(kovatest::readFile(link ? target : name), link ? "keep" : "");
        unlink(name.c_str());
    }
}

// A child whose user file may hold 100 bytes: the header fits, the first record does not.
KOVATEST_CHILD(user_file_size_limit) {
    signal(SIGXFSZ, SIG_IGN);
    TempDir dir;
    startTrace();
    InfTR_MasterTraceArea &m = master();
    m.TraceFlagMaster = m.TraceFlagBuffer = 1;
    startUser(dir.path());
    // The limit holds for the standard streams' files too: the messages go to a pipe meanwhile.
    int messages[2];
    if (pipe(messages) != 0) return 2;
    const int savedErr = dup(2);
    dup2(messages[1], 2);
    rlimit limit = {100, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string text(200, 'x');
    command(text.c_str());
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(savedErr, 2);
    close(messages[1]);
    const std::string err = kovatest::readToEnd(messages[0]);
    close(messages[0]);
    const InfTR_TraceFile &f = InfTR_CachePtr->PublicUserFile;
    std::printf("status=%u count=%u error=%d flag=%u logged=%d\n", unsigned(f.FileStatus),
                unsigned(f.RecordCount), int(f.LastError), unsigned(InfTR_CachePtr->UserTraceFlag),
                int(logged(err, 0x0C40701D)));
    std::fflush(stdout);
    return 0;
}

TEST(UserFileWrite, FailedWriteSwitchesUserTraceOffAndSaysSo) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(kovatest::runChild("user_file_size_limit"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("status=4 count=0 error=27 flag=0 logged=1"), std::string::npos) << out;
}

} // namespace
