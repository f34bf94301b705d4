// The main region process: builds the region, starts its children and servers, runs until a shutdown
// request (SIGHUP normal, SIGTERM immediate), shuts the region down and ends with exit code 666 (154: exit
// codes are 8 bits; 231 for a failed start, whose error lines go to the standard error it was started with;
// 1 for a refused one). Command line: kova [-r REGION | -rREGION] [Attribute=value ...]. kovactl runs it.
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"

int main(int argc, char **argv) {
    // The operator's signals wait for the signal responder: blocked before any thread exists.
    SupOS_BlockOperatorSignals();
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);
    char lockPath[256] = {};
    uint32_t taskSharedBase = 0;
    RCA *rca = nullptr;
    // clang-format off
    TRY
        ConCO_InitialiseSystem(argc, argv, lockPath, &taskSharedBase, &rca);
        ConCO_CreateKovaChildren(taskSharedBase);
        ConCO_WaitForShutdownRequest();
        ConCO_ShutdownSystem();
    CATCH_ALL
        // A halt raised in task mode on the way up or down has no task to end: the region ends with it,
        // cleanly.
        ConCO_SystemAbend();
    ENDTRY
    // clang-format on
    ConCO_TerminateCleanly(lockPath);
}
