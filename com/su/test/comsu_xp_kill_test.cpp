// A region process killed while it holds part of the transport: a session, a send lock, a buffer, or a wait
// on a session. A survivor blocked on the dead process comes back within one wait slice (and a bit), and the
// reaper's clean-up gives back what the dead process held: every session cell and every transport buffer.
#include "comsu_xp_test.h"
#include "test/support/realregion.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace xptest;
using namespace std::chrono_literals;

namespace {

enum : uint32_t { READY = 1, RECEIVED };

// How long a survivor may stay blocked on a dead partner: one wait slice and the time to notice.
constexpr auto BOUND = std::chrono::seconds(2 * 1 + 1);

} // namespace

// The party that is killed. args: the board, what it does before it waits to be killed, L's pid.
KOVATEST_CHILD(xp_victim) {
    Board *b = boardOf(args);
    const std::string &what = args.at(1);
    const uint32_t l = uint32_t(std::stoul(args.at(2)));
    KOVATEST_CHILD_CHECK(joinAs(4));
    b->Pid = uint32_t(getpid());
    ComSU_XPHandle_t h{};
    if (what == "listener") {
        ComSU_XPInitListener(1); // the test opens towards it and waits
    } else if (what == "buffers") {
        void *one = nullptr, *two = nullptr;
        KOVATEST_CHILD_CHECK(ComSU_XPGetBuf(100, &one) == QMV_OK && ComSU_XPGetBuf(75000, &two) == QMV_OK);
    } else if (what == "many buffers") {
        // More than the reaper gathers in one walk of the pool.
        for (int i = 0; i < 150; ++i) {
            void *one = nullptr;
            KOVATEST_CHILD_CHECK(ComSU_XPGetBuf(uint32_t(40 + i * 7), &one) == QMV_OK);
        }
    } else {
        KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 9, 1, 0, &h) == QMV_OK);
        b->H[0] = h;
        if (what == "sendlock") {
            KOVATEST_CHILD_CHECK(ComSU_XPSendLock(h) == QMV_OK);
            for (int i = 0; i < 3; ++i)
                KOVATEST_CHILD_CHECK(sendBytes(h, 0, 300) == QMV_OK);
        }
    }
    ack(b, READY);
    if (what == "received") {
        KOVATEST_CHILD_CHECK(awaitStep(b, 1));
        void *buffer = nullptr;
        uint32_t length = 0;
        KOVATEST_CHILD_CHECK(ComSU_XPRecv(h, 0, &buffer, &length) == QMV_OK && buffer != nullptr);
        ack(b, RECEIVED);
    }
    if (what == "waiting") {
        void *buffer = nullptr;
        uint32_t length = 0;
        ComSU_XPRecv(h, 0, &buffer, &length); // killed in here
    }
    for (;;)
        pause();
}

namespace {

struct KillCase {
    const char *what;     // the victim's part
    const char *survivor; // what the test, as the survivor, does
};

class XPKill : public XPRegion, public testing::WithParamInterface<KillCase> {
  protected:
    // Runs body on a thread, kills the victim once body is blocked (blocked() says so), and expects body to
    // return within BOUND of the kill.
    void blockedUntilKill(pid_t victim, const std::function<bool()> &blocked,
                          const std::function<void()> &body) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            body();
            done = true;
        });
        EXPECT_TRUE(eventually(blocked)) << "the survivor never blocked";
        EXPECT_FALSE(done.load()) << "the survivor did not wait";
        const auto killed = std::chrono::steady_clock::now();
        killChild(victim);
        t.join();
        EXPECT_LT(std::chrono::steady_clock::now() - killed, BOUND) << "blocked beyond one wait slice";
    }
    static bool eventually(const std::function<bool()> &f) { return kovatest::eventually(f, 20s); }
};

} // namespace

