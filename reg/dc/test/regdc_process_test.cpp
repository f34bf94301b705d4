// The store shared by real region processes. A (this process) installs listener definitions; B takes two
// uses and a commit-mode hold, and its own ProcessDelta refuses the change; A's delete is refused while B
// uses the entry and A's pointer access waits for B's delta. B is killed while it holds its uses; C, as the
// application manager, cleans up B's task control area, and A's delete then succeeds.
#include "reg/dc/test/regdc_region.h"

#include <csignal>
#include <cstring>

using namespace dctest;

namespace regdc_process_test {

enum : uint32_t {
    B_READY = 1,    // B holds two uses and the hold, and has changed the entry
    A_WAITING = 2,  // A has had its delete refused and is about to wait for the entry
    B_DELTA = 3,    // B has ended its hold
    B_TCA = 4,      // B's task control area is in TCAAddress
};

std::atomic<int> refusals{0};
// B's own ProcessDelta: refuses every change, after noting when it ran.
uint32_t refuseAndStamp(const char *, void *, void *, RegDC_WaitControl_t *, void *status) {
    Shared *shared = static_cast<Shared *>(status);
    shared->Stamp[1] = now();
    ++refusals;
    return 1;
}

// B. args: the shared words.
KOVATEST_CHILD(regdc_userB) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    TCA *tca = joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false);
    if (tca == nullptr) return 10;
    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSDELTA, refuseAndStamp);
    RegDC_UseControl_t *first = nullptr, *second = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &first) == 0);
    KOVATEST_CHILD_CHECK(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &second) == 0);
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_COMMIT) == 0);
    TestEntry before;
    std::memcpy(&before, entry, sizeof before);
    std::strcpy(static_cast<char *>(entry) + TEXT_OFFSET, "changed by B");
    word(shared->Step).store(B_READY);
    if (!awaitStep(shared->Step, A_WAITING)) return 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // A is blocked on the entry lock meanwhile
    shared->Stamp[0] = now();
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, shared, REGDC_DELTAMODE_COMMIT) ==
                         REGDC_WDELTA_REJECTED);
    KOVATEST_CHILD_CHECK(refusals.load() == 1);
    KOVATEST_CHILD_CHECK(std::memcmp(static_cast<char *>(entry) + REGDC_KEY_OFFSET,
                                     reinterpret_cast<char *>(&before) + REGDC_KEY_OFFSET,
                                     sizeof before - REGDC_KEY_OFFSET) == 0);
    shared->TCAAddress = uint32_t(reinterpret_cast<uintptr_t>(tca));
    word(shared->Step).store(B_TCA);
    for (;;) // killed here, holding both uses
        pause();
}

// C, the application manager: ends what B's task left. args: the shared words.
KOVATEST_CHILD(regdc_managerC) {
    Shared *shared = storetest::fromArg<Shared>(args.at(0));
    if (joinStore(3, 2, false) == nullptr) return 10;
    TCA *dead = reinterpret_cast<TCA *>(uintptr_t(shared->TCAAddress));
    ConCO_DeadServerTCA = dead;
    RegDC_CleanUp(&dead->Task);
    ConCO_DeadServerTCA = nullptr;
    KOVATEST_CHILD_CHECK(!dead->Task.RegDC.UseList);
    return 0;
}

class RegDCProcesses : public StoreTest {};

TEST_F(RegDCProcesses, UsesHoldsAndCleanUpAcrossProcesses) {
    ASSERT_EQ(insert("ALPHA", "original"), 0u);
    ASSERT_EQ(insert("BETA", "other"), 0u);
    RegDC_Private_t *alpha = liveEntry(REGDC_CLASS_LI, "ALPHA");
    TestEntry original;
    std::memcpy(&original, alpha, sizeof original);
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Shared), "QMV99SHP", 99, &block), 0u);
    Shared *shared = static_cast<Shared *>(block);
    const pid_t b = kovatest::spawnChild("regdc_userB", {storetest::addressArg(shared)});
    ASSERT_TRUE(awaitStep(shared->Step, B_READY));

    testing::internal::CaptureStderr();
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("QMV034114E"), std::string::npos) << logged;
    EXPECT_EQ(alpha->RecordUseCount, 2);

    word(shared->Step).store(A_WAITING);
    void *entry = nullptr;
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, REGDC_DELTAMODE_QUICK), 0u);
    const uint64_t granted = now();
    EXPECT_GE(granted, shared->Stamp[0]) << "A's pointer access waited for B's delta";
    EXPECT_GE(granted, shared->Stamp[1]) << "and for B's refusing ProcessDelta";
    EXPECT_EQ(std::memcmp(static_cast<char *>(entry) + REGDC_KEY_OFFSET,
                          reinterpret_cast<char *>(&original) + REGDC_KEY_OFFSET,
                          sizeof original - REGDC_KEY_OFFSET),
              0)
        << "B's refused change was undone byte for byte behind the header";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK), 0u);

    ASSERT_TRUE(awaitStep(shared->Step, B_TCA));
    kill(b, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(b), 128 + SIGKILL);
    EXPECT_EQ(alpha->RecordUseCount, 2) << "a dead process's uses stay until the clean-up";
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);

    EXPECT_EQ(kovatest::runChild("regdc_managerC", {storetest::addressArg(shared)}), 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

} // namespace regdc_process_test
