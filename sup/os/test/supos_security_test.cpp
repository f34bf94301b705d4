// The security package and the account calls. The package is built once per process and changes the
// process's umask, so every test that builds it runs in a child process of its own.
#include "sup/os/supos_names.h"
#include "sup/os/supos_security.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These tests check the security attributes given out per kind, the run-as ids, group membership
// and the account lookups. Tests that depend on process-wide state go through expectChild, which
// runs the child body of the given name and reads its exit code: 0 passes, kSkip skips and
// anything else fails. Inside a child the order of calls matters, because the first request for
// attributes builds the package, and the run-as names must be set before that. The account tests
// at the end run in the test process itself.
constexpr int kSkip = 77;

// The name is copied into the string at once, because getpwuid returns static storage that a later
// lookup may overwrite.
std::string ownUser() {
    return getpwuid(geteuid())->pw_name;
}
std::string ownGroup() {
    return getgrgid(getegid())->gr_name;
}

// The mask can only be read by setting it, so it is 0 for a moment before the old value goes back.
mode_t umaskNow() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

// Drops root to nobody, so that modes and group memberships apply. False when that cannot be done.
bool dropRoot() {
    // A process that is not root already is left as it is, with its own groups.
    if (geteuid() != 0) return true;
    const struct passwd *nobody = getpwnam("nobody");
    // The order matters: setgroups and setgid need root, so setuid comes last. For root it changes
    // the real, effective and saved ids together, so the child cannot become root again.
    return nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
           setuid(nobody->pw_uid) == 0;
}

void expectChild(const char *name, const std::vector<std::string> &args = {}) {
    const int rc = kovatest::runChild(name, args);
    if (rc == kSkip) GTEST_SKIP() << name << ": needs an account this system does not have";
    EXPECT_EQ(rc, 0) << name;
}

KOVATEST_CHILD(security_kinds) {
    // A fixed starting mask makes the later values independent of the caller's environment: the
    // restored mask 022 and the mode 0644.
    umask(022);
    SupOS_SetKovaNames(ownUser().c_str(), ownGroup().c_str());
    SupOS_SecurityAttributes a;
    for (uint32_t kind : {1u, 5u, 7u, 9u, 11u, 13u}) {
        // Filled with 0xFF before each call, so that a value left over from the previous kind
        // cannot pass for one this call wrote.
        std::memset(&a, 0xFF, sizeof a);
        KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(kind, 1, &a) == 0);
        KOVATEST_CHILD_CHECK(a.Length == sizeof a && a.Descriptor == SUPOS_SECURITY_REGION && a.Inherit == 1);
        KOVATEST_CHILD_CHECK(a.Mode == 0660 && a.Group == static_cast<int32_t>(getegid()));
    }
    for (uint32_t kind : {2u, 3u}) {
        KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(kind, 0, &a) == 0);
        KOVATEST_CHILD_CHECK(a.Descriptor == SUPOS_SECURITY_PROCESS && a.Inherit == 0 && a.Group == -1);
    }
    // Built: the process's own default is the region's, so open objects are 0666 less umask 007.
    KOVATEST_CHILD_CHECK(umaskNow() == 007);
    // Kinds outside the two lists above, even one as large as 1000, are not errors: they get the
    // open descriptor.
    for (uint32_t kind : {0u, 4u, 6u, 8u, 14u, 1000u}) {
        KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(kind, 1, &a) == 0);
        KOVATEST_CHILD_CHECK(a.Descriptor == SUPOS_SECURITY_OPEN && a.Inherit == 1 && a.Mode == 0660 &&
                             a.Group == -1);
    }
    // 1 brings back the mask from before the build and 0 the region's. The mode of open objects
    // follows the mask in force: 0666 less 022 is 0644, and less 007 it is 0660.
    KOVATEST_CHILD_CHECK(SupOS_SetProcessSecurity(1) == 0 && umaskNow() == 022);
    KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(4, 0, &a) == 0 && a.Mode == 0644);
    KOVATEST_CHILD_CHECK(SupOS_SetProcessSecurity(0) == 0 && umaskNow() == 007);
    KOVATEST_CHILD_CHECK(SupOS_BuildSecurityAttributes() == 0);
    KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(7, 0, nullptr) == SUPOS_SEC_FAILED);
    return 0;
}

TEST(SupOSSecurity, KindsGetRegionProcessOrOpenRights) {
    expectChild("security_kinds");
}

