// What callers can make a server hold: frames that announce much and send little, frames that stall, many
// connections of one peer, and more buffered bytes than the server's budget; each bounded, the server's
// resident size measured in its own process.
#include "platform/dce/dce.h"
#include "platform/netcall/netcall.h"
#include "platform/netcall/test/ncl_test.h"
#include "platform/netcall/test/ncl_testif.h"
#include "platform/netcall/test/ncl_wire.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ncltest;

namespace {

using Clock = std::chrono::steady_clock;

// Sets an environment variable for the server processes a test starts.
class Setting {
  public:
    Setting(const char *name, const char *value) : name_(name) { setenv(name, value, 1); }
    ~Setting() { unsetenv(name_); }

  private:
    const char *name_;
};

// A call frame's header announcing length bytes.
std::string announce(uint32_t length) {
    return "KNC1" + le16(9) + le16(0) + le32(0) + le32(length);
}

template <typename F> bool within(std::chrono::milliseconds limit, F f) {
    const auto deadline = Clock::now() + limit;
    while (!f()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The server's largest resident size seen over a while.
long peakRss(const ServerProcess &server, std::chrono::milliseconds over) {
    long peak = server.rssKiB();
    const auto end = Clock::now() + over;
    while (Clock::now() < end) {
        peak = std::max(peak, server.rssKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return peak;
}

// A new binding to the server answers a call.
bool answers(const std::string &binding) {
    rpc_binding_handle_t b = nullptr;
    unsigned32 st;
    rpc_binding_from_string_binding(uc(binding.c_str()), &b, &st);
    const bool ok = converseWorks(b);
    rpc_binding_free(&b, &st);
    return ok;
}

class NclLimits : public ::testing::Test {
  protected:
    RuntimeDir dir;
};

} // namespace

// A caller of its own: a child process, of another user when the test runs as root, that holds count TCP
// connections to binding, each with a frame announcing 16 MiB of which it sent `sent` bytes, until the end of
// the scope.
class Announcer {
  public:
    Announcer(const std::string &binding, int count, size_t sent) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                                   setresuid(65534, 65534, 65534) != 0))
                _exit(2);
            std::vector<std::unique_ptr<RawConnection>> connections;
            for (int i = 0; i < count; ++i) {
                auto c = std::make_unique<RawConnection>(binding);
                if (c->handshake() != long(rpc_s_ok) ||
                    !c->send(announce(16u << 20) + std::string(sent, 'x')))
                    _exit(3);
                connections.push_back(std::move(c));
            }
            if (write(up[1], "r", 1) != 1) _exit(4);
            char go;
            (void)!read(down[0], &go, 1); // the parent's end, or its close
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        release_ = down[1];
        char ready = 0;
        ready_ = read(up[0], &ready, 1) == 1;
        close(up[0]);
    }
    ~Announcer() { closeAll(); }
    bool ready() const { return ready_; }
    // The child closes its connections and ends: its exit code.
    int closeAll() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        int status = -1;
        if (pid_ > 0 && waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// 100 connections of another user each announce a call of 16 MiB: with one byte sent the server holds next
// to nothing; with 1 MiB sent each it holds about that, and gives it back once they close.
TEST_F(NclLimits, AnnouncedFramesTakeMemoryOnlyAsTheirBytesArriveAndGiveItBack) {
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(answers(server.tcp()));
    const long before = server.rssKiB();
    constexpr int kConnections = 100;
    struct Row {
        const char *what;
        size_t sent;
        long mostKiB; // what the server may grow by while they stall
    } rows[] = {{"one byte", 1, 32 << 10}, {"1 MiB", 1u << 20, (kConnections + 48) << 10}};
    for (const Row &row : rows) {
        Announcer caller(server.tcp(), kConnections, row.sent);
        ASSERT_TRUE(caller.ready()) << row.what;
        const long during = peakRss(server, std::chrono::milliseconds(500));
        EXPECT_LT(during - before, row.mostKiB) << row.what;
        if (row.sent > 1) {
            EXPECT_GT(during - before, long(kConnections / 2) << 10) << row.what; // the bytes are held
        }
        EXPECT_EQ(caller.closeAll(), 0) << row.what;
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return server.rssKiB() - before < (32 << 10); }))
            << row.what << ": " << server.rssKiB() - before << " KiB kept after close";
    }
    EXPECT_TRUE(answers(server.tcp()));
}

