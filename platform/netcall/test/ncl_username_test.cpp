// Caller names: the passwd file's first entry for a uid while the name service reads that file first, read
// again whenever the file changes; any other source order, or a uid the file lacks, asks the name service.
#include "platform/netcall/src/ncl_username.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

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

// What a waiter's poll of its watch says at once: whether the next lookup may leave out its own look.
bool quietNow(ncl::UserNames::Watch &watch) {
    pollfd fds[2];
    const int n = watch.fds(fds);
    if (n > 0) {
        EXPECT_GE(poll(fds, nfds_t(n), 0), 0);
    }
    return watch.quiet(fds);
}

// Every way an account file changes is seen at the very next lookup, whether the changes are told by the
// kernel's notices (plain paths) or found by the files' stamps (a path through a symbolic link); a
// waiter's watch of its own tells of each of them too, and is quiet in between on plain paths only.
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
        ncl::UserNames::Watch watch(names);
        EXPECT_FALSE(quietNow(watch)); // no lookup since it was armed
        EXPECT_EQ(names.nameOf(kAlice), "alice");
        EXPECT_EQ(quietNow(watch), !throughLink);
        // Other files of the directory changing leave the names and their reading as they are.
        uint64_t last = names.readingOf(kAlice);
        EXPECT_NE(last, 0u);
        write("real/group", "staff:x:100:\n");
        EXPECT_EQ(names.nameOf(kAlice), "alice");
        EXPECT_EQ(names.readingOf(kAlice), last);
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
            const std::string expected = step.name != nullptr ? step.name : std::to_string(kAlice);
            EXPECT_FALSE(quietNow(watch)) << step.how;
            EXPECT_EQ(names.nameOf(kAlice), expected) << step.how;
            // A name from the file has a reading of its own; the name service's none.
            const uint64_t reading = names.readingOf(kAlice);
            if (step.name != nullptr) {
                EXPECT_NE(reading, 0u) << step.how;
                EXPECT_NE(reading, last) << step.how;
                last = reading;
            } else {
                EXPECT_EQ(reading, 0u) << step.how;
            }
            // Nothing changed since: a quiet lookup gives the same.
            const bool quiet = quietNow(watch);
            EXPECT_EQ(quiet, !throughLink) << step.how;
            EXPECT_EQ(names.nameOf(kAlice, quiet), expected) << step.how;
            EXPECT_EQ(names.readingOf(kAlice, quiet), reading) << step.how;
        }
    }
}

// A change made before a waiter's watch was armed is not in its notices: it is quiet only once a lookup
// looked at the shared ones after the arming, and that lookup saw the change.
TEST_F(UserNamesFiles, AWatchArmedAfterAChangeIsQuietOnlyAfterALookupOfItsOwn) {
    write("nsswitch.conf", "passwd: files\n");
    write("passwd", entry("alice", kAlice));
    ncl::UserNames names(path("passwd"), path("nsswitch.conf"));
    EXPECT_EQ(names.nameOf(kAlice), "alice");
    replace("passwd", entry("bob", kAlice));
    ncl::UserNames::Watch watch(names);
    EXPECT_FALSE(quietNow(watch));
    EXPECT_EQ(names.nameOf(kAlice), "bob");
    EXPECT_TRUE(quietNow(watch));
    EXPECT_EQ(names.nameOf(kAlice, true), "bob");
}

// Only so many waiters get notices of their own; the others look at the shared ones at every lookup, and a
// waiter that comes after one went gets them again.
TEST_F(UserNamesFiles, WatchesBeyondTheMostAreNeverQuiet) {
    write("nsswitch.conf", "passwd: files\n");
    write("passwd", entry("alice", kAlice));
    ncl::UserNames names(path("passwd"), path("nsswitch.conf"));
    std::vector<std::unique_ptr<ncl::UserNames::Watch>> watches;
    for (int i = 0; i <= ncl::UserNames::kMostWatches; ++i)
        watches.push_back(std::make_unique<ncl::UserNames::Watch>(names));
    EXPECT_EQ(names.nameOf(kAlice), "alice");
    pollfd fds[2];
    for (int i = 0; i < ncl::UserNames::kMostWatches; ++i) {
        EXPECT_EQ(watches[size_t(i)]->fds(fds), 2) << i;
        EXPECT_TRUE(quietNow(*watches[size_t(i)])) << i;
    }
    EXPECT_EQ(watches.back()->fds(fds), 0);
    EXPECT_FALSE(quietNow(*watches.back()));
    watches.front().reset();
    ncl::UserNames::Watch again(names);
    EXPECT_EQ(again.fds(fds), 2);
}

TEST(UserNamesSystem, TheRuntimesNamesAreTheNameServicesAnswer) {
    const passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string expected = me->pw_name;
    EXPECT_EQ(ncl::systemUserNames().nameOf(getuid()), expected);
    EXPECT_EQ(ncl::systemUserNames().nameOf(getuid()), expected);
}

} // namespace
