// SET FILE on the cold-started template: refused commands leave the definition as it was, with the
// condition and EIBRESP2 in the EIB; accepted ones change the definition and have file control's commit
// callback open, close or disable the file; a close waits for the file's users.
#include "reg/fi/test/regfi_region.h"
#include "pin/ca/kova_api.h"

#include <thread>

using namespace fitest;

namespace regfi_set_test {

class RegFISet : public FileRegion {
  protected:
    // Sets the live states of a file as file control would have left them.
    static void states(const char *key, uint32_t open, uint32_t enable) {
        // Written straight into the live entry, without a command and so without the commit
        // callback, which lets a test start from a chosen pair of states.
        file(key)->OpenStatus = open;
        file(key)->EnableStatus = enable;
    }
};

TEST_F(RegFISet, RefusedCommandsGiveTheirConditionAndChangeNothing) {
    // options adds whatever follows FILE in the command; resp and resp2 are the EIBRESP and
    // EIBRESP2 that the refusal must leave.
    struct Case {
        const char *what;
        const char *key;
        std::function<void(Command &)> options;
        uint32_t resp, resp2;
    };
    // Some rows show which check wins. ADD(99) with STRINGS(0) behind it gives EIBRESP2 4, not the
    // 13 of STRINGS(0) alone, so the first bad option decides. BASENAME gives 2 on an open file
    // and 3 on one that is closed but still enabled, so by itself it needs a file both closed and
    // disabled.
    const Case cases[] = {
        {"unknown file", "NOFILE", [](Command &c) { c.value(KOVA_OP_ADD, 41); }, 12, 18},
        {"remote file", "REMOTE1", [](Command &c) { c.value(KOVA_OP_READ, 1); }, 16, 1},
        {"ADD(99), a later bad option unseen", "LOCAL2",
         [](Command &c) { c.value(KOVA_OP_ADD, 99).value(KOVA_OP_STRINGS, 0); }, 16, 4},
        {"STRINGS(0)", "LOCAL2", [](Command &c) { c.value(KOVA_OP_STRINGS, 0); }, 16, 13},
        {"OPENSTATUS(20)", "LOCAL2", [](Command &c) { c.value(KOVA_OP_OPENSTATUS, 20); }, 16, 16},
        {"ENABLESTATUS(33)", "LOCAL2", [](Command &c) { c.value(KOVA_OP_ENABLESTATUS, 33); }, 16, 17},
        {"BASENAME on an open file", "OPEN1", [](Command &c) { c.text(KOVA_OP_BASENAME, "new"); }, 16, 2},
        {"BASENAME on a closed enabled file", "LOCAL1", [](Command &c) { c.text(KOVA_OP_BASENAME, "new"); },
         16, 3},
        {"NOTADDABLE on an open file", "OPEN1", [](Command &c) { c.flag(KOVA_OP_NOTADDABLE); }, 16, 2},
        {"EXCTL on an open file", "OPEN1", [](Command &c) { c.flag(KOVA_OP_EXCTL); }, 16, 2},
        {"a name that is not 7-bit text", "LOCAL2", [](Command &c) { c.text(KOVA_OP_BASENAME, "b\xE4se"); },
         16, 0},
    };
    for (const Case &k : cases) {
        RegFI_IEntry before{};
        // The snapshot must be taken before the command runs; the unknown file has no entry, so
        // before stays zeroed and is not compared.
        if (file(k.key) != nullptr) std::memcpy(static_cast<void *>(&before), file(k.key), sizeof before);
        Command c(KOVA_FN_SET_FILE);
        c.text(KOVA_OP_FILE, k.key);
        k.options(c);
        EXPECT_EQ(run(c), QMV_CONDITION) << k.what;
        EXPECT_EQ(eib().EIBRESP, k.resp) << k.what;
        EXPECT_EQ(eib().EIBRESP2, k.resp2) << k.what;
        if (file(k.key) == nullptr) continue;
        // The comparison starts at byte 160, where the store's entries have their key, so changes
        // in the header before it do not count as a changed definition.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(file(k.key)) + 160,
                              reinterpret_cast<const char *>(&before) + 160, sizeof before - 160),
                  0)
            << k.what << ": the definition changed";
        // A refusal must also let go of the entry: several rows use LOCAL2 or OPEN1, and a hold
        // left behind would reach the rows after it.
        EXPECT_EQ(file(k.key)->Header.HoldingThread, 0u) << k.what << ": still held";
    }
}

