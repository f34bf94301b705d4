// The LU0 runtime between two processes: the engine in a child (the listener process's part) and the test
// process as one of the region's other processes, whose verbs cross the channel. The scripted target's
// answers and callbacks are read from the call log.
#include "platform/lurt/lurt.h"
#include "platform/lurt/src/lurt_frame.h"

#include "test/support/fuzzmutate.h"
#include "test/support/testuser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace {

// Used as the PeerAllowed callback, where 0 turns the peer away.
int refuseEveryone(pid_t) {
    return 0;
}

constexpr uint32_t LOW = 0x30000000u; // the tests' stand-in for the region pool: 64 KiB there

// The sum is taken in 64 bits so that a high address cannot wrap round into the range. The end is
// exclusive: 16 bytes at 0x3000FFF0 end at 0x30010000 and pass, 17 do not.
int onlyTheLowBuffer(uint32_t address, uint32_t length) {
    return address >= LOW && uint64_t(address) + length <= LOW + 65536ull;
}

// Bits for the checks argument of startEngine; each installs one callback in the engine's process.
enum { REFUSE_PEERS = 1, CHECK_BUFFERS = 2 };

class LuRT : public ::testing::Test {
  protected:
    // The mapping must exist before startEngine forks, because the child inherits it at the same
    // address and shares its pages.
    void SetUp() override {
        char templ[] = "/tmp/kova-lurt-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        static int counter = 0;
        // The channel is named after the region, so the pid and the counter keep tests, and test
        // runs side by side, off each other's channels.
        region_ = "LT" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        LuRT_SetRegion(region_.c_str());
        // Buffers cross by their address: shared memory below 4 GiB at the same address in the engine's
        // process stands in for the region pool.
        low_ = ::mmap(reinterpret_cast<void *>(uintptr_t(LOW)), 65536, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
        // elsewhere, so the result is compared and not only tested for failure.
        ASSERT_EQ(low_, reinterpret_cast<void *>(uintptr_t(LOW)));
    }
    void TearDown() override {
        // The engine goes first, since it writes its log into the directory removed below.
        stopEngine();
        if (low_ != MAP_FAILED) ::munmap(low_, 65536);
        std::system(("rm -rf " + dir_).c_str());
    }

    std::string log() const { return dir_ + "/lurt.log"; }
    char *lowBuffer() const { return static_cast<char *>(low_); }

    // Starts the engine in a child with the script's lines: the child's FAAFPSIN 1 code.
    uint32_t startEngine(const std::string &script, int checks = 0, const std::string &targets = "") {
        const std::string scriptPath = dir_ + "/lurt.script";
        std::ofstream(scriptPath) << script;
        // ready carries the start's return code to the test; hold keeps the child waiting, as
        // nothing is ever written to it. When the test process dies, its end of hold closes and
        // the child leaves by itself.
        int ready[2], hold[2];
        // ~0u reports a failure of the test's own plumbing, not an answer of the engine.
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return ~0u;
        child_ = ::fork();
        // The child closes its copy of hold's write end; with that copy open, its read would never
        // see the end of the pipe.
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            ::setenv("KOVA_LURT_SCRIPT", scriptPath.c_str(), 1);
            ::setenv("KOVA_LURT_LOG", log().c_str(), 1);
            // Callbacks a test does not ask for stay null.
            LuRT_Callbacks cb{};
            if ((checks & REFUSE_PEERS) != 0) cb.PeerAllowed = refuseEveryone;
            if ((checks & CHECK_BUFFERS) != 0) cb.BufferAllowed = onlyTheLowBuffer;
            LuRT_SetCallbacks(&cb);
            LuRT_SetTargets(targets.c_str());
            // The child is the engine from here on. It stays alive even when the start is refused,
            // so a test can still name its pid.
            const uint32_t rc = FAAFPSIN(nullptr, LURT_START);
            if (::write(ready[1], &rc, sizeof rc) != sizeof rc) ::_exit(2);
            char c;
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        uint32_t rc = ~0u;
        // A child that dies before it writes gives an end of file, not a wait, because the parent
        // has closed its own write end.
        if (::read(ready[0], &rc, sizeof rc) != sizeof rc) rc = ~0u;
        ::close(ready[0]);
        return rc;
    }

    void stopEngine() {
        // The test on child_ matters beyond tidiness: kill with -1 would signal every process the
        // user may reach. Resetting it below makes a second call harmless.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        child_ = -1;
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
    }

    // Reads the whole file anew each time because the engine's process keeps adding to it. A log
    // not yet there reads as empty.
    std::string logText() const {
        std::ifstream f(log());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool logHas(const std::string &text) const { return logText().find(text) != std::string::npos; }

    // Whether the call log gets a line holding text within ten seconds.
    bool logGets(const std::string &text) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Callbacks arrive some time after the verb that caused them has returned, hence the
        // polling. The body runs before the clock is tested, so the log is looked at once at
        // least.
        do {
            if (logHas(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // A raw connection to the channel, as a process that is not the runtime's client would make one.
    int rawChannel() const {
        const std::string name = "kova.lurt." + region_;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The name starts at the second byte and the first stays zero, which puts the socket in
        // Linux's abstract namespace, with no file behind it. The length given to connect must end
        // with the name, as trailing zeros would count as part of it.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string dir_, region_;
    pid_t child_ = -1;
    // The write end of the hold pipe; the engine's child waits on the other end.
    int hold_ = -1;
    void *low_ = MAP_FAILED;
};

// Names cross as 8 characters, blank-padded; the tests copy exactly 8 of them into raw requests.
const char N1[] = "N1      ", N2[] = "N2      ", A1[] = "APPL1   ", A2[] = "APPL2   ";

TEST_F(LuRT, ConnectionsFollowTheScriptedTargetAndEndInCallbacks) {
    ASSERT_EQ(startEngine("APPL1 acquire accept 50\nAPPL1 lose 100\nAPPL2 acquire refuse 1001 0\n"
                          "ComLU_LU0Send 0\n"),
              LURT_OK);
    // A connection is known by node and APPL together: the same pair again exists already, while
    // N1 with APPL2 is a new one.
    EXPECT_EQ(ComLU_LU0AddConnection(nullptr, N1, A1, 544, 546, 0, 0, 0), LURT_OK);
    EXPECT_EQ(ComLU_LU0AddConnection(nullptr, N1, A1, 544, 546, 0, 0, 0), LURT_EXISTS);
    EXPECT_EQ(ComLU_LU0AddConnection(nullptr, N1, A2, 545, 547, 1, 0, 0), LURT_OK);
    EXPECT_EQ(ComLU_LU0AcquireConnection(nullptr, N2, A1), LURT_NO_CONNECTION);

    uint32_t convid = 0;
    EXPECT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_NOT_ACQUIRED);
    // LURT_OK says only that the acquire was taken on. Its outcome comes as a callback, so the log
    // is awaited before the allocate.
    EXPECT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, A1), LURT_OK);
    EXPECT_TRUE(logGets("callback ConnAcquired 'N1      ' 'APPL1   ' reason 0"));
    EXPECT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_OK);
    EXPECT_NE(convid, 0u);
    // The scripted target has no data partner: a verb answers its script's code, else "not supported".
    char *buffer = lowBuffer();
    // The script holds one line for this verb, and the first call uses it up. The second finds
    // none and gets the default answer.
    EXPECT_EQ(ComLU_LU0Send(nullptr, convid, buffer, 4, 1, 0, nullptr, nullptr), LURT_OK);
    EXPECT_EQ(ComLU_LU0Send(nullptr, convid, buffer, 4, 1, 0, nullptr, nullptr), LURT_NOT_SUPPORTED);
    EXPECT_EQ(ComLU_LU0Send(nullptr, convid + 1, buffer, 4, 1, 0, nullptr, nullptr), LURT_NO_CONVERSATION);
    // Lost unasked after its acquire.
    EXPECT_TRUE(logGets("callback ConnReleased 'N1      ' 'APPL1   ' reason 1013"));
    // The lost connection is still defined, but it has to be acquired again before it can be
    // allocated.
    EXPECT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_NOT_ACQUIRED);

    // The verb succeeds here too; the scripted refusal shows only as a release with reason 1001.
    EXPECT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, A2), LURT_OK);
    EXPECT_TRUE(logGets("callback ConnReleased 'N1      ' 'APPL2   ' reason 1001"));

    // N2 was never added: acquiring the node is enough to create it, which the delete further down
    // relies on.
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, N2), LURT_OK);
    EXPECT_TRUE(logGets("callback NodeAcquired 'N2      ' '' reason 0"));
    // Releasing a connection that was already lost is accepted and gives a callback of its own,
    // with reason 0 in place of 1013.
    EXPECT_EQ(ComLU_LU0ReleaseConnection(nullptr, N1, A1), LURT_OK);
    EXPECT_TRUE(logGets("callback ConnReleased 'N1      ' 'APPL1   ' reason 0"));
    EXPECT_EQ(ComLU_LU0DeleteConnection(nullptr, N1, A1), LURT_OK);
    EXPECT_EQ(ComLU_LU0DeleteConnection(nullptr, N1, A1), LURT_NO_CONNECTION);
    EXPECT_EQ(ComLU_LU0DeleteNode(nullptr, N2), LURT_OK);
    EXPECT_EQ(ComLU_LU0DeleteNode(nullptr, N2), LURT_NO_NODE);

    // Every verb is in the log, with the caller's pid.
    EXPECT_TRUE(logGets("ComLU_LU0AddConnection pid " + std::to_string(::getpid()) +
                        " names 'N1      ' 'APPL2   ' args 545 547 1 0 0 -> 0"));
    struct stat st {};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    // The log is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The partner's events: unsolicited data and an STSN request after an acquire, the STSN conversation's
