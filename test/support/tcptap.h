// A relay on a port of its own on 127.0.0.1 that passes every connection it takes to another port, both ways,
// and lets a test stop one connection where it chooses: when the bytes from the client have carried a
// pattern, it holds them back (or passes them and holds the target's next bytes instead) until the test cuts
// the connection. A held connection also ends when either end closes. Connections after the held one pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kovatest {

class TcpTap {
  public:
    enum class Hold {
        Pattern,
        Answer
    }; // hold the client's bytes with the pattern, or the target's next ones
    TcpTap(int targetPort, std::vector<uint8_t> pattern, Hold hold);
    ~TcpTap();
    TcpTap(const TcpTap &) = delete;
    TcpTap &operator=(const TcpTap &) = delete;
    bool ok() const { return port_ > 0; }
    void retarget(int port) { target_ = port; }
    int port() const { return port_; }
    // Waits up to limit for a connection to be held.
    bool held(std::chrono::milliseconds limit) const;
    // Closes both ends of the held connection.
    void cut();

  private:
    void accepting();
    void pump(int client, int server);
    int listen_ = -1, port_ = 0;
    std::atomic<int> target_;
    std::vector<uint8_t> pattern_;
    Hold hold_;
    std::atomic<bool> stop_{false}, held_{false}, taken_{false};
    std::mutex mutex_;
    std::vector<int> heldFds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace kovatest
