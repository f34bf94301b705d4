// Child processes started with each standard-stream choice, their exit codes and liveness, and the exit
// handlers that tell an orderly end (SupOS_SetNoAbort, SupOS_Exit) from any other.
#include "sup/os/supos_process.h"

#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts small programs through SupOS_Exec and checks their exit codes, their output and the
// parent's descriptor count. Most stream checks build options with request and pass them to
// runShell, which feeds the child, drains its output and collects the code through SupOS_Wait.
// Counts from openFdCount before and after a test show whether the parent kept a descriptor. The
// exit-handler test runs a child whose handlers append a letter to a marker file, which the parent
// reads after the child has ended.
SupOS_ExecOptions request(uint32_t flags, const char *in = nullptr, const char *out = nullptr,
                          const char *err = nullptr) {
    SupOS_ExecOptions r{};
    r.Flags = flags;
    r.InFile = in;
    r.OutFile = out;
    r.ErrFile = err;
    r.InFd = r.OutFd = r.ErrFd = -1;
    return r;
}

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// in each call, so only the difference between two counts means anything.
int openFdCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// On a pipe the loop ends once all write ends are closed, so it would hang if the parent still
// held a copy of the child's end.
std::string readAll(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// Runs "/bin/sh -c script" with the request's streams; returns the exit code from SupOS_Wait.
int runShell(const std::string &script, SupOS_ExecOptions *req, std::string *out = nullptr,
             const std::string &input = "") {
    char sh[] = "sh", c[] = "-c";
    // argv takes writable char pointers, hence the local copy, which has to live until SupOS_Exec
    // returns.
    std::string s = script;
    char *argv[] = {sh, c, s.data(), nullptr};
    SupOS_ExecResult res{};
    EXPECT_EQ(SupOS_Exec("/bin/sh", argv, req, &res), 0u);
    EXPECT_GT(res.ProcessHandle, 2);
    // The low four flag bits hold the stdin choice and the next four the stdout choice, so each is
    // masked out before comparing.
    if ((req->Flags & 0xF) == SUPOS_EXEC_STDIN_PIPE) {
        EXPECT_EQ(write(req->InFd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // Closing gives the child its end of file. Without it tr would wait for more input and the
        // readAll below would not return.
        close(req->InFd);
    }
    if ((req->Flags & 0xF0) == SUPOS_EXEC_STDOUT_PIPE) {
        // Drain before waiting: a child that fills the pipe blocks until someone reads, so
        // SupOS_Wait first could hang.
        if (out != nullptr) *out = readAll(req->OutFd);
        close(req->OutFd);
    }
    // No exit status gives -2, and a failed wait stores -1, so a code left unwritten stands out.
    int32_t code = -2;
    EXPECT_EQ(SupOS_Wait(&code, res.ProcessId, res.ProcessHandle), res.ProcessId);
    return code;
}

TEST(SupOSExec, EachStreamChoiceReachesTheChild) {
    const int before = openFdCount();
    // Null device: what the child writes is gone, and its input is empty.
    SupOS_ExecOptions null = request(SUPOS_EXEC_STDIN_NULL | SUPOS_EXEC_STDOUT_NULL | SUPOS_EXEC_STDERR_NULL);
    // On the null device read meets end of file and fails, which skips "exit 1"; 3 shows the
    // script ran to its end.
    EXPECT_EQ(runShell("read x && exit 1; echo lost; exit 3", &null), 3);

    // Pipes both ways: the parent's ends come back in the request.
    SupOS_ExecOptions pipes =
        request(SUPOS_EXEC_STDIN_PIPE | SUPOS_EXEC_STDOUT_PIPE | SUPOS_EXEC_STDERR_NULL);
    std::string out;
    EXPECT_EQ(runShell("tr a-z A-Z; exit 42", &pipes, &out, "hello"), 42);
    EXPECT_EQ(out, "HELLO");

    // Files: error with an empty name shares the output file; the input file is read.
    char dir[] = "/tmp/supos_execXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in", outFile = std::string(dir) + "/out";
    kovatest::writeFile(in, "from file\n");
    SupOS_ExecOptions files = request(SUPOS_EXEC_STDIN_FILE | SUPOS_EXEC_STDOUT_FILE | SUPOS_EXEC_STDERR_FILE,
                                      in.c_str(), outFile.c_str(), "");
    EXPECT_EQ(runShell("cat; echo err >&2", &files), 0);
    // Both lines survive in order, so the two streams do not overwrite each other from offset 0,
    // as two plain opens of the file would.
    EXPECT_EQ(kovatest::readFile(outFile), "from file\nerr\n");
    struct stat st;
    ASSERT_EQ(stat(outFile.c_str(), &st), 0);
    // The mask leaves 0117, the bits outside 0660. A umask can only take bits away, so a mode such
    // as 0640 passes as well.
    EXPECT_EQ(st.st_mode & 0777 & ~0660u, 0u) << "created 0660 less the umask";

    // Inherited streams, and an exit code above 255 arrives modulo 256.
    SupOS_ExecOptions inherit =
        request(SUPOS_EXEC_STDIN_INHERIT | SUPOS_EXEC_STDOUT_INHERIT | SUPOS_EXEC_STDERR_INHERIT);
    // 999 is 3 * 256 + 231, so 231 arrives.
    EXPECT_EQ(runShell("exit 999", &inherit), 999 % 256);

    // Unset streams get the null device, not closed descriptors the child's first open would reuse.
    SupOS_ExecOptions unset = request(0);
    EXPECT_EQ(runShell("[ -e /proc/self/fd/0 ] && [ -e /proc/self/fd/1 ] && [ -e /proc/self/fd/2 ]", &unset),
              0);

    unlink(in.c_str());
    unlink(outFile.c_str());
    rmdir(dir);
    EXPECT_EQ(openFdCount(), before) << "the parent keeps no descriptor it opened for a child";
}

TEST(SupOSExec, FailuresReturnTheCodeAndLeaveNothingOpen) {
    const int before = openFdCount();
    char name[] = "x";
    char *argv[] = {name, nullptr};
    SupOS_ExecResult res{};
    // Three pipes are requested for a program that does not exist, so whatever was opened for them
    // has to be closed again; the count below covers this and the other failures.
    SupOS_ExecOptions pipes =
        request(SUPOS_EXEC_STDIN_PIPE | SUPOS_EXEC_STDOUT_PIPE | SUPOS_EXEC_STDERR_PIPE);
    EXPECT_EQ(SupOS_Exec("/nonexistent/program", argv, &pipes, &res), SUPOS_PROCESS_FAILED);
    SupOS_ExecOptions missingInput = request(SUPOS_EXEC_STDIN_FILE, "/nonexistent/input");
    EXPECT_EQ(SupOS_Exec("/bin/true", argv, &missingInput, &res), SUPOS_PROCESS_FAILED);
    // The output name is null here and is refused, unlike the empty error name that shares the
    // output file.
    SupOS_ExecOptions noName = request(SUPOS_EXEC_STDOUT_FILE);
    EXPECT_EQ(SupOS_Exec("/bin/true", argv, &noName, &res), SUPOS_PROCESS_FAILED);
    EXPECT_EQ(SupOS_Exec(nullptr, argv, &pipes, &res), SUPOS_PROCESS_FAILED);
    EXPECT_EQ(SupOS_Exec("/bin/true", argv, nullptr, &res), SUPOS_PROCESS_FAILED);
    EXPECT_EQ(openFdCount(), before);

    // Preset to 0 so that the -1 below must have been stored by the failed wait.
    int32_t code = 0;
    EXPECT_EQ(SupOS_Wait(&code, 1234, -1), -1);
    EXPECT_EQ(code, -1);
}

TEST(SupOSExec, ExeSuffixDropsAndNoHandleGivesZero) {
    SupOS_ExecOptions req = request(SUPOS_EXEC_STDIN_NULL | SUPOS_EXEC_STDOUT_NULL | SUPOS_EXEC_STDERR_NULL |
                                    SUPOS_EXEC_NO_HANDLE);
    SupOS_ExecResult res{};
    ASSERT_EQ(SupOS_Exec("/bin/true.exe", nullptr, &req, &res), 0u);
    // With no handle to pass to SupOS_Wait, the caller has to reap the child by its id, as waitpid
    // does below.
    EXPECT_EQ(res.ProcessHandle, 0);
    ASSERT_GT(res.ProcessId, 0);
    int status = 0;
    ASSERT_EQ(waitpid(res.ProcessId, &status, 0), res.ProcessId);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SupOSExec, CheckProcessSeesRunningEndedAndReapedChildren) {
    EXPECT_EQ(SupOS_CheckProcess(getpid()), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    char sh[] = "sh", c[] = "-c", script[] = "read x";
    char *argv[] = {sh, c, script, nullptr};
    // The stdin pipe keeps "read x" blocked, so the child is certain to be alive at the first
    // check.
    SupOS_ExecOptions req = request(SUPOS_EXEC_STDIN_PIPE | SUPOS_EXEC_STDOUT_NULL | SUPOS_EXEC_STDERR_NULL);
    SupOS_ExecResult res{};
    ASSERT_EQ(SupOS_Exec("/bin/sh", argv, &req, &res), 0u);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(SupOS_CheckProcess(res.ProcessId), 0);
    close(req.InFd); // the child's read ends, and it exits
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the zombie in place, so its process id still exists
    // when the next check runs.
    ASSERT_EQ(waitid(P_PID, res.ProcessId, &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    EXPECT_EQ(SupOS_CheckProcess(res.ProcessId), -1) << "a zombie has ended";
    int32_t code = -2;
    EXPECT_EQ(SupOS_Wait(&code, res.ProcessId, res.ProcessHandle), res.ProcessId);
    // read returns 1 at end of file, and as the last command it sets the shell's exit code.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(SupOS_CheckProcess(res.ProcessId), -1);
    // To kill(), 0 and negative numbers mean process groups; here they count as no process.
    EXPECT_EQ(SupOS_CheckProcess(0), -1);
    EXPECT_EQ(SupOS_CheckProcess(-5), -1);
}

// Exit handlers: each writes its letter to the file named in the child's argument.
char markerFile[256];
void writeMarker(const char *letter) {
    // Appending keeps the letters of both handlers if both should run, and "NE" would then fail
    // the comparison.
    int fd = open(markerFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, letter, 1);
        close(fd);
    }
}
// A "?" in the marker file means the handler ran with an argument other than 0.
void normalEnd(int32_t arg) {
    writeMarker(arg == 0 ? "N" : "?");
}
void errorEnd(int32_t arg) {
    writeMarker(arg == 0 ? "E" : "?");
}

KOVATEST_CHILD(exit_handlers) {
    snprintf(markerFile, sizeof markerFile, "%s", args.at(0).c_str());
    // 90 and 91 differ from the expected 5, 6 and 7, so a failed precondition shows in the exit
    // code. With no handler set yet, SupOS_ProcessExit returns -1.
    if (SupOS_ProcessExit() != -1) return 90;
    if (SupOS_SetHandler(2, normalEnd) != SUPOS_PROCESS_FAILED) return 91;
    SupOS_SetHandler(0, normalEnd);
    SupOS_SetHandler(1, errorEnd);
    if (args.at(1) == "orderly") {
        // This call makes the end count as orderly, so handler 0 runs; std::exit without it leads
        // to handler 1.
        SupOS_SetNoAbort();
        SupOS_Exit(5);
    }
    if (args.at(1) == "unordered") std::exit(6);
    _exit(7); // no exit handler at all
}

TEST(SupOSExit, HandlerFitsTheWayTheProcessEnds) {
    char dir[] = "/tmp/supos_exitXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const struct {
        const char *how;
        int code;
        const char *marker;
    } cases[] = {{"orderly", 5, "N"}, {"unordered", 6, "E"}, {"immediate", 7, ""}};
    for (const auto &c : cases) {
        const std::string file = std::string(dir) + "/" + c.how;
        // Created empty beforehand, because in the "immediate" case no handler writes it and
        // readFile still needs a file.
        kovatest::writeFile(file, "");
        EXPECT_EQ(kovatest::runChild("exit_handlers", {file, c.how}), c.code) << c.how;
        EXPECT_EQ(kovatest::readFile(file), c.marker) << c.how;
        unlink(file.c_str());
    }
    rmdir(dir);
}

} // namespace