// values, the data after a START or its time-out, and none for a START cancelled first.
TEST_F(LuRT, ThePartnersEventsFollowTheScript) {
    ASSERT_EQ(startEngine("APPL1 unsolicited 0\nAPPL2 stsn 0 11 22 33\nAPPL1 arrive 50\nAPPL1 arrive 200\n"),
              LURT_OK);
    EXPECT_EQ(ComLU_LU0AddConnection(nullptr, N1, A1, 544, 546, 0, 1, 0), LURT_OK);
    // The second connection has the same node, so the APPL name alone decides which script lines
    // apply to it.
    EXPECT_EQ(ComLU_LU0AddConnection(nullptr, N1, A2, 544, 546, 1, 0, 0), LURT_OK);
    EXPECT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, A1), LURT_OK);
    EXPECT_TRUE(logGets("callback UnsolicitedData 'N1      ' 'APPL1   ' reason 0 conversation 0"));
    EXPECT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, A2), LURT_OK);
    EXPECT_TRUE(logGets("callback StsnRequest 'N1      ' 'APPL2   ' reason 0 conversation 1"));
    uint32_t in = 0, out = 0, status = 0;
    EXPECT_EQ(ComLU_LU0ExtractSTSN(nullptr, 1, &in, &out, &status), LURT_OK);
    // Folding the three values into one number checks their order as well: 11, 22 and 33 give
    // 110000 + 2200 + 33 = 112233.
    EXPECT_EQ(in * 10000 + out * 100 + status, 112233u);
    EXPECT_EQ(ComLU_LU0Start(nullptr, 1, 0), LURT_NOT_SUPPORTED); // APPL2 has no data partner

    uint32_t convid = 0;
    ASSERT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_OK);
    // Each START uses up one arrive line of the script: this one takes the 50, and the one after
    // it the 200.
    EXPECT_EQ(ComLU_LU0Start(nullptr, convid, 0), LURT_OK);
    const std::string arrived = "callback DataArrived 'N1      ' 'APPL1   ' reason ";
    const std::string conversation = " conversation " + std::to_string(convid);
    EXPECT_TRUE(logGets(arrived + std::to_string(LURT_DATA_CAME) + conversation));
    EXPECT_EQ(ComLU_LU0Start(nullptr, convid, 0), LURT_OK);
    // The cancel has to arrive before the second arrival is due, or the data would be reported
    // after all.
    EXPECT_EQ(ComLU_LU0CancelStart(nullptr, convid), LURT_OK);
    EXPECT_EQ(ComLU_LU0Start(nullptr, convid, 1), LURT_OK); // no arrival left: the time-out
    EXPECT_TRUE(logGets(arrived + std::to_string(LURT_START_TIMED_OUT) + conversation));
    std::ifstream f(log());
    std::stringstream all;
    all << f.rdbuf();
    const std::string text = all.str();
    // The search goes on from one character past each hit, so it counts every arrival line in the
    // log. One is right: the first START's.
    size_t came = 0;
    for (size_t at = text.find(arrived + std::to_string(LURT_DATA_CAME)); at != std::string::npos;
         at = text.find(arrived + std::to_string(LURT_DATA_CAME), at + 1))
        ++came;
    EXPECT_EQ(came, 1u) << text; // the cancelled START's data never came
}

