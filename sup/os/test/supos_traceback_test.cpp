// Tracebacks: the file a guarded or unguarded program check leaves, the filter's choice of exceptions, the
// stash of the call stack, the memory dump's lines and the exception names. Unguarded faults end their
// process, so they run in child processes.
#include "sup/os/supos_traceback.h"

#include "sup/er/test/super_region.h"
#include "sup/os/src/supos_tbint.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "sup/os/test/other_user.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace supos_traceback_test {

// Each test provokes or fakes an exception, passes its SupOS_ExceptionPointers to the handler or
// writer, then reads the file back and checks its text. Guarded faults take their record from
// SUPOS_THIS_EXCEPTION inside the handler, while faked ones start as zeroed structs with a few
// fields set. Faults that end the process run in spawned children, whose process id leads the
// parent to the file. State outlives a test in places (working directory, current TCA,
// KOVA_MINIDUMP, unused stash), so tests put it back. The pointer is volatile so that a write
// through it stays a real fault and is not optimised away.
int *volatile nowhere = nullptr;

// The process id is part of the name, so a parent finds its child's file with the pid from
// spawnChild: directory /tmp/d and pid 4711 give /tmp/d/kova4711.traceback.
std::string tracebackIn(const std::string &dir, pid_t pid) {
    return dir + "/kova" + std::to_string(pid) + ".traceback";
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// A fresh directory that the test works in; the old working directory comes back at the end.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dce_install_program_check_handlers();
        SupOS_LoadSymbolEngine();
        // mkdtemp overwrites the six X characters in place, so this must be a writable array, and
        // dir_ can be filled only after the call.
        char pattern[] = "/tmp/kovatbXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Saved before the chdir, because afterwards getcwd would return the temporary directory
        // and TearDown could not go back.
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        // The tests of this fixture expect the traceback in the working directory, so this step is
        // what makes file() the right path.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // Leave the directory before it is removed; otherwise the process would go on in a working
        // directory that no longer exists.
        EXPECT_EQ(chdir(old_), 0);
        std::string rm = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }
    // Holds for tracebacks written by this process only. Tests with a child call tracebackIn with
    // the child's pid.
    std::string file() const { return tracebackIn(dir_, getpid()); }
    std::string dir_;
    char old_[PATH_MAX];
};

TEST_F(InTempDir, GuardedFaultIsCaughtAsAddressExceptionAndLeavesTraceback) {
    // Volatile, because the handler is reached by a jump out of the fault, and the value set there
    // must be read from memory after ENDTRY.
    volatile int caught = 0;
    // clang-format off
    TRY
        *nowhere = 7;
    CATCH(exc_illaddr_e)
        SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
        EXPECT_EQ(ep.Signal, SIGSEGV);
        EXPECT_EQ(SupOS_ExceptionHandler(&ep), 1);
        caught = 1;
    ENDTRY
    // clang-format on
    ASSERT_EQ(caught, 1); // and the thread goes on
    const std::string text = kovatest::readFile(file());
    EXPECT_EQ(text.find("*********************** TraceBack Details *************************\n\n"), 0u);
    // No task is current here, so the names print as <NULL> and the server id as 0;
    // RegionTraceback covers the filled header. The blank before each line end belongs to the
    // format.
    EXPECT_NE(text.find("TRANID    : <NULL> \nPROGRAM   : <NULL> \nSRVID     : 0 \nPID       : " +
                        std::to_string(getpid()) + " \n"),
              std::string::npos)
        << text;
    // The code is printed as a signed 32-bit number: 3221225477 - 4294967296 = -1073741819.
    EXPECT_NE(text.find("EXCEPTION : -1073741819 \n"), std::string::npos); // 0xC0000005
    EXPECT_NE(text.find("Exception EXCEPTION_ACCESS_VIOLATION at 0x"), std::string::npos);
    EXPECT_NE(text.find("(Attempt to write memory at 0x00000000)\nException module "), std::string::npos);
    EXPECT_NE(text.find("\n-- Register Information --\nRAX=0x"), std::string::npos);
    EXPECT_NE(text.find("RIP = 0x"), std::string::npos);
    EXPECT_NE(text.find("\n------- Stack Trace ------\nSymbolPath=."), std::string::npos);
    EXPECT_NE(text.find("Symbol Name:  "), std::string::npos);
    EXPECT_EQ(kovatest::occurrences(
                  text, "*********************** End of TraceBack  *************************\n\n"),
              1u);
}

