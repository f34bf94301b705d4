// A relay on a port of its own on 127.0.0.1 that passes one connection's bytes both ways to another port, as
// a process holding a port a client was sent to would: for the tests that show a relayed handshake fails.
#pragma once

#include <netinet/in.h>

namespace kovatest {

// Port port of 127.0.0.1.
sockaddr_in loopbackAddress(int port);
// A socket listening on a free port of 127.0.0.1 (backlog connections), its port in port; -1 when none.
int listenOnLoopback(int backlog, int *port);
// A socket connected to port of 127.0.0.1; -1 when it cannot be.
int connectToLoopback(int port);

class TcpRelay {
  public:
    explicit TcpRelay(int targetPort); // the listening socket is made here; ok() tells whether it was
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // Takes one connection within timeoutMillis and relays until either end closes; whether bytes of the
    // client went to the target.
    bool serveOne(int timeoutMillis);

  private:
    int listen_ = -1, target_, port_ = 0;
};

} // namespace kovatest
