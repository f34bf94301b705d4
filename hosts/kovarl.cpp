// The RPC listener: joins the region and listens until event 8 stops it.
#include "hosts/hostjoin.h"

#include "com/rl/comrl.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_RPCL)) return rc;
    ComRL_StartListener(); // it joins the start-up barrier itself
    TasTA_CauseProcessShutdown();
    return 0;
}
