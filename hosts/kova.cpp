// The main region process: builds the region, starts its children and servers, runs until a shutdown
// request (SIGHUP normal, SIGTERM immediate), shuts the region down and ends with exit code 666 (154: exit
// codes are 8 bits; 231 for a failed start, whose error lines go to the standard error it was started with;
// 1 for a refused one). Command line: kova [-r REGION | -rREGION] [Attribute=value ...]. kovactl runs it.
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "usage: kova [-r REGION] [Attribute=value ...]\n"
    "runs region REGION (default: KOVAREGION) until a shutdown request: SIGHUP a normal shutdown, SIGTERM\n"
    "an immediate one. Every Attribute=value overrides the region definition (StartType=cold, ...).\n"
    "kovactl starts and stops it detached; run by hand: setsid kova -r REGION &\n"
    "Exit codes: 154 after a shutdown, 231 the start failed or the region abended (the error lines go to\n"
    "the standard error it was started with), 1 the start was refused (a bad command line or definition,\n"
    "a region that runs already, a directory of another user).\n";

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
