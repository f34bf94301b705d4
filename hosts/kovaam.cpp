// The application manager: joins the region and the start-up barrier, starts MinServer servers, then one
// server per start request; its reaper ends the process once the last server has ended at shutdown.
#include "hosts/hostjoin.h"

#include "base/procwords.h"
#include "kon/ts/conts.h"
#include "reg/re/regre.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_APPMAN)) return rc;
    ConCO_Synchronize();
    ConCO_StartServers(ConCO_RCAptr->Perm.RegionRecord->MinServer);
    for (;;) {
        ConTS_GetAMWork();
        ConCO_StartServers(1);
    }
}
