// Files with the region's rights: creation modes and groups, exclusive creation, the fopen modes, rights
// put on existing files, the effective-rights test and the temporary-path helper. Whatever builds the
// security package runs in a child process (it sets the process's umask).
#include "sup/os/supos_names.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Differs from the 0 and 1 that effective_rights returns as its verdict, so expectChild can tell a
// skip from a result.
constexpr int kSkip = 77;

// A temporary directory that every account may use, removed with its contents at the end.
class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/supos_files.XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
        // mkdtemp creates the directory with mode 0700, which would keep out the child that
        // continues as nobody.
        chmod(path_.c_str(), 0777);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code is used because a destructor must not throw.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

mode_t modeOf(const std::string &path) {
    struct stat st;
    // The failure value has bits above the 07777 mask, so it never equals a real mode and a
    // missing file fails every comparison.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0177777;
}
gid_t groupOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

// Makes the process's own group the run-as group, so region files carry a group it can check.
void ownGroupIsRunAsGroup() {
    // Both ids need an entry in the account databases, since the looked-up names are used at once.
    SupOS_SetKovaNames(getpwuid(geteuid())->pw_name, getgrgid(getegid())->gr_name);
}

void expectChild(const char *name, const std::vector<std::string> &args) {
    const int rc = kovatest::runChild(name, args);
    // GTEST_SKIP returns from this function, so the comparison with 0 is not reached.
    if (rc == kSkip) GTEST_SKIP() << name << ": needs an account this system does not have";
    EXPECT_EQ(rc, 0) << name;
}

