// A TCP/IP listener: joins the region under the listener id its listener manager gave it and listens until
// the listener manager stops it.
#include "hosts/hostjoin.h"

#include "com/ip/comip.h"

namespace {

const char HELP[] =
    "usage: kovaip REGION KEY IDENTITY RCA TASKSHAREDBASE TRACE\n"
    "The TCP/IP listener of a region, started by the region's listener manager for each listener definition\n"
    "with Protocol TCP (and for each further process of its TCPProcessCount): it listens on the "
    "definition's\n"
    "TCPAddress (127.0.0.1 in the region template) and TCPService (a service name or a port number, 1435 "
    "when\n"
    "both it and NamedPipeName are empty) for partner regions, opens the connections the region's servers "
    "ask\n"
    "for and carries their conversations. Its messages go to the region's console.\n"
    "Environment: KOVA_COMIP_TRACE (any value) writes the listener's start-up steps to standard error.\n"
    "Exit codes: 0 the listener was stopped; 1 it was not started as a process of a region; 2 usage error;\n"
    "4 it could not attach the region's memory.\n";

} // namespace

int main(int argc, char **argv) {
    return kovaListenerMain(argc, argv, HELP, SUPPR_PROCESSTYPE_IPLISTN, ComIP_SocketStartListener);
}
