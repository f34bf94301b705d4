// The monitor collector link of a real region, with a test collector on 127.0.0.1: pinged until it listens,
// told to end at shutdown, without holding an operator's request; a port already taken before start-up
// leaves the collector unscheduled.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::messageName;

// A collector on a loopback port: bound at once, listening when told; it keeps what each caller sent.
class Collector {
  public:
    Collector() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), n) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Collector() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    void listenNow() {
        ASSERT_EQ(listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 100) != 1) continue;
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                char b[16];
                const ssize_t got = recv(c, b, 4, MSG_WAITALL);
                (void)!send(c, "ok", 2, MSG_NOSIGNAL);
                close(c);
                std::lock_guard<std::mutex> l(m_);
                if (got > 0) heard_.emplace_back(b, size_t(got));
            }
        });
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> l(m_);
        return heard_;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> heard_;
};

class CollectorRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(collector_.port(), 0);
        addPrograms(KOVA_INFEV_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("CMBT", "MONA"));
        addStanza("TDD", kovatest::extrapartitionStanza("MOUT", "mout.dat", "output"));
        std::ofstream(dir() + "/database/MD/MD.stanza", std::ios::trunc)
            << "\n:ml13\nResourceDescription=\"\"\nAmendCounter=0\nModifiable=no\nConversational=no\n"
               "MonitorStatus=no\nAdminConsoleMonitorStatus=yes\nAdminConsoleMonitorPort="
            << collector_.port() << "\nTDQ=\"\"\nExclude=\"\"\nInclude=\"\"\nUserMonitorModule=\"\"\n";
    }
    Collector collector_;
};

// The region's time of day, in seconds, of the first console line with message id; -1 when there is none.
double lineTime(const std::string &console, uint32_t id) {
    const size_t at = console.find(messageName(id));
    if (at == std::string::npos) return -1;
    int h = 0, m = 0;
    double sec = 0;
    const std::string line = console.substr(at, console.find('\n', at) - at);
    if (std::sscanf(line.c_str(), "%*s %*s %d:%d:%lf", &h, &m, &sec) != 3) return -1;
    return h * 3600 + m * 60 + sec;
}

// A collector that listens only from the third of the start-up's pings on is found by that ping: three
// one-second sleeps lie between the scheduling and the answer. The region's own clock (its console
// lines' times) tells when the third ping is due; the collector listens half a second before it.
TEST_F(CollectorRegion, ACollectorThatListensBeforeTheThirdPingIsFoundThreeSleepsAfterTheScheduling) {
    startWith("MONA");
    ASSERT_TRUE(consoleHas(messageName(0x0C81B090u))) << console();
    const double scheduled = lineTime(console(), 0x0C81B090u);
    ASSERT_GE(scheduled, 0) << console();
    const auto now = [] {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        tm local;
        localtime_r(&t.tv_sec, &local);
        return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + t.tv_nsec / 1e9;
    };
    // Past the second ping (scheduled + 2 s), before the third (+ 3 s).
    ASSERT_TRUE(kovatest::eventually([&] { return now() >= scheduled + 2.5; }, 10s));
    collector_.listenNow();
    ASSERT_TRUE(consoleHas(messageName(0x0C81A08Cu))) << console();
    const double answered = lineTime(console(), 0x0C81A08Cu);
    EXPECT_GE(answered - scheduled, 2.95) << "three one-second sleeps";
    EXPECT_LT(answered - scheduled, 5.5) << "the pings go on a second apart";
    EXPECT_EQ(console().find(messageName(0x0C81C094u)), std::string::npos);
    ASSERT_TRUE(running()) << console();
    kill(main_, SIGHUP);
    exitCode();
    EXPECT_EQ(collector_.heard(), (std::vector<std::string>{"2|0|", "4|0|"}));
}

TEST_F(CollectorRegion, TheCollectorIsPingedUntilItListensAndToldToEndAtShutdown) {
    startWith("MONA");
    ASSERT_TRUE(consoleHas(messageName(0x0C81B090u))) << console();
    collector_.listenNow();
    ASSERT_TRUE(consoleLine({messageName(0x0C81A08Cu), std::to_string(collector_.port())})) << console();
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(collector_.heard(), (std::vector<std::string>{"2|0|"}));
    ASSERT_TRUE(noted("a.done"));
    EXPECT_EQ(notes()["a.port"], std::to_string(collector_.port())) << "the servers' environment";
    EXPECT_EQ(console().find(messageName(0x0C81C094u)), std::string::npos);
    kill(main_, SIGHUP);
    exitCode();
    EXPECT_EQ(collector_.heard(), (std::vector<std::string>{"2|0|", "4|0|"}));
}

// The start-up's pings of a collector that never listens take seconds: a stop asked meanwhile is taken at
// once, not after the last ping.
TEST_F(CollectorRegion, AStopAskedWhileTheStartPingsTheCollectorIsTakenAtOnce) {
    startWith("MONA");
    ASSERT_TRUE(consoleHas(messageName(0x0C81B090u))) << console();
    kill(main_, SIGTERM);
    ASSERT_TRUE(consoleHas(messageName(0x02850190u))) << console();
    ASSERT_TRUE(consoleHas(messageName(0x0C81D099u))) << console();
    const std::string c = console();
    EXPECT_LT(c.find(messageName(0x02850190u)), c.find(messageName(0x0C81D099u)))
        << "the request waited for the pings\n"
        << c;
    exitCode();
}

TEST_F(CollectorRegion, APortAlreadyInUseLeavesTheCollectorUnscheduled) {
    collector_.listenNow();
    startWith("MONA");
    ASSERT_TRUE(consoleLine(
        {messageName(0x0C81D099u), "Port (" + std::to_string(collector_.port()) + ") already in use"}))
        << console();
    EXPECT_TRUE(consoleHas(messageName(0x0C81C094u)));
    EXPECT_EQ(console().find(messageName(0x0C81B090u)), std::string::npos) << "not scheduled";
    ASSERT_TRUE(running());
    kill(main_, SIGHUP);
    exitCode();
    EXPECT_EQ(collector_.heard(), (std::vector<std::string>{"2|0|"})) << "nothing sent at shutdown";
}

} // namespace
