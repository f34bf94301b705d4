// Programs run by a test application server: LINK, XCTL and RETURN chains with the COMMAREA rules, the
// conditions of LINK, ABEND with and without an abend exit program, resident and non-resident programs,
// program checks and a purge.
#include "tas/pr/test/taspr_region.h"

#include "platform/dce/dce.h"
#include "reg/dc/regdc.h"
#include "sto/ta/src/stota_local.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_inregion.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace taspr_test;

namespace taspr_run_test {

class Run : public ProgramTest {};

TEST_F(Run, LinkXctlReturnChainPassesAndCopiesCommareas) {
    for (const char *p : {"PCTOP", "PCXA", "PCXB", "PCXC"})
        define(p);
    char ca[16] = "commarea";
    ASSERT_EQ(run("PCTOP", ca, sizeof ca), QMV_OK);
    EXPECT_EQ(note("top.calen"), 16);
    // LINK passes the caller's storage itself.
    EXPECT_EQ(note("xa.ca"), long(reinterpret_cast<uintptr_t>(ca)));
    EXPECT_EQ(note("xa.len"), 16);
    EXPECT_EQ(ca[0], 'A');
    // XCTL with the issuing program's own storage: the next program gets a copy of it.
    EXPECT_NE(note("xb.ca"), note("xa.mine"));
    EXPECT_EQ(note("xb.len"), 8);
    EXPECT_EQ(note("xb.calen"), 8);
    EXPECT_EQ(note("xb.text"), 1);
    // The level's own copy passed with a larger length: a new copy of that length, the held bytes then zeros.
    EXPECT_EQ(note("xc.len"), 12);
    EXPECT_EQ(note("xc.text"), 1);
    EXPECT_NE(note("xc.ca"), note("xb.ca"));
    // The linking program sees its own EIB again, and a RETURN never comes back.
    EXPECT_EQ(note("top.resp"), 0);
    EXPECT_EQ(note("top.calen.after"), 16);
    EXPECT_EQ(note("top.after.return"), -1);
    EXPECT_EQ(note("xa.after.xctl"), -1);
    EXPECT_EQ(TasPR_Task()->CurrentLevel.get(), nullptr);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RUNFRAME), 0u);
}

TEST_F(Run, LinkConditionsSetTheirEIBFields) {
    define("PCCOND");
    define("PCRES");
    ASSERT_EQ(run("PCCOND"), QMV_OK);
    EXPECT_EQ(note("pgmiderr"), 27);
    EXPECT_EQ(note("lengerr"), 22);
    EXPECT_EQ(note("lengerr.resp2"), 13);
    EXPECT_EQ(note("invreq"), 16);
    EXPECT_EQ(note("invreq.resp2"), 16);
    EXPECT_EQ(note("counter"), -1) << "no LINK of the conditions ran its program";
}

TEST_F(Run, MissingAndDisabledProgramsAreNotAvailable) {
    define("PCRES", 0, TASPR_DISABLED);
    EXPECT_EQ(run("PCNONE"), TASPR_NOT_AVAILABLE);
    EXPECT_EQ(run("PCRES"), TASPR_NOT_AVAILABLE);
    EXPECT_EQ(note("counter"), -1);
}

TEST_F(Run, ProgramFileWithoutALanguageIsNotStarted) {
    define("PCGONE"); // defined, but no file of any language is there
    EXPECT_EQ(run("PCGONE"), QMV_CONDITION);
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RESP), 27u) << "PGMIDERR after the level ended";
    EXPECT_EQ(abendCode(), "APCT");
    EXPECT_EQ(TasPR_Task()->AbendState, TASPR_ABENDSTATE_NONE);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Run, AMissingFileAndAFileOfNoKnownLanguageAreToldApart) {
    const std::string file = region_.regionDir() + "/bin/PCLANG.xyz";
    std::ofstream(file) << "not a program\n";
    for (const char *name : {"PCLANG", "PCGONE"}) {
        RegPR_IEntry e;
        std::memset(static_cast<void *>(&e), 0, sizeof e);
        e.ProgType = TASPR_PROGTYPE_PROGRAM;
        e.EnableStatus = TASPR_ENABLED;
        std::snprintf(e.PathName, sizeof e.PathName, "%s.xyz", name);
        ASSERT_EQ(RegDC_InsertRun(REGDC_CLASS_PR, name, &e), 0u) << name;
    }
    struct Case {
        const char *program, *message, *insert;
    } cases[] = {{"PCLANG", "QMV015022E", file.c_str()}, {"PCGONE", "QMV015060E", "PCGONE.xyz"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.program), QMV_CONDITION) << c.program;
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(abendCode(), "APCT") << c.program;
        EXPECT_NE(console.find(c.message), std::string::npos) << c.program << console;
        EXPECT_NE(console.find(c.insert), std::string::npos) << c.program << console;
    }
}

