// The test's SNA node: a kovasnad process of its own directory and configuration, a region's connection
// to it that speaks frames, and an end of a conversation over it (an appcpeer process with the APPC library).
#pragma once

#include "platform/appc/appc_frame.h"
#include "test/support/execargs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kovatest {

// A port of 127.0.0.1 free just now.
inline uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 from the initialiser, so the kernel picks an unused one. getsockname
    // then reads it back in network order, and close releases it before the caller's node can
    // listen on it.
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A region's connection to the node, speaking frames.
class Peer {
  public:
    explicit Peer(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        // A failed connect leaves fd_ at -1, which ok() reports; NodeProcess::start() relies on
        // this to probe a node that is not listening yet.
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Peer() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Sends the bytes as they are, without framing. MSG_NOSIGNAL turns a connection closed by the
    // node into a false result instead of a SIGPIPE that would end the test process; a partial
    // send is false too.
    bool raw(const void *bytes, size_t n) { return ::send(fd_, bytes, n, MSG_NOSIGNAL) == ssize_t(n); }
    bool send(const AppcFrame &f) {
        std::vector<uint8_t> out(APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY);
        uint32_t length = 0;
        return AppcFrame_Encode(&f, out.data(), uint32_t(out.size()), &length) == APPC_FRAME_OK &&
               raw(out.data(), length);
    }
    // The next frame within 10 seconds; false when the node closed the connection or said nothing.
    bool next(AppcFrame *f) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            uint32_t used = 0;
            // The frame last returned is dropped only here, so in_ still holds its bytes while the
            // caller uses it. With 50 bytes buffered and a frame of 30, the next call erases 30
            // and parses the other 20 before it polls.
            if (!in_.empty()) in_.erase(in_.begin(), in_.begin() + long(taken_));
            // Reset because the loop comes back here: a second erase of the same count would
            // remove bytes not yet parsed.
            taken_ = 0;
            const uint32_t rc = AppcFrame_Parse(in_.data(), uint32_t(in_.size()), f, &used);
            if (rc == APPC_FRAME_OK) {
                taken_ = used;
                return true;
            }
            // Only a short frame is worth waiting for; any other parse result ends the call at
            // once.
            if (rc != APPC_FRAME_SHORT || std::chrono::steady_clock::now() > until) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t b[4096];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) return false;
            in_.insert(in_.end(), b, b + n);
        }
    }
    // True when the node closes the connection within 10 seconds.
    bool closed() {
        pollfd p{fd_, POLLIN, 0};
        uint8_t b[256];
        // 100 polls of up to 100 ms make the 10 seconds. Data that still arrives is read and
        // dropped; only a recv of 0, the end of the stream, counts as closed.
        for (int i = 0; i < 100; ++i)
            if (poll(&p, 1, 100) > 0 && recv(fd_, b, sizeof b, MSG_DONTWAIT) == 0) return true;
        return false;
    }

  private:
    int fd_ = -1;
    std::vector<uint8_t> in_;
    size_t taken_ = 0;
};

// A node process of its own directory and configuration (the lines after its socket's).
class NodeProcess {
  public:
    explicit NodeProcess(const std::string &name, const std::string &lines = "timeout 2\n") {
        char dir[] = "/tmp/kovasnad-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        socket = dir_ + "/node.sock";
        config_ = dir_ + "/kovasnad.conf";
        const int fd = open(config_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        const std::string text = "node " + name + "\nsocket " + socket + "\n" + lines;
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "config";
        if (fd >= 0) close(fd);
    }
    ~NodeProcess() {
        // The process must be gone before its files are removed, and rmdir succeeds only on an
        // empty directory.
        stop();
        unlink((dir_ + "/out").c_str());
        unlink(socket.c_str());
        unlink(config_.c_str());
        rmdir(dir_.c_str());
    }
    // Started, and ready once its socket takes a connection.
    bool start() {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // Appending keeps the output of earlier runs when a test stops the node and starts it
            // again.
            const int out = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(out, 2);
            kovatest::execArgs({KOVASNAD_PATH, config_});
        }
        for (int i = 0; i < 200; ++i) {
            // Connecting, rather than looking for the file, matters on a restart: a socket file
            // left by a killed node refuses connections. The probe closes at once without sending
            // a frame. 200 tries 25 ms apart give about 5 seconds.
            if (Peer(socket).ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    int stop(int sig = SIGTERM) {
        // Nothing to stop, so the destructor may call this after a test has already stopped the
        // node. Otherwise the result is the raw waitpid status.
        if (pid_ <= 0) return -1;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    std::string socket;

  private:
    std::string dir_, config_;
    pid_t pid_ = -1;
};

// One end: an appcpeer process of the node at Socket, receiving allocations for Lu (none when empty).
class AppcEnd {
  public:
    AppcEnd(const std::string &socket, const std::string &lu) {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of peers started later; an inherited write end
        // would keep this peer from seeing the end of its input. The dup2 copies on 0 and 1 do not
        // carry the flag and survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("KOVA_APPC_NODE", socket.c_str(), 1);
            // Removed rather than left alone, since the child inherits the test's environment.
            if (lu.empty())
                unsetenv("KOVA_APPC_LU");
            else
                setenv("KOVA_APPC_LU", lu.c_str(), 1);
            kovatest::execArgs({APPCPEER_PATH, WAPPC32_PATH});
        }
        close(in[0]);
        // While the parent held this write end, answer() would never see the end of the stream
        // after the peer exits.
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~AppcEnd() {
        // The end of its input ends the peer's command loop, so it normally exits by itself within
        // the 5 seconds allowed below.
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ <= 0) return;
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Zero means still running; if the loop has already reaped the child, this returns -1 and
        // nothing is killed.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // Returns without waiting, so a test can drive the other end while this command blocks. Each
    // command yields one line, to be taken by one answer() in the same order.
    void ask(const std::string &command) {
        const std::string line = command + "\n";
        ASSERT_EQ(write(to_, line.data(), line.size()), ssize_t(line.size()));
    }
    // The answer to the command asked, within 30 seconds; empty when none came.
    std::string answer() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > until) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[4096];
            const ssize_t n = read(from_, b, sizeof b);
            if (n <= 0) return "";
            buffer_.append(b, size_t(n));
        }
    }
    std::string say(const std::string &command) {
        ask(command);
        return answer();
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

} // namespace kovatest
