// A TCP/IP listener: joins the region under the listener id its listener manager gave it and listens until
// the listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/ip/comip.h"
#include "tas/ta/tasta.h"

int main(int argc, char **argv) {
    if (kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_IPLISTN) != 0) return 1;
    ComIP_SocketStartListener();
    TasTA_CauseProcessShutdown();
    return 0;
}
