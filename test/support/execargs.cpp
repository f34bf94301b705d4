// See execargs.h.
#include "test/support/execargs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kovatest {

namespace {

// Kept free of the region helpers: programs that test the platform layers link this file alone.
std::string contents(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Taken by value because execv wants writable char pointers; the strings must not change once
// their data() is in argv.
void execArgs(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // No PATH search happens here, so args[0] must be a path; execv returns only when it fails.
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
}

Ran runCaptured(const std::vector<std::string> &args, const std::vector<std::string> &changes) {
    Ran r;
    char pattern[] = "/tmp/kovatest.runXXXXXX";
    if (args.empty() || mkdtemp(pattern) == nullptr) return r;
    const std::string dir = pattern, out = dir + "/out", err = dir + "/err";
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The environment less every name a change names, then the changes that set a value.
    const auto named = [&](const char *entry) {
        for (const std::string &c : changes) {
            // For a bare name find gives npos, so n becomes the whole length: "HOME=/x" and "HOME"
            // both give 4. The '=' test keeps "HOMEDIR=..." from matching "HOME".
            const size_t n = std::min(c.find('='), c.size());
            if (std::strncmp(entry, c.c_str(), n) == 0 && entry[n] == '=') return true;
        }
        return false;
    };
    std::vector<char *> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (!named(*e)) env.push_back(*e);
    for (const std::string &c : changes)
        if (c.find('=') != std::string::npos) env.push_back(const_cast<char *>(c.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    pid_t child = -1;
    int status = 0;
    // Output goes to files, not pipes, so waiting before reading cannot stall on a full pipe. A
    // failed spawn or a death by signal leaves exit at -1.
    if (posix_spawn(&child, argv[0], &files, nullptr, argv.data(), env.data()) == 0 &&
        waitpid(child, &status, 0) == child && WIFEXITED(status))
        r.exit = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&files);
    // Read after the child is reaped; a file that was never created reads as empty text.
    r.out = contents(out);
    r.err = contents(err);
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(dir.c_str());
    return r;
}

} // namespace kovatest
