// The log daemon: joins the region and runs the log daemon until its stop command.
#include "hosts/hostjoin.h"

#include "dam/jo/damjo.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_LOGDMN) != 0) return 1;
    DamJO_LogDaemon(); // it joins the start-up barrier itself
    TasTA_CauseProcessShutdown();
    return 0;
}
