// Scheduling with real processes: a host child sets the region up as the main region process would (pools,
// control section, task control chain, the definition store with a few transactions, the scheduler and the
// condition tables) and starts application servers running the kovaas host program. The host schedules
// work, takes and finishes items itself, and ends its servers through the scheduler.
#include "kon/ti/conti.h"
#include "kon/ts/conts_input.h"
#include "kon/ts/test/sched_region.h"
#include "reg/us/regus.h"
#include "sup/os/src/supos_mutexint.h"
#include "tas/ta/tasta.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace conts_sched_test {

using namespace schedtest;

// Starts one application server (the kovaas host program) with the region's argument vector; its pid.
pid_t startServer(uint32_t *serverId) {
    const char *install = std::getenv("KOVAPATH");
    if (install == nullptr || TasLU_CreateUniqApplId(serverId) != 0) return -1;
    const std::string program = std::string(install) + "/bin/kovaas";
    std::string name = "kovaas", key = std::to_string(SUPOS_POOL_REGION), id = std::to_string(*serverId),
                trace;
    char *argv[] = {
        name.data(), const_cast<char *>(SupPR_GetNames(SUPPR_NAME_REGION)),         key.data(),   id.data(),
        nullptr,     reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)), trace.data(), nullptr};
    uint32_t handle = 0, pid = 0;
    if (ConCO_CreateProcess(program.c_str(), argv, &handle, &pid) != 0) return -1;
    ++ConCO_Control()->ServerCount;
    return pid_t(pid);
}

bool serverWaiting() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    const bool waiting = !ConTS_ListEmpty(&ts()->ServerList);
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return waiting;
}

// One application server started and waiting for work; its pid, or -1.
pid_t startWaitingServer() {
    uint32_t serverId = 0;
    const pid_t server = startServer(&serverId);
    return server > 0 && eventually(serverWaiting) ? server : -1;
}

// Ends the servers through the scheduler: with more servers counted than MinServer, a woken idle server is
// told to end (result 8) and its host ends the process.
bool endServers(const std::vector<pid_t> &pids) {
    ConCO_Control()->ServerCount = 1000;
    bool clean = true;
    for (pid_t pid : pids) {
        int status = 0;
        const bool ended = eventually([&] {
            ConTS_TerminateAS(9999);
            return waitpid(pid, &status, WNOHANG) == pid;
        });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            clean = false;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            clean = false;
        }
    }
    return clean;
}

class ConTSProcesses : public RegionHostTest {};

} // namespace conts_sched_test

using namespace conts_sched_test;
using namespace schedtest;

KOVATEST_CHILD(conts_cain_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    uint32_t serverId = 0;
    const pid_t server = startServer(&serverId);
    KOVATEST_CHILD_CHECK(server > 0);
    KOVATEST_CHILD_CHECK(eventually(serverWaiting));

    // As region start runs CAIN: synchronously, and the transaction clears StartTranResult.
    ConCO_RCA *control = ConCO_Control();
    control->StartTranResult = 1;
    const char reqId[8] = {};
    KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("", "", "CAIN", "CAIN", reqId, "", "", nullptr, 1, 300) == 0);
    KOVATEST_CHILD_CHECK(control->StartTranResult == 0);
    TCA *t = TasTA_FindTCA(serverId, TASTA_KEY_APPSRVID);
    KOVATEST_CHILD_CHECK(t != nullptr);
    KOVATEST_CHILD_CHECK(t->EndState == TASTA_ENDSTATE_IDLE);
    KOVATEST_CHILD_CHECK(t->TaskNumber == 0);
    KOVATEST_CHILD_CHECK(ConCO_RCAptr->RunningTasks == 0);
    TCA_Task cleared;
    std::memset(static_cast<void *>(&cleared), 0, sizeof cleared);
    KOVATEST_CHILD_CHECK(std::memcmp(&t->Task, &cleared, sizeof cleared) == 0);
    KOVATEST_CHILD_CHECK(counted(0) == 1); // tasks started

    // CRAB with an empty start-up list runs no program and clears StartTranResult too.
    control->StartTranResult = 1;
    KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("", "", "CRAB", "CRAB", reqId, "", "", nullptr, 1, 300) == 0);
    KOVATEST_CHILD_CHECK(control->StartTranResult == 0);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && ConTS_ListEmpty(&ts()->RunQ));
    KOVATEST_CHILD_CHECK(t->Perm.Control.WorkItem.get() == nullptr);

    // An unknown transaction is refused before anything is queued.
    KOVATEST_CHILD_CHECK(ConTS_ScheduleWork("NONE", "", "", 1, 5, nullptr, nullptr, 0, nullptr, nullptr,
                                            nullptr) == CONTS_RC_NO_TRAN);
    KOVATEST_CHILD_CHECK(endServers({server}));
    return 0;
}

TEST_F(ConTSProcesses, CainRunsSynchronouslyInAServerAndLeavesItsAreaClean) {
    EXPECT_EQ(kovatest::runChild("conts_cain_host"), 0);
}

