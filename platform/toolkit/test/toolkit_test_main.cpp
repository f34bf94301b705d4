// The toolkit tests' main: runs the tests, or, started as "--ombrix-child=NAME args...", the child body NAME
// (tran_test_support.h) as a process of its own.

#include "tran_test_support.h"

#include <cstring>
#include <sys/wait.h>

namespace trantest {

// The map is a function-local static, built on the first call, so a registration made while
// another file's statics are being set up still finds it ready.
std::map<std::string, ChildBody> &children() {
    static std::map<std::string, ChildBody> bodies;
    return bodies;
}

int runChild(const std::string &name, const std::vector<std::string> &args) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> words = {self, "--ombrix-child=" + name};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        // execv needs the list closed by a null pointer; the other entries point into words, which
        // must stay unchanged until the call.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers that fork
        // copied from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal end gives the child's own exit code, a signal 128 plus its number: SIGKILL, 9,
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace trantest

int main(int argc, char **argv) {
    const char flag[] = "--ombrix-child=";
    if (argc >= 2 && strncmp(argv[1], flag, sizeof flag - 1) == 0) {
        auto it = trantest::children().find(argv[1] + sizeof flag - 1);
        if (it == trantest::children().end()) return 126;
        return it->second(std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