TEST_F(LuRT, ArgumentsThatCannotCrossAreRefusedBeforeTheChannel) {
    // The engine runs so that a refusal here can only be about the argument, not about a missing
    // listener.
    ASSERT_EQ(startEngine(""), LURT_OK);
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, nullptr), LURT_BAD_ARGUMENT);
    // A control character in a name is refused although the name has its full 8 characters.
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, "N1\n     "), LURT_BAD_ARGUMENT);
    EXPECT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, nullptr, nullptr, nullptr, nullptr), LURT_BAD_ARGUMENT);
    // Buffers cross as 32-bit addresses, and 1 << 33 is above 4 GiB. A 32-bit build has no such
    // pointer to try.
    if (sizeof(void *) == 8) {
        EXPECT_EQ(ComLU_LU0Send(nullptr, 1, reinterpret_cast<void *>(uintptr_t(1) << 33), 1, 0, 0, nullptr,
                                nullptr),
                  LURT_BAD_ARGUMENT);
    }
    // The codes in use are 1 for start, 2 for stop and 4 for shutdown, as the log lines in these
    // tests show; 3 is none of them.
    EXPECT_EQ(FAAFPSIN(nullptr, 3), LURT_BAD_ARGUMENT);
}

TEST_F(LuRT, AScriptedStartIsRefusedAndNoChannelIsOpened) {
    EXPECT_EQ(startEngine("FAAFPSIN 1007\n"), LURT_NOT_STARTED);
    // The child is still alive at this point, so the answer comes from the channel not being
    // there, not from a dead process.
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, N1), LURT_NOT_STARTED);
    EXPECT_TRUE(logGets("FAAFPSIN pid " + std::to_string(child_) + " names '' '' args 1 0 0 0 0 -> 1007"));
}

