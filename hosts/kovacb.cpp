// The IIOP listener: joins the region under the listener id its listener manager gave it, serves the
// gateway object to the clients of any ORB and relays their calls to the region's IIOP mirror until the
// listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/cb/comcb.h"
#include "tas/ta/tasta.h"

#include <cstdio>
#include <cstring>

namespace {

const char HELP[] =
    "usage: kovacb REGION KEY IDENTITY RCA TASKSHAREDBASE TRACE\n"
    "The IIOP listener of a region, started by the region's listener manager for each listener definition\n"
    "with Protocol IIOP: it listens on the definition's TCPAddress (127.0.0.1 when it names none) and the\n"
    "port of its TCPService, speaks GIOP 1.0 to 1.2 with the clients of any ORB and serves the gateway\n"
    "object (include/kova_gateway.idl) whose reference the region writes to gateway.ior in its directory.\n"
    "Each call runs the named program in the region's IIOP mirror. Its messages go to the region's console.\n"
    "Exit codes: 0 the listener was stopped; 1 it was not started as a process of a region; 2 usage error.\n";

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (const int rc = kovaJoinRegion(argc, argv, SUPPR_PROCESSTYPE_CBLISTN)) return rc;
    ComCB_StartListener();
    TasTA_CauseProcessShutdown();
    return 0;
}
