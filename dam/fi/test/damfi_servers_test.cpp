// Opens and closes across application servers: a server that finds another opening the file waits and does
// not open it again; a server killed inside its open loses its claim to the next opener within a slice, and
// the application manager's clean-up takes the dead server's FRTEs off the file's chain; a close of a file
// another server uses ends at that server's syncpoint, or waits for it; an opener that cannot keep its use
// of the entry abends with the entry held again, as its caller expects; two servers' updates end while the
// file is closed or disabled, and their next reads see its state.
#include "dam/fi/test/damfi_region.h"

#include <atomic>
#include <chrono>
#include <csignal>

using namespace fctest;

namespace damfi_servers_test {

enum : uint32_t { STEP_JOINED = 1, STEP_OPENING = 2, STEP_RELEASE = 3, STEP_READ = 4, STEP_DONE = 5 };

struct Words {
    uint32_t Step;
    uint32_t ChildResult;
};

uint64_t now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Server 102: reads FILB (an FRTE of its own stays), then reads FILA with the open held inside the
// switch until the parent says release (or for ever: the parent kills it).
KOVATEST_CHILD(opener) {
    Words *w = storetest::fromArg<Words>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer(102));
    char area[64];
    KOVATEST_CHILD_CHECK(readInto("FILB", key(1), area) == QMV_OK);
    storetest::setWord(&w->Step, STEP_JOINED);
    KovaSwTest_HoldOpen(1);
    std::thread release([w] {
        if (storetest::awaitWord(&w->Step, STEP_RELEASE, std::chrono::seconds(60))) KovaSwTest_HoldOpen(0);
    });
    const uint32_t rc = readInto("FILA", key(2), area);
    w->ChildResult = rc;
    storetest::setWord(&w->Step, STEP_READ);
    release.join();
    KOVATEST_CHILD_CHECK(rc == QMV_OK && std::string(area, 40) == record(2));
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, STEP_DONE));
    TasLU_ISyncpoint(0, 0);
    return 0;
}

// Server 102, by steps of the parent counting from 1: twice a unit of work with a READ of FILA (step 1 or 5
// asks for it, 2 or 6 says it is done), ended by a syncpoint when the parent says (3 or 7; 4 or 8 once done).
KOVATEST_CHILD(user) {
    Words *w = storetest::fromArg<Words>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer(102));
    char area[64];
    for (uint32_t base = 0; base <= 4; base += 4) {
        KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, base + 1));
        KOVATEST_CHILD_CHECK(readInto("FILA", key(1 + base / 4), area) == QMV_OK);
        storetest::setWord(&w->Step, base + 2);
        KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, base + 3));
        PincaOptions syncpoint = {}; // the command: the next unit of work begins
        KOVATEST_CHILD_CHECK(TasLU_Syncpoint(&syncpoint) == QMV_OK);
        storetest::setWord(&w->Step, base + 4);
    }
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, 9));
    return 0;
}

// Two servers' READ UPDATE and REWRITE of their own records of FILA, by rounds: the parent closes or disables
// the file between the two.
constexpr uint32_t kUpdateRounds = 9; // three of each case
constexpr uint32_t kUpdateSteps = 6;  // a round's steps, counted on from the round before

struct Updaters {
    uint32_t Step[2];
    uint32_t Resp[2]; // EIBRESP of the READ UPDATE after the close or disable, all ones when it answered
};

uint32_t readUpdate(const std::string &k, char *area) {
    std::unique_ptr<PincaOptions> o(new PincaOptions{});
    o->Function = KOVA_FN_READ;
    o->OutputConversion = PinCA_StrOut;
    std::strncpy(o->Values.FILE.Str, "FILA", 8);
    std::string rid = k;
    o->Values.INTO.Ptr = area;
    o->Values.RIDFLD.Ptr = rid.data();
    o->OpMask = 1u | 1u << DAMFI_OPT_INTO | 1u << DAMFI_OPT_RIDFLD | 1u << DAMFI_OPT_UPDATE;
    TasTA_TheTCA->Task.EIBPtr->EIBRESP = 0;
    return DamFI_Read(o.get());
}

uint32_t rewrite(const std::string &rec) {
    std::unique_ptr<PincaOptions> o(new PincaOptions{});
    o->Function = KOVA_FN_REWRITE;
    o->OutputConversion = PinCA_StrOut;
    std::strncpy(o->Values.FILE.Str, "FILA", 8);
    std::string from = rec;
    o->Values.FROM.Ptr = from.data();
    o->Values.LENGTH.Half = int16_t(from.size());
    o->OpMask = 1u | 1u << DAMFI_OPT_FROM | 1u << DAMFI_OPT_LENGTH;
    TasTA_TheTCA->Task.EIBPtr->EIBRESP = 0;
    const uint32_t rc = DamFI_Rewrite(o.get());
    return rc == QMV_OK && TasTA_TheTCA->Task.EIBPtr->EIBRESP != 0 ? QMV_CONDITION : rc;
}