TEST_F(LuRT, ShutdownFromAnotherProcessEndsSessionsThenTheChannel) {
    ASSERT_EQ(startEngine(""), LURT_OK);
    ASSERT_EQ(ComLU_LU0AddConnection(nullptr, N1, A1, 0, 0, 0, 0, 0), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, A1), LURT_OK);
    ASSERT_TRUE(logGets("callback ConnAcquired"));
    uint32_t convid = 0;
    ASSERT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_OK);
    EXPECT_EQ(FAAFPSIN(nullptr, LURT_SHUTDOWN), LURT_OK);
    // Shutdown has ended the conversation, yet the channel still answers: the code is about the
    // conversation, not LURT_NOT_STARTED. Only the stop below closes the channel.
    EXPECT_EQ(ComLU_LU0Free(nullptr, convid), LURT_NO_CONVERSATION);
    EXPECT_EQ(ComLU_LU0Allocate(nullptr, N1, A1, &convid, nullptr, nullptr, nullptr), LURT_NOT_ACQUIRED);
    EXPECT_EQ(FAAFPSIN(nullptr, LURT_STOP), LURT_OK);
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, N1), LURT_NOT_STARTED);
    const std::string pid = " pid " + std::to_string(::getpid());
    EXPECT_TRUE(logGets("FAAFPSIN" + pid + " names '' '' args 4 0 0 0 0 -> 0"));
    EXPECT_TRUE(logGets("FAAFPSIN" + pid + " names '' '' args 2 0 0 0 0 -> 0"));
}

TEST_F(LuRT, AMalformedRequestEndsOnlyThatRequest) {
    ASSERT_EQ(startEngine(""), LURT_OK);
    const int fd = rawChannel();
    ASSERT_GE(fd, 0);
    // Requests and replies have fixed sizes, so MSG_WAITALL reads exactly one reply. MSG_NOSIGNAL
    // turns a closed channel into an error where SIGPIPE would end the test process.
    auto exchange = [&](const LuRTRequest &rq, LuRTReply *rp) {
        if (::send(fd, &rq, sizeof rq, MSG_NOSIGNAL) != ssize_t(sizeof rq)) return false;
        return ::recv(fd, rp, sizeof *rp, MSG_WAITALL) == ssize_t(sizeof *rp);
    };
    // A request that works, sent as it is further down. Each case spoils it in one place, so a
    // refusal has one possible cause.
    LuRTRequest good{};
    good.Magic = LURT_MAGIC;
    good.Op = LUOP_ACQUIRE_NODE;
    std::memcpy(good.Name1, N1, 8);
    struct Case {
        const char *what;
        LuRTRequest rq;
    } cases[] = {{"magic", good},
                 {"verb", good},
                 {"verb past the last", good},
                 {"name", good},
                 {"shutdown request", good}};
    cases[0].rq.Magic = 0x12345678;
    cases[1].rq.Op = 0;
    cases[2].rq.Op = LUOP_LAST + 1;
    // A zero byte inside a name is not a character a name may hold.
    cases[3].rq.Name1[3] = '\0';
    cases[4].rq.Op = LUOP_SHUTDOWN;
    // 1 is the start code, which the channel's shutdown verb does not accept.
    cases[4].rq.Arg[0] = 1;
    // All cases go down one connection, which shows that a malformed request is answered without
    // closing it.
    for (const Case &c : cases) {
        LuRTReply rp{};
        ASSERT_TRUE(exchange(c.rq, &rp)) << c.what;
        EXPECT_EQ(rp.Magic, LURT_MAGIC) << c.what;
        EXPECT_EQ(rp.Code, LURT_MALFORMED) << c.what;
    }
    // The channel goes on, and so do other processes' verbs while this one sends half a request.
    LuRTReply rp{};
    ASSERT_TRUE(exchange(good, &rp));
    EXPECT_EQ(rp.Code, LURT_OK);
    // Ten bytes leave the listener waiting for the rest of this request while the client's verb
    // below goes over a connection of its own.
    ASSERT_EQ(::send(fd, &good, 10, MSG_NOSIGNAL), 10);
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, N2), LURT_OK);
    // The half request ends its channel once its time is up.
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 10000), 1);
    char c;
    // 0 is the peer's orderly close: the unfinished request gets no reply.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

TEST_F(LuRT, OnlyTheRegionsProcessesAreLetIn) {
    ASSERT_EQ(startEngine("", REFUSE_PEERS), LURT_OK);
    // Which error the client sees is left open; that the verb does not succeed is what counts.
    EXPECT_NE(ComLU_LU0AcquireNode(nullptr, N1), LURT_OK);
    EXPECT_TRUE(logGets("refused channel of pid " + std::to_string(::getpid())));
    // Looked at after the refusal is in the log, so the verb's absence is not just a matter of
    // timing.
    EXPECT_FALSE(logHas("ComLU_LU0AcquireNode"));
}

