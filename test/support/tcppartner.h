// A scripted TCP/IP partner of a region's listener on a loopback address (127.0.0.1 unless a call names
// another): it connects to a port (or listens on one and takes a connection), writes the bytes a test gives
// and reads whole messages of the intersystem flows (the header's length), every wait bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovatest {

using Bytes = std::vector<uint8_t>;

// A port of address (of the loopback network) that nothing listens on now, below the kernel's range of
// connections' local ports.
int freeTcpPort(const char *address = "127.0.0.1");

// A port of address held bound and never listened on while this lives: every connect to it is refused, and
// no other socket can take it meanwhile.
class RefusingPort {
  public:
    explicit RefusingPort(const char *address = "127.0.0.1");
    // That port of address, once the listener that had it is gone (port() 0 while another socket has it).
    RefusingPort(const char *address, int port);
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; } // 0 when no port could be bound
  private:
    int fd_ = -1, port_ = 0;
};

class TcpPartner {
  public:
    TcpPartner() = default;
    ~TcpPartner();
    TcpPartner(const TcpPartner &) = delete;
    TcpPartner &operator=(const TcpPartner &) = delete;
    // Connects to port (of address to), trying again until timeoutMillis passed; from another source address
    // of the loopback network when from names one ("127.0.0.2").
    bool connectTo(int port, int timeoutMillis = 10000, const char *from = nullptr,
                   const char *to = "127.0.0.1");
    // Listens on port; acceptOne takes the next connection within timeoutMillis.
    bool listenOn(int port);
    bool acceptOne(int timeoutMillis);
    bool send(const Bytes &bytes);
    // One whole message (its 4-byte length first), empty when none came whole within timeoutMillis.
    Bytes readMessage(int timeoutMillis = 10000);
    // Whether the peer closed the connection within timeoutMillis, reading and counting what came before.
    bool closedWithin(int timeoutMillis, size_t *before = nullptr);
    void close();
    int fd() const { return fd_; }

  private:
    bool readExactly(uint8_t *into, size_t length, int timeoutMillis);
    int fd_ = -1, listen_ = -1;
};

} // namespace kovatest