// Server 102 + i, each round from the parent's step: its record read for update (1, 2), rewritten and
// committed while the parent closes or disables the file (3, 4), then read for update again once the
// parent's command is over, the answer noted (5, 6); at the end its last record read back.
KOVATEST_CHILD(updater) {
    Updaters *w = storetest::fromArg<Updaters>(args.at(0));
    const int i = std::stoi(args.at(1));
    KOVATEST_CHILD_CHECK(joinAsServer(102 + i));
    uint32_t *step = &w->Step[i];
    const std::string k = key(1 + i);
    std::string last = record(1 + i);
    PincaOptions syncpoint = {};
    char area[64];
    for (uint32_t base = 0; base < kUpdateRounds * kUpdateSteps; base += kUpdateSteps) {
        KOVATEST_CHILD_CHECK(storetest::awaitWord(step, base + 1));
        KOVATEST_CHILD_CHECK(readUpdate(k, area) == QMV_OK && std::string(area, 40) == last);
        storetest::setWord(step, base + 2);
        KOVATEST_CHILD_CHECK(storetest::awaitWord(step, base + 3));
        last = k + std::string(32, char('A' + base / kUpdateSteps));
        KOVATEST_CHILD_CHECK(rewrite(last) == QMV_OK);
        KOVATEST_CHILD_CHECK(TasLU_Syncpoint(&syncpoint) == QMV_OK);
        storetest::setWord(step, base + 4);
        KOVATEST_CHILD_CHECK(storetest::awaitWord(step, base + 5));
        w->Resp[i] = readUpdate(k, area) == QMV_CONDITION ? TasTA_TheTCA->Task.EIBPtr->EIBRESP : ~0u;
        KOVATEST_CHILD_CHECK(TasLU_Syncpoint(&syncpoint) == QMV_OK);
        storetest::setWord(step, base + 6);
    }
    KOVATEST_CHILD_CHECK(storetest::awaitWord(step, kUpdateRounds * kUpdateSteps + 1));
    KOVATEST_CHILD_CHECK(readInto("FILA", k, area) == QMV_OK && std::string(area, 40) == last);
    return 0;
}

class DamFIServers : public FileControl {
  protected:
    Words *words() {
        void *block = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(Words), "QMV21TST", 21, &block), QMV_OK);
        std::memset(block, 0, sizeof(Words));
        return static_cast<Words *>(block);
    }
    static bool awaitOpener(RegFI_IEntry *e, uint32_t appSrvId) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (__atomic_load_n(&e->OpeningAppSrv, __ATOMIC_ACQUIRE) != appSrvId)
            if (std::chrono::steady_clock::now() > until) return false;
        return true;
    }
};

TEST_F(DamFIServers, AServerThatFindsTheFileBeingOpenedWaitsAndDoesNotOpenItAgain) {
    Words *w = words();
    const pid_t child = kovatest::spawnChild("opener", {storetest::addressArg(w)});
    ASSERT_TRUE(storetest::awaitWord(&w->Step, STEP_JOINED)) << "the other server joined";
    RegFI_IEntry *e = file("FILA");
    ASSERT_TRUE(awaitOpener(e, 102));
    std::atomic<uint64_t> releasedAt{0}; // the open cannot end before it
    std::thread release([w, &releasedAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // while this server waits
        releasedAt = now();
        storetest::setWord(&w->Step, STEP_RELEASE);
    });
    char area[64];
    const uint32_t rc = readInto("FILA", key(3), area);
    const uint64_t returned = now();
    release.join();
    EXPECT_EQ(rc, QMV_OK);
    EXPECT_EQ(std::string(area, 40), record(3));
    ASSERT_TRUE(storetest::awaitWord(&w->Step, STEP_READ));
    EXPECT_EQ(w->ChildResult, QMV_OK);
    EXPECT_GE(returned, releasedAt.load()) << "this server waited for the open";
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 0u) << "and did not open the file itself";
    EXPECT_EQ(e->Stats[DAMFI_STAT_OPEN].Value, 1u);
    EXPECT_EQ(e->OpenInRegion, 1u);
    storetest::setWord(&w->Step, STEP_DONE);
    EXPECT_EQ(kovatest::waitChild(child), 0);
}