TEST_F(LuRT, AnotherUsersProcessIsRefused) {
    // Only root can switch to another user's id.
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    kovatest::TestUser user;
    ASSERT_TRUE(user.ok());
    ASSERT_EQ(startEngine(""), LURT_OK);
    const pid_t pid = ::fork();
    // The child leaves by _exit so that it runs none of the test framework's cleanup. Its exit
    // code names the step that went wrong, from 2 to 5; 0 is success.
    if (pid == 0) {
        if (!user.become()) ::_exit(2);
        // The client sends nothing to a listener of another user...
        if (ComLU_LU0AcquireNode(nullptr, N1) != LURT_NOT_STARTED) ::_exit(3);
        // ...and the listener answers nothing to a process of another user.
        const int fd = rawChannel();
        // The connect itself is expected to work, as an abstract socket has no file permissions.
        // The refusal must come from the listener looking at who connected.
        if (fd < 0) ::_exit(4);
        LuRTRequest rq{};
        rq.Magic = LURT_MAGIC;
        rq.Op = LUOP_ACQUIRE_NODE;
        std::memcpy(rq.Name1, N1, 8);
        (void)::send(fd, &rq, sizeof rq, MSG_NOSIGNAL);
        // Both an end of file and an error pass; a single byte of reply is a failure.
        LuRTReply rp{};
        ::_exit(::recv(fd, &rp, sizeof rp, MSG_WAITALL) > 0 ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(
        logGets("refused channel of pid " + std::to_string(pid) + " uid " + std::to_string(user.uid())));
    EXPECT_FALSE(logHas("ComLU_LU0AcquireNode"));
}

TEST_F(LuRT, AKilledListenerEndsTheVerbsAtOnce) {
    ASSERT_EQ(startEngine(""), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireNode(nullptr, N1), LURT_OK);
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    // The child has been waited for, so its pid may be given to another process, and stopEngine
    // must not signal it.
    child_ = -1;
    const auto begin = std::chrono::steady_clock::now();
    const uint32_t rc = ComLU_LU0AcquireNode(nullptr, N1);
    // Either code will do: the loss can show on the connection already open or as a channel no
    // longer there.
    EXPECT_TRUE(rc == LURT_NOT_STARTED || rc == LURT_LISTENER_GONE) << rc;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // A listener started again is reached by the next verb.
    ASSERT_EQ(startEngine(""), LURT_OK);
    // The client finds the new listener without being reset, because the region, and so the
    // channel's name, is the same.
    EXPECT_EQ(ComLU_LU0AcquireNode(nullptr, N1), LURT_OK);
}

TEST_F(LuRT, TheDumpDescribesTheNamedObject) {
    ASSERT_EQ(startEngine(""), LURT_OK);
    char *buffer = lowBuffer();
    ASSERT_EQ(ComLU_LU0AddConnection(nullptr, N1, A1, 544, 546, 0, 0, 0), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireNode(nullptr, N1), LURT_OK);
    const char blanks[] = "        ";
    uint32_t length = 0;
    void *at = nullptr;
    // Blank names ask for the whole runtime, a node with a blank APPL for that node, and both
    // names for one connection.
    EXPECT_EQ(ComLU_LU0Dump(nullptr, blanks, blanks, buffer, 65536, &length, &at), LURT_OK);
    EXPECT_EQ(at, buffer);
    // rfind from position 0 returns 0 only when the text begins with the string. One node is
    // expected although N1 was named twice, by the connection and by the acquire.
    EXPECT_EQ(
        std::string(static_cast<char *>(buffer), length).rfind("LU0 runtime: 1 nodes, 1 connections", 0), 0u);
    EXPECT_EQ(ComLU_LU0Dump(nullptr, N1, A1, buffer, 65536, &length, &at), LURT_OK);
    EXPECT_NE(std::string(static_cast<char *>(buffer), length).find("'N1      ' 'APPL1   ' released"),
              std::string::npos);
    // A dump too long for its buffer is cut to the room given and still succeeds, with the cut
    // length.
    EXPECT_EQ(ComLU_LU0Dump(nullptr, N1, A1, buffer, 10, &length, &at), LURT_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(ComLU_LU0Dump(nullptr, N1, blanks, buffer, 65536, &length, &at), LURT_OK);
    EXPECT_EQ(ComLU_LU0Dump(nullptr, N2, blanks, buffer, 65536, &length, &at), LURT_NO_NODE);
    EXPECT_EQ(ComLU_LU0Dump(nullptr, N1, A2, buffer, 65536, &length, &at), LURT_NO_CONNECTION);
    // The pointer held the buffer's address from the earlier dumps, so a null shows that the
    // failed ones cleared it.
    EXPECT_EQ(at, nullptr);
}

// A small TN3270E host of the test's own on 127.0.0.1: it negotiates (refusing the device "BUSY"), sends
// "HELLO" asking for a response, echoes each record with its sequence number one higher, and ends the
// session at a record "DROP".
class LoopbackHost {
  public:
    LoopbackHost() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
        // On failure port_ stays 0 and no thread starts, and the test asserts on the port.
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before its socket is closed. It sees stop_ within about 100 ms while
    // waiting for a connection, but a read under way in take() first runs out its 5 seconds.
    ~LoopbackHost() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    int responses() const { return responses_.load(); }
    int sessions() const { return sessions_.load(); }

  private:
    static constexpr char IAC = char(0xFF), SB = char(0xFA), SE = char(0xF0), EOR = char(0xEF);
    // Bytes up to and with the first IAC SE or IAC EOR (an IAC IAC taken as one 0xFF), within 5 s.
    static bool take(int fd, std::string *out, char end) {
        out->clear();
        // Set while the last byte was an IAC whose meaning hangs on the next one. With end EOR,
        // the bytes FF FF 41 FF EF give FF 41.
        bool command = false;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::recv(fd, &c, 1, 0) != 1) return false;
            if (command) {
                command = false;
                if (c == end) return true;
                // Any other command stays in the output with its IAC. A subnegotiation therefore
                // begins with IAC SB in *out, and session() counts its offsets from there.
                if (c != IAC) {
                    out->push_back(IAC);
                }
            } else if (c == IAC) {
                command = true;
                continue;
            }
            out->push_back(c);
        }
        return false;
    }
    static void put(int fd, const std::string &b) { (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    // The third header byte, 2, asks for a response always. Nothing is doubled here, so the data
    // and the sequence bytes must be free of 0xFF.
    static std::string record(const std::string &data, uint16_t seq) {
        return std::string{0, 0, 2, char(seq >> 8), char(seq & 0xFF)} + data + std::string{IAC, EOR};
    }
    void session(int fd) {
        // 0xFD is DO and 0x28 the TN3270E option; the client has to answer with WILL, 0xFB.
        put(fd, {IAC, char(0xFD), 0x28});
        std::string got;
        // WILL TN3270E, then the device asked for.
        char will[3];
        if (::recv(fd, will, 3, MSG_WAITALL) != 3 || will[1] != char(0xFB)) return;
        // 8 and 2 are SEND DEVICE-TYPE. The reply is read as IAC SB, option, 2, 7, then the type,
        // so the search for the CONNECT byte can start at 4.
        put(fd, {IAC, SB, 0x28, 8, 2, IAC, SE});
        if (!take(fd, &got, SE) || got.size() < 4) return;
        const size_t connect = got.find(char(1), 4);
        const std::string name = connect == std::string::npos ? "" : got.substr(connect + 1);
        if (name == "BUSY") {
            put(fd, {IAC, SB, 0x28, 2, 6, 5, 1, IAC, SE});
            // Waits for the client to close or for the time to run out, so that the reject is not
            // cut off by an early close.
            take(fd, &got, SE);
            return;
        }
        put(fd,
            std::string{IAC, SB, 0x28, 2, 4} + "IBM-3278-2-E" + std::string{1} + name + std::string{IAC, SE});
        if (!take(fd, &got, SE)) return;
        // The client's function list starts at byte 5, after IAC SB, option, FUNCTIONS and
        // REQUEST. Sending the same list back behind IS agrees to exactly what was asked.
        put(fd, std::string{IAC, SB, 0x28, 3, 4} + got.substr(5) + std::string{IAC, SE});
        // Counted once the negotiation is through, so a refused device does not add to it.
        ++sessions_;
        put(fd, record("HELLO", 1));
        while (!stop_ && take(fd, &got, EOR)) {
            if (got.size() < 5) return;
            // Data type 2 is a response to an earlier record; it is counted and never echoed.
            if (got[0] == 2) {
                ++responses_;
                continue;
            }
            const std::string data = got.substr(5);
            if (data == "DROP") return;
            // The client's first record carries 1 and comes back with 2, which the test sees as
            // its incoming number. The cast wraps 65535 to 0.
            const uint16_t seq = uint16_t((uint8_t(got[3]) << 8 | uint8_t(got[4])) + 1);
            // The echo's response flag is 0, so HELLO is the one record of a session that asks for
            // a response.
            put(fd, std::string{0, 0, 0, char(seq >> 8), char(seq & 0xFF)} + data + std::string{IAC, EOR});
        }
    }
    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // One session at a time: a further connection waits in the backlog until this one
            // ends.
            session(fd);
            ::close(fd);
        }
    }
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> responses_{0}, sessions_{0};
    std::thread thread_;
};

// Whether pred holds within ten seconds.
template <class Pred> bool within10s(Pred pred) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (pred()) return true;
    // A last look after the deadline, in case the condition came true during the final sleep.
    return pred();
}