// args: file that receives standard error, run-as group.
KOVATEST_CHILD(security_group_fallback) {
    if (!dropRoot()) return kSkip;
    // Opened after root is dropped, so when the test runs as root the file is created by nobody.
    const int log = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    KOVATEST_CHILD_CHECK(log >= 0 && dup2(log, STDERR_FILENO) >= 0);
    SupOS_SetKovaNames(ownUser().c_str(), args.at(1).c_str());
    SupOS_SecurityAttributes a;
    // Repeated so that the parent can check that the message is written once and not per call.
    for (int i = 0; i < 3; ++i) {
        KOVATEST_CHILD_CHECK(SupOS_GetSecurityAttributes(11, 0, &a) == 0);
        // The fallback is still a success with the region's descriptor and mode; only the group
        // becomes -1 in place of an id.
        KOVATEST_CHILD_CHECK(a.Descriptor == SUPOS_SECURITY_REGION && a.Mode == 0660 && a.Group == -1);
    }
    return 0;
}

TEST(SupOSSecurity, AnUnusableRunAsGroupFallsBackToTheProcessGroupAndSaysSoOnce) {
    char dir[] = "/tmp/supos_sec.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // mkdtemp makes the directory with mode 0700, and a child running as nobody has to create its
    // log there.
    chmod(dir, 0777);
    const std::string log = std::string(dir) + "/stderr";
    struct Case {
        const char *group, *said;
    };
    // A missing group, and (run as nobody) a group the process is not in.
    for (const Case &c : {Case{"kova-no-such-group", "kova-no-such-group does not exist"},
                          Case{"root", "not a member of the run-as group root"}}) {
        expectChild("security_group_fallback", {log, c.group});
        const std::string text = kovatest::readFile(log);
        // If the text is missing, first is npos and first + 1 wraps to 0. The second search then
        // starts at the beginning and finds nothing, so only the first expectation fails.
        const size_t first = text.find(c.said);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(c.said, first + 1), std::string::npos) << "said more than once:\n" << text;
        unlink(log.c_str());
    }
    rmdir(dir);
}

KOVATEST_CHILD(set_default_ids) {
    SupOS_SetKovaNames("someone", "somegroup");
    char user[SUPOS_RUNAS_NAME_SIZE], group[SUPOS_RUNAS_NAME_SIZE];
    // One valid name is not enough: the call fails when either the user or the group cannot be
    // found.
    KOVATEST_CHILD_CHECK(SupOS_SetDefaultIds("root", "kova-no-such-group") == SUPOS_SEC_FAILED);
    KOVATEST_CHILD_CHECK(SupOS_SetDefaultIds(nullptr, "root") ==
                         SUPOS_SEC_FAILED); // run-as user "someone" is missing
    // A null argument stands for the current run-as name, here "somegroup", which has to exist as
    // well.
    KOVATEST_CHILD_CHECK(SupOS_SetDefaultIds("root", nullptr) == SUPOS_SEC_FAILED);
    SupOS_GetUserName(0, user);
    SupOS_GetGroupName(0, group);
    // The failed calls must have changed neither name, although each was given one that exists.
    KOVATEST_CHILD_CHECK(std::string(user) == "someone" && std::string(group) == "somegroup");
    KOVATEST_CHILD_CHECK(SupOS_SetDefaultIds("root", "root") == 0);
    SupOS_GetUserName(0, user);
    SupOS_GetGroupName(0, group);
    KOVATEST_CHILD_CHECK(std::string(user) == "root" && std::string(group) == "root");
    KOVATEST_CHILD_CHECK(SupOS_BuildSecurityAttributes() == 0);
    // Built: too late to change the run-as ids.
    KOVATEST_CHILD_CHECK(SupOS_SetDefaultIds("root", "root") == SUPOS_SEC_FAILED);
    return 0;
}

TEST(SupOSSecurity, DefaultIdsOnlyBeforeThePackageIsBuilt) {
    expectChild("set_default_ids");
}