namespace conts_sched_test {

// A region whose IntrospectInterval is interval, with one server waiting, and CLAM run in it (it stamps the
// time of its run): the server, or -1.
pid_t runClam(uint16_t interval) {
    RegRE_IEntry def = definition();
    def.IntrospectInterval = interval;
    if (!startRegion(def)) return -1;
    defineTransaction("CLAM");
    uint32_t serverId = 0;
    const pid_t server = startServer(&serverId);
    if (server <= 0 || !eventually(serverWaiting)) return -1;
    ConCO_RCA *control = ConCO_Control();
    const char reqId[8] = {};
    std::memset(&control->StartTime, 0, sizeof control->StartTime);
    if (ConTS_ScheduleTran("", "", "CLAM", "CLAM", reqId, "", "", nullptr, 1, 300) != 0 ||
        control->StartTime.tv_sec == 0)
        return -1;
    return server;
}

} // namespace conts_sched_test

// The built-in transactions of a running region's life: CLAM checks the region and asks for its next run
// (the region does not halt), CROW shuts the components down. A request for a system that is not defined
// is refused before anything is queued.
KOVATEST_CHILD(conts_clam_crow_host) {
    const pid_t server = runClam(5);
    KOVATEST_CHILD_CHECK(server > 0);
    KOVATEST_CHILD_CHECK(ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING);
    KOVATEST_CHILD_CHECK(ConTI_CancelRun("CLAM") == QMV_OK); // its next run was queued

    ConCO_RCA *control = ConCO_Control();
    const char reqId[8] = {};
    KOVATEST_CHILD_CHECK(control->ShuttingDown == 0);
    KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("", "", "CROW", "CROW", reqId, "", "", nullptr, 1, 300) == 0);
    KOVATEST_CHILD_CHECK(control->ShuttingDown == 1);

    KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("SYS1", "", "CAIN", "CAIN", reqId, "", "", nullptr, 1, 300) ==
                         CONTS_RC_NO_TERM);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && ConTS_ListEmpty(&ts()->RunQ));
    KOVATEST_CHILD_CHECK(endServers({server}));
    return 0;
}

TEST_F(ConTSProcesses, ClamAndCrowRunInAServerAndAnUnknownSystemIsRefused) {
    EXPECT_EQ(kovatest::runChild("conts_clam_crow_host"), 0);
}

// A region whose interval is 0 asks CLAM for no next run: a CLAM started all the same runs once.
KOVATEST_CHILD(conts_clam_once_host) {
    const pid_t server = runClam(0);
    KOVATEST_CHILD_CHECK(server > 0);
    KOVATEST_CHILD_CHECK(ConTI_CancelRun("CLAM") == 0x3A0000Fu); // none queued
    KOVATEST_CHILD_CHECK(endServers({server}));
    return 0;
}

TEST_F(ConTSProcesses, ClamOfARegionWhoseIntervalIsZeroRunsOnce) {
    EXPECT_EQ(kovatest::runChild("conts_clam_once_host"), 0);
}

KOVATEST_CHILD(conts_order_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TLOW", 0, 1);
    defineTransaction("THI", 0, 5);
    // No server waits: every item goes into the wait queue, and the application manager is asked for one
    // server per item while the pool may grow.
    const char *order[] = {"TLOW", "TLOW", "THI", "TLOW"};
    uint32_t numbers[4] = {};
    for (int i = 0; i < 4; ++i)
        KOVATEST_CHILD_CHECK(ConTS_ScheduleWork(order[i], "", "", 0, 0, nullptr, nullptr, 0, &numbers[i],
                                                nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(numbers[0] == 2 && numbers[1] == 3 && numbers[2] == 4 && numbers[3] == 5);
    KOVATEST_CHILD_CHECK(ts()->PendingStarts == 4 && ts()->ItemCount == 4);

    // Higher priority first, then in the order of arrival.
    const uint32_t expected[] = {4, 2, 3, 5};
    std::vector<WI *> taken;
    for (uint32_t want : expected) {
        Taken t;
        KOVATEST_CHILD_CHECK(takeWork(7, t) == 0);
        KOVATEST_CHILD_CHECK(t.Number == want);
        KOVATEST_CHILD_CHECK(std::string(t.Tran) == (want == 4 ? "THI" : "TLOW"));
        KOVATEST_CHILD_CHECK(t.Item->State == CONTS_WI_RUNNING && t.Item->ServerId == 7);
        taken.push_back(t.Item);
    }
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(8, taken[0]) == CONTS_RC_FOREIGN);
    for (WI *item : taken)
        KOVATEST_CHILD_CHECK(ConTS_FinishedWork(7, item) == 0);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && ConTS_ListEmpty(&ts()->RunQ) &&
                         ConTS_ListEmpty(&ts()->WaitQ));
    KOVATEST_CHILD_CHECK(ConTS_CompleteTasks(1) == 0);
    return 0;
}

TEST_F(ConTSProcesses, QueuedItemsAreTakenByPriorityThenArrival) {
    EXPECT_EQ(kovatest::runChild("conts_order_host"), 0);
}

