// The TS key of a queue name and back, and the definition that applies to a queue: the exact entry, the
// longest installed prefix, and never another queue's own entry.
#include "reg/td/test/regtd_queue_region.h"

#include <cstring>

using namespace queuetest;

namespace regts_key_test {

std::string keyOf(const char name[8]) {
    char k[REGTS_KEY_MAX + 1] = {};
    std::memcpy(k, name, 8);
    RegTS_NormaliseKey(k);
    return std::string(k, sizeof k);
}

TEST(RegTSKey, NULsBecomeBlanksWithTheirFlagsAndComeBack) {
    struct Case {
        const char name[9];
        const char key[11];
    };
    const Case cases[] = {
        {"AB\0\0\0\0\0\0", "AB      \x7E"}, // positions 2 to 7
        {"AB      ", "AB      \0"},           {"ABCDEFGH", "ABCDEFGH\0"},
        {"\0\0\0\0\0\0\0\0", "        \xFE"}, {"A\0C\0\0\0\0\0", "A C     \xBE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(keyOf(c.name), std::string(c.key, 10)) << c.key;
        char back[REGTS_KEY_MAX + 1];
        std::memcpy(back, keyOf(c.name).data(), sizeof back);
        RegTS_DenormaliseKey(back);
        EXPECT_EQ(std::string(back, 8), std::string(c.name, 8)) << c.key;
        EXPECT_EQ(back[8], '\0');
        EXPECT_EQ(back[9], '\0');
    }
    // A blank first followed by NULs shares the key of eight NULs, and comes back as them.
    EXPECT_EQ(keyOf(" \0\0\0\0\0\0\0"), keyOf("\0\0\0\0\0\0\0\0"));
}

class RegTSLookup : public QueueRegion {
  protected:
    std::vector<Def> definitions() const override {
        return {{"TSD", "AB", {{"GroupName", "\"DEMO\""}}},
                {"TSD", "ABC", {{"GroupName", "\"DEMO\""}, {"RecoverFlag", "yes"}}}};
    }
    // The lookup of a queue name; the matched key's text, or "" when nothing applies.
    std::string lookup(const char name[8], RegTS_IEntry **found = nullptr) {
        char key[REGTS_KEY_MAX + 1];
        std::memcpy(key, keyOf(name).data(), sizeof key);
        char matched[REGTS_KEY_MAX + 1] = "unset";
        void *entry = reinterpret_cast<void *>(1);
        const uint32_t rc = RegTS_GetPtrRunGeneric(key, matched, &entry, REGDC_DELTAMODE_QUICK);
        if (rc != QMV_OK) {
            EXPECT_EQ(rc, REGTS_WENTRY_NOTFOUND);
            EXPECT_EQ(entry, nullptr);
            EXPECT_STREQ(matched, "unset");
            return "";
        }
        if (found != nullptr) *found = static_cast<RegTS_IEntry *>(entry);
        EXPECT_EQ(RegTS_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
        return matched;
    }
};

TEST_F(RegTSLookup, TheLongestInstalledPrefixAppliesAndAQueuesOwnEntryNeverDoes) {
    startRegion("StartType=cold");
    EXPECT_EQ(lookup("ABCD\0\0\0\0"), "ABC");
    EXPECT_EQ(lookup("ABXY\0\0\0\0"), "AB");
    EXPECT_EQ(lookup("XY\0\0\0\0\0\0"), "");
    // AB padded with blanks and with NULs are two queues; both take definition AB.
    EXPECT_NE(keyOf("AB      "), keyOf("AB\0\0\0\0\0\0"));
    EXPECT_EQ(lookup("AB      "), "AB");
    EXPECT_EQ(lookup("AB\0\0\0\0\0\0"), "AB");

    // A queue's own entry, created at run time under its full key, is found by that key only.
    RegTS_IEntry own{};
    own.DynamicEntry = 1;
    const std::string abcdKey = keyOf("ABCD\0\0\0\0");
    ASSERT_EQ(RegTS_InsertRun(abcdKey.c_str(), &own), QMV_OK);
    RegTS_IEntry *found = nullptr;
    EXPECT_EQ(lookup("ABCD\0\0\0\0", &found), abcdKey.substr(0, 9));
    EXPECT_EQ(found->DynamicEntry, 1u);
    RegTS_IEntry prefixOwn{};
    prefixOwn.DynamicEntry = 1;
    ASSERT_EQ(RegTS_InsertRun("ABCDE", &prefixOwn), QMV_OK);
    EXPECT_EQ(lookup("ABCDEF\0\0"), "ABC") << "the entry ABCDE is a queue's, not a definition";
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_TS), 0u) << "no pin is left of the entries passed over";

    // An exact definition of a full name.
    RegTS_IEntry full{};
    ASSERT_EQ(RegTS_InsertRun("FULLNAME", &full), QMV_OK);
    EXPECT_EQ(lookup("FULLNAME"), "FULLNAME");
}

// With no cell for a hold, the lookup answers that, not "nothing applies": neither a queue's own entry nor
// the definition that applies to a name is passed over for a shorter key. The store says so once, nothing is
// held or pinned, and a name that nothing applies to still answers not found.
TEST_F(RegTSLookup, NoCellForTheHoldIsAnsweredAsSuchAndNoShorterKeyIsTried) {
    startRegion("StartType=cold");
    RegTS_IEntry own{};
    own.DynamicEntry = 1;
    ASSERT_EQ(RegTS_InsertRun(keyOf("ABCD\0\0\0\0").c_str(), &own), QMV_OK);
    RegTS_IEntry holder{};
    ASSERT_EQ(RegTS_InsertRun("CELL", &holder), QMV_OK);
    struct Case {
        const char name[9];
        uint32_t rc;
    };
    const Case cases[] = {
        {"ABCD\0\0\0\0", REGTS_EALLOC_FAILED}, // the queue's own entry, before ABC and AB
        {"ABCX\0\0\0\0", REGTS_EALLOC_FAILED}, // the definition ABC, before AB
        {"XY\0\0\0\0\0\0", REGTS_WENTRY_NOTFOUND},
    };
    for (const Case &c : cases) {
        char key[REGTS_KEY_MAX + 1];
        std::memcpy(key, keyOf(c.name).data(), sizeof key);
        char matched[REGTS_KEY_MAX + 1] = "unset";
        void *entry = reinterpret_cast<void *>(1);
        testing::internal::CaptureStderr();
        uint32_t rc = 0;
        {
            dctest::NoUseCell none(REGDC_CLASS_TS, "CELL");
            rc = RegTS_GetPtrRunGeneric(key, matched, &entry, REGDC_DELTAMODE_QUICK);
        }
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(entry, nullptr) << c.name;
        EXPECT_STREQ(matched, "unset") << c.name;
        EXPECT_EQ(dctest::noCellLines(console), c.rc == REGTS_EALLOC_FAILED ? 1u : 0u) << c.name << "\n"
                                                                                       << console;
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_TS), 0u) << c.name;
    }
    for (const char *k : {"ABC", "AB", "CELL"})
        EXPECT_EQ(dctest::liveEntry(REGDC_CLASS_TS, k)->HoldingThread, drav_Thread(0)) << k;
    EXPECT_EQ(dctest::liveEntry(REGDC_CLASS_TS, keyOf("ABCD\0\0\0\0").c_str())->HoldingThread,
              drav_Thread(0));
    EXPECT_EQ(lookup("ABCX\0\0\0\0"), "ABC") << "with cells back";
}

TEST_F(RegTSLookup, ACreatedQueueInUseIsNotDeleted) {
    startRegion("StartType=cold");
    RegTS_IEntry own{};
    own.DynamicEntry = 1;
    ASSERT_EQ(RegTS_InsertRun("Q1", &own), QMV_OK);
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTS_UseRun("Q1", &use), QMV_OK);
    EXPECT_EQ(RegTS_DeleteRun("Q1"), REGTS_WENTRY_INUSE);
    ASSERT_EQ(RegTS_EndUseRun(use), QMV_OK);
    EXPECT_EQ(RegTS_DeleteRun("Q1"), QMV_OK);
}

} // namespace regts_key_test
