// Auxiliary trace files: the name and header of a thread's file, running sequence numbers, looping and the
// full state at the size limit, reopening a file someone cut, and the file system's own limits (in child
// processes, under a file size limit) with and without looping on them.
#include "inf/tr/test/inftr_file_fixture.h"
#include "test/support/kovatest.h"

#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace tracetest;

// What a thread left behind in its auxiliary file state before it ended its trace.
struct AuxResult {
    std::string name;
    uint32_t status = 0, recordCount = 0;
    int32_t error = 0;
};

InfTR_TraceFile *auxState() {
    return static_cast<InfTR_TraceFile *>(drav_ThreadGetData(inftr::AuxSlot));
}

// Runs body on a thread of its own (each thread has its own file), then ends the thread's trace.
AuxResult onThread(const std::function<void()> &body) {
    AuxResult r;
    std::thread([&] {
        body();
        if (InfTR_TraceFile *s = auxState()) {
            r = {s->FileName, s->FileStatus, s->RecordCount, s->LastError};
        }
        InfTR_ThreadExit(kComponent, "thread", 0);
    }).join();
    return r;
}

void startAux(const std::string &dir, uint32_t limit) {
    InfTR_MasterTraceArea &m = master();
    std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "%s", dir.c_str());
    m.TraceMaxSizeAux = limit;
    m.TraceFlagAux = 1;
    m.TraceFlagBuffer = 0;
    setLevel(kComponent, 5);
}

class AuxFile : public TraceTest {
  protected:
    void SetUp() override {
        TraceTest::SetUp();
        startAux(dir_.path(), 0);
    }
    void TearDown() override {
        unsetenv("KOVATRACE_DISABLE_AUX_LOOPING");
        master().TraceMaxSizeAux = 0;
        TraceTest::TearDown();
    }
    TempDir dir_;
};

TEST_F(AuxFile, ThreadFileIsNamedForTheThreadAndStartsWithTheHeader) {
    uint32_t tid = 0;
    const AuxResult r = onThread([&] {
        tid = drav_ThreadSelf();
        for (int i = 0; i < 3; ++i)
            eventOfSize(100);
    });
    char expected[256];
    std::snprintf(expected, sizeof expected, "%s/TRTEST.inftrtes.n7.p%d.t%u.kovatrc", dir_.path().c_str(),
                  int(getpid()), unsigned(tid));
    EXPECT_EQ(r.name, expected);
    const std::vector<uint8_t> bytes = fileBytes(r.name);
    ASSERT_EQ(bytes.size(), 16u + 3 * 100);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), expectedHeader());
    EXPECT_EQ(fileSequences(bytes), (std::vector<uint32_t>{1, 2, 3}));
    struct stat st;
    ASSERT_EQ(stat(r.name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u); // the region's rights, whatever the umask
}

