// Test support: the wire-format client (see ncl_wire.h).
#include "platform/netcall/test/ncl_wire.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ncltest {

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le16(uint16_t v) {
    return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string frame(uint16_t type, uint32_t status, const std::string &payload) {
    return "KNC1" + le16(type) + le16(0) + le32(status) + le32(uint32_t(payload.size())) + payload;
}

std::string callPayload(uint32_t callId, uint16_t opnum, const rpc_if_rep_t &ifSpec, const std::string &data,
                        uint8_t drep0) {
    std::string p = le32(callId) + le16(opnum) + le16(0);
    p.append(reinterpret_cast<const char *>(&ifSpec.id), 16);
    p += le16(ifSpec.vers_major) + le16(ifSpec.vers_minor);
    p.append(16, '\0');
    p += std::string{char(drep0), 0, 0, 0};
    return p + data;
}

RawConnection::RawConnection(const std::string &stringBinding) {
    const size_t open = stringBinding.find('['), close = stringBinding.find(']');
    const std::string endpoint = stringBinding.substr(open + 1, close - open - 1);
    if (stringBinding.rfind("ncacn_kova_ipc:", 0) == 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = std::string(std::getenv("KOVA_EPMAP_DIR")) + "/" + endpoint;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(std::strtoul(endpoint.c_str(), nullptr, 10)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool RawConnection::read(uint16_t *type, uint32_t *status, std::string *payload, int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    auto need = [&](size_t n) {
        while (buf_.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            char chunk[65536];
            const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buf_.append(chunk, size_t(got));
        }
        return true;
    };
    if (!need(16) || buf_.compare(0, 4, "KNC1") != 0) return false;
    const auto *h = reinterpret_cast<const unsigned char *>(buf_.data());
    *type = uint16_t(h[4] | h[5] << 8);
    *status = h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24;
    const uint32_t length = h[12] | h[13] << 8 | h[14] << 16 | uint32_t(h[15]) << 24;
    if (!need(16 + size_t(length))) return false;
    payload->assign(buf_, 16, length);
    buf_.erase(0, 16 + size_t(length));
    return true;
}

bool RawConnection::closedByPeer(int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return true; // end of stream or reset
    }
}

long RawConnection::handshake(bool claim, const std::string &mac) {
    if (!send(frame(5, 0, le32(2) + std::string(32, 'n')))) return -1;
    uint16_t type;
    uint32_t status;
    std::string payload;
    if (!read(&type, &status, &payload) || type != 6 || payload.size() != 40) return -1;
    if (!send(frame(7, 0, le32(2) + le32(claim ? 1 : 0) + le32(geteuid()) + std::string(16, '\0') + mac)))
        return -1;
    if (!read(&type, &status, &payload) || type != 8) return -1;
    return long(status);
}

} // namespace ncltest
