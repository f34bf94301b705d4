// The log daemon until the recovery log is built: it says it is up, waits until the recovery manager (a
// thread of the same host) releases the master log, lets recovery-server starts proceed, joins the start-up
// barrier and waits for its stop, which shutdown sends as event 4 to the log daemon's process. Shutdown
// takes the last checkpoint itself.
#include "dam/jo/damjo.h"
#include "dam/jo/src/damjo_logfile.h"

#include "base/procwords.h"
#include "kon/co/conco.h"
#include "sup/pr/suppr_event.h"

namespace {
enum : int32_t { LOG_DAEMON_ID = 2 };
}

KOVA_EXPORT void DamJO_LogDaemon(void) {
    KOVA_NOT_BUILT("DamJO_LogDaemon: the master log and the log requests");
    ConCO_RCA *c = ConCO_Control();
    c->LogDaemonUp = 1;
    damjo::awaitMasterLog();
    SupPR_MutexLockFP(&c->RecoveryMutex);
    c->RecoveryReady = 1;
    SupPR_DoCondWakeup(&c->RecoveryCond, 1, 1);
    SupPR_MutexUnlockFP(&c->RecoveryMutex);
    ConCO_Synchronize();
    for (;;)
        drav_ThreadSleep(&drav_alarmMaxTime);
}

KOVA_EXPORT void DamJO_Shutdown(void) {
    KOVA_NOT_BUILT("DamJO_Shutdown: the log daemon's stop command");
    // The checkpoint that marks a normal end: the next start is then warm and replays nothing.
    if (ConCO_RCAptr->Perm.RegionState != CONCO_STATE_IMMEDIATE_SHUTDOWN) DamJO_Checkpoint(1);
    SupPR_PostEvent(LOG_DAEMON_ID, SUPPR_PROCESSTYPE_LOGDMN, SUPPR_EVENT_TERMINATE_SERVER, 0);
}
