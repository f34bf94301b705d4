// Socket hand-over between real processes: the taken socket is the giver's open socket (bytes pass through
// it) and inheritable, whichever side comes first; a taker never returns descriptor 0; an offer of another
// socket is turned away while the taker waits on; a giver of another user is refused; bad arguments, ended
// processes and a missing other side give 0 without waiting for ever.
#include "sup/os/supos_socket.h"

#include "sup/os/src/supos_sockethandover.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;
constexpr int GIVEN_FD = 100; // the number a giver child puts its socket on, so the taker can name it
constexpr int OTHER_FD = 101;
constexpr int IO_WAIT_MS = 10000;

// Reads exactly size bytes from fd within IO_WAIT_MS; the text read, shorter on end of file or time-out.
std::string readSome(int fd, size_t size) {
    std::string text;
    while (text.size() < size) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, IO_WAIT_MS) != 1) break;
        char buffer[64];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - text.size()));
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool writeText(int fd, const std::string &text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool inheritable(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
}

// args: taker pid, mode. Makes a socket pair, gives one end (put on GIVEN_FD) to the taker and answers
// "hello" with "olleh" on the other. Modes: "plain"; "other" first offers another socket (OTHER_FD), which
// must be turned away; "nobody" gives as user nobody, which must be refused. Exit 0 when all went so.
KOVATEST_CHILD(socketGiver) {
    const int32_t taker = std::stoi(args.at(0));
    const std::string mode = args.at(1);
    SupPR_InitNames(nullptr);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || dup2(pair[1], GIVEN_FD) < 0)
        return 2;
    close(pair[1]);
    if (mode == "nobody") return setuid(NOBODY) == 0 && SupOS_GiveSocket(GIVEN_FD, taker) == 0 ? 0 : 3;
    if (mode == "other") {
        int spare[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, spare) != 0 || dup2(spare[0], OTHER_FD) < 0) return 2;
        if (supos_socket::give(OTHER_FD, taker, 500) != 0) return 4;
    }
    if (SupOS_GiveSocket(GIVEN_FD, taker) != 1) return 5;
    close(GIVEN_FD); // the taker's copy must carry on alone
    if (readSome(pair[0], 5) != "hello") return 6;
    return writeText(pair[0], "olleh") ? 0 : 7;
}

// args: giver pid, its socket's number, mode ("plain", or "closed0": standard input closed first). Takes the
// socket and writes "hello" into it. Exit 0 when the taken descriptor is above 0, inheritable and works.
KOVATEST_CHILD(socketTaker) {
    SupPR_InitNames(nullptr);
    if (args.at(2) == "closed0") close(0);
    const int32_t fd = SupOS_TakeSocket(std::stoi(args.at(0)), std::stoi(args.at(1)));
    if (fd <= 0) return 2;
    if (!inheritable(fd)) return 3;
    return writeText(fd, "hello") ? 0 : 4;
}

KOVATEST_CHILD(endAtOnce) {
    return 0;
}

class SupOSSocket : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    // A socket pair of this process, closed at the end.
    void makePair() { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0); }
    void TearDown() override {
        for (int fd : pair_)
            if (fd >= 0) close(fd);
    }
    // The taken socket answers "hello" with "olleh" from the giver's side.
    static void expectWorks(int fd) {
        ASSERT_GT(fd, 0);
        EXPECT_TRUE(inheritable(fd));
        ASSERT_TRUE(writeText(fd, "hello"));
        EXPECT_EQ(readSome(fd, 5), "olleh");
        close(fd);
    }
    kovatest::TempRegion region_;
    int pair_[2] = {-1, -1};
};

TEST_F(SupOSSocket, TakerWaitingFirstGetsTheGiversSocket) {
    const pid_t giver = kovatest::spawnChild("socketGiver", {std::to_string(getpid()), "plain"});
    expectWorks(SupOS_TakeSocket(giver, GIVEN_FD));
    EXPECT_EQ(kovatest::waitChild(giver), 0);
}

TEST_F(SupOSSocket, GiverComingFirstWaitsForTheTaker) {
    for (const char *mode : {"plain", "closed0"}) {
        makePair();
        const pid_t taker =
            kovatest::spawnChild("socketTaker", {std::to_string(getpid()), std::to_string(pair_[1]), mode});
        EXPECT_EQ(SupOS_GiveSocket(pair_[1], taker), 1) << mode;
        close(pair_[1]);
        pair_[1] = -1;
        EXPECT_EQ(readSome(pair_[0], 5), "hello") << mode;
        EXPECT_EQ(kovatest::waitChild(taker), 0) << mode;
        TearDown();
        pair_[0] = -1;
    }
}

TEST_F(SupOSSocket, OfferOfAnotherSocketIsTurnedAwayAndTheTakerWaitsOn) {
    const pid_t giver = kovatest::spawnChild("socketGiver", {std::to_string(getpid()), "other"});
    expectWorks(SupOS_TakeSocket(giver, GIVEN_FD));
    EXPECT_EQ(kovatest::waitChild(giver), 0);
}

TEST_F(SupOSSocket, GiverOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a giver of another user";
    const pid_t giver = kovatest::spawnChild("socketGiver", {std::to_string(getpid()), "nobody"});
    EXPECT_EQ(supos_socket::take(giver, GIVEN_FD, 3000), 0);
    EXPECT_EQ(kovatest::waitChild(giver), 0); // its give saw the refusal
}

TEST_F(SupOSSocket, MissingOtherSideTimesOut) {
    makePair();
    for (int i = 0; i < 2; ++i) {
        // This process lives but neither gives nor takes in the meantime.
        EXPECT_EQ(i == 0 ? supos_socket::take(getpid(), pair_[1], 300)
                         : supos_socket::give(pair_[1], getpid(), 300),
                  0);
    }
}

TEST_F(SupOSSocket, EndedProcessAndBadArgumentsGiveZero) {
    makePair();
    const pid_t ended = kovatest::spawnChild("endAtOnce");
    ASSERT_EQ(kovatest::waitChild(ended), 0);
    const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The ended process is seen at once: neither side waits the full time for it.
    EXPECT_EQ(SupOS_TakeSocket(ended, 5), 0);
    EXPECT_EQ(SupOS_GiveSocket(pair_[1], ended), 0);
    EXPECT_EQ(SupOS_TakeSocket(0, 5), 0);
    EXPECT_EQ(SupOS_TakeSocket(-1, 5), 0);
    EXPECT_EQ(SupOS_TakeSocket(getpid(), -1), 0);
    EXPECT_EQ(SupOS_GiveSocket(-1, getpid()), 0);
    EXPECT_EQ(SupOS_GiveSocket(file, getpid()), 0); // not a socket
    EXPECT_EQ(SupOS_GiveSocket(pair_[1], 0), 0);
    EXPECT_EQ(SupOS_GiveSocket(pair_[1], -7), 0);
    close(file);
}

} // namespace
