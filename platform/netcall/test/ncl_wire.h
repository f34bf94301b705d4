// Test support: a client written from the wire format alone (frames, handshake, hand-made NDR), for the tests
// that send what the runtime's own client never would.
#pragma once

#include "platform/netcall/netcall.h"

#include <cstdint>
#include <string>

namespace ncltest {

std::string le32(uint32_t v);
std::string le16(uint16_t v);
std::string frame(uint16_t type, uint32_t status, const std::string &payload);
// A call frame's payload: the 48-byte call header, then data.
std::string callPayload(uint32_t callId, uint16_t opnum, const rpc_if_rep_t &ifSpec, const std::string &data,
                        uint8_t drep0 = 0x10);

class RawConnection {
  public:
    // stringBinding: a server binding of ncl_test_server (the ipc endpoint is a name in KOVA_EPMAP_DIR).
    explicit RawConnection(const std::string &stringBinding);
    ~RawConnection();
    bool connected() const { return fd_ >= 0; }
    // Hello, challenge, bind (claiming this uid with mac when claim); the bind acknowledgement's status, or
    // -1 when the exchange broke.
    long handshake(bool claim = false, const std::string &mac = std::string(32, '\0'));
    bool send(const std::string &bytes);
    // The next frame within timeoutMillis: false at an end of stream, an error or the time-out.
    bool read(uint16_t *type, uint32_t *status, std::string *payload, int timeoutMillis = 5000);
    // true when the server closed the connection within timeoutMillis.
    bool closedByPeer(int timeoutMillis = 5000);

  private:
    int fd_ = -1;
    std::string buf_;
};

} // namespace ncltest