TEST_F(Run, ProgramFileThatCannotBeLoadedIsNotStarted) {
    std::ofstream(region_.regionDir() + "/bin/PCJUNK.so") << "not a shared object\n";
    define("PCJUNK");
    EXPECT_EQ(run("PCJUNK"), QMV_CONDITION);
    EXPECT_EQ(kova_eib_word(eib(), KOVA_EIB_RESP), 27u) << "PGMIDERR after the level ended";
    EXPECT_EQ(TasPR_Task()->AbendState, TASPR_ABENDSTATE_NONE);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Run, ResidentProgramStaysLoadedAndOthersLoadAgain) {
    define("PCRES", 1);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 2) << "taken from the cache";
    EXPECT_EQ(TasPR_Cache()->CCount, 1);

    // A changed definition (a higher version) unloads the cached copy and loads it again.
    void *pinned = nullptr;
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_PR, "PCRES", &pinned, REGDC_DELTAMODE_CANCEL), 0u);
    ++static_cast<RegPR_IEntry *>(pinned)->ProgCopyGeneration;
    RegDC_DeltaIEntry(REGDC_CLASS_PR, pinned, nullptr, REGDC_DELTAMODE_QUICK);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1);
}

TEST_F(Run, NonResidentProgramIsUnloadedAfterEachRun) {
    define("PCRES", 0);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1);
    ASSERT_EQ(run("PCRES"), QMV_OK);
    EXPECT_EQ(note("counter"), 1);
    EXPECT_EQ(TasPR_Cache()->CCount, 0);
}

// A LINK's level (its block and run frame) is kept for the task's next LINK and given back when the task's
// first level ends, or by the clean-up of a task that ends with levels left; a frame overwritten behind its
// end is found when its level ends, as its release found it.
TEST_F(Run, ALinksLevelIsKeptForTheTasksNextLinkAndGivenBackAtItsEnd) {
    define("PCFRAM", 1);
    const uint32_t blocks = StoTA_MySection()->ChainCount;
    ASSERT_EQ(run("PCFRAM"), QMV_OK);
    ASSERT_NE(note("frame.2"), -1);
    EXPECT_EQ(note("frame.3"), note("frame.2")) << "the second LINK ran on the first one's frame";
    EXPECT_NE(note("frame.2"), note("frame.1"));
    EXPECT_EQ(StoTA_MySection()->ChainCount, blocks) << "no frame left on the task's storage chain";

    // The next task's LINKs start without the last task's frame, which its end gave back.
    notes().clear();
    TasPR_ProgInfo first{};
    std::memcpy(first.ProgName, "PCFIRST", 7);
    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    ASSERT_EQ(TasPR_IRun("PCFRAM", nullptr, 0, 0, nullptr, nullptr, 1, 0, nullptr, 0), QMV_OK);
    ASSERT_NE(note("frame.5"), -1);
    EXPECT_EQ(note("frame.6"), note("frame.5"));
    EXPECT_EQ(StoTA_MySection()->ChainCount, blocks + 2) << "the first level's frame and the kept one";
    TasPR_CleanUp(0);
    EXPECT_EQ(StoTA_MySection()->ChainCount, blocks + 1) << "the first level's frame, left to the collection";
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);

    ASSERT_EQ(TasPR_IncLevel(&first), QMV_OK);
    char overwrite[10] = "overwrite";
    EXPECT_TRUE(kovatest::abends([&] {
        TasPR_IRun("PCFRAM", overwrite, sizeof overwrite, sizeof overwrite, nullptr, nullptr, 1, 0, nullptr,
                   0);
    }));
    EXPECT_EQ(abendCode(), "A152");
    TasPR_CleanUp(0);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

