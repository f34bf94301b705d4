// Test main with child dispatch, and the reader of a region's symptom records.
#include "test/support/kovatest.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_exc.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kovatest {
namespace {

// The map is built on the first call, so a ChildRegistration constructed during another source
// file's static initialisation finds it ready, whatever the order of the files.
std::map<std::string, ChildBody> &children() {
    static std::map<std::string, ChildBody> m;
    return m;
}

std::string selfPath() {
    char buf[4096];
    // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return "";
    buf[n] = 0;
    return buf;
}

} // namespace

ChildRegistration::ChildRegistration(const char *name, ChildBody body) {
    // A second registration under the same name replaces the first.
    children()[name] = body;
}

namespace {

// Starts this test program again running child body name with args, its standard error into a new file
// errors when one is named.
pid_t spawn(const std::string &name, const std::vector<std::string> &args, const std::string &errors) {
    std::string self = selfPath();
    std::vector<std::string> argv = {self, "--kovatest-child=" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // The pointers refer to the strings inside argv, so argv must not change from here until
    // execv; the null pointer ends the list as execv requires.
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Text still buffered here goes out before anything the child prints to the same stream.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!errors.empty()) {
            // O_EXCL makes the open fail if the file exists already. Failures in the child leave
            // by _exit with 127, so the parent's exit handlers and buffers are not run a second
            // time.
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
            close(fd);
        }
        execv(self.c_str(), cargv.data());
        _exit(127);
    }
    return pid;
}

// A child killed by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

pid_t spawnChild(const std::string &name, const std::vector<std::string> &args) {
    return spawn(name, args, "");
}

int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCodeOf(status);
}

int runChild(const std::string &name, const std::vector<std::string> &args) {
    return waitChild(spawnChild(name, args));
}

// Parent and child meet through files in a fresh directory, passed to the child as its last
// argument. The child creates ready and waits in awaitInterruption; the parent then runs interrupt
// and creates go. If ready does not appear, interrupt is not called.
Interrupted runChildInterrupted(const std::string &name, std::vector<std::string> args,
                                const std::function<bool()> &interrupt) {
    Interrupted r;
    char tmpl[] = "/tmp/kovatest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return r;
    const std::string dir = tmpl;
    args.push_back(dir);
    const pid_t pid = spawn(name, args, dir + "/errors");
    int status = 0;
    // A failed fork counts as already ended, so neither wait below lasts its 60 seconds.
    bool reaped = pid < 0;
    const auto ended = [&] {
        // Polls without blocking. Once the child is reaped its pid is not waited for again, and
        // status keeps its result.
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        return reaped;
    };
    using std::chrono::seconds;
    // The wait also stops when the child ends early, so ready is looked for once more to tell the
    // two cases apart.
    r.ready =
        eventually([&] { return exists(dir + "/ready") || ended(); }, seconds(60)) && exists(dir + "/ready");
    if (r.ready) {
        r.interrupted = interrupt();
        std::ofstream(dir + "/go") << "x";
    }
    r.ended = eventually(ended, seconds(60));
    // A child that outlives the wait is killed and reaped, leaving ended false although status is
    // filled in.
    if (!r.ended && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    r.status = pid > 0 ? exitCodeOf(status) : -1;
    // Must be read before the directory is removed.
    r.errors = readFile(dir + "/errors");
    std::filesystem::remove_all(dir);
    return r;
}

bool awaitInterruption(const std::string &dir) {
    std::ofstream(dir + "/ready") << "x";
    return eventually([&] { return exists(dir + "/go"); }, std::chrono::seconds(60));
}

std::string readSymptoms(const std::string &regionDir) {
    // symrecs.nam holds the path of the symptom file, not the records themselves.
    const std::string name = readFile(regionDir + "/symrecs.nam");
    return name.empty() ? std::string() : readFile(name);
}

std::vector<SymptomRecord> symptomRecords(const std::string &text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    std::vector<SymptomRecord> out;
    // A record is a SYMPTOMS line paired with the line after it; such a line at the very end of
    // the text has no partner and is dropped.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].rfind("SYMPTOMS = ", 0) == 0) out.emplace_back(all[i], all[i + 1]);
    return out;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

size_t countSymptoms(const std::string &text, uint32_t msn, const std::string &diag) {
    // The blanks around the number keep 12 from matching MSN/123. The secondary line must equal
    // the expected text in full.
    const std::string field = " MSN/" + std::to_string(msn) + " ", secondary = "SECONDARY SYMPTOMS = " + diag;
    size_t count = 0;
    for (const SymptomRecord &r : symptomRecords(text))
        if (r.first.find(field) != std::string::npos && r.second == secondary) ++count;
    return count;
}

bool abends(const std::function<void()> &body) {
    volatile bool caught = false;
    TRY {
        body();
    }
    CATCH(suppr_e_process_error) {
        caught = true;
    }
    ENDTRY
    return caught;
}

} // namespace kovatest

namespace {

// An unknown name gives 126, distinct from the 127 of a child that could not be started.
int runChildBody(const std::string &name, std::vector<std::string> args) {
    auto it = kovatest::children().find(name);
    if (it == kovatest::children().end()) {
        std::fprintf(stderr, "no child body named %s\n", name.c_str());
        return 126;
    }
    int rc = it->second(args);
    std::fflush(nullptr);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    // Run by hand, outside CTest, the program finds the staged tree (message catalogues, region template,
    // tools) where CTest would point it.
    setenv("KOVAPATH", KOVA_STAGE_DIR, 0);
    // The program name form lacks the two leading dashes, hence the offset of 2 below:
    // "kovatest-child=abc" in argv[0] runs body abc.
    const std::string flag = "--kovatest-child=";
    if (argc >= 2 && std::strncmp(argv[1], flag.c_str(), flag.size()) == 0)
        return runChildBody(argv[1] + flag.size(), std::vector<std::string>(argv + 2, argv + argc));
    // A child started with a region's argument vector (by the region's own process start) carries its body's
    // name in its program name; its arguments are the whole vector, the program name first.
    if (argc >= 1 && std::strncmp(argv[0], flag.c_str() + 2, flag.size() - 2) == 0)
        return runChildBody(argv[0] + flag.size() - 2, std::vector<std::string>(argv, argv + argc));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
