// A scripted TN3270 driver of the benchmarks' own (no emulator, so none of an emulator's time is counted): a
// session to a region's gateway negotiated as an IBM-3279-2-E with end-of-record and binary, records framed
// and read, and the wait for the next record or the next new screen.
#pragma once

#include "com/tn/comtn_telnet.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace benchtn {

class Driver {
  public:
    Driver() = default;
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;
    ~Driver() {
        if (fd_ >= 0) close(fd_);
    }
    // Connects to the gateway on port of 127.0.0.1 and negotiates: false when that fails.
    bool connect(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string type = "IBM-3279-2-E";
        std::string hello = {char(COMTN_IAC),
                             char(COMTN_WILL),
                             char(COMTN_OPT_TTYPE),
                             char(COMTN_IAC),
                             char(COMTN_SB),
                             char(COMTN_OPT_TTYPE),
                             0};
        hello += type + std::string{char(COMTN_IAC), char(COMTN_SE)};
        for (uint8_t option : {COMTN_OPT_EOR, COMTN_OPT_BINARY})
            hello += std::string{char(COMTN_IAC), char(COMTN_WILL), char(option),
                                 char(COMTN_IAC), char(COMTN_DO),   char(option)};
        return send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size());
    }
    // The next record into *out: false after limit or when the session ends.
    bool record(std::string *out, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!reader_.nextRecord(out)) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            uint8_t chunk[8192];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0 || !reader_.feed(chunk, size_t(n))) return false;
        }
        return true;
    }
    // Sends one record of EBCDIC bytes (an AID, the cursor and the fields).
    bool sendRecord(const std::string &ebcdic) {
        const std::string framed = ComTN_FrameRecord(ebcdic);
        return send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size());
    }
    // Reads records until one is a new screen (Erase/Write or Erase/Write Alternate): false after limit.
    bool screen(std::chrono::milliseconds limit) {
        for (std::string r; record(&r, limit);)
            if (!r.empty() && (uint8_t(r[0]) == 0xF5 || uint8_t(r[0]) == 0x7E)) return true;
        return false;
    }
    // Reads records until one holds the EBCDIC bytes of text: false after limit.
    bool awaitText(const std::string &ebcdic, std::chrono::milliseconds limit) {
        for (std::string r; record(&r, limit);)
            if (r.find(ebcdic) != std::string::npos) return true;
        return false;
    }

  private:
    int fd_ = -1;
    ComTN_TelnetReader reader_;
};

} // namespace benchtn