// A free port of 127.0.0.1 that nothing listens on.
int closedPort() {
    // The kernel hands out a free port and the socket is closed without ever listening, so a
    // connect to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(LuRT, ATN3270EHostsSessionCarriesRecordsAndIsLostAndAcquiredAgain) {
    LoopbackHost host;
    ASSERT_GT(host.port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(host.port());
    ASSERT_EQ(startEngine("", 0, "HOSTA=" + at + " NOHOST=127.0.0.1:" + std::to_string(closedPort())),
              LURT_OK);
    const char HA[] = "HOSTA   ", NH[] = "NOHOST  ", BUSY[] = "BUSY    ";
    ASSERT_EQ(ComLU_LU0AddConnection(nullptr, N1, HA, 0, 0, 0, 0, 0), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, HA), LURT_OK);
    ASSERT_TRUE(logGets("callback ConnAcquired 'N1      ' 'HOSTA   ' reason 0")) << logText();
    // The node name, its padding blanks taken off, is the device name asked of the host.
    EXPECT_TRUE(logHas("acquired as TN3270E device 'N1'"));
    uint32_t convid = 0;
    ASSERT_EQ(ComLU_LU0Allocate(nullptr, N1, HA, &convid, nullptr, nullptr, nullptr), LURT_OK);

    char *buffer = lowBuffer();
    // end and fmh start at 9 so that a value the RECEIVE stores can be told from one it left
    // alone.
    uint32_t end = 9, fmh = 9, length = 0, rem = 0, resp = 0, in = 0, out = 0;
    auto receive = [&](uint32_t room, int32_t timeout) {
        return ComLU_LU0Receive(nullptr, convid, 1, &end, &fmh, buffer, room, &length, &rem, &resp, &in, &out,
                                timeout);
    };
    ASSERT_EQ(receive(64, 10), LURT_OK);
    EXPECT_EQ(std::string(buffer, length), "HELLO");
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(in, 1u);
    // The runtime answers by itself, with no verb from the program. The host counts the answer on
    // its own thread, hence the wait.
    EXPECT_TRUE(within10s([&] { return host.responses() == 1; })) << "the host asked for a response";
    std::memcpy(buffer, "ABC", 3);
    ASSERT_EQ(ComLU_LU0Send(nullptr, convid, buffer, 3, 1, 0, &in, &out), LURT_OK);
    EXPECT_EQ(out, 1u);
    // A record larger than the room is kept for a larger one.
    EXPECT_EQ(receive(2, 10), LURT_NO_ROOM);
    ASSERT_EQ(receive(64, 10), LURT_OK);
    EXPECT_EQ(std::string(buffer, length), "ABC");
    EXPECT_EQ(in, 2u);
    // HELLO and the echo are both taken, so nothing is waiting and the second runs out.
    EXPECT_EQ(receive(64, 1), LURT_TIMED_OUT);
    // What TN3270E has no counterpart of.
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(ComLU_LU0ExtractSTSN(nullptr, convid, &a, &b, &c), LURT_NOT_SUPPORTED);
    EXPECT_EQ(ComLU_LU0Issue(nullptr, convid, 509, 0, 529), LURT_NOT_SUPPORTED);
    EXPECT_EQ(ComLU_LU0Start(nullptr, convid, 5), LURT_NOT_SUPPORTED);
    EXPECT_EQ(ComLU_LU0ExtractConv(nullptr, convid, &a), LURT_OK);
    uint32_t dumped = 0;
    void *where = nullptr;
    ASSERT_EQ(ComLU_LU0Dump(nullptr, N1, HA, buffer, 4096, &dumped, &where), LURT_OK);
    EXPECT_NE(std::string(buffer, dumped)
                  .find("host 127.0.0.1 port " + std::to_string(host.port()) + " TN3270E device 'N1'"),
              std::string::npos)
        << std::string(buffer, dumped);

    // The host ends the session: the connection's lost path; the conversation's verbs say so.
    std::memcpy(buffer, "DROP", 4);
    ASSERT_EQ(ComLU_LU0Send(nullptr, convid, buffer, 4, 1, 0, &in, &out), LURT_OK);
    ASSERT_TRUE(logGets("callback ConnReleased 'N1      ' 'HOSTA   ' reason 1013"));
    // The conversation outlives its session: verbs on it report the loss until it is freed.
    EXPECT_EQ(receive(64, 10), LURT_SESSION_LOST);
    EXPECT_EQ(ComLU_LU0Free(nullptr, convid), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, HA), LURT_OK);
    EXPECT_TRUE(within10s([&] {
        const std::string text = logText(), line = "callback ConnAcquired 'N1      ' 'HOSTA   ' reason 0";
        // The first and the last match differ only when the line is there at least twice. Waiting
        // for the line alone would be satisfied by the first acquire.
        return text.find(line) != text.rfind(line);
    })) << "acquired a second time";
    EXPECT_EQ(host.sessions(), 2);
    ASSERT_EQ(ComLU_LU0Allocate(nullptr, N1, HA, &convid, nullptr, nullptr, nullptr), LURT_OK);
    // The new session's own HELLO; the earlier conversation's id was freed and a new one
    // allocated.
    EXPECT_EQ(receive(64, 10), LURT_OK);
    // A release ends the session from this side: released, not lost.
    ASSERT_EQ(ComLU_LU0ReleaseConnection(nullptr, N1, HA), LURT_OK);
    EXPECT_TRUE(logGets("callback ConnReleased 'N1      ' 'HOSTA   ' reason 0"));
    // A release takes the conversation away at once, unlike a loss, after which it had to be
    // freed.
    EXPECT_EQ(receive(64, 1), LURT_NO_CONVERSATION);

    // A host that refuses the device or takes no connection refuses the acquire.
    ASSERT_EQ(ComLU_LU0AddConnection(nullptr, BUSY, HA, 0, 0, 0, 0, 0), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireConnection(nullptr, BUSY, HA), LURT_OK);
    // BUSY is the node name and so the device the test host rejects. The refusal reaches the
    // region with the same reason as a host that cannot be connected to.
    EXPECT_TRUE(logGets("callback ConnReleased 'BUSY    ' 'HOSTA   ' reason 1001"));
    EXPECT_TRUE(logHas("the host refused the device (reason 1)"));
    ASSERT_EQ(ComLU_LU0AddConnection(nullptr, N1, NH, 0, 0, 0, 0, 0), LURT_OK);
    ASSERT_EQ(ComLU_LU0AcquireConnection(nullptr, N1, NH), LURT_OK);
    EXPECT_TRUE(logGets("callback ConnReleased 'N1      ' 'NOHOST  ' reason 1001"));
}

