// Caller names: the passwd file's first entry for a uid while the name service reads that file first, read
// again whenever the file changes; any other source order, or a uid the file lacks, asks the name service.
#include "platform/netcall/src/ncl_username.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Uids the machine's name service does not know: their names there are their numbers.
constexpr uid_t kAlice = 3999901, kPlus = 3999902, kTwice = 3999903;

class UserNamesFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/nclusersXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        for (uid_t uid : {kAlice, kPlus, kTwice})
            ASSERT_EQ(getpwuid(uid), nullptr) << "the machine knows uid " << uid;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    void write(const char *name, const std::string &text) const {
        std::ofstream(path(name), std::ios::trunc) << text;
    }
    // Replaces the file as account tools do: a new file renamed over it.
    void replace(const char *name, const std::string &text) const {
        const std::string fresh = path(name) + ".new";
        std::ofstream(fresh, std::ios::trunc) << text;
        ASSERT_EQ(std::rename(fresh.c_str(), path(name).c_str()), 0);
    }
    std::string dir_;
};

std::string entry(const char *name, uid_t uid) {
    return std::string(name) + ":x:" + std::to_string(uid) + ":100::/home/" + name + ":/bin/sh\n";
}

TEST_F(UserNamesFiles, TheFilesEntryIsTheNameAndEveryChangeOfTheFileIsSeen) {
    write("nsswitch.conf", "# names\npasswd:         files systemd\ngroup: files\n");
    write("passwd",
          entry("alice", kAlice) + entry("+bob", kPlus) + entry("dave", kTwice) + entry("erin", kTwice));
    ncl::UserNames names(path("passwd"), path("nsswitch.conf"));
    EXPECT_EQ(names.nameOf(kAlice), "alice");
    EXPECT_EQ(names.nameOf(kPlus), std::to_string(kPlus)); // a +name is never an answer
    EXPECT_EQ(names.nameOf(kTwice), "dave");               // the first entry of a uid
    replace("passwd", entry("carol", kAlice));
    EXPECT_EQ(names.nameOf(kAlice), "carol");
    EXPECT_EQ(names.nameOf(kTwice), std::to_string(kTwice));
    write("passwd", entry("dave", kTwice)); // written in place, no entry of kAlice any more
    EXPECT_EQ(names.nameOf(kAlice), std::to_string(kAlice));
    EXPECT_EQ(names.nameOf(kTwice), "dave");
    std::filesystem::remove(path("passwd"));
    EXPECT_EQ(names.nameOf(kTwice), std::to_string(kTwice));
    // Another order of sources, set after the names were read, sends every lookup to the name service.
    write("passwd", entry("alice", kAlice));
    EXPECT_EQ(names.nameOf(kAlice), "alice");
    replace("nsswitch.conf", "passwd: sss files\n");
    EXPECT_EQ(names.nameOf(kAlice), std::to_string(kAlice));
}

TEST_F(UserNamesFiles, OnlyAPasswdLineNamingFilesFirstWithItsDefaultActionLetsTheFileAnswer) {
    write("passwd", entry("alice", kAlice));
    const struct {
        const char *nsswitch; // nullptr: no such file
        bool fileAnswers;
    } cases[] = {
        {"passwd: files\n", true},
        {"passwd:files", true},
        {"  passwd :\tfiles   # then nothing\n", true},
        {"passwd: files systemd\n", true},
        {"passwd: sss files\n", false},
        {"passwd: files [SUCCESS=continue] sss\n", false},
        {"passwd: compat\n", false},
        {"# passwd: files\ngroup: files\n", false},
        {"passwd: files\npasswd: sss\n", false},
        {"passwdx: files\n", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(path("nsswitch.conf"));
        if (c.nsswitch != nullptr) write("nsswitch.conf", c.nsswitch);
        ncl::UserNames names(path("passwd"), path("nsswitch.conf"));
        EXPECT_EQ(names.nameOf(kAlice), c.fileAnswers ? "alice" : std::to_string(kAlice))
            << (c.nsswitch != nullptr ? c.nsswitch : "(no file)");
    }
}

// Every way an account file changes is seen at the very next lookup, whether the changes are told by the
// kernel's notices (plain paths) or found by the files' stamps (a path through a symbolic link).
TEST_F(UserNamesFiles, EachWayTheFileChangesIsSeenAtTheNextLookupWatchedOrStamped) {
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a symbolic link" : "plain path");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(path("real"));
        write("real/nsswitch.conf", "passwd: files\n");
        write("real/passwd", entry("alice", kAlice));
        if (throughLink) std::filesystem::create_directory_symlink(path("real"), path("link"));
        const std::string at = path(throughLink ? "link" : "real");
        ncl::UserNames names(at + "/passwd", at + "/nsswitch.conf");
        EXPECT_EQ(names.nameOf(kAlice), "alice");
        // Other files of the directory changing leave the names as they are.
        write("real/group", "staff:x:100:\n");
        EXPECT_EQ(names.nameOf(kAlice), "alice");
        const struct {
            const char *how;
            std::function<void()> change;
            const char *name; // the answer afterwards; nullptr: the uid's number
        } steps[] = {
            {"renamed over", [&] { replace("real/passwd", entry("bob", kAlice)); }, "bob"},
            {"written in place", [&] { write("real/passwd", entry("carol", kAlice)); }, "carol"},
            {"written through another link",
             [&] {
                 std::filesystem::create_hard_link(path("real/passwd"), path("other"));
                 write("other", entry("dave", kAlice));
                 std::filesystem::remove(path("other"));
             },
             "dave"},
            {"removed", [&] { std::filesystem::remove(path("real/passwd")); }, nullptr},
            {"made again", [&] { write("real/passwd", entry("erin", kAlice)); }, "erin"},
            {"renamed away", [&] { std::filesystem::rename(path("real/passwd"), path("real/passwd-")); },
             nullptr},
            {"renamed back", [&] { std::filesystem::rename(path("real/passwd-"), path("real/passwd")); },
             "erin"},
            {"source order changed", [&] { write("real/nsswitch.conf", "passwd: sss files\n"); }, nullptr},
        };
        for (const auto &step : steps) {
            step.change();
            EXPECT_EQ(names.nameOf(kAlice), step.name != nullptr ? step.name : std::to_string(kAlice))
                << step.how;
        }
    }
}

TEST(UserNamesSystem, TheRuntimesNamesAreTheNameServicesAnswer) {
    const passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string expected = me->pw_name;
    EXPECT_EQ(ncl::systemUserNames().nameOf(getuid()), expected);
    EXPECT_EQ(ncl::systemUserNames().nameOf(getuid()), expected);
}

} // namespace
