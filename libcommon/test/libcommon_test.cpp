// The client support library in a process of its own: linked with libcommon only, no region, no region
// environment. Option scanning, pipes, event-log lines, the environment file, the utility locale, trace
// start and the library's exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "libcommon/kova_eci.h"
#include "libcommon/libcommon.h"
#include "test/support/codepage.h"
#include "test/support/fuzzmutate.h"
#include "test/support/kovatest.h" // header-only helpers: nothing of the region is linked

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <iconv.h>
#include <fstream>
#include <functional>
#include <list>
#include <random>
#include <set>
#include <spawn.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The asm label binds commonMaster to the library's symbol InfTR_MasterTraceArea. That symbol has
// the same spelling as its type, so declaring the variable under that name would hide the type.
// The area is process-wide, which is why the trace tests read it only inside child processes.
extern "C" InfTR_MasterTraceArea commonMaster __asm__("InfTR_MasterTraceArea");
extern char **environ;

namespace {

// A temporary directory removed with what it holds.
class TempDir {
  public:
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    TempDir() {
        char name[] = "/tmp/kova_libcommon_XXXXXX";
        path_ = mkdtemp(name);
    }
    // Children that end through std::exit or _exit do not unwind the stack, so a forked copy of
    // this object never removes the directory. It stays until the destructor runs in the parent.
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

using kovatest::ScopedEnv;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode changes. The explicit chmod makes the mode exact whatever the umask;
// the refusal of a group-writable file depends on that.
void writeFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller and not as an error here.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names that begin with a dot are left out, which drops "." and ".." and hidden files too. A
// directory that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// ---- option scanning ----

struct ScanStep {
    // Expected return value: the option letter, '?' for a refused one, or -1 at the end of the
    // scan.
    int option;
    const char *value; // expected optarg, null for none
    int index;         // optind afterwards
};
struct ScanCase {
    std::vector<const char *> args; // after the program name
    const char *letters;
    std::vector<ScanStep> steps; // the last returns -1
};

// Each row replays one argument vector call by call, checking the return value, optind and optarg.
// The rows fix where this scanner has rules of its own: "-b:80" gives the value "80" without the
// colon, and "--" is a refused option and not an end marker.
TEST(CommonGetopt, ScansOptionsAsTheTableSays) {
    // optind moves on only when an argument is used up. In "-ab5", 'a' leaves it at 1 because the
    // scan is still inside the argument, then 'b' takes the rest, "5", and moves it to 2. In "-za"
    // the refused 'z' also leaves it at 1, so that 'a' is still found.
    const std::vector<ScanCase> cases = {
        {{"-a", "-b", "5", "x"},
         "ab:",
         {{'a', nullptr, 2}, {'b', "5", 4}, {-1, nullptr, 4}, {-1, nullptr, 4}}},
        {{"-ab5"}, "ab:", {{'a', nullptr, 1}, {'b', "5", 2}, {-1, nullptr, 2}}},
        {{"-b:80"}, "ab:", {{'b', "80", 2}, {-1, nullptr, 2}}},
        {{"-b", "-a"}, "ab:", {{'b', "-a", 3}, {-1, nullptr, 3}}},
        {{"-z"}, "ab:", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {{"-za"}, "ab:", {{'?', nullptr, 1}, {'a', nullptr, 2}, {-1, nullptr, 2}}},
        {{"-:"}, "ab:", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
        {{"-", "-a"}, "ab:", {{-1, nullptr, 1}}},
        {{"word", "-a"}, "ab:", {{-1, nullptr, 1}}},
        {{"--"}, "ab:", {{'?', nullptr, 2}, {-1, nullptr, 2}}},
    };
    for (size_t row = 0; row < cases.size(); ++row) {
        std::vector<char *> argv = {const_cast<char *>("prog")};
        for (const char *a : cases[row].args)
            argv.push_back(const_cast<char *>(a));
        const int argc = int(argv.size());
        // The null entry ends the vector as in main's argv; argc was taken before it and does not
        // count it.
        argv.push_back(nullptr);
        // The scan position is global, so each row has to rewind it; otherwise a row would begin
        // where the previous one stopped.
        optind = 1;
        testing::internal::CaptureStderr();
        for (size_t s = 0; s < cases[row].steps.size(); ++s) {
            const ScanStep &step = cases[row].steps[s];
            const int got = SupOS_Getopt(argc, argv.data(), cases[row].letters);
            EXPECT_EQ(got, step.option) << "row " << row << " step " << s;
            EXPECT_EQ(optind, step.index) << "row " << row << " step " << s;
            // optarg is compared only after an accepted option; what it holds after '?' or -1 is
            // left open.
            if (got != '?' && got != -1) {
                if (step.value == nullptr)
                    EXPECT_EQ(optarg, nullptr) << "row " << row << " step " << s;
                else
                    EXPECT_STREQ(optarg, step.value) << "row " << row << " step " << s;
            }
        }
        // An unknown option is refused without a word on stderr, even though opterr is on. Only a
        // missing value is reported, as the test of missing values shows.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "row " << row;
    }
}

// A scan left inside a grouped argument does not reach into that vector once the caller scans another one
// or moves optind: the first vector may be gone.
TEST(CommonGetopt, AScanOfAnotherVectorOrAfterOptindMovedStartsAfresh) {
    // The text lives inside a heap object so that reset() really frees it. A scanner that kept its
    // pointer to the remaining "b" would then read freed memory, which a sanitizer run can catch.
    auto first = std::make_unique<std::string>("-ab");
    std::vector<char *> one = {const_cast<char *>("prog"), first->data(), nullptr};
    optind = 1;
    // Only 'a' is taken, which leaves the scan in the middle of "-ab" with optind still 1.
    ASSERT_EQ(SupOS_Getopt(2, one.data(), "ab"), 'a');
    first.reset(); // the vector's text is gone
    one.assign(3, nullptr);
    char c[] = "-c";
    char *two[] = {const_cast<char *>("prog"), c, nullptr};
    // optind was 1 already, so this assignment alone tells the scanner nothing. It has to notice
    // that the vector is a different one.
    optind = 1;
    EXPECT_EQ(SupOS_Getopt(2, two, "c"), 'c');
    EXPECT_EQ(optind, 2);
    // Moved to another argument of the same vector, the scan begins there.
    char grouped[] = "-cd", other[] = "-e";
    char *three[] = {const_cast<char *>("prog"), grouped, other, nullptr};
    optind = 1;
    EXPECT_EQ(SupOS_Getopt(3, three, "cde"), 'c');
    // Here the vector is unchanged and only optind moves. The 'd' left over from "-cd" must be
    // dropped, so the next option is 'e' from the second argument.
    optind = 2;
    EXPECT_EQ(SupOS_Getopt(3, three, "cde"), 'e');
    EXPECT_EQ(SupOS_Getopt(3, three, "cde"), -1);
    // Rewound for whichever scan comes next in this process.
    optind = 1;
}

// "-b" is the last argument, so its value is missing. The call returns '?' and still uses up the
// argument: optind becomes 3 and the next call ends the scan. opterr decides only whether the
// message is written, not the result.
TEST(CommonGetopt, MissingValueIsReportedUnlessSilenced) {
    char *argv[] = {const_cast<char *>("prog"), const_cast<char *>("-a"), const_cast<char *>("-b"), nullptr};
    for (int report : {1, 0}) {
        optind = 1;
        opterr = report;
        testing::internal::CaptureStderr();
        EXPECT_EQ(SupOS_Getopt(3, argv, "ab:"), 'a');
        EXPECT_EQ(SupOS_Getopt(3, argv, "ab:"), '?');
        EXPECT_EQ(optind, 3);
        EXPECT_EQ(SupOS_Getopt(3, argv, "ab:"), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), report ? "option requires an argument -- b\n" : "");
    }
    // opterr and optind are process-wide, so both go back to their usual starting values for the
    // tests that follow.
    opterr = 1;
    optind = 1;
}

// ---- pipes ----

class CommonPipe : public testing::Test {
  protected:
    // Both pipes are created afresh for each test, so no data or lock state carries over from one
    // test to another.
    void SetUp() override {
        ASSERT_EQ(SupOS_PipeCreate(&first), 0);
        ASSERT_EQ(SupOS_PipeCreate(&second), 0);
    }
    void TearDown() override {
        SupOS_PipeClose(&first);
        SupOS_PipeClose(&second);
    }
    // Waits on the first pipe alone when two is 0, or on both when it is 1. The result is 0 for
    // nothing before the time-out, 1 for the first pipe and 2 for the second. It starts at -9, a
    // value no test expects, so a call that leaves it unset is noticed.
    int32_t wait(int two, const SupOS_PipeTimeout *timeout) {
        int32_t result = -9;
        SupOS_PipeWait(&first, &second, two, timeout, &result);
        return result;
    }
    SupOS_PipeRecord first{}, second{};
};

TEST_F(CommonPipe, WaitReportsWhichPipeHoldsData) {
    // The all-zero time-out makes the wait a plain poll, which is different from a null pointer,
    // the wait without limit. The second field counts microseconds.
    const SupOS_PipeTimeout none = {0, 0}, oneMicro = {0, 1};
    EXPECT_EQ(wait(1, &oneMicro), 0);
    EXPECT_EQ(wait(0, &none), 0);
    EXPECT_EQ(SupOS_PipeWrite(&first, "0123456789", 10), 10u);
    // The data is still there for the next call: waiting reports a pipe but takes nothing out of
    // it.
    EXPECT_EQ(wait(0, &none), 1);
    EXPECT_EQ(wait(1, &none), 1);
    EXPECT_EQ(SupOS_PipeWrite(&second, "x", 1), 1u);
    EXPECT_EQ(wait(1, &none), 2); // both: the second is looked at first
    char buffer[100];
    EXPECT_EQ(SupOS_PipeRead(&first, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The first pipe has been drained and the second still holds its byte, so the answer stays 2
    // until that byte is read as well.
    EXPECT_EQ(wait(1, &none), 2);
    EXPECT_EQ(SupOS_PipeRead(&second, buffer, sizeof buffer), 1u);
    // A check of an empty pipe gives 4, which sets it apart from 0, the answer when the lock could
    // not be had in time.
    EXPECT_EQ(SupOS_PipePeek(&first, 0), 4);
}

TEST_F(CommonPipe, WaitWithoutLimitEndsWithAWrite) {
    for (SupOS_PipeRecord *target : {&first, &second}) {
        // The write may land before or after the wait begins, and both orders must end the wait.
        // With a null time-out, a lost wake-up would show as a test that hangs.
        std::thread writer([target] { SupOS_PipeWrite(target, "go", 2); });
        EXPECT_EQ(wait(1, nullptr), target == &first ? 1 : 2);
        writer.join();
        char buffer[8];
        // Draining the pipe matters for the second round: data left in the first pipe could end
        // that wait early with 1.
        EXPECT_EQ(SupOS_PipeRead(target, buffer, sizeof buffer), 2u);
    }
}

TEST_F(CommonPipe, BusyAndAbandonedLocks) {
    // A lock held past the time-out: the check gives 0; on the second pipe of a wait that gives 2.
    ASSERT_EQ(pthread_mutex_lock(second.Lock), 0);
    std::atomic<int32_t> peek{-9}, waited{-9};
    // The checks run in a thread of their own because the lock must be contended by someone other
    // than its holder. The join comes before the unlock, so the lock is held for the whole of both
    // calls.
    std::thread([&] {
        peek = SupOS_PipePeek(&second, 5);
        int32_t result = -9;
        // 5000 microseconds, that is 5 ms: long enough to try the lock and short enough not to
        // slow the run.
        const SupOS_PipeTimeout ms = {0, 5000};
        SupOS_PipeWait(&first, &second, 1, &ms, &result);
        waited = result;
    }).join();
    pthread_mutex_unlock(second.Lock);
    EXPECT_EQ(peek, 0);
    EXPECT_EQ(waited, 2);
    // A holder that ended: 3 once, and the lock is usable again.
    std::thread([this] { pthread_mutex_lock(first.Lock); }).join();
    // The first check after the holder's death reports it with 3 and also repairs the lock. The
    // next check therefore finds an ordinary empty pipe, 4, and after a write it finds data, 1.
    EXPECT_EQ(SupOS_PipePeek(&first, 0), 3);
    EXPECT_EQ(SupOS_PipePeek(&first, 0), 4);
    EXPECT_EQ(SupOS_PipeWrite(&first, "ab", 2), 2u);
    EXPECT_EQ(SupOS_PipePeek(&first, 0), 1);
}

// ---- event-log lines ----

TEST(CommonEventLog, LineAndEventIdFollowTheSeverity) {
    TempDir dir;
    // The variable sends the event lines to a file in the temporary directory, where the test can
    // read them back.
    ScopedEnv file("KOVA_EVENTLOG_FILE", dir.file("events").c_str());
    SupOS_NTLog("KOVA.R1", 0, 0x0E83A680, 5, "telnet");
    SupOS_NTLog("KOVA.ABCDEFGHIJ.x", 0, 0x0E83D68E, 1, "telnet");
    SupOS_NTLog("KOVA", 0, 0x0E83E691, 2, "CreateNamedPipe", 13, "telnet");
    const std::string log = readFile(dir.file("events"));
    std::vector<std::string> lines;
    // Only text ended by a newline counts as a line, so the size check below also proves that each
    // of the three entries was ended properly.
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(log.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << log;
    // The leading digit of the event id goes with the letter after the message number: 4 with I, 8
    // with W and C with E. The low part differs too: 15B5, 15B4 and 15B3.
    const char *ids[] = {"event 0x400015B5: QMV058416I ", "event 0x800015B4: QMV058419W ",
                         "event 0xC00015B3: QMV058420E "};
    // The region is the part of the source name after "KOVA.", cut at eight characters:
    // "ABCDEFGHIJ.x" becomes "ABCDEFGH". It is padded so that the column before the colon is
    // always 14 characters wide here, and a source with no region leaves it blank.
    const char *regions[] = {" R1           : ", " ABCDEFGH     : ", "              : "};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(ids[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(regions[i]), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[2].find("CreateNamedPipe failed with error 13"), std::string::npos) << lines[2];
}

TEST(CommonEventLog, FormatReportsTheHeaderAndKeepsTwoBytesFree) {
    const char message[] = "QMV058416I: some text";
    char out[80];
    // size works both ways: the room in the buffer on entry, the length of the header on return.
    uint32_t size = sizeof out;
    const uint32_t length = SupOS_NTFormatMessage("REG", message, sizeof message - 1, out, &size);
    EXPECT_EQ(std::string(out, 11), "QMV058416I ");
    // The header ends with the region column of 14 characters: a space, "REG" and ten spaces of
    // padding.
    EXPECT_EQ(std::string(out + size - 14, 14), " REG          ");
    EXPECT_EQ(std::string(out + size), ": some text");
    // The return value is the length of the whole line. The text after the header, ": some text",
    // is 11 characters, so the total is the header length plus 11.
    EXPECT_EQ(length, size + 11);
    // A long text is cut so that two bytes stay free.
    const std::string longText = "QMV058416I: " + std::string(200, 'x');
    // The first call replaced size with the header length, so the room must be set again or the
    // second call would see a much smaller buffer.
    size = sizeof out;
    EXPECT_EQ(SupOS_NTFormatMessage("REG", longText.c_str(), uint32_t(longText.size()), out, &size),
              sizeof out - 2);
    // With 80 bytes of room the text stops at 78. The terminating zero takes one of the two bytes
    // kept free.
    EXPECT_EQ(std::strlen(out), sizeof out - 2);
}

// ---- the environment file ----

class CommonEnvironment : public testing::Test {
  protected:
    // Builds what SupOS_Environment needs to find a region's file: a registry text file whose
    // DataPath names the temporary directory, and the directory of region R1 below it. The
    // environment file itself is left to each test.
    void SetUp() override {
        writeFile(dir.file("registry"),
                  "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" + dir.path() + "\n");
        registry.emplace_back("KOVA_REGISTRY", dir.file("registry").c_str());
        mkdir(dir.file("kova_regions").c_str(), 0700);
        mkdir(dir.file("kova_regions/R1").c_str(), 0700);
        // SupOS_Environment sets variables in this very process. Each name is therefore cleared
        // first and put back afterwards, so that neither an inherited value nor one from an
        // earlier test can pass for a result.
        for (const char *name : {"KC_A", "KC_B", "KC_F", "KC_G", "KC_Q1", "KC_Q2", "KC_Q3", "KC_Q4", "KC_SP",
                                 "KC_GONE", "KC_LONG", "KC_BAD", "KC_REST", "KC_HASH"})
            registry.emplace_back(name, nullptr);
        // Given a value on purpose: the assignment "KC_GONE=" must remove the variable, which
        // could not be seen if it were unset from the start.
        setenv("KC_GONE", "here", 1);
    }
    std::string envFile() const { return dir.file("kova_regions/R1/environment"); }
    // Declared before registry, so it is destroyed after it: the variables are restored first and
    // the directory they point to is removed last.
    TempDir dir;
    std::list<ScopedEnv> registry; // never moved: each restores its variable once
};

TEST_F(CommonEnvironment, AssignmentsTakeEffectInFileOrder) {
    // "KC_LONG=" and 503 characters make exactly 511, the longest piece taken as one line. The
    // rest of the physical line, beginning at "KC_REST=", is then read as an assignment of its
    // own.
    const std::string longLine = "KC_LONG=" + std::string(503, 'y') + "KC_REST=" + std::string(89, 'z');
    // Blanks around a line are dropped, but one after the equals sign belongs to the value. %KC_A%
    // takes the value set a line earlier, while an unknown %KC_NOPE% stays as written. Quotes go
    // only as a matching pair around the value: "q" loses them, but a mixed pair or a single quote
    // is kept.
    writeFile(envFile(), "  # KC_HASH=1\n\n    \n   KC_A=1  \nKC_F=%KC_A%xy\nKC_G=%KC_NOPE%\n"
                         "KC BAD=1\nKC-BAD=1\n=1\nno equals\nKC_Q1=\"q\"\nKC_Q2='q'\nKC_Q3=\"q'\nKC_Q4=\"\n"
                         "KC_SP= v\nKC_GONE=\nKC_B=first\nKC_B=second\n" +
                             longLine + "\n");
    SupOS_Environment("R1");
    // A null value means that the variable must not exist afterwards. KC_BAD stands for the names
    // with a blank or a hyphen, which must not be accepted in any repaired form.
    const std::vector<std::pair<const char *, const char *>> want = {
        {"KC_A", "1"},      {"KC_F", "1xy"},      {"KC_G", "%KC_NOPE%"}, {"KC_Q1", "q"},
        {"KC_Q2", "q"},     {"KC_Q3", "\"q'"},    {"KC_Q4", "\""},       {"KC_SP", " v"},
        {"KC_B", "second"}, {"KC_GONE", nullptr}, {"KC_BAD", nullptr},   {"KC_HASH", nullptr}};
    for (const auto &[name, value] : want) {
        const char *got = std::getenv(name);
        if (value == nullptr)
            EXPECT_EQ(got, nullptr) << name;
        else
            EXPECT_STREQ(got != nullptr ? got : "(unset)", value) << name;
    }
    ASSERT_NE(std::getenv("KC_LONG"), nullptr);
    EXPECT_EQ(std::strlen(std::getenv("KC_LONG")), 503u); // the first 511 characters
    ASSERT_NE(std::getenv("KC_REST"), nullptr);
    EXPECT_EQ(std::string(std::getenv("KC_REST")), std::string(89, 'z'));
}

TEST_F(CommonEnvironment, MissingOrUntrustedFileChangesNothing) {
    SupOS_Environment("R1"); // no file: nothing, silently
    // Mode 0620 lets the group write the file, which is enough for it to be refused with a message
    // that it was not read.
    writeFile(envFile(), "KC_A=1\n", 0620);
    testing::internal::CaptureStderr();
    SupOS_Environment("R1");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not read"), std::string::npos);
    EXPECT_EQ(std::getenv("KC_A"), nullptr);
    // The old file has to go first, since symlink fails when the name is already taken.
    unlink(envFile().c_str());
    // The target has mode 0600 and would be accepted in the file's own place, so the link itself
    // is the only reason for the refusal.
    writeFile(dir.file("elsewhere"), "KC_A=1\n");
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), envFile().c_str()), 0);
    testing::internal::CaptureStderr();
    SupOS_Environment("R1");
    // Called only to end the capture; the text of this refusal is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::getenv("KC_A"), nullptr);
}

// The registry file is readable and has the right key, but not the DataPath value. The call then
// ends the process with status 99 and names the value on stderr, so it runs in the child that
// EXPECT_EXIT makes.
TEST_F(CommonEnvironment, NoDataPathEndsTheProcess) {
    writeFile(dir.file("registry"), "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=/x\n");
    EXPECT_EXIT(SupOS_Environment("R1"), testing::ExitedWithCode(99), "DataPath");
}

// ---- the utility locale ----

TEST(CommonLocale, FailureIsReportedInAFixedText) {
    ScopedEnv lang("LANG", "Xx_NOWHERE");
    // This value is removed from the environment by the failing call, while a plain "C" in the
    // second half of the test survives it.
    ScopedEnv messages("LC_MESSAGES", "C@lft");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupPR_SetUtilLocale("Xx_NOWHERE"), 0);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "QMV056020E/0057: Unable to set locale as 'Xx_NOWHERE' Please check if NLSPATH and LANG variable "
        "are set\n");
    EXPECT_EQ(std::getenv("LC_MESSAGES"), nullptr);
    {
        // With neither an argument nor LANG there is no locale name to print, so the message says
        // 'defined in environment' in its place.
        ScopedEnv noLang("LANG", nullptr);
        ScopedEnv other("LC_MESSAGES", "C");
        testing::internal::CaptureStderr();
        EXPECT_EQ(SupPR_SetUtilLocale(nullptr), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("'defined in environment'"), std::string::npos);
        EXPECT_STREQ(std::getenv("LC_MESSAGES"), "C");
    }
    // The locale is process-wide, so it is set back to "C" for the tests that follow.
    setlocale(LC_ALL, "C");
}

// ---- trace start ----

// Runs body in a child whose trace starts with the given variables in directory dir; the child exits 0.
void inTracedChild(const char *trace, const char *external, const std::string &dir,
                   const std::function<void()> &body) {
    // Each trace start gets a child because it changes process-wide state and the environment. The
    // child moves to dir first, so files that trace creates in the working directory land where
    // the caller can look. Failed expectations inside body are recorded only in the child, so they
    // are carried to the parent as exit status 1; status 3 means that the move to dir failed.
    EXPECT_EXIT(
        {
            if (trace != nullptr)
                setenv("KOVATRACE", trace, 1);
            else
                unsetenv("KOVATRACE");
            if (external != nullptr)
                setenv("KOVAEXTERNALTRACE", external, 1);
            else
                unsetenv("KOVAEXTERNALTRACE");
            if (chdir(dir.c_str()) != 0) std::exit(3);
            InfTR_SInit("/some/path/kovatool", "R1");
            body();
            InfTR_ProcessTerminate();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CommonTrace, DefaultsLeaveTheProcessUntraced) {
    TempDir dir;
    inTracedChild(nullptr, nullptr, dir.path(), [] {
        // Exactly eight characters are compared, so the test does not rely on a terminating zero
        // after the tag.
        EXPECT_EQ(std::string(commonMaster.Tag, 8), "QMV49MST");
        EXPECT_EQ(commonMaster.TraceFlagMaster + commonMaster.TraceFlagSystem + commonMaster.TraceFlagAux,
                  0u);
        EXPECT_EQ(commonMaster.TraceMaxSizeBuffer, 131072u);
        EXPECT_STREQ(commonMaster.TraceSystemSpec, "ALL=0");
        EXPECT_NE(InfTR_CachePtr, nullptr);
        char buffer[256];
        // Repeated library calls give trace every chance to write something. The directory must
        // still be empty when the child has ended.
        for (int i = 0; i < 1000; ++i)
            SupOS_GetRegistry("DataPath", buffer);
    });
    EXPECT_TRUE(entries(dir.path()).empty());
}

// Three starts show how the two variables combine. KOVATRACE "1" together with the external one
// turns on all four flags. The external variable alone turns on three and leaves the auxiliary
// trace off. Options given as text turn on just the auxiliary trace.
TEST(CommonTrace, EnvironmentSwitchesTraceOn) {
    TempDir dir;
    inTracedChild("1", "x", dir.path(), [] {
        EXPECT_EQ(commonMaster.TraceFlagAux, 1u);
        EXPECT_EQ(commonMaster.TraceFlagExternal, 1u);
        EXPECT_EQ(commonMaster.TraceFlagMaster, 1u);
        EXPECT_EQ(commonMaster.TraceFlagSystem, 1u);
        EXPECT_STREQ(commonMaster.TraceSystemSpec, "ALL=5");
        char buffer[256];
        for (int i = 0; i < 10; ++i)
            SupOS_GetRegistry("DataPath", buffer);
    });
    EXPECT_FALSE(entries(dir.path()).empty()); // the auxiliary trace file
    TempDir other;
    inTracedChild(nullptr, "x", other.path(), [] {
        EXPECT_EQ(commonMaster.TraceFlagAux, 0u);
        // Each flag is 0 or 1, so a sum of 3 means that all three are on.
        EXPECT_EQ(
            commonMaster.TraceFlagExternal + commonMaster.TraceFlagMaster + commonMaster.TraceFlagSystem, 3u);
    });
    inTracedChild("-A ON -b 100", nullptr, other.path(), [] {
        EXPECT_EQ(commonMaster.TraceFlagAux, 1u);
        // A request for 100 does not stay 100: the buffer size ends at 4096.
        EXPECT_EQ(commonMaster.TraceMaxSizeBuffer, 4096u);
        EXPECT_EQ(commonMaster.TraceFlagMaster, 0u);
    });
}

// A bad KOVATRACE value also holds back the external trace, which "x" alone would have started.
// InfTR_SInit still returns to its caller, and the child's exit status then tells whether both
// flags stayed 0.
TEST(CommonTrace, BadOptionIsReportedAndTraceStaysOff) {
    TempDir dir;
    EXPECT_EXIT(
        {
            setenv("KOVATRACE", "2", 1);
            setenv("KOVAEXTERNALTRACE", "x", 1);
            InfTR_SInit("kovatool", "R1");
            std::exit(commonMaster.TraceFlagMaster == 0 && commonMaster.TraceFlagExternal == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "QMV049.*2");
}

// ---- the connection listener ----

// A listener of service in a child process of its own (its stop flag is process-wide and never cleared),
// on a loopback socket, with a handler script that writes its arguments back on the inherited socket (a bash
// script: the socket's number may have two digits, which dash cannot redirect to).
class CommonInetd : public testing::Test {
  protected:
    void SetUp() override {
        // The stop socket's name is built from the service and is visible to the whole machine, so
        // the name carries the process id and a counter to keep runs and tests apart.
        service = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // The script saves all its arguments before the loop shifts them away, and takes the
        // descriptor from the word after "-u". It therefore answers only if the listener passes
        // the option and its number as two words. Mode 0700 makes it executable.
        writeFile(dir.file("handler"),
                  "#!/bin/bash\nall=\"$*\"\nwhile [ $# -gt 0 ]; do [ \"$1\" = -u ] && fd=$2; shift; done\n"
                  "eval \"echo \\\"\\$all\\\" >&$fd\"\n",
                  0700);
    }
    void TearDown() override {
        // Only listeners that finish() has not collected are still in this list, so no process id
        // is signalled after it has been reaped and might belong to another process.
        for (pid_t pid : listeners) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Starts a listener with the given utility arguments; returns its port.
    int start(std::vector<const char *> args) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname reads it back
        // below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The socket listens before the fork, so a connection made as soon as start() returns
        // waits in the queue even if the child has not yet begun to accept.
        EXPECT_EQ(listen(fd, 4), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        const std::string handler = dir.file("handler");
        const pid_t pid = fork();
        if (pid == 0) {
            // The first word stands for the program name, and the count passed on leaves out the
            // closing null entry.
            std::vector<char *> argv = {const_cast<char *>("utility")};
            for (const char *a : args)
                argv.push_back(const_cast<char *>(a));
            argv.push_back(nullptr);
            // _exit ends the child without running the exit handlers or test teardown it copied
            // from the parent, and its status is what SupOS_Inetd returned.
            _exit(SupOS_Inetd(handler.c_str(), fd, service.c_str(), int32_t(argv.size() - 1), argv.data()));
        }
        // The parent gives up its copy, so the child alone keeps the port open and the port closes
        // with it.
        close(fd);
        listeners.push_back(pid);
        return ntohs(address.sin_port);
    }
    // The line a handler wrote on a new connection to port.
    static std::string ask(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        std::string line;
        // A refused connection leaves the line empty, which the callers take as the sign that no
        // listener answered. The read has no time limit: it ends at the newline or when the other
        // side closes.
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n')
                line.push_back(c);
        }
        close(fd);
        return line;
    }
    // Connects to the stop socket as the given user (-1: this process's).
    void stopAs(uid_t uid) {
        // The user is changed in a child because setuid by root cannot be undone, and the test
        // process must keep its own rights.
        const pid_t pid = fork();
        if (pid == 0) {
            if (uid != uid_t(-1) && setuid(uid) != 0) _exit(3);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The name starts at the second byte and leaves the first one zero, which marks
            // Linux's abstract namespace: nothing is created in the file system and nothing has to
            // be removed.
            const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "kovateldi%s",
                                        service.c_str());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            // In the abstract namespace each byte counted by the length is part of the name, so
            // the length must stop right after the text. For the service "t12_0" the text is 14
            // characters, and the length is the offset of sun_path plus 15.
            _exit(connect(fd, reinterpret_cast<sockaddr *>(&address),
                          socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0
                      ? 0
                      : 4);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // This proves only that the connection was made. Whether the listener obeys is for the
        // caller to check, since a connection from another user succeeds here and yet stops
        // nothing.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The listener's exit status, waiting at most 10 s; -1 when it is still running.
    int finish(pid_t pid) {
        // 1000 rounds of 10 ms make up the limit.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Taken off the list once reaped, so that TearDown does not signal it. A caller
                // using front() or back() must allow for the list having become shorter.
                listeners.erase(std::find(listeners.begin(), listeners.end(), pid));
                // Death by a signal is reported the shell's way, as 128 plus its number, which
                // keeps it apart from the status 4 the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    TempDir dir;
    // Follows dir because its initializer needs the path. It is set before any listener is forked,
    // so the children inherit it and write to the same event file.
    ScopedEnv events{"KOVA_EVENTLOG_FILE", dir.file("events").c_str()};
    std::string service;
    std::vector<pid_t> listeners;
    // Shared by all the tests because each one gets a new fixture object; a plain member would
    // start at 0 again and repeat service names.
    static inline int counter = 0;
};

TEST_F(CommonInetd, HandlersGetTheConnectionAfterMinusU) {
    // The three rows are the ways "-u" can arrive: as two words, where the number is replaced in
    // place; joined as "-u77", which is passed on as two words; and absent, where the pair is
    // added at the end.
    const std::vector<std::pair<std::vector<const char *>, std::string>> cases = {
        {{"-p", "23", "-u", "77"}, "^-p 23 -u [0-9]+$"},
        {{"-u77", "-x"}, "^-u [0-9]+ -x$"},
        {{"-p", "23"}, "^-p 23 -u [0-9]+$"},
    };
    for (const auto &[args, pattern] : cases) {
        const int port = start(args);
        const std::string line = ask(port);
        EXPECT_TRUE(testing::internal::RE::FullMatch(line, testing::internal::RE(pattern))) << line;
        EXPECT_EQ(line.find(" 77"), std::string::npos) << line; // the old value is gone
        EXPECT_FALSE(ask(port).empty());                        // and the next connection too
        stopAs(uid_t(-1));
        // 4 is the status of a listener that ended after a stop request from its own user.
        EXPECT_EQ(finish(listeners.back()), 4);
        ++counter;
        // The next round gets a service name of its own, so it cannot clash with the listener that
        // has just ended.
        service = "t" + std::to_string(getpid()) + "_" + std::to_string(counter);
    }
    const std::string log = readFile(dir.file("events"));
    EXPECT_NE(log.find("event 0x400015B5: QMV058416I"), std::string::npos) << log;
    EXPECT_NE(log.find("event 0x400015B5: QMV058417I"), std::string::npos) << log;
}

TEST_F(CommonInetd, OneListenerPerServiceAndOnlyItsUserStopsIt) {
    const int port = start({"-p", "1"});
    // The answer proves that the first listener holds the service before the second one starts.
    // Without it, either of them could win.
    ASSERT_FALSE(ask(port).empty()); // the first listens
    start({"-p", "2"});
    // The second listener gives way by itself, without a stop request, and leaves the warning in
    // the event file.
    EXPECT_EQ(finish(listeners.back()), 4);
    EXPECT_NE(readFile(dir.file("events")).find("QMV058419W"), std::string::npos);
    // Only root can take on another user's identity, so this part depends on how the test is run.
    if (geteuid() == 0) {
        stopAs(65534); // nobody
        EXPECT_FALSE(ask(port).empty());
    } else {
        std::printf("a stop from another user is not tried: the test does not run as root\n");
    }
    stopAs(uid_t(-1));
    // The second listener has already been taken off the list, so front() is the first one. It
    // also shows that a stop from its own user still works after the refused one.
    EXPECT_EQ(finish(listeners.front()), 4);
}

// ---- the library itself ----

std::set<std::string> definedExports(const char *library) {
    std::set<std::string> names;
    FILE *nm = popen((std::string("nm -D --defined-only ") + library).c_str(), "r");
    char line[512];
    while (nm != nullptr && std::fgets(line, sizeof line, nm) != nullptr) {
        char address[64], kind[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
    }
    if (nm != nullptr) pclose(nm);
    return names;
}

TEST(CommonLibrary, ExportsNothingThatWorksOnRegionMemory) {
    const std::set<std::string> common = definedExports(KOVA_LIBCOMMON_PATH);
    const std::set<std::string> region = definedExports(KOVA_LIBREGION_PATH);
    ASSERT_FALSE(common.empty());
    // Guards against an empty pass: if the region library's names could not be read, the loop
    // below would skip every name and find nothing wrong.
    ASSERT_GT(region.size(), 1000u);
    const char *regionMemory[] = {"ConCO_",     "Sto",         "TasTA_",       "TasLU_",     "Dam",
                                  "Reg",        "Kon",         "ComRL_Start",  "ComRL_Stop", "SupPR_Mutex",
                                  "SupPR_Post", "SupOS_Mutex", "SupOS_Shared", "SupOS_Named"};
    for (const std::string &name : common) {
        // A prefix counts only for a name that the region library defines too, so a name found in
        // libcommon alone may begin with one of them.
        if (region.count(name) == 0) continue;
        for (const char *prefix : regionMemory)
            EXPECT_NE(name.rfind(prefix, 0), 0u) << name << " is exported by libcommon";
    }
    for (const char *name :
         {"SupOS_Getopt", "InfTR_SInit", "SupOS_optind", "ComRL_v1_1_c_epv", "ComRL_v1_0_c_ifspec",
          "ts_v1_0_c_ifspec", "tsRPC_ScheduleTransaction", "TerSH_PackDetails"})
        EXPECT_EQ(common.count(name), 1u) << name;
    // The 1.0 stubs are reached through no export, and the 1.1 handle is not one.
    EXPECT_EQ(common.count("ComRL_v1_0_c_epv") + common.count("ComRL_v1_1_c_ifspec"), 0u);
    // glibc's own scanner state is not interposed.
    EXPECT_EQ(common.count("optarg") + common.count("optind") + common.count("opterr"), 0u);
}

TEST(CommonLibrary, LoadsWithoutAnyEnvironment) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink does not end the path with a zero, which is why one byte was kept back for it.
    self[n] = 0;
    // The filter limits the child to one simple test. Without it the child would run the whole
    // suite, this test included, and start copies of itself without end.
    char filter[] = "--gtest_filter=CommonGetopt.ScansOptionsAsTheTableSays";
    char *argv[] = {self, filter, nullptr};
    // An empty environment has no library search path either, so the program must find and load
    // libcommon without that help.
    char *envp[] = {nullptr};
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child's standard output is discarded; its stderr still reaches the log when
    // something goes wrong.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, self, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A terminal gateway's translation: libcommon's own build of the region's, between the ASCII form and
// the EBCDIC of a 3270 emulator (text through iconv UTF-8 <-> IBM037, orders and addresses by the tables).
TEST(CommonTranslate, StreamsGoBothWaysWithoutARegion) {
    using kovatest::heapAlloc, kovatest::heapFree, kovatest::iconvConvert;
    const kovatest::CodePage037 codes;
    ASSERT_TRUE(codes.ok());
    iconv_t toHost = codes.toHost, fromHost = codes.fromHost;
    // The literal is split because the hexadecimal escape \x1D would otherwise take in the
    // following 0. The length of 10 counts the two control bytes as one character each.
    std::string out("5C\x11 J\x1D"
                    "0[a]",
                    10);
    uint8_t *p = reinterpret_cast<uint8_t *>(out.data());
    uint16_t n = uint16_t(out.size());
    // The call replaces p and n with a result obtained through heapAlloc. The input is a string's
    // own memory, so the std::free that follows is right only because p no longer points there.
    ASSERT_EQ(TerBM_Translate(&p, &n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, toHost, 1, nullptr), 0u);
    // Byte by byte: '5' becomes F5, the 'C' after it stays as it is, and the order 11 is kept
    // while its address " J" becomes 40 D1. The order 1D is kept and its '0' becomes F0; the text
    // "[a]" goes through the code page to BA 81 BB.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), n), std::string("\xF5"
                                                                       "C\x11\x40\xD1\x1D\xF0\xBA\x81\xBB",
                                                                       10));
    std::free(p);
    // The other direction, with an address as well: 7D becomes an apostrophe, C1 D4 becomes "AM",
    // the address C1 D1 after the order 11 becomes "AJ", and 81 82 83 becomes "abc".
    std::string in("\x7D\xC1\xD4\x11\xC1\xD1\x81\x82\x83", 9);
    p = reinterpret_cast<uint8_t *>(in.data());
    n = uint16_t(in.size());
    ASSERT_EQ(TerBM_Translate(&p, &n, 0, 0, 1, heapAlloc, heapFree, iconvConvert, fromHost, 1, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), n), std::string("'AM\x11"
                                                                       "AJabc",
                                                                       9));
    std::free(p);
    // A cut order is refused.
    std::string cut("1C\x11 ", 4);
    p = reinterpret_cast<uint8_t *>(cut.data());
    n = 4;
    EXPECT_EQ(TerBM_Translate(&p, &n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, toHost, 1, nullptr),
              0x1F200001u);
}

} // namespace

// The external-call client's readers of what a region sends: a LINK's answer as the mirror sends it, then
// bounded runs of damaged copies, each read within its bytes (the sanitizer run checks every read).
namespace eci_fuzz {

// Puts a 16-byte header in front of reply, with numbers high byte first: the total length in bytes
// 0 to 3, the session in 6 and 7, and in 12 and 13 the length of the last part, which includes its
// own four bytes. For a reply of 15 bytes the total is 31 and the inner length is 19.
std::string answerOf(const std::string &reply, uint16_t session, bool systemRecord = true) {
    std::string m(16, '\0');
    const size_t total = 16 + reply.size();
    m[0] = char(total >> 24), m[1] = char(total >> 16), m[2] = char(total >> 8), m[3] = char(total);
    m[6] = char(session >> 8), m[7] = char(session), m[9] = 0x03, m[10] = char(0x90), m[11] = 0x01;
    m[12] = char((reply.size() + 4) >> 8), m[13] = char(reply.size() + 4), m[14] = 0x12;
    m[15] = char(systemRecord ? 0xF2 : 0xFF);
    return m + reply;
}
// The explicit lengths are needed because both texts hold zero bytes, at which a plain literal
// would be cut. The last four bytes of ABEND are "ECIA" in EBCDIC.
const std::string REPLY = std::string("\x07\x43\x0E\x02\x00\x00\x00\x00\x08\x06HELLO", 15);
const std::string ABEND = std::string("\x07\x43\x0E\x02\x00\x00\x00\x00\x07\x0C\xC5\xC3\xC9\xC1", 14);

} // namespace eci_fuzz

TEST(EciFuzz, AnswersAreReadAndDamagedOnesReadWithinTheirBytes) {
    using namespace eci_fuzz;
    uint8_t data[256];
    size_t n = 0;
    uint32_t sense = 0;
    int last = 0;
    const std::string good = answerOf(REPLY, 3);
    const auto *g = reinterpret_cast<const uint8_t *>(good.data());
    ASSERT_EQ(kova_eci_read_message(g, good.size(), 3, data, sizeof data, &n, &sense, &last), 1);
    EXPECT_EQ(last, 1);
    ASSERT_EQ(n, REPLY.size());
    // Filled with 'x' so that the zeros expected after "HELLO" prove that the reader cleared the
    // rest of the area.
    char area[8] = "xxxxxxx", abend[5];
    EXPECT_EQ(kova_eci_read_reply(data, n, area, sizeof area, abend), KOVA_ECI_OK);
    EXPECT_EQ(std::string(area, 7), std::string("HELLO\0\0", 7));
    EXPECT_EQ(kova_eci_read_message(g, good.size(), 4, data, sizeof data, &n, &sense, &last), 4)
        << "another session's";
    EXPECT_EQ(kova_eci_read_message(g, good.size(), 3, data, 4, &n, &sense, &last), 0) << "longer than room";
    EXPECT_EQ(kova_eci_read_reply(reinterpret_cast<const uint8_t *>(ABEND.data()), ABEND.size(), area,
                                  sizeof area, abend),
              KOVA_ECI_EABEND);
    EXPECT_STREQ(abend, "ECIA");
    EXPECT_EQ(kova_eci_read_reply(data, n, area, 2, abend), KOVA_ECI_EPROTOCOL) << "a COMMAREA past its room";
    // The fixed seed gives the same damaged copies on every run, so a failure can be repeated.
    std::mt19937 random(1352);
    for (int i = 0; i < 20000; ++i) {
        // Even rounds damage the good answer and odd rounds the abend, so both paths through the
        // reply reader are reached.
        const std::string seed = i % 2 == 0 ? good : answerOf(ABEND, 3, false);
        std::string m = kovatest::mutate(seed, random);
        std::vector<uint8_t> exact(m.begin(), m.end()); // no byte past the message to read
        const int kind =
            kova_eci_read_message(exact.data(), exact.size(), 3, data, sizeof data, &n, &sense, &last);
        ASSERT_GE(kind, 0);
        ASSERT_LE(n, sizeof data);
        if (kind == 1) {
            // The reply is copied to a block of its exact size as well; in data, a read past n
            // could go unnoticed inside the larger buffer.
            std::vector<uint8_t> reply(data, data + n);
            (void)kova_eci_read_reply(reply.data(), reply.size(), area, sizeof area, abend);
            ASSERT_EQ(abend[4], '\0');
        }
    }
}

// The reply record of an external call through the server: its COMMAREA (trimmed of trailing zeros) back
// into the caller's whole area, its return code and abend field; one shorter than its header or with more
// COMMAREA than the caller's; and mutations read within their bytes.
TEST(EciFuzz, CallRepliesAreReadWithinTheirBytes) {
    // The header takes 102 bytes, with the return code at 18 and the abend field at 30, here four
    // blanks for no abend. The COMMAREA follows directly.
    std::string good(102, '\0');
    good.replace(30, 4, "    ");
    good += "HELLO";
    std::string abended = good.substr(0, 102);
    abended[18] = char(0xF9); // -7, little-endian
    abended[19] = char(0xFF);
    abended.replace(30, 4, "AEY7");
    char area[8], abend[5];
    // Starts at a value the record does not hold, so the 0 checked below must have been written by
    // the reader.
    int code = 99;
    std::memset(area, 'x', sizeof area);
    const auto *g = reinterpret_cast<const uint8_t *>(good.data());
    EXPECT_EQ(kova_eci_read_call_reply(g, good.size(), area, sizeof area, abend, &code), KOVA_ECI_OK);
    EXPECT_EQ(std::string(area, 8), std::string("HELLO\0\0\0", 8));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kova_eci_read_call_reply(reinterpret_cast<const uint8_t *>(abended.data()), abended.size(),
                                       area, sizeof area, abend, &code),
              KOVA_ECI_EABEND);
    EXPECT_STREQ(abend, "AEY7");
    EXPECT_EQ(code, -7);
    // One byte less than the header: refused even though nothing of the COMMAREA would be needed.
    EXPECT_EQ(kova_eci_read_call_reply(g, 101, area, sizeof area, abend, &code), KOVA_ECI_EPROTOCOL) << "cut";
    EXPECT_EQ(kova_eci_read_call_reply(g, good.size(), area, 4, abend, &code), KOVA_ECI_EPROTOCOL)
        << "a COMMAREA past the caller's";
    std::mt19937 random(1354);
    for (int i = 0; i < 20000; ++i) {
        std::string m = kovatest::mutate(i % 2 == 0 ? good : abended, random);
        std::vector<uint8_t> exact(m.begin(), m.end()); // no byte past the record to read
        const int rc = kova_eci_read_call_reply(exact.data(), exact.size(), area, sizeof area, abend, &code);
        // Any of the four results is acceptable for damaged input; what matters is that no other
        // value appears and that the abend text stays terminated.
        ASSERT_TRUE(rc == KOVA_ECI_OK || rc == KOVA_ECI_EABEND || rc == KOVA_ECI_EREFUSED ||
                    rc == KOVA_ECI_EPROTOCOL)
            << rc;
        ASSERT_EQ(abend[4], '\0');
    }
}

// A routed output of the region: the routing header, the status, AID, cursor and flags records, then the
// terminal data; an empty screen; data past the room; and mutations read within their bytes.
TEST(EciFuzz, RoutedOutputsAreReadWithinTheirBytes) {
    const std::string text = "5B\x11\x40\x40HELLO";
    // Six bytes of routing header, then records whose length counts the whole record. The first
    // has a two-byte length, 00 0B for its 11 bytes, while the short ones such as 10 03 7D have
    // one byte.
    std::string good = std::string("\x06\x43\x80\x00\x00\x00", 6) +
                       std::string("\x01\x00\x0B\x00\x17\x00\x00\x41\x00\x00\x00", 11) + "\x10\x03\x7D" +
                       std::string("\x11\x04\x00\x00\x14\x03\x00", 7);
    // The data record has a three-byte head of its own, so for the 10 bytes of text the length is
    // 13.
    good += std::string("\x04\x00", 2) + char(text.size() + 3) + text;
    uint8_t data[64];
    size_t n = 99;
    const auto *g = reinterpret_cast<const uint8_t *>(good.data());
    ASSERT_EQ(kova_eci_read_output(g, good.size(), data, sizeof data, &n), KOVA_ECI_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), n), text);
    // The data record with its head is cut off and one without terminal data put in its place; the
    // reader must accept it and return a length of 0.
    const std::string empty =
        good.substr(0, good.size() - text.size() - 3) + std::string("\x04\x00\x05\xFF\xE0", 5);
    ASSERT_EQ(kova_eci_read_output(reinterpret_cast<const uint8_t *>(empty.data()), empty.size(), data,
                                   sizeof data, &n),
              KOVA_ECI_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kova_eci_read_output(g, good.size(), data, 4, &n), KOVA_ECI_EPROTOCOL) << "longer than room";
    // Without its last byte the data record claims 13 bytes where only 12 are left, which must be
    // refused and not read as a shorter text.
    EXPECT_EQ(kova_eci_read_output(g, good.size() - 1, data, sizeof data, &n), KOVA_ECI_EPROTOCOL) << "cut";
    EXPECT_EQ(kova_eci_read_output(g, 5, data, sizeof data, &n), KOVA_ECI_EPROTOCOL) << "no whole header";
    std::mt19937 random(1353);
    for (int i = 0; i < 20000; ++i) {
        std::string m = kovatest::mutate(i % 2 == 0 ? good : empty, random);
        std::vector<uint8_t> exact(m.begin(), m.end()); // no byte past the message to read
        const int rc = kova_eci_read_output(exact.data(), exact.size(), data, sizeof data, &n);
        ASSERT_TRUE(rc == KOVA_ECI_OK || rc == KOVA_ECI_EPROTOCOL) << rc;
        // Checked after refusals too: whatever the result, n never exceeds the room that was
        // offered.
        ASSERT_LE(n, sizeof data);
    }
}
