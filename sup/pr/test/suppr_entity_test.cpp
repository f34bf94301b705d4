// Entity search through a temporary region, install tree, current directory and program path: the order of
// each type's directories, templates, names with a directory part, absolute names, directories that share a
// name, unsafe subdirectories, a process without a region name, names too long, and bad arguments.
#include "sup/pr/suppr_entity.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable until the end of the scope.
class ScopedEnv {
  public:
    explicit ScopedEnv(const char *name) : name_(name) {
        if (const char *old = std::getenv(name)) had_ = true, old_ = old;
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    void set(const std::string &value) { setenv(name_.c_str(), value.c_str(), 1); }
    void unset() { unsetenv(name_.c_str()); }

  private:
    std::string name_, old_;
    bool had_ = false;
};

struct Result {
    uint32_t rc;
    std::string path;
};

Result search(const std::string &entity, uint32_t type, const char *subdirectory = nullptr) {
    char out[SUPPR_ENTITY_PATH_SIZE];
    std::memset(out, 'Z', sizeof out);
    const uint32_t rc = SupPR_SearchForEntity(entity.c_str(), type, subdirectory, out);
    return {rc, out};
}

// A region, an install tree of its own and a current directory, all under the region's temporary root, with
// KOVA_PROGRAM_PATH naming two directories around an empty component.
class EntitySearch : public ::testing::Test {
  protected:
    void SetUp() override {
        install = region.dataPath() + "/install";
        region.writeRegistry("[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=" + install +
                             "\nDataPath=" + region.dataPath() + "\n");
        ASSERT_EQ(SupPR_InitNames(nullptr), 0u);
        regionDir = region.regionDir();
        regionsBase = region.dataPath() + "/kova_regions";
        cwd = region.dataPath() + "/cwd";
        path1 = region.dataPath() + "/path1";
        path2 = region.dataPath() + "/path2";
        for (const std::string &d : {cwd, path1, path2})
            fs::create_directories(d);
        char old[PATH_MAX];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        oldCwd = old;
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        programPath.set(path1 + ";;" + path2);
    }
    void TearDown() override { EXPECT_EQ(chdir(oldCwd.c_str()), 0); }