// A schedule's priority and state come from the definitions as they are at each schedule: a change of the
// transaction or the user between two schedules of one thread, a transaction installed anew under its
// key, and definitions deleted.
KOVATEST_CHILD(conts_definitions_changed_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TPRI", 0, 1);
    RegUS_IEntry u;
    std::memset(static_cast<void *>(&u), 0, sizeof u);
    u.Priority = 10;
    insertEntry(REGDC_CLASS_US, "UPRI", u);
    auto change = [](int32_t Class, const char *key, auto set) {
        void *p = nullptr;
        if (RegDC_GetPtrRun(Class, key, &p, REGDC_DELTAMODE_QUICK) != QMV_OK) return false;
        set(p);
        return RegDC_DeltaIEntry(Class, p, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK;
    };
    // The priority of one schedule of tran for UPRI as a server takes it, or 0 with the scheduler's code.
    auto scheduled = [](uint32_t *rc, const char *tran = "TPRI") -> uint32_t {
        *rc = ConTS_ScheduleWork(tran, "UPRI", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        if (*rc != 0) return 0;
        Taken t;
        if (takeWork(7, t) != 0 || ConTS_FinishedWork(7, t.Item) != 0) return 0;
        return t.Priority;
    };
    uint32_t rc = 0;
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 11 && scheduled(&rc) == 11);
    KOVATEST_CHILD_CHECK(
        change(REGDC_CLASS_TR, "TPRI", [](void *p) { static_cast<RegTR_IEntry *>(p)->Priority = 3; }));
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 13);
    KOVATEST_CHILD_CHECK(
        change(REGDC_CLASS_US, "UPRI", [](void *p) { static_cast<RegUS_IEntry *>(p)->Priority = 20; }));
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 23);
    KOVATEST_CHILD_CHECK(
        change(REGDC_CLASS_TR, "TPRI", [](void *p) { static_cast<RegTR_IEntry *>(p)->EnableStatus = 24; }));
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 0 && rc == CONTS_RC_DISABLED);
    // Deleted and installed again at once, unchanged between: the new entry may have the old one's block
    // and change count.
    defineTransaction("TAGN", 0, 2);
    KOVATEST_CHILD_CHECK(scheduled(&rc, "TAGN") == 22);
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_TR, "TAGN") == QMV_OK);
    defineTransaction("TAGN", 0, 5);
    KOVATEST_CHILD_CHECK(scheduled(&rc, "TAGN") == 25);
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_TR, "TPRI") == QMV_OK);
    defineTransaction("TPRI", 0, 7);
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 27);
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_US, "UPRI") == QMV_OK);
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 7);
    KOVATEST_CHILD_CHECK(RegDC_DeleteRun(REGDC_CLASS_TR, "TPRI") == QMV_OK);
    KOVATEST_CHILD_CHECK(scheduled(&rc) == 0 && rc == CONTS_RC_NO_TRAN);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0);
    return 0;
}

TEST_F(ConTSProcesses, ASchedulesPriorityAndStateFollowTheDefinitionsChangedBetweenSchedules) {
    EXPECT_EQ(kovatest::runChild("conts_definitions_changed_host"), 0);
}