TEST_F(AuxFile, SizeLimitLoopsOrFillsTheFile) {
    struct Case {
        const char *what;
        uint32_t recordSize, records;
        bool loopingOff;
        size_t size;
        std::vector<uint32_t> sequences;
        uint32_t status;
    } const cases[] = {
        // Four records of 1,000 leave 96 bytes: the fifth cuts the file there and goes to byte 16.
        {"loops", 1000, 6, false, 4016, {5, 6, 3, 4}, INFTR_FILESTATUS_OPEN},
        // 16 + 4 x 1,024 is exactly the limit: the fifth record starts the next pass.
        {"fills exactly", 1024, 5, false, 4112, {5, 2, 3, 4}, INFTR_FILESTATUS_OPEN},
        {"full without looping", 1000, 6, true, 4016, {1, 2, 3, 4}, INFTR_FILESTATUS_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        master().TraceMaxSizeAux = 4112;
        if (c.loopingOff) setenv("KOVATRACE_DISABLE_AUX_LOOPING", "1", 1);
        const AuxResult r = onThread([&] {
            for (uint32_t i = 0; i < c.records; ++i)
                eventOfSize(c.recordSize);
        });
        unsetenv("KOVATRACE_DISABLE_AUX_LOOPING");
        EXPECT_EQ(r.status, c.status);
        const std::vector<uint8_t> bytes = fileBytes(r.name);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(fileSequences(bytes), c.sequences);
    }
}

TEST_F(AuxFile, ReopeningAFileSomeoneCutStartsAgainOnlyWhenItIsEmpty) {
    for (const off_t cutTo : {off_t(0), off_t(50)}) {
        SCOPED_TRACE(cutTo);
        const AuxResult r = onThread([&] {
            eventOfSize(100);
            eventOfSize(100);
            InfTR_TraceFile *s = auxState();
            drav_MutexLock(&s->Mutex);
            InfTR_TempCloseTraceFile(s);
            drav_MutexUnlock(&s->Mutex);
            ASSERT_EQ(truncate(s->FileName, cutTo), 0);
            eventOfSize(100);
        });
        const std::vector<uint8_t> bytes = fileBytes(r.name);
        if (cutTo == 0) {
            EXPECT_EQ(r.status, uint32_t(INFTR_FILESTATUS_OPEN));
            ASSERT_EQ(bytes.size(), 116u);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), expectedHeader());
            EXPECT_EQ(fileSequences(bytes), (std::vector<uint32_t>{1}));
        } else {
            EXPECT_EQ(r.status, uint32_t(INFTR_FILESTATUS_ERROR)); // not ours to guess where to go on
            EXPECT_EQ(bytes.size(), 50u);
        }
    }
}

TEST_F(AuxFile, MissingDirectoryLeavesTheFileInError) {
    startAux(dir_.path() + "/missing", 0);
    const AuxResult r = onThread([] {
        eventOfSize(100);
        eventOfSize(100);
    });
    EXPECT_EQ(r.status, uint32_t(INFTR_FILESTATUS_ERROR));
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.recordCount, 0u);
}

TEST(AuxFileName, DirectoryTakesTheRegionNameAndOneSeparator) {
    startTrace();
    struct Case {
        const char *dir, *expected;
    } const cases[] = {
        {"/trace/%R/", "/trace/TRTEST/TRTEST.n7.p%d.public.kovausr"},
        {"/trace/%r", "/trace/TRTEST/TRTEST.n7.p%d.public.kovausr"},
        {"/trace/%R/%R", "/trace/TRTEST/%R/TRTEST.n7.p%d.public.kovausr"},
        {"/trace", "/trace/TRTEST.n7.p%d.public.kovausr"},
    };
    InfTR_MasterTraceArea &m = master();
    for (const Case &c : cases) {
        std::snprintf(m.TraceDirectoryUser, sizeof m.TraceDirectoryUser, "%s", c.dir);
        char name[INFTR_FILE_NAME_SIZE], expected[INFTR_FILE_NAME_SIZE];
        ASSERT_EQ(InfTR_GetFileName(name, INFTR_FILETYPE_PUBLIC_USER, 0), 0);
        std::snprintf(expected, sizeof expected, c.expected, int(getpid()));
        EXPECT_STREQ(name, expected);
    }
    char name[INFTR_FILE_NAME_SIZE];
    std::snprintf(m.TraceDirectorySystem, sizeof m.TraceDirectorySystem, "/d");
    ASSERT_EQ(InfTR_GetFileName(name, INFTR_FILETYPE_DUMP, 7), 0);
    char expected[INFTR_FILE_NAME_SIZE];
    std::snprintf(expected, sizeof expected, "/d/TRTEST.inftrtes.n7.p%d.007.kovadmp", int(getpid()));
    EXPECT_STREQ(name, expected);
    // A name that does not fit is refused whole, never cut to another file's name.
    std::memset(m.TraceDirectorySystem, 'x', 250);
    m.TraceDirectorySystem[0] = '/';
    m.TraceDirectorySystem[250] = 0;
    EXPECT_NE(InfTR_GetFileName(name, INFTR_FILETYPE_AUX, 0), 0);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(abends([&] { InfTR_GetFileName(name, 6, 0); }));
    m.TraceDirectorySystem[0] = m.TraceDirectoryUser[0] = 0;
}

