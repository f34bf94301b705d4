// The TN3270 gateway as another local user meets it: a terminal nobody signed on at runs only the sign-on
// transactions (no money moves), guessed passwords lock the user id and an unknown one answers as a known
// one, and one user's bare connections neither hold every session nor keep a terminal for long, so that
// another user still gets one.
#include "test/e2e/e2e_gateway.h"

#include "test/support/stanzas.h"
#include "test/support/testuser.h"

#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e_gateway_doors_test {

using namespace std::chrono_literals;
using e2etest::Emulator;
using kovatest::eventually;

class GatewayDoors : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        if (!other_.ok()) GTEST_SKIP() << "no second local user can be made (the tests run as root)";
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("clerk1", hash), 0u);
        addStanza("UD", kovatest::userStanza("PAYER", hash));
        startOnTables({"StartType=cold", "MinServer=2", "MaxServer=6", "SignOnFailureLimit=3"});
        ASSERT_TRUE(running()) << console();
    }
    // SGON with user and password: the screen once it answers.
    static std::string signOn(Emulator &e, const std::string &user, const std::string &password) {
        EXPECT_NE(e.enter("SGON", "Type your user id and password.").find("KOVA SIGN-ON"), std::string::npos);
        EXPECT_TRUE(e.run("String(\"" + user + "\")") && e.run("Tab()") &&
                    e.run("String(\"" + password + "\")"));
        EXPECT_TRUE(e.type("", "Enter()") && e.run("Wait(30,Unlock)"));
        return e.screen();
    }
    // The answer line of a sign-on screen: "NOTAUTH 70/2", "signed on as USER", ...
    static std::string answer(const std::string &screen) {
        for (const char *mark : {"NOTAUTH", "USERIDERR", "INVREQ", "signed on as"}) {
            const size_t at = screen.find(mark);
            if (at != std::string::npos) return screen.substr(at, screen.find('\n', at) - at);
        }
        return "no answer: " + screen;
    }
    // How often text stands in the console from offset from on.
    size_t consoleCount(size_t from, const std::string &text) const {
        return countFrom(console(), from, text);
    }
    kovatest::TestUser other_;
};

// PAYS moves money; at a terminal nobody signed on at it is refused, and so is the inquiry, while the
// sign-on screen runs; signed on, the same terminal pays, and signed off it is refused again.
TEST_F(GatewayDoors, ATerminalNobodySignedOnAtRunsOnlyTheSignOnTransactions) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    const std::string before = balances();
    Emulator e("3279-2", &other_);
    ASSERT_TRUE(e.connect(port));
    ASSERT_TRUE(consoleLine({kovatest::messageName(0x02C681A0u)})) << console();
    const std::string refused = kovatest::messageName(0x0382B0C5u);
    for (const char *tran : {"PAYS", "ACCT"}) {
        const size_t from = console().size();
        const std::string s = e.enter(tran, "abend code A146");
        EXPECT_NE(s.find("Transaction " + std::string(tran) + " ended abnormally with abend code A146"),
                  std::string::npos)
            << s;
        EXPECT_TRUE(eventually([&] { return consoleCount(from, refused) == 1; }, 30s))
            << console().substr(from);
        EXPECT_EQ(consoleCount(from, "Transaction " + std::string(tran) + " from "), 1u)
            << console().substr(from);
    }
    EXPECT_EQ(balances(), before) << "no money moved";

    EXPECT_NE(answer(signOn(e, "PAYER", "clerk1")).find("signed on as PAYER"), std::string::npos);
    EXPECT_NE(e.enter("ACCT", "Type an account number").find("ACCOUNT INQUIRY"), std::string::npos);
    ASSERT_TRUE(e.type("", "PF(3)"));
    e.awaitScreen({"Account inquiry ended."});
    const size_t from = console().size();
    ASSERT_TRUE(e.type("", "Clear()") && e.type("PAYS"));
    EXPECT_TRUE(eventually([&] { return balances() != before; }, 30s)) << console().substr(from);
    EXPECT_EQ(consoleCount(from, refused), 0u) << console().substr(from);

    EXPECT_NE(e.enter("SGOF", "signed off").find("signed off"), std::string::npos);
    EXPECT_NE(e.enter("ACCT", "abend code A146").find("abend code A146"), std::string::npos);
}