    kovatest::TempRegion region;
    ScopedEnv programPath{"KOVA_PROGRAM_PATH"};
    std::string install, regionDir, regionsBase, cwd, path1, path2, oldCwd;
};

TEST_F(EntitySearch, EachTypeSearchesItsDirectoriesThenTheProgramPathInOrder) {
    struct Place {
        std::string file, found; // the file made, and the path the search gives for it
    };
    const auto here = [&](const std::string &name) { return Place{cwd + "/" + name, name}; };
    const auto at = [](const std::string &file) { return Place{file, file}; };
    const struct Case {
        uint32_t type;
        const char *subdirectory;
        std::string name;
        std::vector<Place> order;
    } cases[] = {
        {SUPPR_ENTITY_PROGRAM,
         "en_US", // not read for programs
         "prog",
         {at(regionDir + "/bin/prog"), at(install + "/bin/prog"), here("prog"), at(path1 + "/prog"),
          at(path2 + "/prog")}},
        {SUPPR_ENTITY_TABLE,
         nullptr,
         "table.tbl",
         {at(regionDir + "/data/table.tbl"), at(install + "/data/table.tbl"), here("table.tbl"),
          at(path1 + "/table.tbl"), at(path2 + "/table.tbl")}},
        {SUPPR_ENTITY_MAPSET,
         "en_US",
         "MAPA",
         {at(regionDir + "/maps/en_US/MAPA"), at(regionDir + "/maps/prime/MAPA"),
          at(regionDir + "/maps/MAPA"), at(install + "/maps/en_US/MAPA"), at(install + "/maps/prime/MAPA"),
          at(install + "/maps/MAPA"), here("en_US/MAPA"), here("prime/MAPA"), here("MAPA"),
          at(path1 + "/MAPA"), at(path2 + "/MAPA")}},
    };
    for (const Case &c : cases) {
        for (const Place &p : c.order)
            kovatest::writeFile(p.file, "x");
        // Each search finds the first place left; removing it uncovers the next.
        for (const Place &p : c.order) {
            const Result r = search(c.name, c.type, c.subdirectory);
            EXPECT_EQ(r.rc, 0u) << c.name << " at " << p.file;
            EXPECT_EQ(r.path, p.found) << c.name;
            fs::remove(p.file);
        }
        const Result r = search(c.name, c.type, c.subdirectory);
        EXPECT_EQ(r.rc, SUPPR_ENTITY_NOT_FOUND) << c.name;
        EXPECT_EQ(r.path, "") << c.name;
    }
}

TEST_F(EntitySearch, TemplatesAreLookedForLiterallyInTypeDirectoriesAndExpandedElsewhere) {
    const std::string name = region.regionName();
    kovatest::writeFile(regionDir + "/bin/x%R", "x");
    EXPECT_EQ(search("x%R", SUPPR_ENTITY_PROGRAM).path, regionDir + "/bin/x%R");
    fs::remove(regionDir + "/bin/x%R");

    kovatest::writeFile(regionDir + "/bin/x" + name, "x"); // the expansion is not looked for here
    kovatest::writeFile(path1 + "/x" + name, "x");
    EXPECT_EQ(search("x%R", SUPPR_ENTITY_PROGRAM).path, path1 + "/x" + name);

    kovatest::writeFile(regionsBase + "/" + name + "/data/t", "x");
    EXPECT_EQ(search(regionsBase + "/%R/data/t", SUPPR_ENTITY_TABLE).path, regionDir + "/data/t");
    EXPECT_EQ(search("%R/data/t", SUPPR_ENTITY_TABLE).path, regionsBase + "/" + name + "/data/t");
}

TEST_F(EntitySearch, NameWithDirectoryPartIsTriedUnderRegionThenRegionsDirectoryOnly) {
    kovatest::writeFile(regionDir + "/sub/prog", "x");
    kovatest::writeFile(regionsBase + "/sub/prog", "x");
    kovatest::writeFile(path1 + "/sub/prog", "x");
    EXPECT_EQ(search("sub/prog", SUPPR_ENTITY_PROGRAM).path, regionDir + "/sub/prog");
    EXPECT_EQ(search("sub\\prog", SUPPR_ENTITY_PROGRAM).path, regionDir + "/sub/prog");
    fs::remove(regionDir + "/sub/prog");
    EXPECT_EQ(search("sub/prog", SUPPR_ENTITY_PROGRAM).path, regionsBase + "/sub/prog");
    fs::remove(regionsBase + "/sub/prog");
    // Not found under either: the program path is not searched, and the expansion stays.
    const Result r = search("sub/prog", SUPPR_ENTITY_PROGRAM);
    EXPECT_EQ(r.rc, SUPPR_ENTITY_NOT_FOUND);
    EXPECT_EQ(r.path, "sub/prog");
}

TEST_F(EntitySearch, NameLeavingItsDirectoryIsNotFound) {
    kovatest::writeFile(regionDir + "/sub/prog", "x");
    testing::internal::CaptureStderr();
    const Result r = search("../" + region.regionName() + "/sub/prog", SUPPR_ENTITY_PROGRAM);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rc, SUPPR_ENTITY_NOT_FOUND);
    EXPECT_EQ(r.path, "../" + region.regionName() + "/sub/prog");
    EXPECT_NE(err.find("leaves the directory"), std::string::npos) << err;
}

TEST_F(EntitySearch, AbsoluteNameIsTestedAlone) {
    const std::string file = region.dataPath() + "/elsewhere/prog";
    kovatest::writeFile(file, "x");
    EXPECT_EQ(search(file, SUPPR_ENTITY_PROGRAM).path, file);
    kovatest::writeFile(regionDir + "/bin/prog", "x");
    kovatest::writeFile(path1 + "/prog", "x");
    const std::string missing = region.dataPath() + "/nowhere/prog";
    const Result r = search(missing, SUPPR_ENTITY_PROGRAM);
    EXPECT_EQ(r.rc, SUPPR_ENTITY_NOT_FOUND);
    EXPECT_EQ(r.path, missing);
}