// A child that writes six 1,000-byte records under a file size limit of 4,100 bytes (the fifth crosses it
// after 84 bytes) and reports its file's sequences, size and state on standard output.
KOVATEST_CHILD(aux_file_size_limit) {
    signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
    TempDir dir;
    startTrace();
    InfTR_MasterTraceArea &m = master();
    m.TraceFlagMaster = m.TraceFlagSystem = 1;
    startAux(dir.path(), 0);
    const rlimit limit = {4100, 4100};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 6; ++i)
        eventOfSize(1000);
    inftr::writeThreadPending(); // the fifth and sixth meet the limit here
    const InfTR_TraceFile *s = auxState();
    const std::vector<uint8_t> bytes = fileBytes(s->FileName);
    std::printf("size=%zu status=%u count=%u error=%d seq=", bytes.size(), unsigned(s->FileStatus),
                unsigned(s->RecordCount), int(s->LastError));
    for (uint32_t q : fileSequences(bytes))
        std::printf("%u,", unsigned(q));
    std::printf("\n");
    std::fflush(stdout);
    InfTR_ThreadExit(kComponent, "child", 0);
    return 0;
}

TEST(AuxFileSystemLimit, LoopsOnlyWhenAskedAndNeverLeavesAPartialRecord) {
    struct Case {
        bool loop;
        const char *expected;
    } const cases[] = {
        {true, "size=4016 status=2 count=6 error=0 seq=5,6,3,4,"},
        {false, "size=4016 status=4 count=4 error=27 seq=1,2,3,4,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loop);
        if (c.loop) setenv("KOVATRACE_LOOP_ON_NOSPC", "1", 1);
        testing::internal::CaptureStdout();
        const int rc = kovatest::runChild("aux_file_size_limit");
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("KOVATRACE_LOOP_ON_NOSPC");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
}

} // namespace

namespace {

// A child that writes records of the given sizes, cycled up to the given count, to its thread's file in
// the given directory and then dies by SIGKILL, with no chance to write anything more.
KOVATEST_CHILD(aux_file_killed) {
    startTrace();
    InfTR_MasterTraceArea &m = master();
    m.TraceFlagMaster = m.TraceFlagSystem = 1;
    startAux(args.at(0), 0);
    const int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i)
        eventOfSize(std::stoul(args.at(2 + i % (args.size() - 2))));
    raise(SIGKILL);
    return 1;
}

std::string onlyFileIn(const std::string &dir) {
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') found = dir + "/" + e->d_name;
        closedir(d);
    }
    return found;
}

} // namespace

TEST(AuxFileKill, AKilledProcessLeavesWholeRecordsInOrderAndLosesLessThanABatch) {
    struct Case {
        int records;
        std::vector<uint32_t> sizes;
    } const cases[] = {
        {10, {64}},                   // all still pending: only the header is on disk
        {1000, {64}},                 // 64,000 bytes: some 15 batches went out
        {333, {64, 256, 1000, 4092}}, // batches of mixed sizes, the largest event record among them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        TempDir dir;
        std::vector<std::string> args = {dir.path(), std::to_string(c.records)};
        for (uint32_t size : c.sizes)
            args.push_back(std::to_string(size));
        EXPECT_EQ(kovatest::runChild("aux_file_killed", args), 128 + SIGKILL);
        const std::vector<uint8_t> bytes = fileBytes(onlyFileIn(dir.path()));
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 16), expectedHeader());
        // Records 1 to n back to back, each of the size it was written with, and nothing after them.
        const std::vector<uint32_t> sequences = fileSequences(bytes);
        size_t expectedSize = 16, written = 0;
        for (size_t i = 0; i < sequences.size(); ++i) {
            EXPECT_EQ(sequences[i], i + 1);
            expectedSize += c.sizes[i % c.sizes.size()];
        }
        EXPECT_EQ(bytes.size(), expectedSize);
        for (int i = 0; i < c.records; ++i)
            written += c.sizes[size_t(i) % c.sizes.size()];
        EXPECT_LT(written - (expectedSize - 16), inftr::kAuxWriteAt);
    }
}