// Another local user guesses passwords at the sign-on screen: a user id nobody defined answers as a wrong
// password, and guesses in a row lock a user id, known or not, so that the right password is refused too;
// the lock is said on the console once per user id.
TEST_F(GatewayDoors, GuessedPasswordsLockTheUserIdAndAnUnknownOneAnswersAlike) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e("3279-2", &other_);
    ASSERT_TRUE(e.connect(port));
    const size_t from = console().size();
    const std::string locked = kovatest::messageName(0x0B4C9326u);
    for (const char *user : {"NOBODY", "PAYER"}) {
        // As a guesser would: on and on, until the id no longer answers to anything. Guesses within a second
        // of a second failure are not even checked.
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (int guess = 0; std::chrono::steady_clock::now() < until &&
                            consoleCount(from, "User id " + std::string(user) + " is locked") == 0;
             ++guess) {
            const std::string a = answer(signOn(e, user, "guess" + std::to_string(guess % 10)));
            ASSERT_EQ(a.substr(0, 12), "NOTAUTH 70/2") << user << ": " << a;
        }
        EXPECT_EQ(consoleCount(from, "User id " + std::string(user) + " is locked for 300 s after 3 failed"),
                  1u)
            << console().substr(from);
    }
    EXPECT_EQ(consoleCount(from, locked), 2u) << console().substr(from);
    // The right password now answers as every guess did, and the terminal is still nobody's.
    EXPECT_EQ(answer(signOn(e, "PAYER", "clerk1")).substr(0, 12), "NOTAUTH 70/2");
    EXPECT_NE(e.enter("ACCT", "abend code A146").find("abend code A146"), std::string::npos);
}

// A local user opens more bare connections than the gateway has sessions, each answering only the terminal
// type: it gets the sessions of one peer and no more (its refusals name its uid, five of them), another local
// user gets a terminal beside them, and each bare session ends at the first-input time while the used one
// goes on.
TEST_F(GatewayDoors, BareConnectionsOfOneUserLeaveRoomAndEndSoon) {
    const int port = startGateway({"-f", "5"});
    ASSERT_GT(port, 0);
    const size_t from = console().size();
    constexpr int kBare = 32; // the default session limit
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t bare = fork();
    if (bare == 0) {
        close(ready[0]);
        close(release[1]);
        if (!other_.become()) _exit(126);
        std::vector<int> fds;
        for (int i = 0; i < kBare; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                const std::string type("\xff\xfa\x18\x00IBM-3279-2-E\xff\xf0", 18);
                ssize_t ignored = send(fd, type.data(), type.size(), MSG_NOSIGNAL);
                (void)ignored;
            }
            fds.push_back(fd);
        }
        const char b = 1;
        ssize_t ignored = write(ready[1], &b, 1);
        (void)ignored;
        char c = 0;
        ignored = read(release[0], &c, 1); // the sockets stay open until the test is done with them
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    // Eight sessions get terminals; of the refusals five are said, the rest of the minute's held back.
    const std::string installed = kovatest::messageName(0x02C681A0u);
    EXPECT_TRUE(eventually([&] { return consoleCount(from, installed) == 8; }, 30s))
        << console().substr(from);
    const std::string limited = kovatest::messageName(0x02C6D1B6u);
    const std::string peer = "user " + std::to_string(other_.uid()) + " has 8 sessions open";
    EXPECT_TRUE(eventually([&] { return consoleCount(from, limited) == 5; }, 30s)) << console().substr(from);
    EXPECT_EQ(consoleCount(from, peer), 5u) << console().substr(from);

    {
        Emulator e;
        ASSERT_TRUE(e.connect(port));
        EXPECT_NE(e.enter("SGON", "Type your user id and password.").find("KOVA SIGN-ON"), std::string::npos);
        const std::string ended = "sent no input within 5 s";
        EXPECT_TRUE(eventually([&] { return consoleCount(from, ended) == 8; }, 60s))
            << console().substr(from);
        EXPECT_NE(e.enter("SGON", "Type your user id and password.").find("KOVA SIGN-ON"), std::string::npos)
            << "the session in use goes on";
        EXPECT_EQ(consoleCount(from, ended), 8u);
    }
    close(release[1]);
    int status = 0;
    waitpid(bare, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace e2e_gateway_doors_test
