// Browsing a class step by step and scanning it with an action.
#include "reg/dc/test/regdc_region.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace dctest;

namespace regdc_browse_test {

const std::vector<std::string> KEYS = {"MERCURY", "VENUS", "EARTH", "MARS", "JUPITER", "SATURN", "URANUS"};

class RegDCBrowseOneBucket : public StoreTest {
  protected:
    uint16_t buckets() const override { return 1; }
};

std::vector<std::string> browseAll() {
    std::vector<std::string> seen;
    EXPECT_EQ(RegDC_StartBrowseRun(REGDC_CLASS_LI), 0u);
    char key[13];
    TestEntry e;
    while (RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e) == 0 && seen.size() < 100)
        seen.push_back(key);
    EXPECT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), REGDC_WEND_BROWSE) << "the end stays the end";
    EXPECT_EQ(RegDC_EndBrowseRun(REGDC_CLASS_LI), 0u);
    return seen;
}

TEST_F(RegDCBrowseOneBucket, SingleBucketBrowsesInAscendingKeyOrder) {
    for (const std::string &k : KEYS)
        ASSERT_EQ(insert(k.c_str()), 0u);
    std::vector<std::string> sorted = KEYS;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(browseAll(), sorted);
}

TEST_F(RegDCBrowseOneBucket, EntryDeletedAfterItsStepDoesNotDisturbTheNext) {
    for (const char *k : {"A", "B", "C"})
        ASSERT_EQ(insert(k), 0u);
    char key[13];
    TestEntry e;
    ASSERT_EQ(RegDC_StartBrowseRun(REGDC_CLASS_LI), 0u);
    ASSERT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), 0u);
    ASSERT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), 0u);
    EXPECT_STREQ(key, "B");
    ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "B"), 0u);
    ASSERT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), 0u);
    EXPECT_STREQ(key, "C");
    EXPECT_EQ(RegDC_EndBrowseRun(REGDC_CLASS_LI), 0u);
}

class RegDCBrowse : public StoreTest {};

TEST_F(RegDCBrowse, EveryEntryOnceByBucketThenKey) {
    for (const std::string &k : KEYS)
        ASSERT_EQ(insert(k.c_str()), 0u);
    const std::vector<std::string> seen = browseAll();
    std::vector<std::string> expected = KEYS;
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
    std::sort(expected.begin(), expected.end(), [&](const std::string &a, const std::string &b) {
        const uint32_t ba = RegDC_Hash(db->TableEntries, a.c_str()),
                       bb = RegDC_Hash(db->TableEntries, b.c_str());
        return ba != bb ? ba < bb : a < b;
    });
    EXPECT_EQ(seen, expected);
}

TEST_F(RegDCBrowse, EmptyClassEndsAtOnceAndCursorsAreIndependent) {
    char key[13];
    TestEntry e;
    EXPECT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), REGDC_WNO_BROWSE);
    ASSERT_EQ(RegDC_StartBrowseRun(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_StartBrowseRun(REGDC_CLASS_LI), REGDC_WBROWSE_ACTIVE);
    ASSERT_EQ(RegDC_StartBrowseRun(REGDC_CLASS_GA), 0u);
    EXPECT_EQ(RegDC_NextBrowseRun(REGDC_CLASS_LI, key, &e), REGDC_WEND_BROWSE);
    EXPECT_EQ(RegDC_EndBrowseRun(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_EndBrowseRun(REGDC_CLASS_LI), REGDC_WNO_BROWSE);
    EXPECT_EQ(RegDC_EndBrowseRun(REGDC_CLASS_GA), 0u);
}

struct ScanRequest {
    int StopAt;
    std::vector<std::string> Visited;
    bool Locked = true;
};
void visit(const char *key, void *entry, void *handle, int32_t *go) {
    ScanRequest *request = static_cast<ScanRequest *>(handle);
    request->Visited.push_back(key);
    request->Locked = request->Locked && static_cast<RegDC_Private_t *>(entry)->Mutex.OwnerThread != 0;
    if (int(request->Visited.size()) == request->StopAt) *go = 0;
}

TEST_F(RegDCBrowse, ScanStoppedByItsActionVisitsExactlyThoseEntries) {
    for (const std::string &k : KEYS)
        ASSERT_EQ(insert(k.c_str()), 0u);
    ScanRequest all{0, {}};
    RegDC_Scan(REGDC_CLASS_LI, &all, visit);
    EXPECT_EQ(all.Visited, browseAll()) << "a scan visits in browse order";
    EXPECT_TRUE(all.Locked) << "each entry is locked while the action runs";
    ScanRequest three{3, {}};
    RegDC_Scan(REGDC_CLASS_LI, &three, visit);
    EXPECT_EQ(three.Visited, std::vector<std::string>(all.Visited.begin(), all.Visited.begin() + 3));
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

} // namespace regdc_browse_test