TEST_F(DamFIServers, AServerKilledInsideItsOpenLosesTheOpenAndItsFRTEsToTheCleanUp) {
    Words *w = words();
    const pid_t child = kovatest::spawnChild("opener", {storetest::addressArg(w)});
    ASSERT_TRUE(storetest::awaitWord(&w->Step, STEP_JOINED));
    RegFI_IEntry *e = file("FILA");
    ASSERT_TRUE(awaitOpener(e, 102));
    kill(child, SIGKILL);
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGKILL);

    const auto start = std::chrono::steady_clock::now();
    char area[64];
    EXPECT_EQ(readInto("FILA", key(1), area), QMV_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << "within one slice";
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u) << "this server took the open over";
    EXPECT_EQ(e->OpeningAppSrv, 0u);

    RegFI_IEntry *b = file("FILB");
    EXPECT_EQ(b->FRTECount, 1u) << "the dead server's FRTE";
    EXPECT_EQ(pooledFRTEs(), 2u);
    EXPECT_EQ(taskFileBlocks(102), 1u) << "the dead server's task file records";
    DamFI_CleanUpServer(102);
    EXPECT_EQ(taskFileBlocks(102), 0u);
    EXPECT_EQ(taskFileBlocks(), 1u) << "this server's own block stays";
    EXPECT_EQ(b->FRTECount, 0u);
    EXPECT_FALSE(b->FRTEBrowse);
    EXPECT_EQ(e->FRTECount, 1u) << "this server's own FRTE stays";
    EXPECT_EQ(pooledFRTEs(), 1u) << "the dead server's FRTE is free";
    // The free cells the dead server's thread kept go back with its caches, and this thread's with its flush:
    // the pool then has every cell but this server's FRTE on its free list.
    StoRE_QCCacheCleanUp(uint32_t(child));
    StoRE_QCCacheFlush();
    EXPECT_EQ(frteCellsOut(), 1u);
}

TEST_F(DamFIServers, ASetFileCloseNowaitEndsAtTheOtherServersSyncpointAndAWaitingOneReturnsAfterIt) {
    Words *w = words();
    const pid_t child = kovatest::spawnChild("user", {storetest::addressArg(w)});
    RegFI_IEntry *e = file("FILA");
    // NOWAIT: the close is left to the other server's unit of work.
    storetest::setWord(&w->Step, 1);
    ASSERT_TRUE(storetest::awaitWord(&w->Step, 2));
    EXPECT_EQ(setFile("FILA", {SETFILE_CLOSED, SETFILE_NOWAIT}), QMV_OK);
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSE_PENDING));
    EXPECT_EQ(e->OpenInRegion, 1u);
    storetest::setWord(&w->Step, 3);
    ASSERT_TRUE(storetest::awaitWord(&w->Step, 4));
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(e->FRTECount, 0u);

    // WAIT: the command returns only once the other server's unit of work has ended.
    ASSERT_EQ(setFile("FILA", {SETFILE_OPEN}), QMV_OK);
    storetest::setWord(&w->Step, 5);
    ASSERT_TRUE(storetest::awaitWord(&w->Step, 6));
    std::atomic<uint64_t> releasedAt{0};
    std::thread release([w, &releasedAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // while the close waits
        releasedAt = now();
        storetest::setWord(&w->Step, 7);
    });
    const uint32_t rc = setFile("FILA", {SETFILE_CLOSED});
    const uint64_t returned = now();
    release.join();
    EXPECT_EQ(rc, QMV_OK) << resp();
    EXPECT_GE(returned, releasedAt.load()) << "the close waited for the other unit of work";
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->OpenInRegion, 0u);
    ASSERT_TRUE(storetest::awaitWord(&w->Step, 8));
    storetest::setWord(&w->Step, 9);
    EXPECT_EQ(kovatest::waitChild(child), 0);
}

// With no use-control cell left the open cannot keep its use of the entry, and the store ends the hold all
// the same: the open abends A21R and takes the entry again by name, so that the command's release ends a
// hold this task has instead of halting the region. Nothing of the open is left, and with cells back the
// next READ opens the file.
TEST_F(DamFIServers, AnOpenThatCannotKeepAUseOfTheEntryAbendsA21RAndHoldsTheEntryAgain) {
    RegDC_RCARunControl &run = ConCO_RCAptr->RegDC_RCARunControl;
    StoRE_QCPool *const pool = run.UseControlPool.get();
    run.UseControlPool = nullptr;
    testing::internal::CaptureStderr();
    char area[64] = {};
    const uint32_t rc = readInto("FILA", key(1), area);
    const std::string console = testing::internal::GetCapturedStderr();
    run.UseControlPool = pool;
    EXPECT_EQ(rc, QMV_ABEND);
    EXPECT_STREQ(abendCode(), "A21R");
    EXPECT_NE(console.find("QMV021012E"), std::string::npos) << console;
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->OpeningAppSrv, 0u);
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 0u);
    const RegDC_Private_t *entry = dctest::liveEntry(REGDC_CLASS_FI, "FILA");
    EXPECT_EQ(entry->HoldingThread, drav_Thread(0)) << "the command's release ended the hold taken again";
    EXPECT_EQ(entry->RecordUseCount, 0u);

    EXPECT_EQ(readInto("FILA", key(2), area), QMV_OK);
    EXPECT_EQ(std::string(area, 40), record(2));
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), 1u);
}

