// What the session tests share: the region's own proof over keys of the tests' LUs, and a connection to a
// port of 127.0.0.1.
#pragma once

#include "platform/wexa/wexa_net.h"

#include "com/cl/comcl.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wexapeers {

// KOVAA and KOVAB share a key; WRONGKEY is known to the requesting side by another key than the acceptor's.
inline uint32_t keyOf(const char *lu, uint8_t *key, uint8_t fill) {
    if (std::strcmp(lu, "KOVAA") != 0 && std::strcmp(lu, "KOVAB") != 0 && std::strcmp(lu, "WRONGKEY") != 0)
        return COMCL_ENOKEY;
    std::memset(key, fill, WEXA_KEY_SIZE);
    return 0;
}
inline const WexaProver acceptor{[](const char *lu, uint8_t *key) { return keyOf(lu, key, 0x5A); },
                                 ComCL_MakeNonce, ComCL_InstallProof, ComCL_ProofsMatch};
inline const WexaProver requester{[](const char *lu, uint8_t *key) {
                                      return keyOf(lu, key, std::strcmp(lu, "WRONGKEY") == 0 ? 0x33 : 0x5A);
                                  },
                                  ComCL_MakeNonce, ComCL_InstallProof, ComCL_ProofsMatch};

inline int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace wexapeers
