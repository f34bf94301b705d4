// The listener manager: makes the listener-manager block and the table of listener processes, watches its
// listener processes' ends, starts the listeners of both start phases, joins the start-up barrier, and at
// shutdown stops its listeners, answers and ends.
#include "hosts/hostjoin.h"

#include "base/procwords.h"
#include "kon/co/conco_listn.h"
#include "sup/os/supos_process.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_LM)) return rc;
    if (ConCO_InitListenerManager() != 0 || ConCO_WatchListeners() != 0) return 1;
    ConCO_StartListeners(3, nullptr);
    ConCO_StartListeners(4, nullptr);
    ConCO_Synchronize();
    ConCO_ListenerManagerWait();
    ConCO_StopListeners(0, nullptr);
    // The region's end waits for this answer: by then its listeners are gone too.
    ConCO_AwaitListenersEnd(30);
    ConCO_ListenerManagerAnswer();
    // The region cannot do without a listener manager that dies by an exception; its orderly end is here.
    ConCO_TerminateProcess();
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(0);
}
