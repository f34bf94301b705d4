// The receive path of the TCP/IP listener with each storage allocation failing in turn: a connection's
// receive loop, run on the test's thread over a socket pair, reads a whole inbound message of each kind (a
// connection query, a purge request, an attach before the partner's install, a conversation's data) and a
// release, once per allocation it makes with that allocation failing. Each run answers the partner as it
// should or fails the connection with a protocol FMH-7, and leaves no storage and no region mutex held.
#include "com/ip/test/comip_regiona.h"
#include "sto/ta/test/stota_faultrun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace comip_receive_faults_test {

using kovatest::Bytes;

// An attach of one message for a 4-character EBCDIC TPN: begin bracket, change direction.
Bytes attachOf(uint16_t session, const Bytes &tpn) {
    Bytes body = {uint8_t(10 + tpn.size()), 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x00,
                  uint8_t(tpn.size())};
    body.insert(body.end(), tpn.begin(), tpn.end());
    return comiptest::message(session, 0x0B, 0xA0, body);
}
Bytes fmh7Of(uint16_t session, const Bytes &sense) {
    Bytes body = {7, 7};
    body.insert(body.end(), sense.begin(), sense.end());
    body.push_back(0);
    return comiptest::message(session, 0x0B, 0x01, body);
}
const Bytes PROTOCOL = {0x10, 0x08, 0x60, 0x0B};
const Bytes RELEASE = {0, 0, 0, 12, 0, 0, 0, 0, 0x01, 0, 0x90, 0};
constexpr uint16_t SESSION = 5;

class ReceiveFaults : public comiptest::RegionA {
  protected:
    // One inbound message and the bytes the partner must get back (none: the message goes to SESSION).
    struct Kind {
        const char *what;
        Bytes in, out;
    };

    // A socket pair with in and a release written to the listener's end, the connection pending as an
    // accepted one is, and SESSION opened by this side as a server opens its conversation's session.
    void prepare(const Kind &k) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        Bytes stream = k.in;
        stream.insert(stream.end(), RELEASE.begin(), RELEASE.end());
        ASSERT_EQ(send(pair_[1], stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
        ASSERT_TRUE(comip::enterPending(start_.RemoteAddr, uint16_t(start_.RemotePort)));
        ASSERT_EQ(ComSU_XPOpen(comip::L.Pid, pair_[0], SESSION, 0, &session_), 0u);
    }
    // The receive loop until the release or the connection's failure: 0 when the partner got its answer
    // (or SESSION the message), 1 when the connection was failed with the protocol FMH-7.
    faultrun::Answer issue(const Kind &k) {
        start_.Socket = pair_[0];
        comip::serve(pair_[0], start_);
        const Bytes back = readAll();
        // The message's buffer not had: the connection failed, its partner told. The release's not had: the
        // same after the message's answer.
        Bytes answered = k.out;
        const Bytes failed = fmh7Of(0, PROTOCOL);
        answered.insert(answered.end(), failed.begin(), failed.end());
        if (back == fmh7Of(ComIP_Get16(k.in.data() + 6), PROTOCOL) || back == answered) return {0, 1};
        if (!k.out.empty()) {
            EXPECT_EQ(back, k.out) << k.what;
            return {0, back == k.out ? 0u : 2u};
        }
        EXPECT_TRUE(back.empty()) << k.what;
        // This process plays the server too: the message waits on the session's queue for it.
        ComSU_XPICB_t *icb = session_.ICB.get();
        SupPR_MutexHold hold(&icb->Mutex);
        for (const ComSU_XPQueue_t *q : {&icb->A, &icb->B})
            if (q->Put > q->Take) {
                const ComSU_XPQueueEntry_t &e = q->Entries[q->Take];
                const auto *b = static_cast<const uint8_t *>(e.Buffer.get());
                delivered_ =
                    b != nullptr && e.Length == k.in.size() && std::equal(k.in.begin(), k.in.end(), b);
            }
        EXPECT_TRUE(delivered_) << k.what;
        return {0, delivered_ ? 0u : 2u};
    }
    bool done(const Kind &k) const { return !k.out.empty() || delivered_; }
    void end() {
        ComSU_XPClose(session_);
        session_ = {};
        for (int &fd : pair_)
            if (fd >= 0) close(std::exchange(fd, -1));
        delivered_ = false;
    }
    // What the listener sent back before it let the connection go.
    Bytes readAll() {
        Bytes back;
        uint8_t part[512];
        pollfd p{pair_[1], POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            const ssize_t n = recv(pair_[1], part, sizeof part, MSG_DONTWAIT);
            if (n <= 0) break;
            back.insert(back.end(), part, part + n);
        }
        return back;
    }

    int pair_[2] = {-1, -1};
    ComSU_XPHandle_t session_{};
    bool delivered_ = false;
    comip::ReceiveStart start_{
        0, htonl(INADDR_LOOPBACK), htons(40001), htonl(INADDR_LOOPBACK), htons(1435), nullptr, {}};
};

TEST_F(ReceiveFaults, EachInboundMessageIsAnsweredOrFailsTheConnectionOnEachFailedAllocationAndKeepsNothing) {
    // The receive loop sends its answers itself: the send threads, whose timed waits each take a waiter
    // block of region storage, would make what storage holds between two runs a matter of timing.
    for (drav_Thread t : comip::L.SendThreads)
        drav_ThreadCancel(t);
    ASSERT_TRUE(
        kovatest::eventually([] { return __atomic_load_n(&comip::L.LiveThreads, __ATOMIC_SEQ_CST) == 0; },
                             std::chrono::seconds(40)));
    threads_ = false;
    const Kind kinds[] = {
        {"connection query",
         {0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0},
         {0, 0, 0, 12, 0, 0, 0, 0, 4, 0, 0x90, 0}},
        {"purge request of no session",
         {0, 0, 0, 20, 0, 0, 0, 0, 2, 0, 0x90, 0, 1, 0, 7, 0, 0, 0, 9, 1},
         {0, 0, 0, 20, 0, 0, 0, 0, 4, 0, 0x90, 0, 1, 0, 7, 0, 0, 0, 9, 3}},
        // The connection is pending: an attach other than CCIN's is refused before any server is looked for.
        {"attach before the partner's install", attachOf(0x0102, {0xD5, 0xD6, 0xD7, 0xC5}),
         fmh7Of(0x0102, {0x08, 0x0F, 0x60, 0x51})},
        {"a conversation's data", comiptest::message(SESSION, 0x03, 0x20, {0, 6, 0x12, 0xFF, 'H', 'I'}), {}},
    };
    std::vector<faultrun::Command> commands;
    for (const Kind &k : kinds)
        commands.push_back({k.what, [&](uint32_t) { prepare(k); }, [&](uint32_t) { return issue(k); },
                            [&](uint32_t) { return done(k); }});
    faultrun::eachCommand(commands, {[&] { end(); }, [](const std::string &) {}});
}

} // namespace comip_receive_faults_test
