// The application server: joins the region its application manager started it for, then runs one work item
// after another (ConTS_GetASWork, the run of its transaction, ConTS_FinishedWork) until the scheduler tells
// it to end. Command line: kovaas REGION KEY SERVERID RCA TASKSHAREDBASE TRACE.
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    // The operator's signals wait for the signal responder: blocked before any thread exists.
    SupOS_BlockOperatorSignals();
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    if (argc < 7) {
        std::fprintf(stderr, "usage: kovaas REGION KEY SERVERID RCA TASKSHAREDBASE TRACE\n");
        return 1;
    }
    const uint32_t taskShared = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoul(argv[4], nullptr, 16)));
    const int32_t serverId = std::atoi(argv[3]);
    if (ConCO_InitialiseProcess(argv[2], argv[0], SUPPR_PROCESSTYPE_APPSERV, argv[1], serverId, nullptr, rca,
                                &taskShared) != 0)
        return 1;
    TasLU_InitialiseAS(); // a failure ends the server's start itself

    TCA *tca = TasTA_MyTCA();
    for (;;) {
        WI *item = nullptr;
        uint32_t taskNumber = 0, priority = 0;
        char tranId[5], userId[9], deviceId[5];
        void *inData = nullptr, *details = nullptr;
        const int32_t rc = ConTS_GetASWork(uint32_t(serverId), &item, &taskNumber, &priority, tranId, userId,
                                           deviceId, &inData, &details);
        if (rc == CONTS_RC_END) break;
        if (rc != CONTS_RC_OK) continue;
        // Kept in the area while the task runs, so that task end and the clean-up after a dead server find
        // it.
        tca->Perm.Control.WorkItem = item;
        TasTA_Run(int32_t(taskNumber), int32_t(priority), tranId, userId, deviceId, inData, details);
        tca->Perm.Control.WorkItem = nullptr;
        ConTS_FinishedWork(uint32_t(serverId), item);
    }
    TasTA_CauseProcessShutdown();
    return 0;
}