KOVATEST_CHILD(conts_class_host) {
    RegRE_IEntry def = definition();
    def.MaxServer = 5;
    def.ClassMaxTasks[0] = 2;
    def.ClassMaxTaskLim[0] = 3; // refused at 2 + 3 - 1 = 4 running or queued
    def.ClassMaxTasks[1] = 1;   // no purge threshold: only queued
    KOVATEST_CHILD_CHECK(startRegion(def));
    defineTransaction("TC1", 0x1);
    defineTransaction("TC2", 0x2);
    for (int i = 0; i < 4; ++i)
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork("TC1", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    // The third and fourth found their class at its maximum: no server was asked for them.
    KOVATEST_CHILD_CHECK(ts()->PendingStarts == 2);
    KOVATEST_CHILD_CHECK(ConTS_ScheduleWork("TC1", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                            nullptr) == CONTS_RC_DISABLED);
    KOVATEST_CHILD_CHECK(ts()->ClassCount[1].Queued == 4 && ts()->ItemCount == 4);
    KOVATEST_CHILD_CHECK(ConTS_ClassStat(1, 5)->Value == 1); // one refusal at the threshold
    for (int i = 0; i < 6; ++i)
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork("TC2", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    // A server takes only what the class maxima allow: two of class 1, one of class 2.
    int taken = 0;
    WI *item = nullptr;
    auto eligible = [] {
        SupPR_MutexLockFP(&ts()->QueueMutex);
        const uint32_t n = ConTS_CountTransactionsQueued(0);
        SupPR_MutexUnlockFP(&ts()->QueueMutex);
        return n;
    };
    while (eligible() > 0) {
        char tran[5], user[9], device[5];
        KOVATEST_CHILD_CHECK(
            ConTS_GetASWork(9, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr) == 0);
        ++taken;
    }
    KOVATEST_CHILD_CHECK(taken == 3);
    KOVATEST_CHILD_CHECK(ts()->ClassCount[1].Running == 2 && ts()->ClassCount[2].Running == 1);
    return 0;
}

TEST_F(ConTSProcesses, ClassMaximaQueueAndThePurgeThresholdRefuses) {
    EXPECT_EQ(kovatest::runChild("conts_class_host"), 0);
}

KOVATEST_CHILD(conts_timeout_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TWT");
    uint32_t number = 0;
    const auto start = std::chrono::steady_clock::now();
    KOVATEST_CHILD_CHECK(ConTS_ScheduleWork("TWT", "", "", 1, 1, nullptr, nullptr, 0, &number, nullptr,
                                            nullptr) == CONTS_RC_TIMED_OUT);
    KOVATEST_CHILD_CHECK(std::chrono::steady_clock::now() - start >= 900ms);
    KOVATEST_CHILD_CHECK(number == 2);
    // The abandoned item is gone from the queue and from the counts.
    KOVATEST_CHILD_CHECK(ConTS_ListEmpty(&ts()->WaitQ) && ts()->ItemCount == 0 &&
                         ts()->ClassCount[0].Queued == 0);
    return 0;
}

TEST_F(ConTSProcesses, SynchronousWaitWithoutServerRunsOutAndDropsTheItem) {
    EXPECT_EQ(kovatest::runChild("conts_timeout_host"), 0);
}

// A waiting attach is found by the session key in its start data; other start data never matches.
KOVATEST_CHILD(conts_findkey_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TAT");
    const uint32_t key[4] = {4242, 17, 3, 99};
    struct Row {
        uint32_t Kind, Length, Serial;
    };
    // Only the first is an attach of the key: a block of another kind, a key cut short, another serial.
    const Row rows[] = {{CONTS_INPUT_ATTACH, 62, 99},
                        {CONTS_INPUT_DATA, 62, 99},
                        {CONTS_INPUT_ATTACH, 17, 99},
                        {CONTS_INPUT_ATTACH, 62, 98}};
    uint32_t numbers[4] = {};
    for (int i = 3; i >= 0; --i) {
        void *block = nullptr;
        KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(CONTS_INPUT_HEADER + 62, nullptr, KOVA_COMP_TS, &block) ==
                             0);
        auto *in = static_cast<ConTS_InputBlock_t *>(block);
        in->RequestType = rows[i].Kind;
        in->DataLength = rows[i].Length;
        const uint32_t k[4] = {key[0], key[1], key[2], rows[i].Serial};
        std::memcpy(in->Data + 2, k, sizeof k);
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork("TAT", "", "", 0, 0, block, nullptr, 0, &numbers[i], nullptr, nullptr) == 0);
    }
    uint32_t found = 0;
    KOVATEST_CHILD_CHECK(ConTS_FindTaskNum(reinterpret_cast<const uint8_t *>(key), &found) == 0);
    KOVATEST_CHILD_CHECK(found == numbers[0]);
    const uint32_t other[4] = {4242, 17, 4, 99};
    found = 0;
    KOVATEST_CHILD_CHECK(ConTS_FindTaskNum(reinterpret_cast<const uint8_t *>(other), &found) ==
                         CONTS_RC_NONE);
    KOVATEST_CHILD_CHECK(found == 0);
    // Taken in arrival order (the attach last): once running it is no longer found.
    for (int i = 3; i >= 0; --i) {
        Taken t;
        KOVATEST_CHILD_CHECK(takeWork(7, t) == 0);
        KOVATEST_CHILD_CHECK(t.Number == numbers[i]);
        KOVATEST_CHILD_CHECK(ConTS_FindTaskNum(reinterpret_cast<const uint8_t *>(key), &found) ==
                             (i == 0 ? CONTS_RC_NONE : CONTS_RC_OK));
        StoRE_RegionDeallocate(t.In, 0);
        KOVATEST_CHILD_CHECK(ConTS_FinishedWork(7, t.Item) == 0);
    }
    return 0;
}

TEST_F(ConTSProcesses, AWaitingAttachIsFoundByItsSessionKey) {
    EXPECT_EQ(kovatest::runChild("conts_findkey_host"), 0);
}

KOVATEST_CHILD(conts_wrap_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TNR");
    auto schedule = [] {
        uint32_t number = 0;
        if (ConTS_ScheduleWork("TNR", "", "", 0, 0, nullptr, nullptr, 0, &number, nullptr, nullptr) != 0)
            return 0u;
        return number;
    };
    // 2, 3 and 4 stay queued across the wrap; the numbers near the top are given once each.
    for (uint32_t expected : {2u, 3u, 4u})
        KOVATEST_CHILD_CHECK(schedule() == expected);
    ts()->NextTaskNumber = 99995;
    for (uint32_t expected : {99996u, 99997u, 99998u, 1u, 5u, 6u})
        KOVATEST_CHILD_CHECK(schedule() == expected);
    // Just below a number still in use: it is stepped over, not given twice.
    ts()->NextTaskNumber = 99990;
    ts()->UpperBound = 99996;
    ts()->CurrentIndex = 0;
    std::memset(ts()->Ranges, 0, sizeof ts()->Ranges);
    ts()->Ranges[0] = 99996;
    ts()->Ranges[1] = 99997;
    ts()->Ranges[2] = 99998;
    for (uint32_t expected : {99991u, 99992u, 99993u, 99994u, 99995u, 7u})
        KOVATEST_CHILD_CHECK(schedule() == expected);
    return 0;
}

TEST_F(ConTSProcesses, TaskNumbersWrapBelowTheLimitAndStepOverNumbersInUse) {
    EXPECT_EQ(kovatest::runChild("conts_wrap_host"), 0);
}

