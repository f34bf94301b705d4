// The test's own Linux user (see testuser.h): useradd and userdel, retried while another test holds the
// account files' lock.
#include "test/support/testuser.h"
#include "test/support/execargs.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kovatest {

namespace {

// Runs a program without a shell; its exit code, or -1.
int run(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execArgs(std::move(args));
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Waits 100 ms between up to 50 attempts, so a lock held for longer than about five seconds still
// fails, with the last exit code. A -1 from run (no fork, or an end by signal) is returned at
// once, like other codes that do not mean a lock.
int retried(const std::vector<std::string> &args) {
    int rc = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = run(args);
        if (rc == 0 || (rc != 1 && rc != 10)) return rc; // 1 and 10: the account files were locked
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return rc;
}

} // namespace

// An early return leaves uid_ at -1, which is what ok() tests. name_ is set before useradd runs,
// so the destructor also calls userdel after a half-made account; only a failed getrandom leaves
// it nothing to remove.
TestUser::TestUser() {
    static std::atomic<unsigned> count{0};
    unsigned char r[3] = {};
    if (getrandom(r, sizeof r, 0) != sizeof r) return;
    char name[32];
    std::snprintf(name, sizeof name, "kvt%d%02x%02x%02x%u", int(getpid()), r[0], r[1], r[2], count++);
    name_ = name;
    home_ = "/tmp/" + name_;
    if (retried({"/usr/sbin/useradd", "-m", "-d", home_, "-s", "/usr/sbin/nologin", "-U", "-K", "UMASK=077",
                 name_}) != 0)
        return;
    passwd pw{}, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(name_.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return;
    uid_ = pw.pw_uid;
    gid_ = pw.pw_gid;
}

TestUser::~TestUser() {
    if (name_.empty()) return;
    retried({"/usr/sbin/userdel", "-r", "-f", name_});
}

// The returned text is 64 hex digits without the newline the file has; an empty string means
// failure.
std::string TestUser::makeRpcKey() const {
    unsigned char key[32];
    if (getrandom(key, sizeof key, 0) != sizeof key) return std::string();
    std::string hex;
    char two[3];
    for (unsigned char b : key) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const std::string dir = home_ + "/.kova", path = dir + "/rpc.key";
    // The result is not checked: an existing directory will do, and a missing one makes the open
    // below fail.
    mkdir(dir.c_str(), 0700);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    const std::string text = hex + "\n";
    const bool ok =
        write(fd, text.data(), text.size()) == ssize_t(text.size()) && fchown(fd, uid_, gid_) == 0;
    close(fd);
    if (!ok || chown(dir.c_str(), uid_, gid_) != 0) return std::string();
    return hex;
}

bool TestUser::become() const {
    // The order matters: once the uid is no longer root's, the groups and gid could not be
    // changed. Setting the real, effective and saved ids leaves none to return to.
    return ok() && setgroups(0, nullptr) == 0 && setresgid(gid_, gid_, gid_) == 0 &&
           setresuid(uid_, uid_, uid_) == 0;
}

} // namespace kovatest