TEST_F(InTempDir, FilterWritesOnlyForExceptionsThatAreNotRoutine) {
    EXCEPTION other;
    exc_init_status(&other, 0x1234);
    // The three rows with the same object differ only in the parameter count, which shows that a
    // count of exactly 1 is needed. The first three rows have that count and still leave no file,
    // so there the object decides.
    struct Case {
        const EXCEPTION *object;
        uint32_t parameters;
        bool traceback;
    } cases[] = {
        {&suppr_e_process_error, 1, false},
        {&suppr_e_region_error, 1, false},
        {&pthread_cancel_e, 1, false},
        {&other, 0, false},
        {&other, 2, false},
        {&other, 1, true},
        {&exc_illaddr_e, 1, true},
    };
    for (const Case &c : cases) {
        // Removes the file of the case before, so that exists() speaks for this case alone. On the
        // first pass there is nothing to remove, and the failure does not matter.
        unlink(file().c_str());
        SupOS_ExceptionPointers ep = {};
        ep.Object = c.object;
        ep.Parameters = c.parameters;
        // The result is 1 whether or not a traceback is written, so only the file tells the cases
        // apart.
        EXPECT_EQ(SupOS_ExceptionHandler(&ep), 1);
        EXPECT_EQ(exists(file()), c.traceback) << SupPR_ExceptionToString(c.object) << " " << c.parameters;
    }
}

TEST_F(InTempDir, RaisedExceptionInGuardIsSeenAsOneParameterObject) {
    // clang-format off
    TRY
        exc_raise(&suppr_e_process_error);
    CATCH_ALL
        SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
        // Signal 0 marks an exception raised by code; the guarded fault above carries SIGSEGV
        // instead. With one parameter, it is the object that keeps the filter from writing a file.
        EXPECT_EQ(ep.Signal, 0);
        EXPECT_EQ(ep.Object, &suppr_e_process_error);
        EXPECT_EQ(ep.Parameters, 1u);
        EXPECT_EQ(SupOS_ExceptionHandler(&ep), 1);
    ENDTRY
    // clang-format on
    EXPECT_FALSE(exists(file()));
}

TEST_F(InTempDir, NewTracebackRewritesTheFileFromItsStart) {
    // clang-format off
    TRY
        *nowhere = 1;
    CATCH_ALL
        SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
        SupOS_WriteTraceback(&ep); // registers and memory: a long one
    ENDTRY
    // clang-format on
    const size_t longer = kovatest::readFile(file()).size();
    // Only object and count are set, so there are no registers to print and the text comes out
    // shorter. A writer that did not truncate would leave the tail of the longer text behind it.
    SupOS_ExceptionPointers raised = {};
    raised.Object = &exc_illaddr_e;
    raised.Parameters = 1;
    SupOS_WriteTraceback(&raised);
    const std::string text = kovatest::readFile(file());
    EXPECT_LT(text.size(), longer);
    EXPECT_EQ(text.find("-- Register Information --"), std::string::npos);
    EXPECT_EQ(kovatest::occurrences(text, "TraceBack Details"), 1u);
    const std::string end = "*********************** End of TraceBack  *************************\n\n";
    // The last end banner must finish exactly at the end of the file; leftover text after it would
    // make the file longer than the banner's position plus its length.
    EXPECT_EQ(text.rfind(end), text.size() - end.size());
    // Without a signal the code is one that has no name, so it prints as UNKNOWN with its hex
    // value, and the address is 0.
    EXPECT_NE(text.find("Exception UNKNOWN 0xe0646365 at 0x00000000\n"), std::string::npos);
}