namespace conts_sched_test {

// Region-storage event elements left anywhere (waiter elements of synchronous requesters and of waits
// that brought none of their own).
int regionElements() {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    int n = 0;
    while (StoRE_DoEnumSearch("QMV56EVL", &cursor) != nullptr)
        ++n;
    return n;
}

// The idle server's entry, when it sleeps on its own element; else null.
const ASE *waitingOnItsOwnElement() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    const ASE *found = nullptr;
    if (!ConTS_ListEmpty(&ts()->ServerList)) {
        const ASE *entry = reinterpret_cast<const ASE *>(ts()->ServerList.Next.get());
        // Static set: an element of the entry itself (an asleep waiter marks it as well).
        if (entry->WorkCond.Chain.First.get() == &entry->Waiter && (entry->Waiter.Static & 1) != 0)
            found = entry;
    }
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return found;
}

} // namespace conts_sched_test

// Every wait for work sleeps on the server entry's own element: handing work over, again and again, takes
// nothing from region storage and leaves nothing behind in it.
KOVATEST_CHILD(conts_own_element_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    uint32_t serverId = 0;
    const pid_t server = startServer(&serverId);
    KOVATEST_CHILD_CHECK(server > 0);
    KOVATEST_CHILD_CHECK(eventually([] { return waitingOnItsOwnElement() != nullptr; }));
    const int before = regionElements();
    const char reqId[8] = {};
    for (int i = 0; i < 3; ++i) {
        KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("", "", "CAIN", "CAIN", reqId, "", "", nullptr, 1, 300) == 0);
        KOVATEST_CHILD_CHECK(eventually([] { return waitingOnItsOwnElement() != nullptr; }));
        KOVATEST_CHILD_CHECK(regionElements() == before);
    }
    KOVATEST_CHILD_CHECK(endServers({server}));
    KOVATEST_CHILD_CHECK(regionElements() == before);
    return 0;
}

TEST_F(ConTSProcesses, ServersWaitForWorkOnTheirEntrysOwnElement) {
    EXPECT_EQ(kovatest::runChild("conts_own_element_host"), 0);
}

// A synchronous requester hears of its item's end only once the server that ran it waits again on its
// entry's element, so that its next request finds the server waiting: looked at as soon as each request
// returns, without waiting for the server.
KOVATEST_CHILD(conts_answered_once_waiting_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    const pid_t server = startWaitingServer();
    KOVATEST_CHILD_CHECK(server > 0);
    KOVATEST_CHILD_CHECK(eventually([] { return waitingOnItsOwnElement() != nullptr; }));
    const char reqId[8] = {};
    int answered = 0, waiting = 0;
    for (int i = 0; i < 20; ++i) {
        if (ConTS_ScheduleTran("", "", "CAIN", "CAIN", reqId, "", "", nullptr, 1, 300) != 0) break;
        ++answered;
        if (waitingOnItsOwnElement() != nullptr) ++waiting;
    }
    KOVATEST_CHILD_CHECK(endServers({server}));
    KOVATEST_CHILD_CHECK(answered == 20);
    KOVATEST_CHILD_CHECK(waiting == 20);
    return 0;
}

TEST_F(ConTSProcesses, ASynchronousRequesterIsAnsweredOnceItsServerWaitsAgain) {
    EXPECT_EQ(kovatest::runChild("conts_answered_once_waiting_host"), 0);
}

// A synchronous requester waits for its item's run on the item's own element: the schedule takes no region
// storage for it, the finish hands it over to the requester asleep there, and the cell goes back clean. A
// cell whose element a waker still holds stays out of the pool.
KOVATEST_CHILD(conts_run_waiter_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    defineTransaction("TRW");
    const int before = regionElements();
    std::atomic<int32_t> scheduled{-1};
    std::thread requester([&] {
        scheduled = ConTS_ScheduleWork("TRW", "", "", 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    });
    const auto queuedAndAsleep = [] {
        SupPR_MutexLockFP(&ts()->QueueMutex);
        const WI *item =
            ConTS_ListEmpty(&ts()->WaitQ) ? nullptr : reinterpret_cast<const WI *>(ts()->WaitQ.Next.get());
        const bool asleep = item != nullptr && item->DoneCond.Chain.First.get() == &item->RunWaiter &&
                            __atomic_load_n(&item->RunWaiter.Static, __ATOMIC_ACQUIRE) == 3;
        SupPR_MutexUnlockFP(&ts()->QueueMutex);
        return asleep;
    };
    const bool waited = eventually(queuedAndAsleep);
    const int during = regionElements();
    WI *item = nullptr;
    char tran[5], user[9], device[5];
    const int32_t taken = ConTS_GetASWork(9, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr);
    const int32_t finished = taken == 0 ? ConTS_FinishedWork(9, item) : -1;
    requester.join();
    KOVATEST_CHILD_CHECK(waited && during == before);
    KOVATEST_CHILD_CHECK(taken == 0 && finished == 0 && scheduled == 0);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 0 && regionElements() == before);
    KOVATEST_CHILD_CHECK(item->RunWaiter.EventNumber == 0 && item->RunWaiter.Static == 1);

    // Given back with its element out, the cell is not taken again; the next cell comes with a clean one.
    WI *held = ConTS_TakeWI();
    KOVATEST_CHILD_CHECK(held != nullptr);
    held->RunWaiter.EventNumber = SUPPR_EVENT_COND_WAKEUP;
    ConTS_GiveWI(held);
    WI *next = ConTS_TakeWI();
    KOVATEST_CHILD_CHECK(next != nullptr && next != held);
    KOVATEST_CHILD_CHECK(next->RunWaiter.EventNumber == 0 && next->RunWaiter.Static == 1);
    ConTS_GiveWI(next);
    return 0;
}

