// What another local user plants where the region makes or changes its objects: links in place of files,
// files and directories of their own, FIFOs where a file is written or a pipe is made. The region refuses
// them or replaces them; the planted target keeps its owner, mode and contents. Run as root: a child drops to
// nobody to plant.
#include "sup/os/src/supos_owner.h"
#include "sup/os/supos_names.h"
#include "sup/os/supos_pipe.h"
#include "sup/os/supos_registry.h"
#include "sup/os/supos_security.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace supos_planted_test {

constexpr int kSkip = 77;

struct Node {
    uid_t owner;
    mode_t mode;
    std::string content;
    bool operator==(const Node &) const = default;
};

Node nodeOf(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {uid_t(-1), 0, ""};
    return {st.st_uid, st.st_mode, S_ISREG(st.st_mode) ? kovatest::readFile(path) : ""};
}

// Runs plant as user nobody in a child; false when that user cannot be had or plant failed.
template <typename F> bool asNobody(F plant) {
    const struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) return false;
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(2);
        _exit(plant() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace supos_planted_test

namespace pt = supos_planted_test;

// args: a directory every account may write. The planted objects, then the region's calls on them.
KOVATEST_CHILD(planted_objects) {
    if (geteuid() != 0) return pt::kSkip;
    SupOS_SetKovaNames(getpwuid(geteuid())->pw_name, getgrgid(getegid())->gr_name);
    const std::string dir = args.at(0), target = dir + "/target", mine = dir + "/mine";
    kovatest::writeFile(target, "root's own");
    KOVATEST_CHILD_CHECK(chmod(target.c_str(), 0600) == 0);
    KOVATEST_CHILD_CHECK(mkdir(mine.c_str(), 0700) == 0);
    const auto plant = [&] {
        return symlink(target.c_str(), (dir + "/link").c_str()) == 0 &&
               close(open((dir + "/theirs").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)) == 0 &&
               mkfifo((dir + "/their.fifo").c_str(), 0666) == 0 &&
               chmod((dir + "/their.fifo").c_str(), 0666) == 0 &&
               mkfifo((dir + "/log.fifo").c_str(), 0600) == 0 &&
               symlink(target.c_str(), (dir + "/link.fifo").c_str()) == 0 &&
               mkdir((dir + "/theirdir").c_str(), 0755) == 0;
    };
    if (!pt::asNobody(plant)) return pt::kSkip;
    const pt::Node before = pt::nodeOf(target), theirs = pt::nodeOf(dir + "/theirs");

    // Rights are never put through a link nor on another user's file.
    SupOS_SetFileAccess((dir + "/link").c_str());
    SupOS_SetFileAccess((dir + "/theirs").c_str());
    KOVATEST_CHILD_CHECK(SupOS_ChangeOwnMode((dir + "/link").c_str(), 0666) == -1 && errno == ELOOP);
    KOVATEST_CHILD_CHECK(SupOS_ChangeOwnMode((dir + "/theirs").c_str(), 0666) == -1 && errno == EACCES);
    KOVATEST_CHILD_CHECK(pt::nodeOf(target) == before && pt::nodeOf(dir + "/theirs") == theirs);

    // A FIFO where a file is written is refused at once, not waited on for a reader (ENXIO without one,
    // EACCES with one).
    bool created = true;
    KOVATEST_CHILD_CHECK(supos_own::openOwnFile((dir + "/log.fifo").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                                0600, &created) == -1 &&
                         !created);
    const int reader = ::open((dir + "/log.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    KOVATEST_CHILD_CHECK(supos_own::openOwnFile((dir + "/log.fifo").c_str(), O_WRONLY, 0600, &created) ==
                             -1 &&
                         errno == EACCES);
    close(reader);

    // Another user's FIFO open to all is replaced by the region's own.
    int32_t handle = -1, error = 0;
    SupOS_NamedPipeOpen((dir + "/their.fifo").c_str(), 1, 1, 0, &handle, &error);
    KOVATEST_CHILD_CHECK(error == 0 && handle >= 0);
    const pt::Node pipe = pt::nodeOf(dir + "/their.fifo");
    KOVATEST_CHILD_CHECK(pipe.owner == geteuid() && S_ISFIFO(pipe.mode) && (pipe.mode & S_IRWXO) == 0);
    SupOS_NamedPipeClose(handle, &error);
    // So is a link in the FIFO's place, and what it names is left as it was.
    SupOS_NamedPipeOpen((dir + "/link.fifo").c_str(), 1, 1, 0, &handle, &error);
    KOVATEST_CHILD_CHECK(error == 0 && handle >= 0);
    const pt::Node linkPipe = pt::nodeOf(dir + "/link.fifo");
    KOVATEST_CHILD_CHECK(linkPipe.owner == geteuid() && S_ISFIFO(linkPipe.mode) &&
                         (linkPipe.mode & S_IRWXO) == 0);
    KOVATEST_CHILD_CHECK(pt::nodeOf(target) == before);
    SupOS_NamedPipeClose(handle, &error);

    // Directories: the user's own, closed to others, and nothing else.
    uint32_t owner = 0;
    KOVATEST_CHILD_CHECK(SupOS_CheckOwnDirectory(mine.c_str(), &owner) == 0);
    KOVATEST_CHILD_CHECK(SupOS_CheckOwnDirectory((dir + "/theirdir").c_str(), &owner) == -1 &&
                         errno == EACCES && owner == getpwnam("nobody")->pw_uid);
    KOVATEST_CHILD_CHECK(SupOS_CheckOwnDirectory(dir.c_str(), &owner) == -1 &&
                         errno == EACCES); // open to all
    KOVATEST_CHILD_CHECK(symlink(mine.c_str(), (dir + "/minelink").c_str()) == 0 &&
                         SupOS_CheckOwnDirectory((dir + "/minelink").c_str(), nullptr) == -1);

    // The registry: never written through another user's link, never read from a file others may change.
    setenv("KOVA_REGISTRY", (dir + "/link").c_str(), 1);
    KOVATEST_CHILD_CHECK(SupOS_SetRegistry("InstallPath", "/elsewhere") != 1);
    KOVATEST_CHILD_CHECK(pt::nodeOf(target) == before);
    const std::string openToAll = mine + "/registry";
    kovatest::writeFile(openToAll, "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=/theirs\n");
    KOVATEST_CHILD_CHECK(chmod(openToAll.c_str(), 0666) == 0);
    setenv("KOVA_REGISTRY", openToAll.c_str(), 1);
    char value[SUPOS_REG_VALUE_SIZE + 1] = "x";
    SupOS_GetRegistry("DataPath", value);
    KOVATEST_CHILD_CHECK(value[0] == '\0');
    KOVATEST_CHILD_CHECK(SupOS_SetRegistry("DataPath", "/mine") != 1);
    return 0;
}

namespace supos_planted_test {

TEST(SupOSPlanted, ObjectsOfAnotherUserAreRefusedOrReplacedAndTheirTargetsKeepOwnerModeAndContents) {
    char name[] = "/tmp/supos_planted.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    ASSERT_EQ(chmod(name, 01777), 0);
    const int rc = kovatest::runChild("planted_objects", {name});
    std::error_code ec;
    std::filesystem::remove_all(name, ec);
    if (rc == kSkip) GTEST_SKIP() << "needs root and the account nobody";
    EXPECT_EQ(rc, 0);
}

} // namespace supos_planted_test