// ---- with region memory: the core-dump directory and the task's header values ----

class RegionTraceback : public mutextest::RegionTest {};

TEST_F(RegionTraceback, GoesToTheCoreDumpDirectoryWithTheTasksValues) {
    dce_install_program_check_handlers();
    supertest::resetRegion(0);
    // The two names become nested directories below the region's own: "dumps" and "core" give
    // dumps/core, which the test creates itself before the fault.
    std::strcpy(supertest::definition()->DumpName, "dumps");
    std::strcpy(supertest::definition()->CoreDumpName, "core");
    const std::string dir = supertest::regionFile("dumps/core");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // The TCA lies at offset 131072 of the pool's user area and the program level at 131072 +
    // 16384 = 147456, so clearing one leaves the other alone as long as the TCA takes no more than
    // 16384 bytes.
    TCA *tca = reinterpret_cast<TCA *>(mutextest::poolUser() + 131072);
    std::memset(static_cast<void *>(tca), 0, sizeof *tca);
    tca->AppSrvId = 4;
    char *program = mutextest::poolUser() + 131072 + 16384;
    std::memset(program, 0, 64);
    // Copied as 8 characters without a terminating zero, like the 4 of the transaction id below;
    // the header must print exactly these.
    std::memcpy(program + TASPR_LEVEL_PROGNAME, "PAYROLL1", 8);
    std::memcpy(tca->Task.TranId, "PAY1", 4);
    tca->Task.TasPR.CurrentLevel = reinterpret_cast<TasPR_ProgramLevel *>(program);
    // Set last, when the block is complete, since the traceback reads the header values through
    // this pointer. It is cleared again after the handler, so that later tests see no task.
    TasTA_TheTCA = tca;
    // clang-format off
    TRY
        *nowhere = 1;
    CATCH_ALL
        SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
        SupOS_ExceptionHandler(&ep);
    ENDTRY
    // clang-format on
    TasTA_TheTCA = nullptr;
    const std::string text = kovatest::readFile(tracebackIn(dir, getpid()));
    EXPECT_NE(text.find("REGION    : " + std::string(SupPR_GetNames(0)) +
                        " \nTRANID    : PAY1 \nPROGRAM   : PAYROLL1 \nSRVID     : 4 \n"),
              std::string::npos)
        << text.substr(0, 600);
    // The symptom record names the exception.
    EXPECT_NE(kovatest::readSymptoms(SupPR_GetNames(1)).find("FUNC/SupOS_ExceptionHandler LINE/1025"),
              std::string::npos);
}

