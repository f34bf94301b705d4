// Task end in the host of a region: the registered task-end functions run last first with the normal-exit
// flag of the termination type, then the file backend's task end, the area is left ready for the next
// task (its whole area zero, browses left open closed), and a 21st registration abends.
// Also the EIB a task starts with.
#include "com/ol/comol.h"
#include "kon/ts/test/sched_region.h"
#include "platform/dce/dce.h"
#include "reg/te/regte.h"
#include "tas/lu/taslu_switch.h"
#include "tas/ta/tasta.h"
#include "ter/bm/terbm.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tasta_terf_test {

std::string calls;
void f1(uint32_t normal) {
    calls += "1" + std::to_string(normal);
}
void f2(uint32_t normal) {
    calls += "2" + std::to_string(normal);
}
void f3(uint32_t normal) {
    calls += "3" + std::to_string(normal);
}
void f4(uint32_t normal) {
    calls += "4" + std::to_string(normal);
}
void f5(uint32_t normal) {
    calls += "5" + std::to_string(normal);
}
uint32_t backendExit(uint32_t normal) {
    calls += "B" + std::to_string(normal);
    return 0;
}
void raising(uint32_t) {
    calls += "R";
    exc_raise(&exc_aritherr_e);
}
// A program check, which reaches the steps' scope by its jump back rather than by a raise.
void nullWrite(uint32_t) {
    calls += "N";
    volatile int *volatile p = nullptr;
    *p = 1;
}
uint32_t raisingBackendExit(uint32_t normal) {
    calls += "X" + std::to_string(normal);
    exc_raise(&exc_illaddr_e);
}

} // namespace tasta_terf_test

using namespace tasta_terf_test;
using namespace schedtest;

namespace {

// Ends a task of type that registered functions, with exit as the loaded file backend's task end (which
// comes after them); the calls made are in `calls`. False when the area is not left ready for the next task.
bool endTask(std::initializer_list<void (*)(uint32_t)> functions, uint32_t (*exit)(uint32_t), int32_t type,
             uint32_t *rc) {
    static TasLU_SwitchTable backend{};
    backend.TaskExit = exit;
    FSSwitchTable = &backend;
    TCA *tca = TasTA_MyTCA();
    calls.clear();
    tca->TaskNumber = 42;
    std::memcpy(tca->Task.TranId, "TEND", 5);
    ++ConCO_RCAptr->RunningTasks;
    for (auto *f : functions)
        if (TasTA_CallOnExit(f) != QMV_OK) return false;
    *rc = 9;
    TasTA_TerminateTask(type, rc);
    FSSwitchTable = nullptr;
    return tca->EndState == TASTA_ENDSTATE_IDLE && tca->TaskNumber == 0 && tca->Task.CallCount == 0 &&
           tca->Task.TranId[0] == '\0' && ConCO_RCAptr->RunningTasks == 0 && tca->Terminating == 0;
}

} // namespace

KOVATEST_CHILD(tasta_end_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    TCA *tca = TasTA_MyTCA();
    const std::pair<int32_t, const char *> cases[] = {
        {TASTA_END_NORMAL, "312111B1"}, {TASTA_END_ABEND, "312111B1"}, {TASTA_END_EXCEPTION, "302010B0"}};
    for (auto [type, expected] : cases) {
        uint32_t rc = 0;
        KOVATEST_CHILD_CHECK(endTask({f1, f2, f3}, backendExit, type, &rc));
        KOVATEST_CHILD_CHECK(calls == expected);
        KOVATEST_CHILD_CHECK(rc == 0);
    }
    // More functions than a thread keeps the tokens of, one of them twice: each runs as itself.
    uint32_t many = 0;
    KOVATEST_CHILD_CHECK(endTask({f1, f2, f3, f4, f5, f1, f2}, backendExit, TASTA_END_NORMAL, &many));
    KOVATEST_CHILD_CHECK(calls == "21115141312111B1");
    // A task that wrote its sections beside the reserves and left browses open ends with the whole area
    // zero: the next task finds no browse of this one.
    char key[16] = {};
    alignas(8) char entry[4096];
    KOVATEST_CHILD_CHECK(RegDC_StartBrowseRun(REGDC_CLASS_TR) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegDC_NextBrowseRun(REGDC_CLASS_TR, key, entry) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegDC_StartBrowseRun(REGDC_CLASS_OD) == QMV_OK);
    std::memcpy(tca->Task.ReqId, "REQ00001", 8);
    tca->Task.TCA_TasLU.CommitsDone = 3;
    tca->Task.InfST_Destination[39] = 1;
    std::memcpy(tca->Task.TCA_ComSUBET.InstallTermId, "\0\0\0\0\0\0\0\1", 8);
    tca->Task.ComCB_Task[59] = 1;
    tca->Task.ComOL_Request[sizeof(ComOL_TaskState_t) - 1] = 1; // the open listener's mirror state
    uint32_t ended = 0;
    KOVATEST_CHILD_CHECK(endTask({}, backendExit, TASTA_END_NORMAL, &ended));
    const auto *bytes = reinterpret_cast<const unsigned char *>(&tca->Task);
    KOVATEST_CHILD_CHECK(
        std::all_of(bytes, bytes + sizeof tca->Task, [](unsigned char b) { return b == 0; }));
    KOVATEST_CHILD_CHECK(RegDC_StartBrowseRun(REGDC_CLASS_TR) == QMV_OK);
    KOVATEST_CHILD_CHECK(RegDC_EndBrowseRun(REGDC_CLASS_TR) == QMV_OK);

    // The forced purge mark survives the end of its task.
    tca->Task.TCA_ForcePurge = 1;
    uint32_t rc = 9;
    TasTA_TerminateTask(TASTA_END_NORMAL, &rc);
    KOVATEST_CHILD_CHECK(tca->Task.TCA_ForcePurge == 1);
    tca->Task.TCA_ForcePurge = 0;

    for (int i = 0; i < 20; ++i)
        KOVATEST_CHILD_CHECK(TasTA_CallOnExit(f1) == QMV_OK);
    KOVATEST_CHILD_CHECK(kovatest::abends([] { TasTA_CallOnExit(f2); }));
    KOVATEST_CHILD_CHECK(tca->Task.CallCount == 20);
    return 0;
}

