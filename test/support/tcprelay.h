// A relay on a port of its own of a loopback address (127.0.0.1 unless it is given another) that passes
// connections' bytes both ways to another port of that address: one
// connection in the caller's thread (serveOne, as a process holding a port a client was sent to would, for
// the tests that show a relayed handshake fails), or every connection in a thread of its own (start), cutting
// each direction into the messages of the intersystem transmission header so that a test can see, change,
// drop or cut at a given message: a damaged reply from a real partner, a connection lost in the middle of an
// exchange.
#pragma once

#include "test/support/loopback.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kovatest {

class TcpRelay {
  public:
    // The listening socket is made here, on address, and connections go on to targetPort of address; ok()
    // tells whether it was.
    explicit TcpRelay(int targetPort, const std::string &address = "127.0.0.1");
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // The port the next connection is relayed to.
    void setTarget(int port) { target_ = port; }
    // Takes one connection within timeoutMillis and relays until either end closes; whether bytes of the
    // client went to the target.
    bool serveOne(int timeoutMillis);

    // ---- relaying in the background ----
    enum class From { Client, Target };
    enum class Verdict {
        Pass, // the message (as the watcher left it) goes on
        Drop, // it does not, the connection stays
        Cut,  // it does not, and both ends of its connection are closed
    };
    // Sees each whole message (its 4-byte big-endian length first, as the intersystem header has it) before
    // it goes on, in the relay's thread; it may change the bytes (a changed length is the watcher's
    // business).
    using Watcher = std::function<Verdict(From, std::vector<uint8_t> &message)>;
    // Starts the relay's thread: every connection is relayed until either end closes or the relay ends.
    void start();
    void watch(Watcher watcher);                     // replaces the watcher; an empty one passes everything
    size_t connections() const { return accepted_; } // connections taken so far
    size_t live() const { return live_; }            // connections relayed now
    // Closes both ends of every connection relayed now; when the relay's thread has not done so within
    // `within`, a failure of the running test, and false.
    bool cutAll(std::chrono::milliseconds within = std::chrono::seconds(10));

  private:
    struct Pair;
    void run();
    void relay(Pair &p, bool fromClient);
    Verdict judge(From from, std::vector<uint8_t> &message);

    int listen_ = -1, port_ = 0;
    std::string address_;
    std::atomic<int> target_;
    int wake_[2] = {-1, -1}; // the thread's wake-up pipe
    std::thread thread_;
    std::mutex mutex_; // the watcher
    Watcher watcher_;
    std::atomic<bool> stop_{false}, cut_{false};
    std::atomic<size_t> accepted_{0}, live_{0};
};

} // namespace kovatest