TEST_F(RegFISet, AcceptedChangesOfAClosedDisabledFile) {
    // NOTADDABLE on this same open file is refused with EIBRESP2 2 in the test above; READ(1) asks
    // for no change, so the open state does not matter.
    Command unchanged(KOVA_FN_SET_FILE);
    unchanged.text(KOVA_OP_FILE, "OPEN1")
        .value(KOVA_OP_OPENSTATUS, 1)
        .value(KOVA_OP_ENABLESTATUS, 1)
        .value(KOVA_OP_READ, 1);
    EXPECT_EQ(run(unchanged), QMV_OK) << "the value 1 changes nothing, also on an open file";

    Command c(KOVA_FN_SET_FILE);
    // LOCAL2 is taken as the template leaves it, closed and disabled, so BASENAME and the access
    // options pass without CLOSED beside them.
    c.text(KOVA_OP_FILE, "LOCAL2")
        .value(KOVA_OP_READ, 36)
        .value(KOVA_OP_UPDATE, 37)
        .flag(KOVA_OP_NOTADDABLE)
        .flag(KOVA_OP_NOTDELETABLE)
        .text(KOVA_OP_BASENAME, "renamed.base")
        .value(KOVA_OP_OPENSTATUS, 1)
        .value(KOVA_OP_BUSY, 341);
    ASSERT_EQ(run(c), QMV_OK) << eib().EIBRESP << "/" << eib().EIBRESP2;
    const RegFI_IEntry *e = file("LOCAL2");
    EXPECT_EQ(e->ReadOpt, uint32_t(REGFI_READOPT_READABLE)) << "the read rule";
    EXPECT_EQ(e->UpdateOpt, uint32_t(REGFI_UPDATEOPT_UPDATABLE));
    EXPECT_EQ(e->AddOpt, uint32_t(REGFI_ADDOPT_NOTADDABLE));
    EXPECT_EQ(e->DeleteOpt, uint32_t(REGFI_DELETEOPT_NOTDELETABLE));
    EXPECT_STREQ(e->BaseName, "renamed.base");
    EXPECT_EQ(e->CloseNoWait, 0u) << "BUSY(NOWAIT) without a close or disable";
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
}

TEST_F(RegFISet, OpenCloseEnableAndDisableThroughTheCommitCallback) {
    // SET FILE OPEN of a file closed by request enables it.
    states("LOCAL2", REGFI_OPENSTATUS_CLOSED, REGFI_ENABLESTATUS_CLOSED);
    Command open(KOVA_FN_SET_FILE);
    // Only OPEN is given, without ENABLED, so the new enable state comes from the open itself.
    open.text(KOVA_OP_FILE, "LOCAL2").flag(KOVA_OP_OPEN);
    ASSERT_EQ(run(open), QMV_OK);
    EXPECT_EQ(file("LOCAL2")->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN));
    EXPECT_EQ(file("LOCAL2")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_ENABLED));

    // BASENAME together with CLOSED on an open file: accepted, the close done by the commit.
    Command close(KOVA_FN_SET_FILE);
    // BASENAME alone on an open file is refused with EIBRESP2 2; the CLOSED in the same command is
    // what makes it acceptable.
    close.text(KOVA_OP_FILE, "LOCAL2").text(KOVA_OP_BASENAME, "closed.base").flag(KOVA_OP_CLOSED);
    ASSERT_EQ(run(close), QMV_OK) << eib().EIBRESP << "/" << eib().EIBRESP2;
    EXPECT_EQ(file("LOCAL2")->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    // The close leaves the enable state CLOSED, the state from which the first OPEN above enabled
    // the file, so the same open command can be run again below.
    EXPECT_EQ(file("LOCAL2")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_STREQ(file("LOCAL2")->BaseName, "closed.base");

    // A failed open: IOERR, the commit stands with the states the open left.
    openAnswer() = 0x0AA00001u;
    ASSERT_EQ(run(open), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 17u);
    EXPECT_EQ(file("LOCAL2")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));

    // A disable of an open file with a user and NOWAIT stays pending; ENABLED then is refused.
    openAnswer() = QMV_OK;
    states("OPEN1", REGFI_OPENSTATUS_OPEN, REGFI_ENABLESTATUS_ENABLED);
    // No task really uses the file: the count of 1 stands for a user who does not go away while
    // the next two commands run.
    file("OPEN1")->FRTECount = 1;
    Command disable(KOVA_FN_SET_FILE);
    disable.text(KOVA_OP_FILE, "OPEN1").flag(KOVA_OP_DISABLED).flag(KOVA_OP_NOWAIT);
    ASSERT_EQ(run(disable), QMV_OK);
    EXPECT_EQ(file("OPEN1")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_DISABLE_PENDING));
    // NOWAIT is recorded because a disable goes with it; BUSY(341) without a close or disable left
    // this field 0 in the test above.
    EXPECT_EQ(file("OPEN1")->CloseNoWait, 1u);
    Command enable(KOVA_FN_SET_FILE);
    enable.text(KOVA_OP_FILE, "OPEN1").flag(KOVA_OP_ENABLED);
    EXPECT_EQ(run(enable), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 16u);
    EXPECT_EQ(eib().EIBRESP2, 22u);
    EXPECT_EQ(file("OPEN1")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_DISABLE_PENDING));
    file("OPEN1")->FRTECount = 0;
}

