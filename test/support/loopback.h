// Sockets of the loopback network for tests and benchmarks: an address, a listener on a free port and a
// connection to one. Plain sockets alone, so that a program without the test main can link them.
#pragma once

#include <netinet/in.h>

namespace kovatest {

// Port port of address (dotted); 127.0.0.1 is the default of each of these.
sockaddr_in loopbackAddress(int port, const char *address = "127.0.0.1");
// A socket listening on a free port of address (backlog connections), its port in port; -1 when none.
int listenOnLoopback(int backlog, int *port, const char *address = "127.0.0.1");
// A socket connected to port of address; -1 when it cannot be.
int connectToLoopback(int port, const char *address = "127.0.0.1");

} // namespace kovatest
