// The relay's cut: both ends of a relayed connection closed, and a cut the relay's thread cannot make in
// time failing the test that asked for it rather than passing over it.
#include "test/support/tcprelay.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tcprelay_test {

using namespace std::chrono_literals;

// A target on 127.0.0.1, a relay in front of it, and one connection through the relay.
class Relay : public ::testing::Test {
  protected:
    void SetUp() override {
        listen_ = kovatest::listenOnLoopback(1, &targetPort_);
        ASSERT_GE(listen_, 0);
        relay_ = std::make_unique<kovatest::TcpRelay>(targetPort_);
        ASSERT_TRUE(relay_->ok());
    }
    void TearDown() override {
        relay_.reset();
        for (int f : {client_, target_, listen_})
            if (f >= 0) close(f);
    }
    // Starts the relay and connects through it; target_ is the target's end.
    void connectThrough() {
        relay_->start();
        client_ = kovatest::connectToLoopback(relay_->port());
        ASSERT_GE(client_, 0);
        pollfd w{listen_, POLLIN, 0};
        ASSERT_EQ(poll(&w, 1, 10000), 1) << "the relay did not connect to the target";
        target_ = accept(listen_, nullptr, nullptr);
        ASSERT_GE(target_, 0);
    }
    // Whether fd reads end of file within 10 s.
    static bool closes(int fd) {
        pollfd r{fd, POLLIN, 0};
        char b;
        return poll(&r, 1, 10000) == 1 && read(fd, &b, 1) == 0;
    }
    void sendMessage() {
        const uint8_t message[8] = {0, 0, 0, 8, 'a', 'b', 'c', 'd'};
        ASSERT_EQ(write(client_, message, sizeof message), ssize_t(sizeof message));
    }

    int listen_ = -1, targetPort_ = 0, client_ = -1, target_ = -1;
    std::unique_ptr<kovatest::TcpRelay> relay_;
};

TEST_F(Relay, ACutClosesBothEndsOfARelayedConnection) {
    connectThrough();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(relay_->cutAll());
    EXPECT_TRUE(closes(client_));
    EXPECT_TRUE(closes(target_));
}

TEST_F(Relay, ACutNotMadeInTimeFailsTheTestThatAskedForIt) {
    // The watcher holds the relay's thread until the test lets it go (or 10 s passed).
    auto entered = std::make_shared<std::atomic<bool>>(false),
         release = std::make_shared<std::atomic<bool>>(false);
    relay_->watch([entered, release](kovatest::TcpRelay::From, std::vector<uint8_t> &) {
        *entered = true;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!*release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return kovatest::TcpRelay::Verdict::Pass;
    });
    connectThrough();
    ASSERT_FALSE(HasFatalFailure());
    sendMessage();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!*entered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(*entered) << "the message did not reach the watcher";

    ::testing::TestPartResultArray failures;
    bool cut = true;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        cut = relay_->cutAll(100ms);
    }
    *release = true;
    EXPECT_FALSE(cut);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
    const std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("did not cut its connections within 100 ms"), std::string::npos) << said;
    // Once let go, the thread makes the cut it was asked for.
    EXPECT_TRUE(closes(client_));
}

} // namespace tcprelay_test
