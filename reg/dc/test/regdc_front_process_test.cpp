// The class modules' fronts across real region processes. This process, as the main region process, builds
// the region definition from the template with overrides and starts the store with it; B joins, reads the
// built record through RegRE, holds and changes it, meets the re-stamped codes of every module, and takes a
// use of a transaction definition; B is killed, and C, as the application manager (the store's own process
// test's child), cleans up its task control area so that the use count is back to 0.
#include "reg/dc/test/regdc_region.h"

#include "reg/fi/regfi.h"
#include "reg/jo/regjo.h"
#include "reg/pr/regpr.h"
#include "reg/tr/regtr.h"
#include "reg/xa/regxa.h"

#include <csignal>
#include <set>
#include <string>

using namespace dctest;

namespace regdc_front_process_test {

enum : uint32_t {
    B_CHECKED = 1, // B has read and changed the record and holds a use of TRN1
};

// The codes of one module for the cases B meets.
struct ModuleCodes {
    const char *name;
    uint32_t (*getRun)(const char *, void *);
    uint32_t (*start)(void);
    uint32_t (*next)(char *, void *);
    uint32_t (*end)(void);
    uint32_t notFound, endBrowse, active, noBrowse;
};

const ModuleCodes kModules[] = {
    {"RegFI", RegFI_GetRun, RegFI_StartBrowseRun, RegFI_NextBrowseRun, RegFI_EndBrowseRun, 0x23400003u,
     0x23400004u, 0x2340000Au, 0x2340000Bu},
    {"RegJO", RegJO_GetRun, RegJO_StartBrowseRun, RegJO_NextBrowseRun, RegJO_EndBrowseRun, 0x23C00003u,
     0x23C00004u, 0x23C0000Au, 0x23C0000Bu},
    {"RegPR", RegPR_GetRun, RegPR_StartBrowseRun, RegPR_NextBrowseRun, RegPR_EndBrowseRun, 0x24C00003u,
     0x24C00004u, 0x24C0000Au, 0x24C0000Bu},
    {"RegTR", RegTR_GetRun, RegTR_StartBrowseRun, RegTR_NextBrowseRun, RegTR_EndBrowseRun, 0x26C00003u,
     0x26C00004u, 0x26C0000Au, 0x26C0000Bu},
    {"RegXA", RegXA_GetRun, RegXA_StartBrowseRun, RegXA_NextBrowseRun, RegXA_EndBrowseRun, 0x28400003u,
     0x28400004u, 0x2840000Au, 0x2840000Bu},
};

// B. args: the shared words.
KOVATEST_CHILD(regdef_userB) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    RegRE_IEntry copy;
    KOVATEST_CHILD_CHECK(RegRE_GetRun(&copy) == QMV_OK);
    KOVATEST_CHILD_CHECK(copy.MaxServer == 7);
    KOVATEST_CHILD_CHECK(std::strcmp(copy.ReleaseNum, "9999") == 0);
    KOVATEST_CHILD_CHECK(copy.StartType == REGRE_START_COLD);
    KOVATEST_CHILD_CHECK(copy.AmendCounter == 0); // the recovery image's insert started it again

    void *held = nullptr;
    KOVATEST_CHILD_CHECK(RegRE_GetPtrRun(&held, REGDC_DELTAMODE_CANCEL) == QMV_OK);
    static_cast<RegRE_IEntry *>(held)->MaxServer = 9;
    KOVATEST_CHILD_CHECK(RegRE_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegRE_GetRun(&copy) == QMV_OK);
    KOVATEST_CHILD_CHECK(copy.MaxServer == 9);
    KOVATEST_CHILD_CHECK(static_cast<RegRE_IEntry *>(held)->Header.HoldingThread == 0);

