// The transient-data queue definition class: which definitions a cold and an auto start install and what
// the recovery image keeps, the extrapartition queue without a file, the key rule as the class passes it,
// and the delete of a queue in use.
#include "reg/td/test/regtd_queue_region.h"

using namespace queuetest;

namespace regtd_class_test {

class RegTDClass : public QueueRegion {
  protected:
    std::vector<Def> definitions() const override {
        return {
            {"TDD", "AOS1", {{"GroupName", "\"OTHER\""}, {"ActivateOnStartup", "yes"}}},
            {"TDD", "GRP1", {{"GroupName", "\"DEMO\""}}},
            {"TDD", "OUT1", {{"GroupName", "\"OTHER\""}}},
            {"TDD", "EXTR", {{"GroupName", "\"DEMO\""}, {"DestType", "extrapartition"}}},
            {"TDD",
             "EXTF",
             {{"GroupName", "\"DEMO\""},
              {"DestType", "extrapartition"},
              {"ExtrapartitionFile", "\"out.txt\""}}},
        };
    }
};

TEST_F(RegTDClass, AColdStartInstallsBySelectionAndTheNextAutoStartInstallsWhatTheImageKept) {
    startRegion("StartType=cold");
    const std::set<std::string> expected = {"AOS1", "GRP1", "EXTF"};
    EXPECT_EQ(installed(REGDC_CLASS_TD), expected);
    // The queue without its file was selected but not installed, after its message; the start goes on.
    EXPECT_NE(console_.find("EXTR"), std::string::npos) << console_;
    EXPECT_NE(console_.find("QMV075009W"), std::string::npos) << console_;
    EXPECT_NE(console_.find("QMV075020I"), std::string::npos) << console_;
    EXPECT_NE(console_.find("QMV078020I"), std::string::npos) << console_;
    const std::string image = kovatest::readFile(this->image("TDD"));
    EXPECT_EQ(image.find("OUT1:"), std::string::npos) << "a definition left out leaves the image";
    EXPECT_NE(image.find("AOS1:"), std::string::npos);
    stopRegion();

    startRegion("StartType=auto");
    EXPECT_EQ(installed(REGDC_CLASS_TD), expected);
}

TEST_F(RegTDClass, RunTimeInsertsTakeTheClassesKeyRuleAndRefuseAnExtrapartitionQueueWithoutFile) {
    startRegion("StartType=cold");
    RegTD_IEntry e{};
    struct Case {
        const char *key;
        uint32_t rc;
        const char *installedAs;
    };
    const Case cases[] = {
        {"ABCD ", QMV_OK, "ABCD"}, // trailing blanks go
        {"abcd", QMV_OK, "abcd"},  // no case folding: a second queue
        {"ABCD", REGTD_WENTRY_EXISTS, nullptr},
        {"AB D", REGTD_EKEY_INVALID, nullptr}, // a blank inside the key
        {"ABCDE", REGTD_EKEY_TOO_LONG, nullptr},
        {"A\x7F", REGTD_EKEY_INVALID, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RegTD_InsertRun(c.key, &e), c.rc) << c.key;
        if (c.installedAs == nullptr) continue;
        RegTD_IEntry got{};
        EXPECT_EQ(RegTD_GetRun(c.installedAs, &got), QMV_OK) << c.key;
        EXPECT_STREQ(got.Key, c.installedAs);
        EXPECT_EQ(got.Stats[0].Kind, 0x000C0008u) << "the items are set up at the insert";
        EXPECT_EQ(got.Stats[1].Kind, 0x000C0009u);
    }
    RegTD_IEntry extra{};
    extra.DestType = REGTD_DESTTYPE_EXTRAPARTITION;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegTD_InsertRun("EXT2", &extra), REGTD_WNO_EXTRAPARTITION_FILE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV075009W"), std::string::npos);
    RegTD_IEntry got{};
    EXPECT_EQ(RegTD_GetRun("EXT2", &got), REGTD_WENTRY_NOTFOUND);
}

TEST_F(RegTDClass, AQueueInUseIsNotDeleted) {
    startRegion("StartType=cold");
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTD_UseRun("GRP1", &use), QMV_OK);
    EXPECT_EQ(RegTD_DeleteRun("GRP1"), REGTD_WENTRY_INUSE);
    EXPECT_EQ(installed(REGDC_CLASS_TD).count("GRP1"), 1u);
    ASSERT_EQ(RegTD_EndUseRun(use), QMV_OK);
    EXPECT_EQ(RegTD_DeleteRun("GRP1"), QMV_OK);
    EXPECT_EQ(installed(REGDC_CLASS_TD).count("GRP1"), 0u);
    EXPECT_EQ(RegTD_DeleteRun("GRP1"), REGTD_WENTRY_NOTFOUND);
}

TEST_F(RegTDClass, ExclusivePtrRunOfAnotherClassesUseAbendsTheTask) {
    startRegion("StartType=cold");
    RegTS_IEntry ts{};
    ASSERT_EQ(RegTS_InsertRun("AB", &ts), QMV_OK);
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegTS_UseRun("AB", &use), QMV_OK);
    char key[REGDC_KEY_MAX + 1] = {};
    void *entry = nullptr;
    EXPECT_TRUE(kovatest::abends([&] { RegTD_ExclusivePtrRun(use, key, &entry, REGDC_DELTAMODE_QUICK); }));
    EXPECT_EQ(RegTS_EndUseRun(use), QMV_OK);
}

} // namespace regtd_class_test