// args: directory.
KOVATEST_CHILD(open_creates_region_files) {
    ownGroupIsRunAsGroup();
    const std::string dir = args.at(0);
    const std::string readOnly = dir + "/readonly", shared = dir + "/shared", kept = dir + "/kept";
    umask(022);
    // The permission 0 has no write bit and ends as 0440, while 0600 further down ends as 0660:
    // the argument influences the mode but is not taken as it stands.
    int fd = SupOS_open(readOnly.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0);
    KOVATEST_CHILD_CHECK(fd >= 0);
    KOVATEST_CHILD_CHECK(write(fd, "x", 1) == 1); // the creator's descriptor still writes
    // The flag was not asked for; with it, programs started later do not inherit the descriptor.
    KOVATEST_CHILD_CHECK((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    close(fd);
    KOVATEST_CHILD_CHECK(modeOf(readOnly) == 0440 && groupOf(readOnly) == getegid());
    // Cleared so that the EEXIST tested next cannot be left from an earlier call.
    errno = 0;
    KOVATEST_CHILD_CHECK(SupOS_open(readOnly.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600) == -1 &&
                         errno == EEXIST);
    // The region's mode whatever the umask and the permission asked for.
    umask(077);
    // Under umask 077 a plain creation with 0660 would end as 0600, so the 0660 found below cannot
    // come from open alone.
    fd = SupOS_open(shared.c_str(), O_CREAT | O_RDWR, 0600);
    KOVATEST_CHILD_CHECK(fd >= 0);
    close(fd);
    KOVATEST_CHILD_CHECK(modeOf(shared) == 0660 && groupOf(shared) == getegid());
    // An existing file keeps its mode, and its data unless truncation is asked for.
    fd = open(kept.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // fchmod is needed because the umask still in force would cut 0604 to 0600. As 0604 is neither
    // of the region's modes, any change to it would show.
    KOVATEST_CHILD_CHECK(fd >= 0 && write(fd, "keep", 4) == 4 && fchmod(fd, 0604) == 0);
    close(fd);
    fd = SupOS_open(kept.c_str(), O_CREAT | O_RDWR, 0600);
    // Zeroed and larger than the four bytes read, so the text is terminated.
    char text[8] = {0};
    KOVATEST_CHILD_CHECK(fd >= 0 && read(fd, text, sizeof text) == 4 && std::string(text) == "keep");
    close(fd);
    KOVATEST_CHILD_CHECK(modeOf(kept) == 0604);
    fd = SupOS_open(kept.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    KOVATEST_CHILD_CHECK(fd >= 0);
    close(fd);
    KOVATEST_CHILD_CHECK(modeOf(kept) == 0604 && std::filesystem::file_size(kept) == 0);
    errno = 0;
    KOVATEST_CHILD_CHECK(SupOS_open((dir + "/missing").c_str(), O_RDONLY) == -1 && errno == ENOENT);
    KOVATEST_CHILD_CHECK(SupOS_open(nullptr, O_RDONLY) == -1);
    return 0;
}

TEST(SupOSFiles, OpenGivesNewFilesTheRegionRights) {
    TempDir dir;
    expectChild("open_creates_region_files", {dir.path()});
}

// args: directory.
KOVATEST_CHILD(fopen_modes) {
    ownGroupIsRunAsGroup();
    const std::string path = args.at(0) + "/stream";
    FILE *f = SupOS_fopen(path.c_str(), "wt");
    KOVATEST_CHILD_CHECK(f != nullptr && std::fputs("abc", f) >= 0);
    std::fclose(f);
    KOVATEST_CHILD_CHECK(modeOf(path) == 0660 && groupOf(path) == getegid());
    // a, b and +: reads, and every write goes to the end.
    f = SupOS_fopen(path.c_str(), "ab+");
    KOVATEST_CHILD_CHECK(f != nullptr);
    // The seek to the start must have no effect on the write, giving "abcdef" and not "def". The
    // flush and the next seek are required before the stream may switch from writing to reading.
    KOVATEST_CHILD_CHECK(std::fseek(f, 0, SEEK_SET) == 0 && std::fputs("def", f) >= 0 && std::fflush(f) == 0);
    KOVATEST_CHILD_CHECK(std::fseek(f, 0, SEEK_SET) == 0);
    char text[16] = {0};
    // Asks for up to 15 bytes, leaving a terminator; a count of 6 shows that nothing was
    // overwritten.
    KOVATEST_CHILD_CHECK(std::fread(text, 1, sizeof text - 1, f) == 6 && std::string(text) == "abcdef");
    KOVATEST_CHILD_CHECK((fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) != 0);
    std::fclose(f);
    f = SupOS_fopen(path.c_str(), "r");
    KOVATEST_CHILD_CHECK(f != nullptr && std::fputs("no", f) == EOF); // read only
    std::fclose(f);
    errno = 0;
    KOVATEST_CHILD_CHECK(SupOS_fopen(path.c_str(), "wx") == nullptr && errno == EEXIST);
    errno = 0;
    KOVATEST_CHILD_CHECK(SupOS_fopen((args.at(0) + "/missing").c_str(), "r") == nullptr && errno == ENOENT);
    // Refused are an empty mode, an unknown letter first or later, and x without w. The file
    // exists, so EINVAL for "ax" shows that the mode is judged before exclusive creation could
    // fail with EEXIST.
    for (const char *bad : {"", "q", "rq", "ax"}) {
        errno = 0;
        KOVATEST_CHILD_CHECK(SupOS_fopen(path.c_str(), bad) == nullptr && errno == EINVAL);
    }
    KOVATEST_CHILD_CHECK(SupOS_fopen(path.c_str(), nullptr) == nullptr);
    return 0;
}

TEST(SupOSFiles, FopenModes) {
    TempDir dir;
    expectChild("fopen_modes", {dir.path()});
}

// args: directory.
KOVATEST_CHILD(set_file_access) {
    ownGroupIsRunAsGroup();
    struct Case {
        const char *name;
        mode_t before, after;
        bool directory;
    };
    // The group gets what the owner has and others get nothing: 0400 becomes 0440, 0700 becomes
    // 0770, and 0666 loses its last digit. The set-group-ID bit of a directory survives, so 02750
    // becomes 02770.
    const Case cases[] = {
        {"plain", 0600, 0660, false},    {"wide", 0666, 0660, false}, // others lose their access
        {"readonly", 0400, 0440, false}, {"program", 0700, 0770, false},
        {"dir", 0700, 0770, true},       {"groupdir", 02750, 02770, true},
    };
    for (const Case &c : cases) {
        const std::string path = args.at(0) + "/" + c.name;
        if (c.directory)
            KOVATEST_CHILD_CHECK(mkdir(path.c_str(), 0700) == 0);
        else
            KOVATEST_CHILD_CHECK(close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0);
        // Set separately because the mode given at creation is cut by the umask.
        KOVATEST_CHILD_CHECK(chmod(path.c_str(), c.before) == 0);
        SupOS_SetFileAccess(path.c_str());
        // Printed before the check ends the child, which would otherwise not say which mode was
        // found.
        if (modeOf(path) != c.after) std::fprintf(stderr, "%s: 0%o\n", c.name, modeOf(path));
        KOVATEST_CHILD_CHECK(modeOf(path) == c.after && groupOf(path) == getegid());
    }
    SupOS_SetFileAccess((args.at(0) + "/missing").c_str()); // ignored
    SupOS_SetFileAccess(nullptr);
    return 0;
}

TEST(SupOSFiles, SetFileAccessPutsTheRegionRightsOnExistingFiles) {
    TempDir dir;
    expectChild("set_file_access", {dir.path()});
}

// args: directory. Runs as nobody when started as root, so that modes are not bypassed.
KOVATEST_CHILD(effective_rights) {
    if (geteuid() == 0) {
        const struct passwd *nobody = getpwnam("nobody");
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0)
            return kSkip;
    }
    struct Case {
        const char *name;
        mode_t mode; // 0: the file does not exist
        // The index is the mode asked for: 0 wants mere existence, 1 execution, 2 and 3 writing, 4
        // and 5 reading, 6 and 7 both. A file with 0400 thus passes for 0, 4 and 5 only.
        int32_t expected[8];
    };
    // Results for modes 0 to 7.
    const Case cases[] = {
        {"rw", 0600, {0, -1, 0, 0, 0, 0, 0, 0}}, // 7 is read and write
        {"ro", 0400, {0, -1, -1, -1, 0, 0, -1, -1}},
        {"wo", 0200, {0, -1, 0, 0, -1, -1, -1, -1}},  // 3 is write only
        {"xo", 0100, {0, 0, -1, -1, -1, -1, -1, -1}}, // 1 is execute, of the path itself
        {"missing", 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    int failures = 0;
    for (const Case &c : cases) {
        const std::string path = args.at(0) + "/" + c.name;
        if (c.mode != 0) {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            // fchmod goes past the umask, and the descriptor stays valid even where the new mode
            // would refuse another open.
            KOVATEST_CHILD_CHECK(fd >= 0 && fchmod(fd, c.mode) == 0);
            close(fd);
        }
        for (int32_t mode = 0; mode < 8; ++mode) {
            const int32_t got = SupOS_CheckEffectiveRights(path.c_str(), mode);
            if (got != c.expected[mode]) {
                std::fprintf(stderr, "%s (0%o) mode %d: %d, expected %d\n", c.name, c.mode, mode, got,
                             c.expected[mode]);
                // Counted rather than returned at once, so one run reports every mismatch in the
                // table.
                ++failures;
            }
        }
    }
    KOVATEST_CHILD_CHECK(SupOS_CheckEffectiveRights(nullptr, 0) == -1);
    // The file exists and is readable and writable, so the refusals of -2 and 16 are due to the
    // mode alone.
    KOVATEST_CHILD_CHECK(SupOS_CheckEffectiveRights((args.at(0) + "/rw").c_str(), -2) == -1);
    KOVATEST_CHILD_CHECK(SupOS_CheckEffectiveRights((args.at(0) + "/rw").c_str(), 16) == -1);
    return failures == 0 ? 0 : 1;
}

TEST(SupOSFiles, CheckEffectiveRightsModes) {
    TempDir dir;
    expectChild("effective_rights", {dir.path()});
}

// Needs a process of its own: the first check holds only as long as nothing has built the name
// table, and it must precede SupPR_InitNames.
KOVATEST_CHILD(tmp_path) {
    KOVATEST_CHILD_CHECK(SupOS_TmpPath("x") == nullptr); // no name table yet
    SupPR_InitNames(nullptr);
    const std::string directory = SupPR_GetNames(SUPPR_NAME_TMP_DIR);
    KOVATEST_CHILD_CHECK(!directory.empty());
    const char *mine = SupOS_TmpPath("trace.1");
    KOVATEST_CHILD_CHECK(mine != nullptr && std::string(mine) == directory + "/trace.1");
    std::string theirs;
    // The result is copied into a string inside the thread, as its storage may not outlive the
    // thread; the join must come before theirs is read.
    std::thread other([&theirs] { theirs = SupOS_TmpPath("other"); });
    other.join();
    KOVATEST_CHILD_CHECK(theirs == directory + "/other");
    KOVATEST_CHILD_CHECK(std::string(mine) == directory + "/trace.1"); // another thread's call left it alone
    KOVATEST_CHILD_CHECK(SupOS_TmpPath(nullptr) == nullptr);
    // 5000 characters are more than the 4096 bytes Linux allows for a path, and the answer is
    // null, not a shortened path.
    KOVATEST_CHILD_CHECK(SupOS_TmpPath(std::string(5000, 'n').c_str()) == nullptr);
    return 0;
}

TEST(SupOSFiles, TmpPathJoinsTheRegionTemporaryDirectory) {
    kovatest::TempRegion region;
    expectChild("tmp_path", {});
}

} // namespace