TEST_P(XPKill, SurvivorsAreNotBlockedAndTheReaperFreesWhatTheDeadProcessHeld) {
    const KillCase &c = GetParam();
    const std::string survivor = c.survivor;
    ComSU_XPInitListener(1);
    const pid_t victim = spawn("xp_victim", {c.what, std::to_string(getpid())});
    ASSERT_TRUE(acked(READY)) << c.what;
    void *buffer = nullptr, *mine = nullptr;
    uint32_t length = 0;
    if (survivor == "waits for the opener") {
        // The listener waits on the victim's session: the dead opener ends the wait, and the session.
        const ComSU_XPHandle_t h = board_->H[0];
        uint32_t rc = 1;
        blockedUntilKill(
            victim, [&] { return h.ICB->A.Waiters == 1; },
            [&] { rc = ComSU_XPRecv(h, 0, &buffer, &length); });
        EXPECT_EQ(rc, QMV_OK);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(ComSU_XPSend(h, 0, nullptr, 0), COMSU_XP_EINVALID) << "the session went with its opener";
    } else if (survivor == "waits for the listener") {
        // This process opened towards the victim, a listener, and waits for its reply.
        ComSU_XPHandle_t h{};
        ASSERT_EQ(ComSU_XPOpen(board_->Pid, 3, 1, 0, &h), QMV_OK);
        uint32_t rc = 1;
        blockedUntilKill(
            victim, [&] { return h.ICB->B.Waiters == 1; },
            [&] { rc = ComSU_XPRecv(h, 0, &buffer, &length); });
        EXPECT_EQ(rc, QMV_OK);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(ComSU_XPClose(h), COMSU_XP_EINVALID) << "closed by the survivor that found it dead";
    } else if (survivor == "sends twice to the listener") {
        // The first notice is never taken: the second send waits for a taker that died.
        ComSU_XPHandle_t h{};
        ASSERT_EQ(ComSU_XPOpen(board_->Pid, 3, 2, 0, &h), QMV_OK);
        ASSERT_EQ(sendBytes(h, 0, 10), QMV_OK);
        ASSERT_EQ(h.ICB->OnChain, 1u);
        uint32_t rc = 0;
        blockedUntilKill(
            victim, [&] { return h.ICB->ChainWaiters == 1; }, [&] { rc = sendBytes(h, 0, 10); });
        EXPECT_EQ(rc, COMSU_XP_EINVALID);
    } else if (survivor == "receives") {
        // The victim waits for the test's buffer: it is killed holding what it received.
        ASSERT_EQ(sendBytes(board_->H[0], 0, 500), QMV_OK);
        step(1);
        ASSERT_TRUE(acked(RECEIVED));
        killChild(victim);
    } else if (survivor == "holds one") {
        // A live process's buffer is not the dead one's: it stays until its holder frees it.
        ASSERT_EQ(ComSU_XPGetBuf(100, &mine), QMV_OK);
        killChild(victim);
    } else {
        killChild(victim);
    }
    ComSU_XPCleanUpProcess(board_->Pid); // the application manager's reaping
    if (mine != nullptr) {
        EXPECT_EQ(ComSU_XPIsBuffer(mine, 100), 1);
        ComSU_XPRlsBuf(mine);
    }
    if (survivor == "waits for the listener" || survivor == "sends twice to the listener") {
        ComSU_XPHandle_t none{};
        EXPECT_EQ(ComSU_XPGetHandle(board_->Pid, 3, 1, &none), COMSU_XP_ENOSESSION);
    }
    expectAllBack();
}

// The victim's part and what the survivor does meanwhile ("" nothing: the reaper alone frees it).
INSTANTIATE_TEST_SUITE_P(Parts, XPKill,
                         testing::Values(KillCase{"opener", "waits for the opener"},
                                         KillCase{"listener", "waits for the listener"},
                                         KillCase{"listener", "sends twice to the listener"},
                                         KillCase{"sendlock", ""}, KillCase{"buffers", ""},
                                         KillCase{"waiting", ""}, KillCase{"received", "receives"},
                                         KillCase{"many buffers", "holds one"}),
                         [](const testing::TestParamInfo<KillCase> &i) {
                             std::string name = std::string(i.param.what) + "_" + i.param.survivor;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             while (!name.empty() && name.back() == '_')
                                 name.pop_back();
                             return name;
                         });
