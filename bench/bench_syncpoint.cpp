// SYNCPOINT of a task whose unit of work has one read-only registrant, and of an empty unit of work issued
// as the SYNCPOINT command through kova_api_exec_c, each beside the toolkit's own begin and end of a
// transaction with one participant that does nothing (the command's also beside a command entry, ADDRESS
// EIB through kova_api_exec_c), in one run: what units of work add to the toolkit on
// the road every task takes. And a SYNCPOINT whose unit of work has one branch of the test XA resource
// manager beside the same resource-manager calls and file work made directly: a single branch commits in
// one phase (end, commit one-phase with its outcome record, start of the next unit of work's branch).
#include "bench/bench_server.h"
#include "bench/bench_tran_baseline.h"
#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "tas/ta/tasta_tca.h"
#include "pin/ca/pinca.h"
#include "platform/toolkit/ombrix_xa.h"
#include "reg/dc/regdc.h"
#include "reg/xa/regxa.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Run by hand (make bench) the servers find their switch library in the staged tree, as under CTest; a
// KOVAPATH already set is kept.
const bool kStaged = setenv("KOVAPATH", KOVA_STAGE_DIR, 0) == 0;

uint32_t readOnly(Tid *, uint32_t, uint32_t *, void **) {
    return TASLU_VOTE_READONLY;
}
KOVA_FUNCTOKEN_FIXED(readOnly, TASLU_UC_TEST_PREPARE, readOnly);

using benchserver::eib;
using benchserver::Server;

void BM_TranBeginEndOneNoOpParticipant(benchmark::State &state) {
    benchtran::tranBeginEndOneNoOpParticipant(state);
}
BENCHMARK(BM_TranBeginEndOneNoOpParticipant)->Name("Syncpoint/read-only-registrant/bare");
BENCHMARK(BM_TranBeginEndOneNoOpParticipant)->Name("Syncpoint/empty-command/bare");

// The same toolkit work as the empty unit of work's: the participant votes read-only ahead.
void BM_TranBeginEndOneParticipantVotingAhead(benchmark::State &state) {
    benchtran::tranBeginEndOneParticipantVotingAhead(state);
}
BENCHMARK(BM_TranBeginEndOneParticipantVotingAhead)->Name("Syncpoint/empty-command/bare-vote-ahead");

void BM_SyncpointOneReadOnlyRegistrant(benchmark::State &state) {
    Server server;
    if (!server.ok) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    const TasLU_Upcalls upcalls = {TASLU_UC_TEST_PREPARE, TASLU_UC_TEST_PREPARE, 0, 0, 0, 0, 0, 0};
    PincaOptions commit = {};
    for (auto _ : state) {
        Tid tid = TasTA_TheTCA->Task.TCA_TasLU.CurrentTid;
        TasLU_Register(&tid, &upcalls, 0);
        if (TasLU_Syncpoint(&commit) != QMV_OK) state.SkipWithError("SYNCPOINT failed");
    }
}
BENCHMARK(BM_SyncpointOneReadOnlyRegistrant)->Name("Syncpoint/read-only-registrant/ours");

void BM_SyncpointEmptyCommand(benchmark::State &state) {
    Server server;
    if (!server.ok) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    PinCA_ArgBlock block = kova_block(KOVA_FN_SYNCPOINT, 0);
    for (auto _ : state) {
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&block);
        if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) {
            state.SkipWithError("SYNCPOINT failed");
            return;
        }
    }
}
BENCHMARK(BM_SyncpointEmptyCommand)->Name("Syncpoint/empty-command/ours");

// The command entry that the SYNCPOINT command row pays beside the toolkit's begin and end: ADDRESS EIB
// through kova_api_exec_c in the same application server. The command's like-for-like bare side is this
// row and bare-vote-ahead together.
void BM_CommandEntry(benchmark::State &state) {
    Server server;
    if (!server.ok) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    benchserver::addressLoop(state, eib);
}
BENCHMARK(BM_CommandEntry)->Name("Syncpoint/command-entry/bare");

// What the SYNCPOINT below causes in the test resource manager, called directly on a manager opened on a
// directory as the region's is: the branch ended, committed in one phase (its outcome record written), and
// the next unit of work's branch started.
void BM_TestXAOnePhaseDirect(benchmark::State &state) {
    kovatest::TempRegion temp;
    const std::string dir = temp.dataPath() + "/xarm";
    std::filesystem::create_directories(dir);
    void *module = dlopen(KOVA_TASLU_XATEST, RTLD_NOW | RTLD_LOCAL);
    auto init =
        module != nullptr ? reinterpret_cast<xa_switch_t *(*)()>(dlsym(module, "KOVA_XA_Init")) : nullptr;
    if (init == nullptr) {
        state.SkipWithError("the test XA product cannot be loaded");
        return;
    }
    xa_switch_t *sw = init();
    std::vector<char> info(dir.begin(), dir.end());
    info.push_back(0);
    sw->xa_open_entry(info.data(), 1, TMNOFLAGS);
    XID xid{};
    xid.formatID = 1;
    xid.gtrid_length = 8;
    xid.bqual_length = 4;
    uint64_t n = 0;
    std::memcpy(xid.data, &n, 8);
    sw->xa_start_entry(&xid, 1, TMNOFLAGS);
    for (auto _ : state) {
        sw->xa_end_entry(&xid, 1, TMSUCCESS);
        if (sw->xa_commit_entry(&xid, 1, TMONEPHASE) != XA_OK)
            state.SkipWithError("the branch did not commit");
        ++n;
        std::memcpy(xid.data, &n, 8);
        sw->xa_start_entry(&xid, 1, TMNOFLAGS);
    }
    sw->xa_end_entry(&xid, 1, TMSUCCESS);
    sw->xa_rollback_entry(&xid, 1, TMNOFLAGS);
    sw->xa_close_entry(info.data(), 1, TMNOFLAGS);
    dlclose(module);
}
BENCHMARK(BM_TestXAOnePhaseDirect)->Name("SyncpointXA/bare");

// A SYNCPOINT whose unit of work has one XA branch of the test resource manager, through the toolkit with
// the region's recovery upcalls.
void BM_SyncpointTwoPhaseTestXA(benchmark::State &state) {
    Server server(KOVA_TASLU_XATEST);
    if (!server.ok || TasLU_TMXAGetXARegistered() != 1) {
        state.SkipWithError("the application server with its XA product could not be set up");
        return;
    }
    PincaOptions commit = {};
    for (auto _ : state)
        if (TasLU_Syncpoint(&commit) != QMV_OK) state.SkipWithError("SYNCPOINT failed");
}
BENCHMARK(BM_SyncpointTwoPhaseTestXA)->Name("SyncpointXA/ours");

} // namespace
