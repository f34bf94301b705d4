// Vector reads and writes, the pipe peek and the no-echo password read (through a real pseudo-terminal and
// through standard input, each in a process of its own).
#include "sup/os/supos_password.h"
#include "sup/os/supos_vio.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

iovec pair(const void *buffer, size_t length) {
    return iovec{const_cast<void *>(buffer), length};
}

TEST(SupOSVectorIO, WritesEveryBufferInOrderAndPassesOverEmptyOnes) {
    Pipe p;
    EXPECT_EQ(SupOS_writev(p.fd[1], nullptr, 0), 0);
    const iovec out[] = {pair("abc", 3), pair("", 0), pair("defg", 4)};
    EXPECT_EQ(SupOS_writev(p.fd[1], out, 3), 7);
    char a[3], b[4] = {'#', '#', '#', '#'}, c[10], d[5] = {'#', '#', '#', '#', '#'};
    // 7 bytes wait: 3, nothing, 4 of 10 (short: the loop ends), and the last buffer is not touched.
    const iovec in[] = {pair(a, 3), pair(b, 0), pair(c, 10), pair(d, 5)};
    EXPECT_EQ(SupOS_readv(p.fd[0], in, 4), 7);
    EXPECT_EQ(std::string(a, 3), "abc");
    EXPECT_EQ(std::string(c, 4), "defg");
    EXPECT_EQ(std::string(b, 4), "####");
    EXPECT_EQ(std::string(d, 5), "#####");
}

TEST(SupOSVectorIO, FailuresGiveMinusOne) {
    const iovec out[] = {pair("abc", 3)};
    errno = 0;
    EXPECT_EQ(SupOS_writev(-1, out, 1), -1);
    EXPECT_EQ(errno, EBADF);
    char buffer[4];
    const iovec in[] = {pair(buffer, 4)};
    EXPECT_EQ(SupOS_readv(-1, in, 1), -1);
    EXPECT_EQ(SupOS_writev(1, out, -1), -1);
    EXPECT_EQ(SupOS_writev(1, nullptr, 2), -1);
    errno = 0;
    EXPECT_EQ(SupOS_SocketWriteV(1, out, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SupOS_SocketWriteV(1, nullptr, 2), -1);
}

TEST(SupOSVectorIO, SocketWriteToAGonePeerFailsWithoutASignal) {
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    const iovec out[] = {pair("hello ", 6), pair("world", 5)};
    EXPECT_EQ(SupOS_SocketWriteV(s[0], out, 2), 11);
    char got[11];
    EXPECT_EQ(recv(s[1], got, sizeof got, MSG_WAITALL), 11);
    EXPECT_EQ(std::string(got, 11), "hello world");
    close(s[1]);
    errno = 0;
    EXPECT_EQ(SupOS_SocketWriteV(s[0], out, 2), -1); // SIGPIPE would have ended the test program
    EXPECT_EQ(errno, EPIPE);
    close(s[0]);
}

TEST(SupOSVectorIO, PeekCountsWaitingBytes) {
    Pipe p;
    EXPECT_EQ(SupOS_peek(p.fd[0]), 0);
    ASSERT_EQ(write(p.fd[1], "12345", 5), 5);
    EXPECT_EQ(SupOS_peek(p.fd[0]), 5);
    EXPECT_EQ(SupOS_peek(p.fd[0]), 5); // peeking reads nothing
    EXPECT_EQ(SupOS_peek(-1), -1);
}

// Exit code 0 when SupOS_ReadPassword(size) gives expected ("<null>": NULL and a cleared buffer).
int readAndCompare(const std::vector<std::string> &args) {
    const int32_t size = std::stoi(args.at(1));
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    const char *got = SupOS_ReadPassword(buffer, size, 0);
    if (args.at(2) == "<null>") {
        if (got != nullptr) return 2;
        for (int32_t i = 0; i < size; ++i)
            if (buffer[i] != 0) return 3;
        return 0;
    }
    return got == buffer && args.at(2) == buffer ? 0 : 1;
}

// args: terminal path, size, expected. The terminal becomes this process's controlling terminal.
KOVATEST_CHILD(read_password_tty) {
    if (setsid() < 0) return 10;
    const int fd = open(args.at(0).c_str(), O_RDWR);
    if (fd < 0) return 11;
    ioctl(fd, TIOCSCTTY, 0);
    return readAndCompare(args);
}

// args: input file, size, expected. Without a terminal the password comes from standard input.
KOVATEST_CHILD(read_password_stdin) {
    if (setsid() < 0) return 10;
    const int fd = open(args.at(0).c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) return 11;
    return readAndCompare(args);
}

struct PasswordCase {
    const char *typed;
    const char *expected;
};

TEST(SupOSReadPassword, ReadsALineWithoutEchoFromTheTerminal) {
    const PasswordCase cases[] = {
        {"abcdef\r", "abcdef"}, // size 8 takes up to 6 characters
        {"abcdef\n", "abcdef"}, // either line end ends it
        {"\r", ""},
        {"abcdefg\r", "<null>"}, // 7 and the line end fill the 8: refused
        {"abcdefghijkl\r", "<null>"},
    };
    for (const PasswordCase &c : cases) {
        int master = -1, slave = -1;
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        const pid_t child = kovatest::spawnChild("read_password_tty", {name, "8", c.expected});
        // Type only once echo is off, as a person at the prompt would.
        bool quiet = false;
        for (int i = 0; i < 1000 && !quiet; ++i) {
            struct termios t;
            quiet = tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) == 0;
            if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(quiet) << c.typed;
        ASSERT_EQ(write(master, c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        EXPECT_EQ(kovatest::waitChild(child), 0) << "typed " << c.typed;
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back on";
        fcntl(master, F_SETFL, O_NONBLOCK);
        char echoed[256];
        const ssize_t n = read(master, echoed, sizeof echoed);
        EXPECT_EQ(std::string(echoed, n > 0 ? n : 0).find_first_of("abcdefghijkl"), std::string::npos)
            << "typed " << c.typed;
        close(master);
        close(slave);
    }
}

TEST(SupOSReadPassword, ReadsStandardInputWithoutATerminal) {
    char dir[] = "/tmp/supos_pw.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string input = std::string(dir) + "/input";
    const PasswordCase cases[] = {
        {"abcdef\n", "abcdef"},
        {"abc", "<null>"}, // input ended before the line did
        {"", "<null>"},
        {"abcdefg\n", "<null>"},
    };
    for (const PasswordCase &c : cases) {
        kovatest::writeFile(input, c.typed);
        EXPECT_EQ(kovatest::runChild("read_password_stdin", {input, "8", c.expected}), 0) << c.typed;
    }
    unlink(input.c_str());
    rmdir(dir);
}

TEST(SupOSReadPassword, RefusesBadArguments) {
    char buffer[4];
    EXPECT_EQ(SupOS_ReadPassword(nullptr, 8, 0), nullptr);
    EXPECT_EQ(SupOS_ReadPassword(buffer, 0, 0), nullptr);
}

} // namespace
