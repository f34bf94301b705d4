// The main region process: builds the region, starts its children and servers, runs until a shutdown
// request (SIGHUP normal, SIGTERM immediate), shuts the region down and ends with exit code 666 (154: exit
// codes are 8 bits). Command line: kova [-r REGION | -rREGION] [Attribute=value ...].
#include "kon/co/conco.h"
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
    ConCO_InitialiseSystem(argc, argv, lockPath, &taskSharedBase, &rca);
    ConCO_CreateKovaChildren(taskSharedBase);
    ConCO_WaitForShutdownRequest();
    ConCO_ShutdownSystem();
    ConCO_TerminateCleanly(lockPath);
}