TEST_F(LuRT, ATargetMapThatDoesNotReadRefusesTheStart) {
    // One bad word refuses the whole map, although GOOD reads, and the log names the word.
    EXPECT_EQ(startEngine("", 0, "GOOD=127.0.0.1:23 BAD=127.0.0.1"), LURT_BAD_ARGUMENT);
    EXPECT_TRUE(logGets("target map word 'BAD=127.0.0.1' does not read as APPL=HOST:PORT"));
}

// Requests of every verb with bytes changed, cut or added, sent as a stream: the listener answers each
// 56 bytes it gets, writes only into the buffer the region allows, and still serves afterwards.
class LuRTFuzz : public LuRT {};

TEST_F(LuRTFuzz, ChannelBytesOfAnyKind) {
    ASSERT_EQ(startEngine("", CHECK_BUFFERS), LURT_OK);
    const int fd = rawChannel();
    ASSERT_GE(fd, 0);
    std::vector<std::string> seeds;
    for (uint16_t op = 2; op <= LUOP_LAST; ++op) {
        LuRTRequest rq{};
        rq.Magic = LURT_MAGIC;
        rq.Op = op;
        std::memcpy(rq.Name1, N1, 8);
        std::memcpy(rq.Name2, A1, 8);
        // Argument positions differ by verb. Buffer addresses are aimed at the low mapping and
        // lengths kept within it, so that a request left nearly whole gets past the buffer check
        // and into the verb.
        rq.Arg[0] = op == LUOP_DUMP ? LOW : 1;
        rq.Arg[1] = op == LUOP_DUMP ? 65536 : LOW;
        rq.Arg[2] = op == LUOP_RECEIVE ? LOW : 64;
        rq.Arg[3] = 64;
        seeds.emplace_back(reinterpret_cast<const char *>(&rq), sizeof rq);
    }
    // The fixed seed makes each run send the same bytes, so a failure can be repeated.
    std::mt19937 random(141);
    std::string stream;
    for (int i = 0; i < 3000; ++i) {
        std::string r = kovatest::mutate(seeds[random() % seeds.size()], random, true);
        // A stop request would end the run: it is the one verb the fuzzing leaves out.
        if (r.size() >= 6 && r[4] == char(LUOP_SHUTDOWN) && r[5] == 0) r[4] = char(LUOP_DUMP);
        // Requests cut or lengthened by the mutation shift all that follow, so the listener also
        // reads requests that begin in the middle of another.
        stream += r;
    }
    // Without this a last partial request would be left, for which no reply comes.
    stream.resize(stream.size() - stream.size() % sizeof(LuRTRequest));
    size_t answered = 0;
    // Each reply is read before the next request goes out, so neither side can block on a full
    // socket buffer, and a missing answer shows at its offset.
    for (size_t at = 0; at < stream.size(); at += sizeof(LuRTRequest)) {
        ASSERT_EQ(::send(fd, stream.data() + at, sizeof(LuRTRequest), MSG_NOSIGNAL),
                  ssize_t(sizeof(LuRTRequest)));
        LuRTReply rp{};
        ASSERT_EQ(::recv(fd, &rp, sizeof rp, MSG_WAITALL), ssize_t(sizeof rp)) << at;
        EXPECT_EQ(rp.Magic, LURT_MAGIC);
        ++answered;
    }
    ::close(fd);
    EXPECT_EQ(answered, stream.size() / sizeof(LuRTRequest));
    EXPECT_EQ(::kill(child_, 0), 0);
    // A verb through the normal client must still get the engine's own answer after all that.
    EXPECT_EQ(ComLU_LU0DeleteNode(nullptr, "NONODE  "), LURT_NO_NODE);
}

} // namespace
