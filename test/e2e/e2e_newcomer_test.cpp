// A newcomer's machine: a plain user without sudo, on a machine that lacks the build's tools, runs the first
// script of the README and is told what is missing and what root must run.
#include "test/support/execargs.h"
#include "test/support/tempregion.h"
#include "test/support/testuser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e_newcomer_test {

namespace fs = std::filesystem;

TEST(Newcomer, APlainUserWithoutSudoIsToldTheMissingPackagesAndWhatRootRuns) {
    kovatest::TestUser user;
    if (!user.ok()) GTEST_SKIP() << "a second local user cannot be made (the tests run as root to make one)";
    char tmpl[] = "/tmp/kovanewcomer.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, bin = root + "/bin", err = root + "/err";
    // The script as the other user can read it: a clone in root's home (0700 on Debian) is not.
    const std::string script = root + "/scripts/install-deps.sh";
    fs::create_directory(root + "/scripts");
    fs::copy_file(KOVA_SOURCE_DIR "/scripts/install-deps.sh", script);
    ::chmod((root + "/scripts").c_str(), 0755);
    ::chmod(script.c_str(), 0755);
    // A PATH of the few commands a minimal machine has: no compiler, no make, no sudo, no emulator.
    fs::create_directory(bin);
    for (const char *tool : {"id", "dirname", "ls"})
        fs::create_symlink(std::string("/usr/bin/") + tool, bin + "/" + tool);
    ::chmod(root.c_str(), 0755);
    const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!user.become() || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        setenv("PATH", bin.c_str(), 1);
        kovatest::execArgs({"/bin/bash", script});
    }
    ::close(out);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string said = kovatest::readFile(err);
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    for (const char *package : {"make", "git", "cmake", "ninja-build", "g++", "s3270", "c3270"})
        EXPECT_NE(said.find(std::string(" ") + package), std::string::npos) << package << " not named\n"
                                                                            << said;
    EXPECT_NE(said.find("apt-get install"), std::string::npos) << said;
    EXPECT_NE(said.find(script), std::string::npos) << said;
    EXPECT_NE(said.find("again as " + user.name()), std::string::npos) << said;
    EXPECT_EQ(said.find("installing"), std::string::npos) << "nothing is being installed\n" << said;
}

} // namespace e2e_newcomer_test