TEST_F(EntitySearch, DirectoryOfTheSameNameDoesNotEndTheSearch) {
    fs::create_directories(regionDir + "/bin/prog");
    kovatest::writeFile(install + "/bin/prog", "x");
    EXPECT_EQ(search("prog", SUPPR_ENTITY_PROGRAM).path, install + "/bin/prog");
    // A map set named like the "prime" subdirectory of the region's maps.
    fs::create_directories(regionDir + "/maps/prime");
    kovatest::writeFile(install + "/maps/prime", "x");
    EXPECT_EQ(search("prime", SUPPR_ENTITY_MAPSET, "en_US").path, install + "/maps/prime");
}

TEST_F(EntitySearch, SubdirectoryThatLeavesTheMapsDirectoryIsNotTried) {
    kovatest::writeFile(regionDir + "/MAPB", "x");      // maps/..
    kovatest::writeFile(regionDir + "/data/MAPB", "x"); // maps/../data
    kovatest::writeFile(install + "/maps/MAPB", "x");
    for (const char *subdirectory : {"..", "../data", "en_US/.."})
        EXPECT_EQ(search("MAPB", SUPPR_ENTITY_MAPSET, subdirectory).path, install + "/maps/MAPB")
            << subdirectory;
}

TEST_F(EntitySearch, WithoutRegionNameRegionDirectoriesAreSkipped) {
    ScopedEnv regionEnv("KOVAREGION");
    regionEnv.unset();
    ASSERT_EQ(SupPR_InitNames(nullptr), SUPPR_NAMES_NO_REGION);
    kovatest::writeFile(cwd + "/prog", "x");
    kovatest::writeFile(install + "/bin/prog", "x");
    EXPECT_EQ(search("prog", SUPPR_ENTITY_PROGRAM).path, install + "/bin/prog"); // not the current directory
    kovatest::writeFile(cwd + "/sub/prog", "x");
    EXPECT_EQ(search("sub/prog", SUPPR_ENTITY_PROGRAM).rc, SUPPR_ENTITY_NOT_FOUND);
}

// The length message goes to the CSMT queue, which a process without region memory does not have.
TEST_F(EntitySearch, CandidatesTooLongAreSkippedOrEndTheSearch) {
    // Too long only under the region's bin directory: skipped there, found under the install tree's.
    const std::string name(255 - (regionDir + "/bin/").size() + 1, 'p');
    kovatest::writeFile(install + "/bin/" + name, "x");
    EXPECT_EQ(search(name, SUPPR_ENTITY_PROGRAM).path, install + "/bin/" + name);

    // With a directory part: too long under the region directory ends the search before the regions
    // directory, where it would fit.
    const std::string relative = "s/" + std::string(255 - (regionDir + "/s/").size() + 1, 'q');
    kovatest::writeFile(regionsBase + "/" + relative, "x");
    EXPECT_EQ(search(relative, SUPPR_ENTITY_PROGRAM).rc, SUPPR_ENTITY_NOT_FOUND);

    // An expansion that does not fit 255 characters finds nothing and leaves the result empty.
    std::string templ;
    for (int i = 0; i < 40; ++i)
        templ += "%R";
    const Result r = search(templ, SUPPR_ENTITY_PROGRAM);
    EXPECT_EQ(r.rc, SUPPR_ENTITY_NOT_FOUND);
    EXPECT_EQ(r.path, "");
}

// Each abend leaves its diagnostic in the region's symptom file.
TEST_F(EntitySearch, NullArgumentsAndUnknownTypeAbendTheTask) {
    char out[SUPPR_ENTITY_PATH_SIZE];
    const struct Case {
        const char *entity;
        uint32_t type;
        char *fullPath;
        uint32_t msn;
        const char *diag;
    } cases[] = {
        {nullptr, SUPPR_ENTITY_PROGRAM, out, 122, "Entity pointer NULL"},
        {"prog", SUPPR_ENTITY_PROGRAM, nullptr, 123, "FullPath pointer NULL"},
        {"prog", 5, out, 124, "Caller Coding Error - Unexpected Entity type: 5"},
    };
    for (const Case &c : cases) {
        volatile bool abended = false;
        TRY {
            SupPR_SearchForEntity(c.entity, c.type, nullptr, c.fullPath);
        }
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        EXPECT_TRUE(abended) << c.diag;
        const std::string symptoms = kovatest::readSymptoms(regionDir);
        EXPECT_EQ(kovatest::countSymptoms(symptoms, c.msn, c.diag), 1u) << symptoms;
    }
}

} // namespace