    std::vector<char> buffer(RegDC_LargestEntrySize());
    char key[REGDC_KEY_MAX + 1];
    for (const ModuleCodes &m : kModules) {
        std::fprintf(stderr, "module %s\n", m.name);
        KOVATEST_CHILD_CHECK(m.getRun("NOSUCHKY", buffer.data()) == m.notFound);
        KOVATEST_CHILD_CHECK(m.end() == m.noBrowse);
        KOVATEST_CHILD_CHECK(m.next(key, buffer.data()) == m.noBrowse);
        KOVATEST_CHILD_CHECK(m.start() == QMV_OK);
        KOVATEST_CHILD_CHECK(m.start() == m.active);
    }
    // Every class but TD is empty but for PD's programs and map sets of the template: its browse ends at
    // once, and stays at its end.
    for (const ModuleCodes &m : kModules) {
        if (m.getRun == RegTR_GetRun) continue;
        if (m.getRun == RegPR_GetRun) {
            std::set<std::string> programs;
            for (int i = 0; i < 7; ++i) {
                KOVATEST_CHILD_CHECK(m.next(key, buffer.data()) == QMV_OK);
                programs.insert(key);
            }
            KOVATEST_CHILD_CHECK(
                (programs == std::set<std::string>{"AUTOINST", "KJWCCINX", "KJWINFO", "KJWINFO0", "KJWLU0EV",
                                                   "SGON", "SGONMAP"}));
        }
        KOVATEST_CHILD_CHECK(m.next(key, buffer.data()) == m.endBrowse);
        KOVATEST_CHILD_CHECK(m.next(key, buffer.data()) == m.endBrowse);
        KOVATEST_CHILD_CHECK(m.end() == QMV_OK);
    }
    // TD holds the template's built-in transactions beside the test's own.
    bool foundTRN1 = false;
    while (!foundTRN1 && RegTR_NextBrowseRun(key, buffer.data()) == QMV_OK)
        foundTRN1 = std::strcmp(key, "TRN1") == 0;
    KOVATEST_CHILD_CHECK(foundTRN1);
    KOVATEST_CHILD_CHECK(RegTR_EndBrowseRun() == QMV_OK);

    RegDC_UseControl_t *use = nullptr;
    KOVATEST_CHILD_CHECK(RegTR_UseRun("TRN1", &use) == QMV_OK);
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(B_CHECKED);
    for (;;) // killed here, with its use
        pause();
}

// The main region process's start: the record from the template with overrides, then the store.
class RegDCFrontProcesses : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        ASSERT_TRUE(region_.copyTemplateDatabase());
        const char *overrides[] = {"StartType=cold", "MaxServer=7", "ReleaseNum=9999"};
        testing::internal::CaptureStderr();
        const uint32_t rc = RegRE_InitRecord(&def_, 0, 3, overrides);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0u) << log;
        ASSERT_EQ(def_.AmendCounter, 1) << "the template's 0, raised by one";
        started_ = true;
        startMainProcess(def_, nullptr);
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    RegRE_IEntry def_{};
};

TEST_F(RegDCFrontProcesses, BuiltRecordHoldsCodesAndADeadUsersUse) {
    RegTR_IEntry transaction{};
    ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_TR, "TRN1", &transaction), QMV_OK);
    RegDC_Private_t *trn1 = liveEntry(REGDC_CLASS_TR, "TRN1");
    ASSERT_NE(trn1, nullptr);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Shared), nullptr, 99, &block), 0u);
    Shared *shared = static_cast<Shared *>(block);

    const pid_t b = kovatest::spawnChild("regdef_userB", {storetest::addressArg(shared)});
    const bool bDone = awaitStep(shared->Step, B_CHECKED);
    kill(b, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(b), 128 + SIGKILL);
    ASSERT_TRUE(bDone);
    EXPECT_EQ(ConCO_RCAptr->Perm.RegionRecord->MaxServer, 9) << "B's change stands";
    EXPECT_EQ(ConCO_RCAptr->Perm.RegionRecord->Header.HoldingThread, 0);
    EXPECT_EQ(trn1->RecordUseCount, 1);

    EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
    EXPECT_EQ(trn1->RecordUseCount, 0);
    EXPECT_EQ(cellsInUse(), 0u);
}

} // namespace regdc_front_process_test