// The end of a unit of work that used the file: a claim of this server's (an open cut short) is given up,
// another server's is left to it.
TEST_F(DamFIServers, AUnitOfWorksEndGivesUpOnlyThisServersOwnOpenClaim) {
    char area[64];
    RegFI_IEntry *e = file("FILA");
    for (const uint32_t claimer : {102u, 101u}) {
        ASSERT_EQ(readInto("FILA", key(1), area), QMV_OK) << claimer;
        {
            const SupPR_MutexHold file(&e->FileMutex);
            e->OpeningAppSrv = claimer;
        }
        ASSERT_EQ(syncpoint(), QMV_OK) << claimer;
        EXPECT_EQ(e->OpeningAppSrv, claimer == 101u ? 0u : claimer) << claimer;
        const SupPR_MutexHold file(&e->FileMutex);
        e->OpeningAppSrv = 0;
    }
}

// Two servers hold updates of the file when it is closed (without and with waiting) or disabled, the
// command racing their REWRITEs: each REWRITE ends as asked, the close or disable is done once both units
// of work have ended, and each server's next READ UPDATE sees the file NOTOPEN or DISABLED.
TEST_F(DamFIServers, TwoServersUpdatesEndWhileTheFileIsClosedOrDisabledAndTheirNextReadsSeeItsState) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Updaters), "QMV21TST", 21, &block), QMV_OK);
    std::memset(block, 0, sizeof(Updaters));
    Updaters *w = static_cast<Updaters *>(block);
    const pid_t children[2] = {kovatest::spawnChild("updater", {storetest::addressArg(w), "0"}),
                               kovatest::spawnChild("updater", {storetest::addressArg(w), "1"})};
    auto both = [w](uint32_t step) {
        for (uint32_t &s : w->Step)
            storetest::setWord(&s, step);
    };
    auto bothAt = [w](uint32_t step) {
        return storetest::awaitWord(&w->Step[0], step) && storetest::awaitWord(&w->Step[1], step);
    };
    RegFI_IEntry *e = file("FILA");
    enum Case { CloseNoWait, DisableNoWait, CloseWaiting };
    for (uint32_t round = 0; round < kUpdateRounds; ++round) {
        const Case c = Case(round % 3);
        const uint32_t base = round * kUpdateSteps;
        both(base + 1);
        ASSERT_TRUE(bothAt(base + 2)) << round;
        both(base + 3);
        const uint32_t rc = c == CloseNoWait     ? setFile("FILA", {SETFILE_CLOSED, SETFILE_NOWAIT})
                            : c == DisableNoWait ? setFile("FILA", {SETFILE_DISABLED, SETFILE_NOWAIT})
                                                 : setFile("FILA", {SETFILE_CLOSED});
        EXPECT_EQ(rc, QMV_OK) << round << " " << resp();
        ASSERT_TRUE(bothAt(base + 4)) << round;
        EXPECT_EQ(e->FRTECount, 0u) << round;
        if (c == DisableNoWait) {
            EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_DISABLED)) << round;
        } else {
            EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED)) << round;
            EXPECT_EQ(e->OpenInRegion, 0u) << round;
        }
        both(base + 5);
        ASSERT_TRUE(bothAt(base + 6)) << round;
        const uint32_t seen = c == DisableNoWait ? KOVA_RESP_DISABLED : KOVA_RESP_NOTOPEN;
        EXPECT_EQ(w->Resp[0], seen) << round;
        EXPECT_EQ(w->Resp[1], seen) << round;
        EXPECT_EQ(setFile("FILA", {c == DisableNoWait ? SETFILE_ENABLED : SETFILE_OPEN}), QMV_OK) << round;
    }
    both(kUpdateRounds * kUpdateSteps + 1);
    for (const pid_t child : children)
        EXPECT_EQ(kovatest::waitChild(child), 0);
}

} // namespace damfi_servers_test
