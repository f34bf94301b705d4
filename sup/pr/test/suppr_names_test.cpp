// Name table: every entry from an argument, the environment and the registry file; the results for missing,
// unsafe, too long and inaccessible region names; the install and data path fallbacks; entries too long.
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets (or, with null, unsets) an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) had_ = true, old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

std::string entry(int32_t i) {
    return SupPR_GetNames(i);
}

const std::string kProduct = "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\n";
const int32_t kRegionEntries[] = {0, 1, 9, 10, 11, 12, 15, 16, 22, 23, 24};

// The entries that do not depend on the region name, for install directory I and data path D.
void expectInstallAndDataEntries(const std::string &I, const std::string &D) {
    const std::pair<int32_t, std::string> want[] = {{2, I},
                                                    {3, I + "/bin"},
                                                    {4, I + "/lib"},
                                                    {5, I + "/etc"},
                                                    {6, I + "/include"},
                                                    {7, I + "/data"},
                                                    {8, I + "/maps"},
                                                    {13, "0620"},
                                                    {14, D + "/kova_regions"},
                                                    {17, I + "/rom"},
                                                    {18, I},
                                                    {19, I + "/msg"},
                                                    {20, I + "/DEFAULT"},
                                                    {21, "kova/profile/kova_profile"},
                                                    {25, ""},
                                                    {26, D + "/kova_servers"},
                                                    {27, D + "/kova_servers/SSD"},
                                                    {28, D + "/kova_servers/LSD"},
                                                    {29, D + "/kova_servers/GSD"},
                                                    {30, D + "/kova_servers/SCD"},
                                                    {31, D + "/kova_clients"},
                                                    {32, "ml13"},
                                                    {33, D + "/kova_tmp"},
                                                    {34, I + "/classes"}};
    for (const auto &[i, text] : want)
        EXPECT_EQ(entry(i), text) << "entry " << i;
}

void expectRegionEntries(const std::string &B, const std::string &N) {
    const std::string R = B + "/" + N;
    const std::pair<int32_t, std::string> want[] = {{0, N},
                                                    {1, R},
                                                    {9, R + "/bin"},
                                                    {10, R + "/maps"},
                                                    {11, R + "/data"},
                                                    {12, R + "/classes"},
                                                    {15, R + "/database"},
                                                    {16, ""},
                                                    {22, "kova/" + N + "/ts"},
                                                    {23, "kova/" + N + "/trpc"},
                                                    {24, "/.:/kova/" + N}};
    for (const auto &[i, text] : want)
        EXPECT_EQ(entry(i), text) << "entry " << i;
}

void expectRegionEntriesEmpty() {
    for (int32_t i : kRegionEntries)
        EXPECT_EQ(entry(i), "") << "entry " << i;
}

TEST(NameTable, EveryEntryFromTheArgumentAndTheRegistry) {
    kovatest::TempRegion region;
    ScopedEnv kovapath("KOVAPATH", "/inst//kova/./sub/../");
    ASSERT_EQ(SupPR_InitNames(region.regionName().c_str()), 0u);
    expectInstallAndDataEntries("/inst/kova", region.dataPath());
    expectRegionEntries(region.dataPath() + "/kova_regions", region.regionName());
    EXPECT_EQ(region.regionDir(), entry(SUPPR_NAME_REGION_DIR));
}

TEST(NameTable, RegionNameFromTheEnvironmentWhenNoArgument) {
    kovatest::TempRegion region; // sets KOVAREGION
    for (const char *arg : {static_cast<const char *>(nullptr), ""}) {
        SupPR_InitNames("OTHER"); // something to overwrite
        ASSERT_EQ(SupPR_InitNames(arg), 0u);
        expectRegionEntries(region.dataPath() + "/kova_regions", region.regionName());
    }
}

TEST(NameTable, InstallPathFromTheRegistryWinsAndDataPathDefaultsToVar) {
    kovatest::TempRegion region;
    ScopedEnv kovapath("KOVAPATH", "/ignored");
    region.writeRegistry(kProduct + "InstallPath=/reg/kova\n");
    SupPR_InitNames("R1");
    expectInstallAndDataEntries("/reg/kova", "/var");
}

