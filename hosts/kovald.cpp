// The log daemon: joins the region, runs the units of work's recovery manager on a thread of its own (it
// hands the master log to the daemon, then starts and waits for the recovery servers of an emergency
// restart; at its end the recovery log is told, which asks for a checkpoint) and runs the log daemon on the
// main thread until its stop command.
#include "hosts/hostjoin.h"

#include "dam/jo/damjo.h"
#include "platform/toolkit/ombrix.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"

namespace {

void recoveryManager(void *) {
    TasLU_RecoveryManager(); // a failure halts the region
    DamJO_RestartEnded();
}

} // namespace

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_LOGDMN)) return rc;
    drav_Thread thread = 0;
    if (drav_ThreadCreate(recoveryManager, nullptr, 0, 0, &thread) != 0) {
        std::fprintf(stderr, "%s: the recovery manager cannot be started\n", argv[0]);
        return 1;
    }
    DamJO_LogDaemon(); // it joins the start-up barrier itself, once the master log is released
    TasTA_CauseProcessShutdown();
    return 0;
}