KOVATEST_CHILD(am_i_member) {
    SupOS_SetKovaNames(ownUser().c_str(), ownGroup().c_str());
    KOVATEST_CHILD_CHECK(SupOS_AmIMember(1) == 1);
    // Argument 0 asks about administrator rights, which the test expects for effective user 0 and
    // nobody else.
    KOVATEST_CHILD_CHECK(SupOS_AmIMember(0) == (geteuid() == 0 ? 1 : 0));
    SupOS_SetKovaNames(nullptr, "kova-no-such-group");
    KOVATEST_CHILD_CHECK(SupOS_AmIMember(1) == 0);
    // Root cannot be regained, so the checks that may run as root come first.
    if (!dropRoot()) return kSkip;
    // The group is looked up again because dropping root has changed the effective group id.
    SupOS_SetKovaNames(nullptr, ownGroup().c_str());
    KOVATEST_CHILD_CHECK(SupOS_AmIMember(1) == 1);
    KOVATEST_CHILD_CHECK(SupOS_AmIMember(0) == 0); // not root
    return 0;
}

TEST(SupOSSecurity, MembershipOfTheRunAsGroup) {
    expectChild("am_i_member");
}

// A group that root neither has as its primary group nor is listed in, or "" when there is none.
std::string groupWithoutRoot() {
    std::string found;
    setgrent();
    for (struct group *g = getgrent(); g != nullptr && found.empty(); g = getgrent()) {
        bool listed = false;
        for (char **m = g->gr_mem; *m != nullptr; ++m)
            listed = listed || std::strcmp(*m, "root") == 0;
        // Primary membership does not appear in gr_mem, so group id 0 is excluded separately.
        if (g->gr_gid != 0 && !listed) found = g->gr_name;
    }
    endgrent();
    return found;
}

TEST(SupOSAccounts, UsersAndGroupsAreIds) {
    // 99 is no expected result, so a 0 afterwards proves that the call stored the id.
    uint32_t id = 99;
    EXPECT_EQ(SupOS_GetUserSid("root", &id), 0u);
    EXPECT_EQ(id, 0u);
    id = 99;
    EXPECT_EQ(SupOS_GetGroupSid("root", &id), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(SupOS_GetUserSid("kova-no-such-user", &id), SUPOS_SEC_FAILED);
    EXPECT_EQ(SupOS_GetGroupSid("kova-no-such-group", &id), SUPOS_SEC_FAILED);
    EXPECT_EQ(SupOS_GetUserSid(nullptr, &id), SUPOS_SEC_FAILED);
    uint32_t system = 9, administrators = 9, world = 9;
    EXPECT_EQ(SupOS_GetLocalSids(&system, &administrators, &world), 0u);
    EXPECT_EQ(system, 0u);
    EXPECT_EQ(administrators, 0u);
    EXPECT_EQ(world, SUPOS_ID_WORLD);
    EXPECT_EQ(SupOS_GetLocalSids(nullptr, nullptr, nullptr), 0u);
}

TEST(SupOSAccounts, AddingSucceedsOnlyForAMember) {
    // Root belongs to this group through its primary group id, so there is nothing to add.
    EXPECT_EQ(SupOS_AddUserToGroup("root", "root"), 0u); // already a member: done
    EXPECT_EQ(SupOS_AddUserToGroup("kova-no-such-user", "root"), SUPOS_SEC_FAILED);
    EXPECT_EQ(SupOS_AddUserToGroup("root", "kova-no-such-group"), SUPOS_SEC_FAILED);
    EXPECT_EQ(SupOS_AddUserToGroup(nullptr, nullptr), SUPOS_SEC_FAILED);
    const std::string other = groupWithoutRoot();
    // Where root is in every group there is nothing to try, and this check is left out.
    if (!other.empty()) {
        EXPECT_EQ(SupOS_AddUserToGroup("root", other.c_str()), SUPOS_SEC_FAILED) << other;
    }
}

TEST(SupOSAccounts, HomeDirectoryFromTheAccountDatabase) {
    // An invalid non-null start value shows that the call overwrites the pointer without reading
    // it.
    char *home = reinterpret_cast<char *>(0x1);
    ASSERT_EQ(SupOS_GetHomeDirectory("root", &home), 0);
    EXPECT_STREQ(home, getpwnam("root")->pw_dir);
    // The caller owns the returned string and releases it with free.
    std::free(home);
    EXPECT_EQ(SupOS_GetHomeDirectory("kova-no-such-user", &home), 1);
    // On failure the pointer is set to null, so the address freed above does not remain in it.
    EXPECT_EQ(home, nullptr);
    EXPECT_EQ(SupOS_GetHomeDirectory("root", nullptr), 1);
}

} // namespace
