// The accept loop of a server utility: each connection on the utility's listening socket is served by a new
// copy of the utility that gets the connected socket after -u. One listener per service name on the host; a
// connection of the same user (or root) to its stop socket ends it.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <string>
#include <vector>

// Results of SupOS_Inetd.
enum : int32_t {
    SUPOS_INETD_SOCKET_FAILED = 1, // waiting on or accepting from the listening socket failed
    SUPOS_INETD_SPAWN_FAILED = 2,  // a handler could not be started
    SUPOS_INETD_STOPPED = 4,       // stopped through the stop socket, or another listener serves the service
    SUPOS_INETD_NO_STOP_SOCKET = 5,
    SUPOS_INETD_NO_STOP_THREAD = 7,
};

// Serves listenSocket (bound and listening) until stopped. The stop socket is the abstract Unix socket
// "kovateldi<service>"; its connections from another user are closed and ignored. Handlers are started with
// program and the utility's arguments (argv[1] on) rewritten by SupOS_InetdArguments; only the accepted
// socket is inherited, and the handlers that ended are reaped. Messages go to the event log (source "KOVA").
KOVA_EXPORT int32_t SupOS_Inetd(const char *program, int32_t listenSocket, const char *service, int32_t argc,
                                char **argv);
// A handler's argument vector: program, then argv[1..argc-1] with an argument that begins with "-u" replaced
// by "-u" and socket (a lone "-u" also drops the value after it); "-u" and socket appended when none did.
std::vector<std::string> SupOS_InetdArguments(const char *program, int32_t argc, char **argv, int32_t socket);