TEST(NameTable, NoRegionNameLeavesRegionEntriesEmpty) {
    kovatest::TempRegion region;
    ScopedEnv noRegion("KOVAREGION", nullptr);
    ScopedEnv kovapath("KOVAPATH", "/k");
    SupPR_InitNames(region.regionName().c_str()); // fill everything first
    EXPECT_EQ(SupPR_InitNames(nullptr), SUPPR_NAMES_NO_REGION);
    expectRegionEntriesEmpty();
    expectInstallAndDataEntries("/k", region.dataPath());
}

TEST(NameTable, EnvironmentNameWithoutDirectoryIsNoRegion) {
    kovatest::TempRegion region;
    ScopedEnv missing("KOVAREGION", "NODIR1");
    EXPECT_EQ(SupPR_InitNames(nullptr), SUPPR_NAMES_NO_REGION);
    expectRegionEntriesEmpty();
}

TEST(NameTable, TooLongAndUnsafeNamesAreRefused) {
    kovatest::TempRegion region;
    const std::string base = region.dataPath() + "/kova_regions/";
    ::mkdir((base + "NINECHARS").c_str(), 0755); // a directory does not make a long name usable
    // NODIRLONG9 has no directory: its length is refused before any look for one.
    const std::string overLong(300, 'L');
    const char *names[] = {"NINECHARS", "NODIRLONG9", overLong.c_str(), "a/b", "a\\b",
                           "a b",       "a\tb",       ".hidden",        "..",  "-x",
                           "a\x01",     "a\x7f",      "/abs",           "R\n"};
    for (const char *name : names) {
        SupPR_InitNames(region.regionName().c_str());
        EXPECT_EQ(SupPR_InitNames(name), SUPPR_NAMES_BAD_NAME) << "argument " << name;
        expectRegionEntriesEmpty();
        ScopedEnv env("KOVAREGION", name);
        EXPECT_EQ(SupPR_InitNames(nullptr), SUPPR_NAMES_BAD_NAME) << "KOVAREGION " << name;
        EXPECT_EQ(entry(SUPPR_NAME_REGION), "");
    }
    for (const char *name : {"EIGHTCHR", "a.b-c_d"}) { // eight characters, dots and dashes inside are fine
        ::mkdir((base + name).c_str(), 0755);
        EXPECT_EQ(SupPR_InitNames(name), 0u) << name;
        EXPECT_EQ(entry(SUPPR_NAME_REGION), name);
    }
}

TEST(NameTable, EntriesOutsideTheTable) {
    EXPECT_EQ(SupPR_GetNames(35), nullptr);
    EXPECT_EQ(SupPR_GetNames(-1), nullptr);
    EXPECT_EQ(SupPR_GetNames(INT32_MIN), nullptr);
    ASSERT_NE(SupPR_GetNames(25), nullptr);
    EXPECT_STREQ(SupPR_GetNames(25), "");
    EXPECT_EQ(SupPR_GetNames(0), SupPR_GetNames(0)); // a stable address
}

TEST(NameTable, InstallDirectoryFallbacks) {
    kovatest::TempRegion region;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const std::string tooLong = "/" + std::string(300, 'k');
    struct Case {
        const char *kovapath;
        std::string want;
    } cases[] = {{nullptr, KOVA_DEFAULT_INSTALL_DIR},
                 {"", KOVA_DEFAULT_INSTALL_DIR},
                 {"rel/dir", (here == "/" ? "" : here) + "/rel/dir"},
                 {"/a/./b//c/../d/", "/a/b/d"},
                 {"/../..", "/"},
                 {tooLong.c_str(), KOVA_DEFAULT_INSTALL_DIR}};
    for (const Case &c : cases) {
        ScopedEnv env("KOVAPATH", c.kovapath);
        char buffer[SUPPR_NAME_SIZE];
        EXPECT_EQ(SupPR_GetPath(0, buffer), buffer);
        EXPECT_EQ(std::string(buffer), c.want) << (c.kovapath ? c.kovapath : "(unset)");
    }
    EXPECT_STREQ(SupPR_GetPath(0, nullptr), "");
    char buffer[SUPPR_NAME_SIZE];
    EXPECT_EQ(std::string(SupPR_GetPath(7, buffer)), region.dataPath() + "/kova_regions");
}

// args: KOVAPATH ("-" unset) and the source the missing InstallPath's warning must name.
KOVATEST_CHILD(install_path_warning) {
    if (args.at(0) == "-")
        unsetenv("KOVAPATH");
    else
        setenv("KOVAPATH", args.at(0).c_str(), 1);
    char buffer[SUPPR_NAME_SIZE];
    testing::internal::CaptureStderr();
    SupPR_GetPath(0, buffer);
    const std::string said = testing::internal::GetCapturedStderr();
    KOVATEST_CHILD_CHECK(said.find("InstallPath is missing") != std::string::npos);
    KOVATEST_CHILD_CHECK(said.find("; " + args.at(1) + " applies") != std::string::npos);
    return 0;
}