// The task's claim on its region code is held while region code runs and free while a program's own code
// runs, however many LINKs the task made: a LINK enters region code three times (its command, the linked
// program's command, the return from that program) and leaves twice, which left the claim one level deeper
// after each LINK and held under the linking program, where a responder must find it free.
TEST_F(Run, TheTasksClaimIsFreeUnderItsProgramsCodeAfterEveryLink) {
    define("PCCLAM", 1);
    define("PCRES", 1);
    TCA *tca = TasTA_TheTCA;
    TasTA_ClaimRegionCode(tca); // as task start takes it
    ASSERT_EQ(run("PCCLAM"), QMV_OK);
    EXPECT_EQ(note("claim.entry"), 0) << "entered in region code: held until its first command";
    EXPECT_EQ(note("claim.linked.entry"), 0);
    EXPECT_EQ(note("claim.linked.after"), 1);
    EXPECT_EQ(note("claim.free.links"), 200) << "the claim stayed held after this many LINKs";
    EXPECT_TRUE(TasTA_RegionCodeIsMine(tca)) << "back in region code after the program";
    TasTA_ReleaseRegionCode(tca);
    EXPECT_EQ(tca->InRegionOwner, 0u) << "one release gives back what task start took";
    TasTA_EndRegionCode(tca);
}

TEST_F(Run, AbendEndsTheLevelWithItsCode) {
    define("PCABEND");
    EXPECT_EQ(run("PCABEND"), QMV_ABEND);
    EXPECT_EQ(abendCode(), "XYZ1");
    EXPECT_EQ(note("abend.after"), -1);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Run, AnAbendExitProgramRunsInTheAbendedProgramsPlaceWithItsCommarea) {
    define("PCHAB");
    define("PCHAX");
    char ca[8] = "abended";
    EXPECT_EQ(run("PCHAB", ca, sizeof ca), QMV_OK) << "the exit program took the abend";
    EXPECT_EQ(note("hab.resp"), 0);
    EXPECT_EQ(note("hab.after"), -1);
    EXPECT_EQ(note("hax.ca"), note("hab.ca"));
    EXPECT_EQ(note("hax.len"), 8);
    EXPECT_EQ(abendCode(), "XYZ2");
    EXPECT_EQ(TasPR_Task()->AbendState, TASPR_ABENDSTATE_NONE);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Run, ProgramCheckAfterACommandAbendsASRA) {
    define("PCASRA", 1);
    TasTA_TheTCA->EndServerAfterTask = 0;
    EXPECT_EQ(run("PCASRA"), QMV_ABEND);
    EXPECT_EQ(note("asra.resp"), 27);
    EXPECT_EQ(note("asra.after"), -1);
    EXPECT_EQ(abendCode(), "ASRA");
    EXPECT_EQ(TasTA_TheTCA->EndServerAfterTask, 1) << "the server ends after the task";
    EXPECT_EQ(TasPR_Cache()->CCount, 0) << "a cached program that took a check leaves the cache";
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

TEST_F(Run, ProgramCheckBeforeTheFirstCommandIsARegionException) {
    define("PCA158");
    TasTA_SetState(0);
    EXPECT_TRUE(kovatest::abends([this] { run("PCA158"); }));
    EXPECT_EQ(abendCode(), "A158");
    TasPR_CleanUp(0);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

// A cancel already pending when cancellation goes on for the program lands in the call's handler, not in
// region code outside every scope: before the program's first command it is a runtime exception of region
// code (A158), as a program check there is; the program, which would only RETURN, does not run.
TEST_F(Run, ACancelPendingAtTheProgramsCallLandsInItsHandler) {
    define("PCRTN");
    TasTA_SetState(0);
    int state = 0;
    dce_setcancelstate(0, &state);
    ASSERT_EQ(dce_cancel(dce_thread_id()), 0);
    EXPECT_TRUE(kovatest::abends([this] { run("PCRTN"); }));
    dce_setcancelstate(state, nullptr);
    EXPECT_EQ(abendCode(), "A158");
    TasPR_CleanUp(0);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
}

// The purged task's thread ends there: neither a return nor the cancel exception reaches its caller.
TEST_F(Run, LoopingProgramIsEndedByAPurge) {
    define("PCLOOP");
    std::atomic<bool> cameBack{false};
    std::atomic<pid_t> tid{0};
    std::thread task([&] {
        tid = dce_thread_id();
        TRY run("PCLOOP");
        CATCH_ALL
        ENDTRY
        cameBack = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (note("loop.started") != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(note("loop.started"), 1);
    TasTA_TheTCA->Task.TCA_ForcePurge = 1;
    EXPECT_EQ(dce_cancel(tid), 0);
    task.join();
    EXPECT_FALSE(cameBack);
    TasTA_TheTCA->Task.TCA_ForcePurge = 0;
    TasPR_CleanUp(0);
    EXPECT_EQ(TasPR_Task()->LevelCount, 0);
    EXPECT_EQ(TasPR_Task()->CurrentLevel.get(), nullptr);
}

} // namespace taspr_run_test