TEST_F(ConTSProcesses, ASynchronousRequesterWaitsForTheRunOnTheItemsOwnElement) {
    EXPECT_EQ(kovatest::runChild("conts_run_waiter_host"), 0);
}

// A server's return of its item and its next take in one call: the next queued item is taken at once, and an
// item the server cannot finish is refused with nothing taken.
KOVATEST_CHILD(conts_finish_take_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    for (const char *id : {"TFA", "TFB", "TFC"})
        defineTransaction(id);
    for (const char *id : {"TFA", "TFB"})
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork(id, "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    WI *item = nullptr;
    char tran[5], user[9], device[5];
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(9, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr) ==
                         0);
    KOVATEST_CHILD_CHECK(std::strcmp(tran, "TFA") == 0);

    WI *next = nullptr;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(8, item, &next, nullptr, nullptr, tran, user, device,
                                                  nullptr, nullptr) == CONTS_RC_FOREIGN);
    KOVATEST_CHILD_CHECK(next == nullptr && item->State == CONTS_WI_RUNNING && ts()->ItemCount == 2);
    uint32_t number = 0;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(9, item, &next, &number, nullptr, tran, user, device,
                                                  nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(std::strcmp(tran, "TFB") == 0 && number == 3 && next->State == CONTS_WI_RUNNING);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 1 && ConTS_ListEmpty(&ts()->WaitQ));
    KOVATEST_CHILD_CHECK(ts()->RunQ.Next.get() == &next->Link && next->Link.Next.get() == &ts()->RunQ);

    // A queued item is not running: refused, and the queue keeps it.
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TFC", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    WI *queued = reinterpret_cast<WI *>(ts()->WaitQ.Next.get());
    WI *none = nullptr;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(0, queued, &none, nullptr, nullptr, tran, user, device,
                                                  nullptr, nullptr) == CONTS_RC_NOT_RUNNING);
    KOVATEST_CHILD_CHECK(none == nullptr && ts()->ItemCount == 2 && ts()->ClassCount[0].Queued == 1);

    // At shutdown the item is still finished, and nothing more is taken.
    ConCO_Control()->ShuttingDown = 1;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(9, next, &none, nullptr, nullptr, tran, user, device,
                                                  nullptr, nullptr) == CONTS_RC_END);
    ConCO_Control()->ShuttingDown = 0;
    KOVATEST_CHILD_CHECK(none == nullptr && ConTS_ListEmpty(&ts()->RunQ) && ts()->ItemCount == 1);
    KOVATEST_CHILD_CHECK(ts()->ClassCount[0].Running == 0 && ts()->ClassCount[0].Queued == 1);
    return 0;
}

TEST_F(ConTSProcesses, AServerReturnsItsItemAndTakesTheNextQueuedOneInOneCall) {
    EXPECT_EQ(kovatest::runChild("conts_finish_take_host"), 0);
}

// An application server's area names its item from the take to the finish, so that a server that dies
// anywhere between them leaves its item to the clean-up, and one that dies after the finish leaves none.
KOVATEST_CHILD(conts_area_names_item_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    for (const char *id : {"TNA", "TNB", "TNC"})
        defineTransaction(id);
    TCA *area = TasTA_MyTCA();
    const int32_t processType = area->ProcessType;
    area->ProcessType = SUPPR_PROCESSTYPE_APPSERV; // this host takes work as a server does
    for (const char *id : {"TNA", "TNB"})
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork(id, "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    WI *item = nullptr;
    char tran[5], user[9], device[5];
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(9, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr) ==
                         0);
    KOVATEST_CHILD_CHECK(area->Perm.Control.WorkItem.get() == item);
    WI *next = nullptr;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(9, item, &next, nullptr, nullptr, tran, user, device,
                                                  nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(area->Perm.Control.WorkItem.get() == next && std::strcmp(tran, "TNB") == 0);

    // The server dies while it runs TNB: its reaping finishes what the area names.
    auto dead = std::make_unique<TCA>();
    dead->AppSrvId = 9;
    dead->Perm.Control.WorkItem = area->Perm.Control.WorkItem.get();
    area->Perm.Control.WorkItem = nullptr;
    ConTS_ASTerminated(dead.get());
    KOVATEST_CHILD_CHECK(ConTS_ListEmpty(&ts()->RunQ) && ts()->ItemCount == 0);
    KOVATEST_CHILD_CHECK(ts()->ClassCount[0].Running == 0 && dead->Perm.Control.WorkItem.get() == nullptr);

    // Finished, the item is no longer named: nothing is left for a reaping to finish again.
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TNC", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(9, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr) ==
                         0);
    KOVATEST_CHILD_CHECK(area->Perm.Control.WorkItem.get() == item);
    KOVATEST_CHILD_CHECK(ConTS_FinishedWork(9, item) == 0);
    KOVATEST_CHILD_CHECK(area->Perm.Control.WorkItem.get() == nullptr && ts()->ItemCount == 0);
    area->ProcessType = processType;
    return 0;
}

