// A relay in front of the tests' cluster, on a socket directory of its own, that passes every session's bytes
// both ways and, when the server closes a session, keeps the client's end open until the client closes it,
// sends anything (the end of the stream answers it) or the relay ends: the window between a server's last
// message and its process's end that a loaded machine opens, held open for a test.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kovatest {

class PgHoldingRelay {
  public:
    PgHoldingRelay(); // ok() tells whether it listens
    ~PgHoldingRelay();
    PgHoldingRelay(const PgHoldingRelay &) = delete;
    PgHoldingRelay &operator=(const PgHoldingRelay &) = delete;
    bool ok() const { return listen_ >= 0; }
    // The tests' cluster's connection string with the relay in the server's place.
    const std::string &connInfo() const { return connInfo_; }
    // Sessions the server closed whose client ends are held open.
    int held() const { return held_.load(); }

  private:
    void serve();
    int listen_ = -1, wake_[2] = {-1, -1};
    std::string dir_, path_, target_, connInfo_;
    std::atomic<int> held_{0};
    std::thread thread_;
};

} // namespace kovatest
