// The client-support area in a region pool: the name generator's seed from a time word, its draws in either
// order of its characters, the end of a search that comes back to its first name, and the area in a system
// dump (nothing in a task dump).
#include "com/cl/comcl.h"
#include "inf/du/test/dumpfile.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace comcl_support_test {

class ClientSupport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pool_.ok());
        ConCO_RCAptr->Perm.SizeofRCA = sizeof(RCA);
        tca_ = reinterpret_cast<TCA *>(pool_.at(1u << 18));
        std::memset(static_cast<void *>(tca_), 0, sizeof *tca_);
        oldTCA_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
        ComCL_Init();
    }
    void TearDown() override {
        SupPR_MutexTerminate(&ComCL_Area()->NameMutex);
        SupPR_MutexTerminate(&ComCL_Area()->SecondMutex);
        TasTA_TheTCA = oldTCA_;
    }
    // The next n draws, names of the form "-XYZ".
    static std::vector<std::string> draws(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            char name[5] = "-";
            EXPECT_EQ(ComCL_GenerateName("", name), 0u);
            out.emplace_back(name + 1);
        }
        return out;
    }
    kovatest::RegionPool pool_;
    TCA *tca_ = nullptr, *oldTCA_ = nullptr;
};

TEST(ClientSupportSeed, ThreeBase36DigitsOfTheTimeWordLowestFirst) {
    const struct {
        uint32_t Word;
        const char *Seed;
    } rows[] = {{0, "AAA"},  {1, "BAA"},  {25, "ZAA"},    {26, "0AA"},
                {35, "9AA"}, {36, "ABA"}, {46655, "999"}, {46656, "AAA"}};
    for (const auto &row : rows) {
        char seed[4] = "???";
        ComCL_SeedNames(row.Word, seed);
        EXPECT_STREQ(seed, row.Seed) << row.Word;
    }
}

// From AZ9 the first character advances first: A-Z, 0-9, then it carries into the second, whose Z becomes
// 0 without carrying on; with the old-style mode the third advances first, and its 9 carries too.
TEST_F(ClientSupport, TheGeneratorDrawsInTheOrderTheModeAsksAndASearchEndsAtItsFirstName) {
    std::memcpy(ComCL_Area()->NameGenerator, "AZ9", 4);
    std::vector<std::string> got = draws(37);
    EXPECT_EQ(got[0], "AZ9");
    EXPECT_EQ(got[1], "BZ9");
    EXPECT_EQ(got[25], "ZZ9");
    EXPECT_EQ(got[26], "0Z9");
    EXPECT_EQ(got[35], "9Z9");
    EXPECT_EQ(got[36], "A09");
    {
        kovatest::ScopedEnv oldStyle("KOVAAUTOINSTALLMODE", "1");
        std::memcpy(ComCL_Area()->NameGenerator, "AZ9", 4);
        got = draws(3);
        EXPECT_EQ(got, (std::vector<std::string>{"AZ9", "A0A", "A0B"}));
        // The last character wraps without carry: 999 is followed by AAA.
        std::memcpy(ComCL_Area()->NameGenerator, "999", 4);
        EXPECT_EQ(draws(2), (std::vector<std::string>{"999", "AAA"}));
    }
    // A search whose draw comes back to its first name ends there.
    std::memcpy(ComCL_Area()->NameGenerator, "QRS", 4);
    char name[5] = "-";
    EXPECT_EQ(ComCL_GenerateName("-QRS", name), COMCL_ENAMES_ROUND);
    EXPECT_STREQ(name, "-QRS");
    EXPECT_EQ(ComCL_GenerateName("-QRS", name), 0u);
    EXPECT_STREQ(name, "-RRS");
}

TEST_F(ClientSupport, ASystemDumpHoldsTheAreaAndATaskDumpNothing) {
    std::memcpy(ComCL_Area()->NameGenerator, "K7P", 4);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(ComCL_Dump(1), 0u);
    ASSERT_EQ(ComCL_Dump(0), 0u);
    const auto recs = dir.records();
    ASSERT_EQ(dumptest::ids(recs), (std::vector<uint16_t>{0xBC0, 0xBC1}));
    EXPECT_TRUE(recs[0].Data.empty());
    ASSERT_EQ(recs[1].Data.size(), 124u);
    EXPECT_EQ(std::memcmp(recs[1].Data.data(), ComCL_Area(), 124), 0);
    EXPECT_EQ(std::string(recs[1].Data.data() + 60, 3), "K7P");
}

} // namespace comcl_support_test
