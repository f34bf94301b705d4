// The IIOP listener: joins the region under the listener id its listener manager gave it, serves the
// gateway object to the clients of any ORB and relays their calls to the region's IIOP mirror until the
// listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/cb/comcb.h"

namespace {

const char HELP[] =
    "usage: kovacb REGION KEY IDENTITY RCA TASKSHAREDBASE TRACE\n"
    "The IIOP listener of a region, started by the region's listener manager for each listener definition\n"
    "with Protocol IIOP: it listens on the definition's TCPAddress (127.0.0.1 when it names none) and the\n"
    "port of its TCPService, speaks GIOP 1.0 to 1.2 with the clients of any ORB and serves the gateway\n"
    "object (include/kova_gateway.idl) whose reference the region writes to gateway.ior in its directory.\n"
    "Each call runs the named program in the region's IIOP mirror. Its messages go to the region's console.\n"
    "Exit codes: 0 the listener was stopped; 1 it was not started as a process of a region; 2 usage error;\n"
    "4 it could not attach the region's memory.\n";

} // namespace

int main(int argc, char **argv) {
    return kovaListenerMain(argc, argv, HELP, SUPPR_PROCESSTYPE_CBLISTN, ComCB_StartListener);
}
