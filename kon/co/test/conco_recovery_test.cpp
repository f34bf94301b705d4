// A recovery server that a process other than the application manager starts (the log daemon at a warm
// start): that process reaps it with a reaper of its own, the pool counts it while it runs, and the
// application manager's reaper word is never touched. Real processes: a host child plays the main region
// process, a helper joins as the log daemon and starts a real kovaas under a reserved id.
#include "kon/ts/test/sched_region.h"

#include <sys/wait.h>
#include <string>
#include <vector>

namespace conco_recovery_test {

using namespace schedtest;

constexpr uint32_t kRecoveredId = 103; // an id of the last run, within MaxServer

enum : int { MARK_STARTED = 0, MARK_FINISH = 1, MARK_WORDS = 4 };

std::atomic_ref<uint32_t> mark(int i) {
    return std::atomic_ref<uint32_t>(static_cast<uint32_t *>(ConCO_RCAptr->Perm.CWA.get())[i]);
}

bool serverWaiting() {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    const bool waiting = !ConTS_ListEmpty(&ts()->ServerList);
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    return waiting;
}

// The process is gone, reaped by its parent (a child nobody waits for stays a zombie).
bool reaped(pid_t pid) {
    return kovatest::readFile("/proc/" + std::to_string(pid) + "/stat").empty();
}

class ConCORecovery : public RegionHostTest {};

} // namespace conco_recovery_test

// The bodies below stand at file scope, beside other test files' using-directives in a unity build:
// every name is qualified.
namespace rs = conco_recovery_test;

// The log daemon's stand-in: joins the region and starts one recovery server, then waits to be let go.
KOVATEST_CHILD(conco_rs_daemon) {
    SupOS_BlockOperatorSignals();
    if (args.size() != 7) return 2;
    const uint32_t taskShared = static_cast<uint32_t>(std::stoul(args[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::stoul(args[4], nullptr, 16)));
    if (ConCO_InitialiseProcess(args[2].c_str(), args[0].c_str(), SUPPR_PROCESSTYPE_LOGDMN, args[1].c_str(),
                                std::stoi(args[3]), nullptr, rca, &taskShared) != 0)
        return 3;
    if (ConCO_CreateRecoveryServer(rs::kRecoveredId, 0) != 0) return 4;
    rs::mark(rs::MARK_STARTED).store(1);
    while (rs::mark(rs::MARK_FINISH).load() == 0)
        std::this_thread::sleep_for(2ms);
    return 0;
}

KOVATEST_CHILD(conco_rs_host) {
    RegRE_IEntry def = schedtest::definition();
    def.MinServer = 0; // an idle server may end
    KOVATEST_CHILD_CHECK(schedtest::startRegion(def));
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(4 * rs::MARK_WORDS, nullptr, KOVA_COMP_CO, &block) == 0);
    std::memset(block, 0, 4 * rs::MARK_WORDS);
    ConCO_RCAptr->Perm.CWA = block;
    ConCO_RCA *c = ConCO_Control();
    c->RecoveryReady = 1;

    std::string program = "kovatest-child=conco_rs_daemon", key = std::to_string(SUPOS_POOL_REGION), id = "2",
                trace;
    char *argv[] = {program.data(), const_cast<char *>(SupPR_GetNames(SUPPR_NAME_REGION)),
                    key.data(),     id.data(),
                    nullptr,        reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)),
                    trace.data(),   nullptr};
    uint32_t handle = 0, daemonPid = 0;
    KOVATEST_CHILD_CHECK(ConCO_CreateProcess("/proc/self/exe", argv, &handle, &daemonPid) == 0);
    KOVATEST_CHILD_CHECK(schedtest::eventually([] { return rs::mark(rs::MARK_STARTED).load() == 1; },
                                               std::chrono::seconds(60)));
    // The recovery server is one more in the pool; the application manager's reaper word stays as it was.
    KOVATEST_CHILD_CHECK(c->ServerCount == 1 && c->AMReaperActive == 0);
    KOVATEST_CHILD_CHECK(schedtest::eventually(rs::serverWaiting, std::chrono::seconds(60)));
    TCA *server = TasTA_FindTCA(rs::kRecoveredId, TASTA_KEY_APPSRVID);
    KOVATEST_CHILD_CHECK(server != nullptr);
    const pid_t serverPid = pid_t(server->ProcessId);

    // Woken without work above MinServer, it ends cleanly; its parent's reaper takes it back.
    KOVATEST_CHILD_CHECK(schedtest::eventually(
        [&] {
            ConTS_TerminateAS(9999);
            return c->ServerCount == 0;
        },
        std::chrono::seconds(60)));
    KOVATEST_CHILD_CHECK(schedtest::eventually([&] { return rs::reaped(serverPid); }));
    KOVATEST_CHILD_CHECK(c->AMReaperActive == 0);
    KOVATEST_CHILD_CHECK(TasLU_ReserveUniqApplId(rs::kRecoveredId) == 0); // its id went back to the pool

    rs::mark(rs::MARK_FINISH).store(1);
    int status = 0;
    KOVATEST_CHILD_CHECK(waitpid(pid_t(daemonPid), &status, 0) == pid_t(daemonPid));
    KOVATEST_CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return 0;
}

namespace conco_recovery_test {

TEST_F(ConCORecovery, ALogDaemonsRecoveryServerIsReapedByTheDaemonAndCountedInThePool) {
    EXPECT_EQ(kovatest::runChild("conco_rs_host"), 0);
}

} // namespace conco_recovery_test