TEST_F(RegFISet, ACloseOfAFileTheTaskItselfUsesIsRefusedAndLeavesItOpen) {
    const DamFI_StandIns ownUse = {countedOpen, nullptr, [](const RegFI_IEntry *) { return int32_t(1); }};
    DamFI_SetStandIns(&ownUse);
    file("OPEN1")->FRTECount = 1;
    Command close(KOVA_FN_SET_FILE);
    close.text(KOVA_OP_FILE, "OPEN1").flag(KOVA_OP_CLOSED);
    EXPECT_EQ(run(close), QMV_CONDITION);
    EXPECT_EQ(eib().EIBRESP, 16u);
    EXPECT_EQ(eib().EIBRESP2, 21u);
    EXPECT_EQ(file("OPEN1")->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN)) << "the refused commit is undone";
    EXPECT_EQ(file("OPEN1")->EnableStatus, uint32_t(REGFI_ENABLESTATUS_ENABLED));
    EXPECT_EQ(file("OPEN1")->FRTECount, 1u) << "file control's count stays live";
    file("OPEN1")->FRTECount = 0;
}

TEST_F(RegFISet, ACloseWaitsForTheLastUserEvenWhenItsWakeUpIsMissed) {
    RegFI_IEntry *e = file("OPEN1");
    e->FRTECount = 1;
    // Lets the user thread leave its loop if the command returns without ever waiting; otherwise
    // the join below would hang.
    std::atomic<bool> done{false};
    // The last user goes without waking the closer: the close finds it at its next slice.
    std::thread user([&] {
        // CloseWaiting turns nonzero once the closer waits, so the count drops only after the wait
        // has begun, not before the command looks at it.
        while (e->CloseWaiting == 0 && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SupPR_MutexLockFP(&e->FileMutex);
        e->FRTECount = 0;
        SupPR_MutexUnlockFP(&e->FileMutex);
    });
    Command close(KOVA_FN_SET_FILE);
    close.text(KOVA_OP_FILE, "OPEN1").flag(KOVA_OP_CLOSED);
    // Blocks this thread until the user thread has set the count to 0 and the close has noticed
    // it.
    const uint32_t rc = run(close);
    done = true;
    // The join comes before the ASSERT, which leaves the function on failure: destroying a
    // std::thread that is still joinable ends the whole process.
    user.join();
    ASSERT_EQ(rc, QMV_OK) << eib().EIBRESP;
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(e->CloseWaiting, 0u);
    EXPECT_EQ(e->OpenInRegion, 0u);
}

} // namespace regfi_set_test
