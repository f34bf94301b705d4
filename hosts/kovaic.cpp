// The interval-control process (the heartbeat): joins the region and the start-up barrier, scans for
// expired posts on a thread of its own and starts due transactions until interval control is shut down.
#include "hosts/hostjoin.h"

#include "kon/ti/conti.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_HRTBEAT)) return rc;
    ConCO_Synchronize();
    drav_Thread scan = 0;
    drav_ThreadCreate(ConTI_ScanForHandPosts, nullptr, 0, 0, &scan);
    ConTI_StartTransactions();
    drav_ThreadCancel(scan);
    TasTA_CauseProcessShutdown();
    return 0;
}