TEST(NameTable, MissingInstallPathWarningNamesTheSourceThatApplies) {
    kovatest::TempRegion region;
    EXPECT_EQ(kovatest::runChild("install_path_warning", {"/k/install", "KOVAPATH (/k/install)"}), 0);
    EXPECT_EQ(kovatest::runChild("install_path_warning",
                                 {"-", std::string("the built-in default ") + KOVA_DEFAULT_INSTALL_DIR}),
              0);
}

TEST(NameTable, EntriesTooLongStayEmptyAndNeverHoldACutPath) {
    kovatest::TempRegion region;
    // B fits, but R/database would not: the region cannot be used.
    const std::string d230 = "/" + std::string(229, 'd');
    region.writeRegistry(kProduct + "DataPath=" + d230 + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SupPR_InitNames("REGION01"), SUPPR_NAMES_NO_REGION); // 230 + 13 + 9 + 9 characters
    expectRegionEntriesEmpty();
    EXPECT_EQ(entry(SUPPR_NAME_REGIONS_DIR), d230 + "/kova_regions");
    EXPECT_EQ(entry(SUPPR_NAME_SSD_DIR), d230 + "/kova_servers/SSD");
    EXPECT_EQ(SupPR_InitNames("R1"), SUPPR_NAMES_NO_ACCESS); // a shorter name fits (its directory is missing)
    EXPECT_EQ(entry(SUPPR_NAME_REGION_DATABASE), d230 + "/kova_regions/R1/database");
    // B itself does not fit.
    const std::string d245 = "/" + std::string(244, 'd');
    region.writeRegistry(kProduct + "DataPath=" + d245 + "\n");
    EXPECT_EQ(SupPR_InitNames("R1"), SUPPR_NAMES_NO_REGION);
    expectRegionEntriesEmpty();
    EXPECT_EQ(entry(SUPPR_NAME_REGIONS_DIR), "");
    EXPECT_EQ(entry(SUPPR_NAME_SSD_DIR), "");
    EXPECT_EQ(entry(SUPPR_NAME_CLIENTS_DIR), "");
    EXPECT_EQ(entry(SUPPR_NAME_TMP_DIR), d245 + "/kova_tmp");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("left empty"), std::string::npos) << err;
}

// Calls SupPR_InitNames as a user without rights on the region directory: the user nobody when this process
// is root (root passes every read and write test), this process's own user otherwise (the directory then has
// mode 0). args: "arg" or "env". Exits with the low byte of the result.
KOVATEST_CHILD(init_names_without_rights) {
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            return 200;
    }
    const char *region = std::getenv("KOVAREGION");
    const uint32_t rc = SupPR_InitNames(args.at(0) == "arg" ? region : nullptr);
    if (std::string(SupPR_GetNames(SUPPR_NAME_REGION)) != region) return 201; // the entries stay filled
    return int(rc & 0xFF);
}

TEST(NameTable, RegionDirectoryWithoutReadAndWriteRights) {
    kovatest::TempRegion region;
    const bool root = geteuid() == 0;
    // For the user nobody: every directory up to the region's may be passed, the region's own is root's.
    const std::string rootDir = region.registryFile().substr(0, region.registryFile().rfind('/'));
    for (const std::string &d : {rootDir, region.dataPath(), region.dataPath() + "/kova_regions"})
        ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
    ASSERT_EQ(chmod(region.registryFile().c_str(), 0644), 0);
    ASSERT_EQ(chmod(region.regionDir().c_str(), root ? 0700 : 0), 0);
    EXPECT_EQ(kovatest::runChild("init_names_without_rights", {"arg"}), int(SUPPR_NAMES_NO_ACCESS & 0xFF));
    EXPECT_EQ(kovatest::runChild("init_names_without_rights", {"env"}),
              int(SUPPR_NAMES_ENV_NO_ACCESS & 0xFF));
    chmod(region.regionDir().c_str(), 0755);
    // With the rights back, the same process set-up succeeds.
    EXPECT_EQ(SupPR_InitNames(nullptr), 0u);
}

} // namespace