// A frame whose rest does not come in time ends its connection; one peer gets a bounded number of
// connections, others (an ipc uid) are not held up by it.
TEST_F(NclLimits, AStalledFrameIsClosedAndAPeerGetsItsShareOfConnections) {
    Setting frame("KOVA_RPC_FRAME_MILLIS", "600"), peer("KOVA_RPC_PEER_CONNECTIONS", "4");
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());

    {
        RawConnection c(server.tcp());
        ASSERT_EQ(c.handshake(), long(rpc_s_ok));
        const auto sent = Clock::now();
        ASSERT_TRUE(c.send(announce(16u << 20) + "x"));
        EXPECT_TRUE(c.closedByPeer(5000));
        const auto took = Clock::now() - sent;
        EXPECT_GE(took, std::chrono::milliseconds(500));
        EXPECT_LT(took, std::chrono::milliseconds(4000));
    }

    std::vector<std::unique_ptr<RawConnection>> held;
    // The stalled one's count may still be going: at most a few tries until all four are the peer's.
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] {
        auto c = std::make_unique<RawConnection>(server.tcp());
        if (c->handshake() != long(rpc_s_ok)) return false;
        held.push_back(std::move(c));
        return held.size() == 4;
    }));
    RawConnection fifth(server.tcp());
    ASSERT_TRUE(fifth.connected());
    uint16_t type = 0;
    uint32_t status = 0;
    std::string payload;
    ASSERT_TRUE(fifth.read(&type, &status, &payload));
    EXPECT_EQ(type, 11);
    EXPECT_EQ(status, unsigned32(rpc_s_server_too_busy));
    EXPECT_TRUE(fifth.closedByPeer());
    EXPECT_TRUE(answers(server.ipc())); // another peer
    held.pop_back();
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return answers(server.tcp()); }));
}

// Past the budget of buffered bytes a frame waits for room, and is refused once its time is up.
TEST_F(NclLimits, BufferedBytesStayWithinTheBudget) {
    Setting budget("KOVA_RPC_BUFFERED_MIB", "17"), frame("KOVA_RPC_FRAME_MILLIS", "3000");
    ServerProcess server(4);
    ASSERT_TRUE(server.ready());
    const long before = server.rssKiB();
    RawConnection late(server.tcp()), large(server.tcp());
    ASSERT_EQ(late.handshake(), long(rpc_s_ok));
    ASSERT_EQ(large.handshake(), long(rpc_s_ok));
    // The frame that is refused began first, so its time is up while the large one holds the budget.
    ASSERT_TRUE(late.send(announce(16u << 20) + std::string(1024, 'b')));
    ASSERT_TRUE(large.send(announce(16u << 20) + std::string(15u << 20, 'a')));
    // Once the server holds the large one's bytes, the budget has less room than the rest of the other.
    ASSERT_TRUE(within(std::chrono::seconds(2), [&] { return server.rssKiB() - before > (14 << 10); }));
    // The server stops reading it once the budget is used: the send runs beside.
    std::thread sender([&] { late.send(std::string(8u << 20, 'b')); });
    uint16_t type = 0;
    uint32_t status = 0;
    std::string payload;
    const bool refused = late.read(&type, &status, &payload, 6000);
    const long during = server.rssKiB();
    EXPECT_TRUE(late.closedByPeer());
    sender.join();
    ASSERT_TRUE(refused);
    EXPECT_EQ(type, 11);
    EXPECT_EQ(status, unsigned32(rpc_s_server_too_busy));
    EXPECT_LT(during - before, 20 << 10);
    EXPECT_TRUE(large.closedByPeer());
    EXPECT_TRUE(answers(server.tcp()));
}