TEST_F(RegionHostTest, TaskEndRunsTheEndFunctionsLastFirstAndClearsTheArea) {
    EXPECT_EQ(kovatest::runChild("tasta_end_host"), 0);
}

// A step that raises is run once more in its retry mode and then passed: the task-end functions left after
// the one that raised still run (a program check and then a raise in a row: the list is taken up again from
// its next), the backend's task end that raised is not run again, and every later step still runs.
KOVATEST_CHILD(tasta_end_raising) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    for (int round = 0; round < 2; ++round) {
        uint32_t rc = 0;
        KOVATEST_CHILD_CHECK(
            endTask({f1, raising, nullWrite, f3}, raisingBackendExit, TASTA_END_NORMAL, &rc));
        KOVATEST_CHILD_CHECK(calls == "31NR11X1");
        KOVATEST_CHILD_CHECK(rc == 5);
    }
    return 0;
}

TEST_F(RegionHostTest, ATaskEndStepThatRaisesIsRetriedOnceAndTheLaterStepsStillRun) {
    EXPECT_EQ(kovatest::runChild("tasta_end_raising"), 0);
}

// Kinds 0 and 6 take the terminal as it is; the others attach its terminal area to the task.
KOVATEST_CHILD(tasta_prinfac_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    TCA *tca = TasTA_MyTCA();
    tca->TaskNumber = 77;
    std::memcpy(tca->Task.FacilityId, "DSP1", 5); // the template's display
    std::memcpy(tca->Task.TranId, "TPRF", 5);
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {6, 0}, {2, 1}, {3, 1}, {5, 1}};
    for (auto [kind, attached] : cases) {
        tca->Perm.AbendInfo.LatestAbend = 0;
        tca->Task.StartKind = kind;
        void *entry = nullptr;
        KOVATEST_CHILD_CHECK(RegTE_GetPtrRun("DSP1", &entry, REGDC_DELTAMODE_CANCEL) == QMV_OK);
        KOVATEST_CHILD_CHECK(TasTA_SetPrinFacility(&tca->Task, static_cast<RegTE_IEntry *>(entry)) == 1);
        KOVATEST_CHILD_CHECK(tca->Perm.AbendInfo.LatestAbend == 0);
        auto *tioa = static_cast<TerBM_TIOA *>(static_cast<RegTE_IEntry *>(entry)->TIOA.get());
        KOVATEST_CHILD_CHECK(tioa != nullptr);
        KOVATEST_CHILD_CHECK((tioa->Owner == uint32_t(tca->TaskNumber)) == (attached == 1));
        if (attached == 1) TerBM_Detach(tca->Task.PrinFacility.get());
        // The terminal's use is the task's until its end.
        KOVATEST_CHILD_CHECK(
            RegTE_EndUseRun(static_cast<RegDC_UseControl_t *>(tca->Task.PrinFacility.get())) == QMV_OK);
        tca->Task.PrinFacility = nullptr;
    }
    return 0;
}

TEST_F(RegionHostTest, APrincipalFacilityIsAttachedForScreensButForConversationsAndTerminalStarts) {
    EXPECT_EQ(kovatest::runChild("tasta_prinfac_host"), 0);
}

TEST(TasTAEIB, StartFieldsAreBlankPaddedPackedAndZeroWithoutFacility) {
    struct Case {
        const char *tran, *facility;
        int32_t task;
        const char trnid[5], trmid[4];
        uint8_t taskn[4];
    };
    const Case cases[] = {
        {"CAIN", "", 1234, "CAIN", {0, 0, 0, 0}, {0x00, 0x01, 0x23, 0x4C}},
        {"AB", "T1", 2, "AB  ", {'T', '1', ' ', ' '}, {0x00, 0x00, 0x00, 0x2C}},
        {"LONGER", "TERMX", 99998, "LONG", {'T', 'E', 'R', 'M'}, {0x00, 0x99, 0x99, 0x8C}},
    };
    for (const Case &c : cases) {
        EIB eib;
        std::memset(&eib, 0, sizeof eib);
        TasTA_FillEIB(&eib, c.tran, c.facility, c.task);
        EXPECT_EQ(std::memcmp(eib.EIBTRNID, c.trnid, 4), 0) << c.tran;
        EXPECT_EQ(std::memcmp(eib.EIBTRMID, c.trmid, 4), 0) << c.facility;
        EXPECT_EQ(std::memcmp(eib.EIBTASKN, c.taskn, 4), 0) << c.task;
        EXPECT_EQ(eib.EIBTIME[3] & 0x0F, 0x0C);
        EXPECT_EQ(eib.EIBDATE[3] & 0x0F, 0x0C);
    }
}