// In a directory others may write, a traceback file another user made first is not written (nor truncated):
// the traceback goes to standard error.
TEST_F(InTempDir, TracebackFileAnotherUserPlantedIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    // mkdtemp gives a directory only its owner may use. This mode lets others create files in it,
    // with the sticky bit set as on /tmp.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    // Built before the other user's code runs, so that it carries this process's pid, the one the
    // writer will use.
    const std::string name = file();
    ASSERT_TRUE(otheruser::asNobody([&] {
        // O_EXCL makes sure that the other user really creates the file. The fchmod undoes the
        // umask, so the file's mode allows everyone to write, and a refusal must have another
        // ground.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && write(fd, "planted", 7) == 7 && fchmod(fd, 0666) == 0 && close(fd) == 0;
    }));
    SupOS_ExceptionPointers raised = {};
    raised.Object = &exc_illaddr_e;
    raised.Parameters = 1;
    testing::internal::CaptureStderr();
    SupOS_WriteTraceback(&raised);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kovatest::readFile(name), "planted");
    EXPECT_NE(err.find("failed to create traceback file " + name + " (errno = 13)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("TraceBack Details"), std::string::npos);
}

TEST_F(InTempDir, MinidumpOnlyWhenAskedForBesideTheTraceback) {
    const std::string minidump = dir_ + "/kova" + std::to_string(getpid()) + ".minidump";
    SupOS_ExceptionPointers raised = {};
    raised.Object = &exc_illaddr_e;
    raised.Parameters = 1;
    SupOS_WriteTraceback(&raised);
    EXPECT_FALSE(exists(minidump));
    // Set for the second write only: the first shows that no minidump is the default. It is unset
    // before the checks, so that later tracebacks in this process are not affected.
    setenv("KOVA_MINIDUMP", "1", 1);
    SupOS_WriteTraceback(&raised);
    unsetenv("KOVA_MINIDUMP");
    EXPECT_NE(kovatest::readFile(minidump).find("-- Memory map --\n"), std::string::npos);
    EXPECT_EQ(kovatest::readFile(file()).find("*********************** TraceBack Details"), 0u);
}

// ---- unguarded faults: the process's unhandled-exception filter, from the ending signal ----

KOVATEST_CHILD(unguarded_fault) {
    // args holds the directory and then the setup. The process-level handlers go in before the
    // filter, and they change how the process ends: exit code 99 instead of 139.
    if (args.at(1) == "siginit") SupOS_SigInit();
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    KOVATEST_CHILD_CHECK(chdir(args.at(0).c_str()) == 0);
    *nowhere = 1;
    // Reached only if the fault did not end the process; 1 matches neither expected exit code, so
    // the parent notices.
    return 1;
}

TEST_F(InTempDir, UnguardedFaultLeavesTracebackAndEndsProcess) {
    struct Case {
        // On Linux SIGSEGV is 11, so the first case expects 128 + 11 = 139. Each child has its own
        // pid and thus its own file, so the cases do not mix in the shared directory.
        const char *setup;
        int exitCode;
    } cases[] = {
        {"none", 128 + SIGSEGV}, // the default action, as without the filter
        {"siginit", 99},         // the process-level handler's end
    };
    for (const Case &c : cases) {
        const pid_t child = kovatest::spawnChild("unguarded_fault", {dir_, c.setup});
        EXPECT_EQ(kovatest::waitChild(child), c.exitCode) << c.setup;
        const std::string text = kovatest::readFile(tracebackIn(dir_, child));
        EXPECT_NE(
            text.find(">>>>>>>>>>>>>>>>>>>>>>> TraceBack Header  <<<<<<<<<<<<<<<<<<<<<<<<<\n\nREGION    : "),
            std::string::npos)
            << c.setup << "\n"
            << text;
        EXPECT_NE(text.find("PID       : " + std::to_string(child) + " \n"), std::string::npos);
        EXPECT_NE(text.find("Exception EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
        EXPECT_NE(text.find("-- Register Information --"), std::string::npos);
        // The walk starts at the faulting frame: the child body's own.
        EXPECT_NE(text.find("------- Stack Trace ------\nSymbolPath=.\nSymbol Name:  "
                            "supos_traceback_test::kovatest_child_unguarded_fault \n"),
                  std::string::npos);
        EXPECT_NE(text.find("End of TraceBack"), std::string::npos);
    }
}

// ---- the stash ----

// Called through a pointer, so that the compiler cannot turn the recursion into a loop.
int deepStash(int depth);
int (*volatile deeper)(int) = deepStash;
int deepStash(int depth) {
    // Each level adds 1 on the way back, so deepStash(100) returns the frame count plus 100. The
    // recursion alone puts 101 frames on the stack, more than the 64 the stash holds.
    if (depth > 0) return deeper(depth - 1) + 1;
    return SupOS_StashDumpCreate()->Count;
}

TEST(SupOSStash, DeepStackRecords64FramesAndIsKeptUntilUsed) {
    // Gives up any walk an earlier test left unused; otherwise Create would return that one
    // instead of walking this stack.
    SupOS_StashDumpUsed();
    EXPECT_EQ(deepStash(100) - 100, 64);
    SupOS_CallStackStash *stash = SupOS_StashDumpCreate();
    EXPECT_EQ(stash->Capacity, 64);
    EXPECT_EQ(stash->Count, 64); // not walked again: the last walk is unused
    for (int i = 0; i < 64; ++i) {
        ASSERT_NE(stash->Frames[i], nullptr);
        EXPECT_STREQ(stash->Frames[i]->Level, "");
    }
    SupOS_StashDumpUsed();
    // After Used, Create walks again, now from the test body. A count below 64 proves it, because
    // the kept walk would still report 64.
    const int shallow = SupOS_StashDumpCreate()->Count;
    EXPECT_GT(shallow, 0);
    EXPECT_LT(shallow, 64);
    SupOS_StashDumpUsed();
}

TEST(SupOSStash, FailureFrameIsTheCallerNamedFromTheSymbolTable) {
    SupOS_StashDumpUsed();
    const SupOS_CallStackStash *stash = SupOS_StashDumpCreate();
    // The index Count - 1 below needs at least one frame. Frames are stored from the outermost to
    // the innermost, so the caller of Create comes last.
    ASSERT_GT(stash->Count, 1);
    // The innermost frame is this test's body: a function no library exports, named all the same.
    const SupOS_StashFrame *failure = stash->Frames[stash->Count - 1];
    ASSERT_NE(failure->Name, nullptr);
    // A name is held inside the frame itself, and Name points to it; Name is null for a frame
    // without one, which the loop below allows for.
    EXPECT_EQ(failure->Name, failure->NameField);
    EXPECT_STREQ(failure->Name, "TestBody");
    EXPECT_GT(failure->Offset, 0u);
    for (int i = 0; i < stash->Count; ++i)
        if (stash->Frames[i]->Name != nullptr) {
            // At most 31 characters, so that a name and its terminating zero fit in 32 bytes.
            EXPECT_LT(std::strlen(stash->Frames[i]->Name), 32u);
        }
    SupOS_StashDumpUsed();
}

// ---- memory dump and names ----

std::string dumped(uintptr_t start, uintptr_t end, uintptr_t mark) {
    // memoryDump writes to a descriptor, so the text goes through a real file. The stream shares
    // that descriptor's position, hence the rewind before reading; fclose then closes the
    // descriptor that out holds too.
    FILE *f = tmpfile();
    supos_tb::Out out{fileno(f)};
    supos_tb::memoryDump(out, start, end, mark);
    std::string text;
    rewind(f);
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

TEST(SupOSMemoryDump, UnreadableRangeIsReportedNotTouched) {
    // The page is mapped but not readable, so a plain read by the dump would end the test program
    // with SIGSEGV.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The range runs from 100 - 32 = 68 to 100 + 64 = 164 within the page, so all of it is
    // unreadable and a single line reports it.
    const uintptr_t at = uintptr_t(page) + 100;
    char expect[80];
    std::snprintf(expect, sizeof expect, "  Invalid Address 0x%08lx-0x%08lx\n", at - 32, at + 64);
    EXPECT_EQ(dumped(at - 32, at + 64, at), expect);
    munmap(page, 4096);
}

TEST(SupOSMemoryDump, RepeatingLinesAreCountedAndTheLastIsAlwaysShown) {
    // A dump line covers 32 bytes, so the array makes four lines. The first dump starts at the
    // second, which keeps the two odd bytes set below out of it.
    alignas(32) unsigned char bytes[128];
    std::memset(bytes, 'A', sizeof bytes);
    bytes[0] = ' ';
    bytes[1] = 0x90;
    const uintptr_t at = uintptr_t(bytes);
    // Three equal lines: the first is shown, one is skipped, the last is shown.
    std::string text = dumped(at + 32, at + 128, at + 64);
    const std::string hexA = std::string(" 41414141") + " 41414141" + " 41414141" + " 41414141" +
                             " 41414141" + " 41414141" + " 41414141" + " 41414141";
    char first[200], last[200];
    // Offsets are hex distances from the mark at byte 64: the line at 32 is -0x20, the one at 96
    // is +0x20.
    std::snprintf(first, sizeof first, " -00020 0x%08lx %s |%s|\n", at + 32, hexA.c_str(),
                  std::string(32, 'A').c_str());
    std::snprintf(last, sizeof last, " +00020 0x%08lx %s |%s|\n", at + 96, hexA.c_str(),
                  std::string(32, 'A').c_str());
    EXPECT_EQ(text, std::string(first) + "             1 lines skipped, same as above\n" + last);
    // A different first line; the blank and the byte above 127 show as dots.
    text = dumped(at, at + 64, at);
    EXPECT_EQ(text.find(" +00000 0x"), 0u);
    // Bytes appear in memory order, not as a little-endian number: 0x20, 0x90, 0x41, 0x41 print as
    // 20904141.
    EXPECT_NE(text.find("  20904141 41414141 "), std::string::npos) << text;
    EXPECT_NE(text.find("|..AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|\n"), std::string::npos);
    // The 64 bytes make two lines that differ, so both are shown and no skip line appears.
    EXPECT_EQ(kovatest::occurrences(text, "\n"), 2u);
}

TEST(SupOSExceptionNames, SignalAndCodeGiveTheSystemsName) {
    struct Case {
        int signal, code;
        const char *name;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGFPE, FPE_INTDIV, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTDIV, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {SIGBUS, BUS_ADRALN, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, "EXCEPTION_IN_PAGE_ERROR"},
        {SIGILL, ILL_ILLOPC, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, "EXCEPTION_PRIV_INSTRUCTION"},
        {SIGTRAP, TRAP_BRKPT, "EXCEPTION_BREAKPOINT"},
        {SIGTRAP, TRAP_TRACE, "EXCEPTION_SINGLE_STEP"},
    };
    // Room for the text of a code without a name: "UNKNOWN 0x" and eight hex digits take 18
    // characters and a zero.
    char buffer[32];
    for (const Case &c : cases) {
        SupOS_ExceptionPointers ep = {};
        ep.Signal = c.signal;
        ep.Code = c.code;
        // Two steps: signal and si_code first give one exception code, then that code gives the
        // name. The si_code is what separates, say, the two SIGFPE rows.
        EXPECT_STREQ(SupOS_ExceptionName(SupOS_ExceptionCode(&ep), buffer), c.name)
            << c.signal << " " << c.code;
    }
    EXPECT_STREQ(SupOS_ExceptionName(0x12345, buffer), "UNKNOWN 0x12345");
}

// A fault close below the stack pointer is the stack's guard: a stack overflow.
int overflow(volatile char *p);
int (*volatile deeperStill)(volatile char *) = overflow;
int overflow(volatile char *p) {
    volatile char block[4096];
    // Reading the caller's block and, after the call, the own one keeps every frame in use, so
    // none can be dropped or reused. At 4096 bytes or more a frame, a stack of 8 MiB is gone after
    // at most 2048 calls.
    block[0] = p != nullptr ? p[0] : 0;
    return deeperStill(block) + block[1];
}

KOVATEST_CHILD(stack_overflow) {
    SupOS_LoadSymbolEngine();
    // Must be in place before the recursion starts. The overflowed stack has no room for a signal
    // handler, so the filter can run only on a separate one.
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    KOVATEST_CHILD_CHECK(chdir(args.at(0).c_str()) == 0);
    return overflow(nullptr);
}

TEST_F(InTempDir, StackOverflowIsNamedSo) {
    const pid_t child = kovatest::spawnChild("stack_overflow", {dir_});
    // The exit code equals that of a plain access violation, since both arrive as SIGSEGV; only
    // the name in the traceback tells them apart.
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGSEGV);
    const std::string text = kovatest::readFile(tracebackIn(dir_, child));
    EXPECT_NE(text.find("Exception EXCEPTION_STACK_OVERFLOW at 0x"), std::string::npos)
        << text.substr(0, 2000);
}

} // namespace supos_traceback_test