TEST_F(ConTSProcesses, AServersAreaNamesItsItemFromTheTakeToTheFinish) {
    EXPECT_EQ(kovatest::runChild("conts_area_names_item_host"), 0);
}

// A purge that is to end a server: the purge of a task the server no longer runs is refused; once it goes
// on, the server returns its item but takes no more work, and a wait for work ends (the work stays queued
// for the other servers).
KOVATEST_CHILD(conts_ending_server_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    for (const char *id : {"TEA", "TEB"})
        defineTransaction(id);
    TCA *area = TasTA_MyTCA();
    area->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    const uint32_t me = uint32_t(area->AppSrvId);
    for (const char *id : {"TEA", "TEB"})
        KOVATEST_CHILD_CHECK(
            ConTS_ScheduleWork(id, "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    WI *item = nullptr;
    uint32_t held = 0;
    char tran[5], user[9], device[5];
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(me, &item, &held, nullptr, tran, user, device, nullptr, nullptr) ==
                         0);
    KOVATEST_CHILD_CHECK(!ConTS_EndingServer(held + 1)); // another task's purge
    KOVATEST_CHILD_CHECK(ConTS_EndingServer(held));
    WI *next = nullptr;
    KOVATEST_CHILD_CHECK(ConTS_FinishAndGetASWork(me, item, &next, nullptr, nullptr, tran, user, device,
                                                  nullptr, nullptr) == CONTS_RC_END);
    KOVATEST_CHILD_CHECK(next == nullptr && item->State == CONTS_WI_FINISHED &&
                         area->Perm.Control.WorkItem.get() == nullptr);
    KOVATEST_CHILD_CHECK(ts()->ItemCount == 1 && ts()->ClassCount[0].Queued == 1 &&
                         ts()->ClassCount[0].Running == 0);
    KOVATEST_CHILD_CHECK(ConTS_GetASWork(me, &next, nullptr, nullptr, tran, user, device, nullptr, nullptr) ==
                         CONTS_RC_END);
    KOVATEST_CHILD_CHECK(next == nullptr && ConTS_ListEmpty(&ts()->ServerList) &&
                         ts()->ClassCount[0].Queued == 1);
    return 0;
}

KOVATEST_CHILD(conts_ending_waiting_server_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    TCA *area = TasTA_MyTCA();
    area->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    const uint32_t me = uint32_t(area->AppSrvId);
    std::atomic<int32_t> waited{-1};
    std::thread server([&] {
        WI *item = nullptr;
        char tran[5], user[9], device[5];
        waited = ConTS_GetASWork(me, &item, nullptr, nullptr, tran, user, device, nullptr, nullptr);
    });
    const bool enlisted = eventually([] { return waitingOnItsOwnElement() != nullptr; });
    // Between tasks a purge of the task it ran last is stale: the server goes on waiting.
    const bool stale = !ConTS_EndingServer(7);
    const bool still = waitingOnItsOwnElement() != nullptr;
    const bool goesOn = ConTS_EndingServer(0);
    const bool ended = eventually([&] { return waited.load() != -1; }, 20s);
    if (!ended) std::_Exit(3); // the thread waits on for ever
    server.join();
    KOVATEST_CHILD_CHECK(enlisted && stale && still && goesOn);
    KOVATEST_CHILD_CHECK(waited == int32_t(CONTS_RC_END) && ConTS_ListEmpty(&ts()->ServerList));
    // Nothing is handed to it any more: new work waits for another server.
    defineTransaction("TEC");
    KOVATEST_CHILD_CHECK(
        ConTS_ScheduleWork("TEC", "", "", 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0);
    KOVATEST_CHILD_CHECK(ts()->ClassCount[0].Queued == 1 && ts()->ClassCount[0].Running == 0);
    return 0;
}

TEST_F(ConTSProcesses, AServerThatAPurgeEndsTakesNoMoreWork) {
    EXPECT_EQ(kovatest::runChild("conts_ending_server_host"), 0);
    EXPECT_EQ(kovatest::runChild("conts_ending_waiting_server_host"), 0);
}

KOVATEST_CHILD(conts_shutdown_wake_host) {
    RegRE_IEntry def = definition();
    def.MinServer = 0; // as shutdown leaves it
    KOVATEST_CHILD_CHECK(startRegion(def));
    // No server and nothing to run: while the region runs a request starts nothing...
    ConTS_AskAMToStartServers(1);
    KOVATEST_CHILD_CHECK(ts()->PendingStarts == 0);
    // ...at shutdown it still lets the application manager's wait end once, so that it sees its pool gone.
    ConCO_Control()->ShuttingDown = 1;
    ConTS_AskAMToStartServers(1);
    ConCO_Control()->ShuttingDown = 0;
    KOVATEST_CHILD_CHECK(ts()->PendingStarts == 1);
    return 0;
}

TEST_F(ConTSProcesses, AtShutdownARequestForServersWakesTheApplicationManagerEvenWhenNoneIsWanted) {
    EXPECT_EQ(kovatest::runChild("conts_shutdown_wake_host"), 0);
}

// The work-item cells the threads' cell caches hold (the scheduling thread's, the server's).
uint32_t itemCellsCached() {
    uint32_t cached = 0;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch(STORE_QCCACHE_TAG, &cursor))
        if (cursor.Phase == STORE_ENUM_REGION)
            for (const StoRE_QCCacheEntry &e : static_cast<const StoRE_QCCache *>(block)->Entries)
                if (e.Pool.get() == ts()->WIPool.get()) cached += e.Count;
    return cached;
}

// True when every carved work-item cell is free again or held by a thread's cache: the newest segment's
// carved ones, all of the others.
bool allItemCellsBack() {
    const StoRE_QCPool *pool = ts()->WIPool;
    uint32_t out = 0;
    for (const StoRE_QCSegment *s = pool->Newest; s != nullptr; s = s->Next) {
        const uint32_t carved = s == pool->Newest.get() ? s->Cells - pool->Uncarved : s->Cells;
        out += carved - s->FreeCells;
    }
    return out == itemCellsCached();
}

// Bursts of asynchronous schedules against a real server: a burst within the cells the pool keeps leaves its
// segments carved, so that the next one grows nothing; a burst past them keeps no more than that.
KOVATEST_CHILD(conts_burst_keep_host) {
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    const pid_t server = startWaitingServer();
    KOVATEST_CHILD_CHECK(server > 0);
    const char reqId[8] = {};
    const auto burst = [&](uint32_t items) {
        for (uint32_t i = 0; i < items; ++i)
            if (ConTS_ScheduleTran("", "", "CRAB", nullptr, reqId, "", "", nullptr, 0, 0) != CONTS_RC_OK)
                return false;
        // Each task forces the log, and its cell comes back at its end: a busy disk can hold a burst up
        // for a long time.
        return eventually([] { return __atomic_load_n(&ts()->ItemCount, __ATOMIC_ACQUIRE) == 0; }, 300s) &&
               eventually(allItemCellsBack, 300s);
    };
    const uint32_t segment = ts()->WIPool->Growth;
    KOVATEST_CHILD_CHECK(burst(4 * segment));
    const uint32_t kept = ts()->WIPool->Segments;
    KOVATEST_CHILD_CHECK(kept >= 4);
    KOVATEST_CHILD_CHECK(burst(4 * segment));
    KOVATEST_CHILD_CHECK(ts()->WIPool->Segments == kept);
    KOVATEST_CHILD_CHECK(burst(512 + 4 * segment));
    KOVATEST_CHILD_CHECK((ts()->WIPool->Segments - 1) * segment <= 512);
    KOVATEST_CHILD_CHECK(endServers({server}));
    return 0;
}

TEST_F(ConTSProcesses, WorkItemCellsOfABurstAreKeptForTheNextUpToABound) {
    EXPECT_EQ(kovatest::runChild("conts_burst_keep_host"), 0);
}

KOVATEST_CHILD(conts_many_async_host) {
    // No idle sweep of the handle cache comes to the rescue while the test runs.
    setenv("KOVA_MUTEX_TIMEOUT", "600000", 1);
    KOVATEST_CHILD_CHECK(startRegion(definition()));
    const pid_t server = startWaitingServer();
    KOVATEST_CHILD_CHECK(server > 0);
    const uint32_t before = supos::SysSlotsInUse(false);
    // Batches far above the work-item pool's first segment and the cells it keeps, so that its cells are
    // carved here and ended in the server again and again: more cells in all than the region has system
    // mutexes. CRAB outside start-up and shutdown runs nothing and writes one console line (CAIN's recovery
    // writes many, each synced: a busy disk made the run take most of an hour).
    const char reqId[8] = {};
    constexpr uint32_t kBatch = 1500, kBatches = 28;
    for (uint32_t b = 0; b < kBatches; ++b) {
        for (uint32_t i = 0; i < kBatch; ++i)
            KOVATEST_CHILD_CHECK(ConTS_ScheduleTran("", "", "CRAB", nullptr, reqId, "", "", nullptr, 0, 0) ==
                                 CONTS_RC_OK);
        // Each task forces the log: a busy disk can hold one batch up for a long time.
        KOVATEST_CHILD_CHECK(
            eventually([] { return __atomic_load_n(&ts()->ItemCount, __ATOMIC_ACQUIRE) == 0; }, 300s));
    }
    KOVATEST_CHILD_CHECK(counted(0) >= int32_t(kBatch * kBatches));
    // Handles of ended cells go at the latest when this process's cache has doubled: a few batches' worth.
    KOVATEST_CHILD_CHECK(supos::SysSlotsInUse(false) < before + 4 * kBatch);
    KOVATEST_CHILD_CHECK(endServers({server}));
    return 0;
}

TEST_F(ConTSProcesses, ManyAsynchronousSchedulesLeaveNoSystemMutexBehind) {
    EXPECT_EQ(kovatest::runChild("conts_many_async_host"), 0);
}
