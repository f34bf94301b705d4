// Outbound connections of a listener and the control messages that ask for them. The listener's send
// threads run in the test process, which is also the application server that sends the control messages
// (a process may open sessions towards itself); the partner is a scripted one on 127.0.0.1 that reads the
// install request byte for byte and answers it, refuses every connect, or goes away.
#include "com/ip/comip_attach.h"
#include "com/ip/comip_control.h"
#include "com/ip/comip_conv.h"
#include "com/ip/test/comip_regiona.h"
#include "com/ip/comip_session.h"
#include "com/ip/src/comip_listener.h"
#include "com/su/comsu.h"
#include "com/su/comsu_xp.h"
#include "kon/co/conco.h"
#include "kon/ts/test/sched_region.h"
#include "reg/co/regco.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/li/regli.h"
#include "reg/tr/regtr.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "test/support/realregion.h"
#include "test/support/tcppartner.h"

#include "com/cl/comcl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <csignal>

namespace {

using namespace std::chrono_literals;
using comip::L;
using comiptest::INSTALL_REPLY;
using kovatest::Bytes;
using kovatest::TcpPartner;

// What the application server child got back.
struct Board {
    uint32_t Rc;
    uint32_t Length;
    uint8_t Answer[COMIP_CONTROL_LENGTH];
    uint32_t Done;
};

} // namespace

KOVATEST_CHILD(comip_server) {
    auto *board = storetest::fromArg<Board>(args.at(0));
    const uint32_t listener = uint32_t(std::stoul(args.at(1))),
                   connectionId = uint32_t(std::stoul(args.at(2)));
    const uint32_t length = uint32_t(std::stoul(args.at(3)));
    auto *cd = storetest::fromArg<RegCO_IEntry>(args.at(4));
    KOVATEST_CHILD_CHECK(dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    uint32_t session = 0;
    KOVATEST_CHILD_CHECK(ComIP_AllocateSessionID(listener, 0, &session) == 0);
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(listener, 0, int32_t(session), 0, &h) == 0);
    void *buffer = nullptr;
    KOVATEST_CHILD_CHECK(ComSU_XPGetBuf(length, &buffer) == 0);
    ComIP_ControlMsg request;
    ComIP_PutControlRequest(&request, uint16_t(session), connectionId, "REGA", cd);
    std::memcpy(buffer, &request, std::min<uint32_t>(length, sizeof request));
    KOVATEST_CHILD_CHECK(ComSU_XPSend(h, COMIP_CONTROL_SEND_FLAGS, buffer, length) == 0);
    void *answer = nullptr;
    uint32_t got = 0;
    board->Rc = ComSU_XPRecv(h, 0, &answer, &got);
    board->Length = answer != nullptr ? got : 0;
    if (answer != nullptr) std::memcpy(board->Answer, answer, std::min<uint32_t>(got, sizeof board->Answer));
    ComSU_XPRlsBuf(answer);
    if (board->Rc != COMSU_XP_LASTBUF) ComSU_XPClose(h);
    storetest::leaveTask();
    return 0;
}

// A server that opens a session on connectionId, sends a message on it and waits for the answer: Rc and
// Length as it returned, Done once it did.
KOVATEST_CHILD(comip_late_server) {
    auto *board = storetest::fromArg<Board>(args.at(0));
    const uint32_t listener = uint32_t(std::stoul(args.at(1))),
                   connectionId = uint32_t(std::stoul(args.at(2)));
    KOVATEST_CHILD_CHECK(dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    uint32_t session = 0;
    KOVATEST_CHILD_CHECK(ComIP_AllocateSessionID(listener, connectionId, &session) == 0);
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(listener, int32_t(connectionId), int32_t(session), 0, &h) == 0);
    void *buffer = nullptr;
    KOVATEST_CHILD_CHECK(ComSU_XPGetBuf(COMIP_HEADER_LENGTH, &buffer) == 0);
    ComIP_PutHeader(static_cast<uint8_t *>(buffer), COMIP_HEADER_LENGTH, uint16_t(session), 0, 0, 0);
    KOVATEST_CHILD_CHECK(ComSU_XPSend(h, COMSU_XP_TURN, buffer, COMIP_HEADER_LENGTH) == 0);
    void *answer = nullptr;
    uint32_t got = 0;
    board->Rc = ComSU_XPRecv(h, 0, &answer, &got);
    board->Length = answer != nullptr ? got : 0;
    ComSU_XPRlsBuf(answer);
    ComSU_XPClose(h);
    __atomic_store_n(&board->Done, 1u, __ATOMIC_SEQ_CST);
    storetest::leaveTask();
    return 0;
}

namespace {

class Outbound : public comiptest::RegionA {
  protected:
    // An application server (a child process) sends a control request on a new session of connection 0 and
    // waits for the answer: its bytes, or empty when the session ended without one.
    Bytes control(uint32_t connectionId, uint32_t length = COMIP_CONTROL_LENGTH) {
        void *block = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(Board), nullptr, 44, &block), QMV_OK);
        auto *board = static_cast<Board *>(block);
        const pid_t child =
            kovatest::spawnChild("comip_server", {storetest::addressArg(board), std::to_string(L.Pid),
                                                  std::to_string(connectionId), std::to_string(length),
                                                  storetest::addressArg(connectionId == 0 ? cd_ : nullptr)});
        EXPECT_EQ(kovatest::waitChild(child), 0);
        // A session the listener closed at once is gone before its receive, or ends it with nothing.
        const bool closed = board->Length == 0 && board->Rc == COMSU_XP_EINVALID;
        EXPECT_TRUE(board->Rc == 0 || board->Rc == COMSU_XP_LASTBUF || closed) << std::hex << board->Rc;
        Bytes out(board->Answer, board->Answer + std::min<uint32_t>(board->Length, sizeof board->Answer));
        StoRE_RegionDeallocate(block, 0);
        return out;
    }
    void acquiring() {
        SupPR_MutexLockFP(&cd_->ConnectionMutex);
        cd_->ConnectionState = 3;
        SupPR_MutexUnlockFP(&cd_->ConnectionMutex);
    }
    // The partner listens and a server asks for the connection (its answer into *answer once server ends);
    // the partner's connection and the install request it read.
    Bytes acquire(TcpPartner &partner, std::jthread &server, Bytes *answer) {
        EXPECT_TRUE(listen(partner));
        acquiring();
        server = std::jthread([this, answer] { *answer = control(0); });
        EXPECT_TRUE(partner.acceptOne(20000));
        return partner.readMessage();
    }
    // A connection installed with the partner and lost again (the partner closes it), CCIN defined: its
    // socket, and the console its loss wrote; 0 when it was not installed or its loss not handled in time.
    uint32_t installedAndLost(std::string &console) {
        RegTR_IEntry ccin{};
        if (RegTR_GetRun("CCIN", &ccin) != QMV_OK && RegTR_InsertRun("CCIN", &ccin) != QMV_OK) return 0;
        TcpPartner partner;
        Bytes answer;
        std::jthread server;
        if (!comiptest::answerInstall(partner, acquire(partner, server, &answer))) return 0;
        server.join();
        // The connection is counted while it is served, and no longer once its loss was handled.
        auto served = [](uint32_t n) { return __atomic_load_n(&L.Connections, __ATOMIC_SEQ_CST) == n; };
        if (!kovatest::eventually([&] { return served(1); }, 20s)) return 0;
        testing::internal::CaptureStderr();
        partner.close();
        const bool ended = kovatest::eventually([&] { return served(0); }, 20s);
        console = testing::internal::GetCapturedStderr();
        return ended ? answerOf(answer).ConnectionId : 0;
    }
    static ComIP_ControlMsg answerOf(const Bytes &b) {
        ComIP_ControlMsg m{};
        std::memcpy(&m, b.data(), std::min(b.size(), sizeof m));
        return m;
    }
};

const Bytes INSTALL_HEAD = {0,    0,    0,    0x59, 0,    0,    0,    0,    0x00, 0x0B,
                            0x90, 0xA0, 0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00,
                            0x40, 0x04, 0xC3, 0xC3, 0xC9, 0xD5, 0x00, 0x3F, 0x12, 0xFF};

TEST_F(Outbound, TheInstallExchangeAcquiresTheConnectionAndItsLossMarksItLost) {
    const uint32_t from = traceEvents();
    TcpPartner partner;
    Bytes answer;
    std::jthread server;
    const Bytes request = acquire(partner, server, &answer);
    ASSERT_EQ(request.size(), comiptest::INSTALL_REQUEST_SIZE);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 30), INSTALL_HEAD);
    // The message: header 12 (kind 2, install, 4 parameters), the applid, the code page, the port, the nonce.
    const Bytes body = {0, 0,  0,    12,   2,    1,    0,    0,    0, 0, 0, 4,    0,    0,    0,
                        9, 10, 0xD9, 0xC5, 0xC7, 0xC1, 0,    0,    0, 8, 3, 0xF8, 0xF5, 0xF0, 0,
                        0, 0,  9,    2,    0,    2,    0x05, 0x9B, 0, 0, 0, 21,   20};
    EXPECT_EQ(Bytes(request.begin() + 30, request.begin() + comiptest::INSTALL_NONCE_AT), body);
    ASSERT_TRUE(comiptest::answerInstall(partner, request));
    server.join();
    ASSERT_EQ(answer.size(), COMIP_CONTROL_LENGTH);
    const ComIP_ControlMsg m = answerOf(answer);
    EXPECT_EQ(m.Result, 0u);
    EXPECT_GT(m.ConnectionId, 0u);
    EXPECT_STREQ(m.ApplId, "REGB");
    EXPECT_EQ(m.Definition.word(), 0u);
    // The server is answered before the definition is marked acquired.
    EXPECT_TRUE(kovatest::eventually([&] { return state() == 4u; }, 20s)) << state();
    EXPECT_STREQ(cd_->PartnerName, "REGB");
    int32_t pid = 0;
    uint32_t conn = 0, recorded = 0;
    char sysId[5] = "RGB";
    ASSERT_EQ(ComSU_XDQry(&pid, sysId, &conn, &recorded), 0u);
    EXPECT_EQ(uint32_t(pid), L.Pid);
    EXPECT_EQ(conn, m.ConnectionId);
    EXPECT_EQ(recorded, 1u);

    // The partner's session of an attach it sends is open on the connection; the partner goes: the
    // definition is lost, the sessions and the directory entry go.
    const Bytes attach = {0, 0, 0, 22, 0, 0, 0, 5, 0, 0x0B, 0x90, 0xA0, 10, 5, 2, 0xFF, 0, 3, 0xD1, 0, 0, 0};
    ASSERT_TRUE(partner.send(attach));
    partner.readMessage(); // its FMH-7: no transaction of no name
    partner.close();
    EXPECT_TRUE(kovatest::eventually([&] { return state() == 5u; }, 20s)) << state();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            int32_t p = int32_t(L.Pid);
            uint32_t c = m.ConnectionId, r = 0;
            char s[5] = "";
            return ComSU_XDQry(&p, s, &c, &r) == COMSU_WXD_NOTFOUND;
        },
        20s));

    // The event records of the connection: served (5), the install request sent (4, 3), the challenge (4, 2),
    // the proof sent (4, 3) and the reply (4, 2), the attach received, the shutdown (1) and the end (6).
    auto words = [&](uint32_t c) {
        Bytes b(12);
        const uint32_t w[3] = {L.Pid, m.ConnectionId, c};
        std::memcpy(b.data(), w, 12);
        return b;
    };
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const auto e = eventsSince(from);
            return !e.empty() && e.back().first == 6;
        },
        20s));
    // Once the connection's end is recorded, its clean-up has closed every session (the one that would have
    // told CCIN too: no CCIN is defined here).
    ComSU_XPHandle_t h{};
    EXPECT_EQ(ComSU_XPGetHandle(L.Pid, int32_t(m.ConnectionId), 0, &h), COMSU_XP_ENOSESSION);
    // Records are padded to whole words: what was written is their beginning.
    auto begins = [](const Bytes &data, const Bytes &with) {
        return data.size() >= with.size() && std::equal(with.begin(), with.end(), data.begin());
    };
    const auto all = eventsSince(from);
    std::vector<uint32_t> order;
    for (const auto &e : all)
        order.push_back(e.first);
    ASSERT_EQ(order, std::vector<uint32_t>({4, 3, 4, 2, 4, 3, 4, 2, 5, 4, 2, 1, 6}));
    EXPECT_EQ(all[0].second, words(0));
    EXPECT_TRUE(begins(all[1].second, request));
    EXPECT_EQ(all[6].second, words(0));
    EXPECT_TRUE(begins(all[7].second, INSTALL_REPLY));
    EXPECT_EQ(all[8].second, words(htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(all[9].second, words(5));
    EXPECT_TRUE(begins(all[10].second, attach));
    const Bytes shut = words(0);
    EXPECT_EQ(all[11].second, Bytes(shut.begin(), shut.begin() + 8));
    EXPECT_EQ(all[12].second, words(htonl(INADDR_LOOPBACK)));
}

// The loss of an installed connection tells the region by CCIN, scheduled to wait for its end: its start data
// is an attach of session 0 without a partner's addresses, and that session carries the notification naming
// the partner. The test takes the work item as a server would and finishes it.
TEST_F(Outbound, TheLossOfAnInstalledConnectionSchedulesCCINWithTheNotification) {
    auto *ts = reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
    // This region's control section and scheduler, as its main process makes them.
    if (ConCO_Control() == nullptr) ConCO_InitData();
    if (!ts->WaitQ.Next) ConTS_Initialise(10);
    RegTR_IEntry ccin{};
    if (RegTR_GetRun("CCIN", &ccin) != QMV_OK) {
        ASSERT_EQ(RegTR_InsertRun("CCIN", &ccin), QMV_OK);
    }
    cd_->KindFlag = 1;
    TcpPartner partner;
    Bytes answer;
    std::jthread server;
    ASSERT_TRUE(comiptest::answerInstall(partner, acquire(partner, server, &answer)));
    server.join();
    const uint32_t socket = answerOf(answer).ConnectionId;
    ASSERT_TRUE(kovatest::eventually([&] { return state() == 4u; }, 20s)) << state();
    testing::internal::CaptureStderr(); // the console of this in-process region
    partner.close();

    auto queued = [&] {
        SupPR_MutexHold queue(&ts->QueueMutex);
        for (ConTS_Link *l = ts->WaitQ.Next.get(); l != &ts->WaitQ; l = l->Next.get())
            if (std::strcmp(reinterpret_cast<WI *>(l)->TranId, "CCIN") == 0) return true;
        return false;
    };
    const bool found = kovatest::eventually(queued, 20s);
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found) << console;
    schedtest::Taken taken;
    ASSERT_EQ(schedtest::takeWork(7, taken), 0);
    ASSERT_STREQ(taken.Tran, "CCIN");
    const auto *start = static_cast<const ConTS_InputBlock_t *>(taken.In);
    EXPECT_EQ(start->RequestType, uint32_t(CONTS_INPUT_ATTACH));
    EXPECT_EQ(start->DataLength, uint32_t(COMIP_ATTACH_LENGTH));
    EXPECT_EQ(start->Data[COMIP_ATTACH_MARKER], '?');
    ComSU_XPHandle_t session{};
    std::memcpy(&session, start->Data + COMIP_ATTACH_HANDLE, sizeof session);
    const uint32_t key[4] = {L.Pid, socket, 0, session.Serial};
    EXPECT_EQ(std::memcmp(start->Data + COMIP_ATTACH_KEY, key, sizeof key), 0);
    const auto *bytes = reinterpret_cast<const uint8_t *>(start);
    EXPECT_EQ(std::count(bytes + 294, bytes + COMIP_START_DATA_LENGTH, 0), COMIP_START_DATA_LENGTH - 294);

    // The notification, the session's one buffer, sent as its last.
    const ComSU_XPICB_t *icb = session.ICB.get();
    ASSERT_NE(icb, nullptr);
    ASSERT_EQ(icb->A.Put - icb->A.Take, 1);
    const ComSU_XPQueueEntry_t &e = icb->A.Entries[icb->A.Take];
    EXPECT_NE(e.Flags & COMSU_XP_LAST, 0);
    const auto *n = static_cast<const uint8_t *>(e.Buffer.get());
    const Bytes notice(n, n + e.Length);
    const Bytes expected = {0,    0,    0,    51,   0,    0,    0,    0,    0x01, 0x0B, 0x90, 0x81, 0x0E,
                            0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x00, 0x04, 0xC3, 0xC3, 0xC9, 0xD5,
                            0,    25,   0x12, 0xFF, 0,    0,    0,    12,   1,    3,    0,    0,    0,
                            0,    0,    1,    0,    0,    0,    9,    1,    0xD9, 0xC5, 0xC7, 0xC2};
    EXPECT_EQ(notice, expected);

    ComSU_XPClose(session);
    ComSU_XPRlsBuf(taken.In);
    ASSERT_EQ(ConTS_FinishedWork(7, taken.Item), 0);
    EXPECT_TRUE(kovatest::eventually([&] { return state() == 5u; }, 20s)) << state();
    EXPECT_EQ(console.find("QMV044007"), std::string::npos) << console;
}

// In a region without a scheduler (this fixture's), the loss of a connection cannot tell CCIN, and the
// console says why: not a want of storage.
TEST_F(Outbound, WithoutASchedulerTheLossOfAConnectionSaysCCINCannotBeScheduled) {
    ASSERT_FALSE(reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA)->WIPool);
    std::string console;
    ASSERT_NE(installedAndLost(console), 0u) << console;
    EXPECT_NE(console.find("Transaction CCIN cannot be scheduled."), std::string::npos) << console;
    EXPECT_EQ(console.find("no storage"), std::string::npos) << console;
    EXPECT_NE(console.find("QMV044007"), std::string::npos) << console;
}

// A server that took the connection from the directory just before its loss was handled opens its session
// after the loss closed the others, and its message cannot be written: its session ends, and its wait for
// the answer with it, instead of lasting for ever. (The lost connection's socket number is held by a
// descriptor that cannot be written, as a closed one could be taken by another connection meanwhile.)
TEST_F(Outbound, AMessageOnALostConnectionEndsItsSessionInsteadOfLeavingItsServerWaiting) {
    std::string console;
    const uint32_t socket = installedAndLost(console);
    ASSERT_NE(socket, 0u) << console;
    const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(placeholder, 0);
    ASSERT_EQ(dup2(placeholder, int(socket)), int(socket));
    close(placeholder);

    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Board), nullptr, 44, &block), QMV_OK);
    auto *board = static_cast<Board *>(block);
    std::memset(board, 0, sizeof *board);
    const pid_t child = kovatest::spawnChild(
        "comip_late_server", {storetest::addressArg(board), std::to_string(L.Pid), std::to_string(socket)});
    const bool answered =
        kovatest::eventually([&] { return __atomic_load_n(&board->Done, __ATOMIC_SEQ_CST) != 0; }, 20s);
    if (!answered) kill(child, SIGKILL);
    kovatest::waitChild(child);
    close(int(socket));
    EXPECT_TRUE(answered) << "the server still waits on its session";
    EXPECT_EQ(board->Length, 0u);
    EXPECT_TRUE(board->Rc == 0 || board->Rc == COMSU_XP_EINVALID) << std::hex << board->Rc;
    StoRE_RegionDeallocate(block, 0);
}

TEST_F(Outbound, AReplyOfAnotherSessionOrRecordFailsTheInstall) {
    for (const auto &[at, value] : {std::pair<size_t, uint8_t>{7, 1}, {15, 0xF2}, {11, 0x00}}) {
        TcpPartner partner;
        Bytes answer;
        std::jthread server;
        ASSERT_EQ(acquire(partner, server, &answer).size(), comiptest::INSTALL_REQUEST_SIZE);
        Bytes reply = INSTALL_REPLY;
        reply[at] = value;
        ASSERT_TRUE(partner.send(reply));
        server.join();
        EXPECT_EQ(answerOf(answer).Result, 0x15A0010Bu) << at;
        EXPECT_TRUE(kovatest::eventually([&] { return state() == 2u; }, 10s)) << at;
        EXPECT_TRUE(partner.closedWithin(20000)) << at;
    }
}

// The console line of a partner that did not prove the key: at most five a minute in a process, whose only
// test that makes it is the one below (also when it is repeated in the process). What the limiter has told
// in the minute is known within bounds: a refusal that began in one minute and ended in another may have been
// counted in either.
class UnprovenLines {
  public:
    void begin() { began_ = minute(); }
    // Whether the refusal's line (said or not) agrees with the limit; it is counted.
    bool agrees(bool said) {
        const int64_t now = minute();
        if (now != began_) {
            // Said in the new minute (its first) or in the old; not said: the old one was full.
            minute_ = now;
            low_ = 0;
            high_ = said ? 1 : 0;
            return true;
        }
        if (now != minute_) {
            minute_ = now;
            low_ = high_ = 0;
        }
        // Said only while the count is below the limit.
        const bool agrees = said ? low_ < LIMIT : high_ >= LIMIT;
        if (said) {
            ++low_;
            high_ = std::min(high_, LIMIT - 1) + 1;
        } else {
            low_ = std::max(low_, LIMIT);
            high_ = std::max(high_, LIMIT);
        }
        return agrees;
    }

  private:
    static constexpr uint32_t LIMIT = 5;
    static int64_t minute() { return int64_t(time(nullptr) / 60); }
    int64_t began_ = 0, minute_ = -1;
    uint32_t low_ = 0, high_ = 0;
};

// The partner proves the connection's key before this side does: an install answered without a challenge, a
// challenge whose proof is not the key's (another key, a reflected proof of this side's own kind) or that
// lacks its nonce fails it, with the console's line (as the limit lets it go); and this side's proof never
// goes to such a partner.
TEST_F(Outbound, APartnerThatDoesNotProveTheConnectionsKeyIsRefused) {
    static UnprovenLines lines;
    const Bytes mine = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const char *other = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";
    const std::vector<std::function<Bytes(const uint8_t *)>> answers = {
        [&](const uint8_t *) { return INSTALL_REPLY; },
        [&](const uint8_t *n) {
            return comiptest::installMessage(
                5, {{20, mine}, {21, comiptest::partnerProof(false, n, mine.data(), other)}});
        },
        [&](const uint8_t *n) {
            return comiptest::installMessage(
                5, {{20, mine}, {21, comiptest::partnerProof(true, n, mine.data())}});
        },
        [&](const uint8_t *n) {
            return comiptest::installMessage(5, {{21, comiptest::partnerProof(false, n, mine.data())}});
        },
    };
    for (size_t i = 0; i < answers.size(); ++i) {
        TcpPartner partner;
        Bytes answer;
        std::jthread server;
        testing::internal::CaptureStderr();
        lines.begin();
        const Bytes request = acquire(partner, server, &answer);
        ASSERT_EQ(request.size(), comiptest::INSTALL_REQUEST_SIZE) << i;
        ASSERT_TRUE(partner.send(answers[i](request.data() + comiptest::INSTALL_NONCE_AT))) << i;
        server.join();
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answerOf(answer).Result, COMCL_EPROOF) << i;
        EXPECT_TRUE(kovatest::eventually([&] { return state() == 2u; }, 10s)) << i;
        const bool said = console.find(kovatest::messageName(0x0B01B06Du)) != std::string::npos;
        EXPECT_TRUE(lines.agrees(said)) << i << " said " << said << console;
        size_t before = 99;
        EXPECT_TRUE(partner.closedWithin(20000, &before)) << i;
        EXPECT_EQ(before, 0u) << i; // no proof of this side's
    }
}

TEST_F(Outbound, APartnerThatRefusesEveryConnectIsAnsweredAfterWaitsOf31Seconds) {
    // Held for the whole wait, so no listener of a test running beside this one can take it.
    const kovatest::RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    cd_->RemoteTCPPort = uint16_t(refusing.port());
    acquiring();
    const auto begin = std::chrono::steady_clock::now();
    const Bytes answer = control(0);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(answerOf(answer).Result, 0x15A00102u);
    EXPECT_GE(waited, 31s);
    EXPECT_LT(waited, 45s);
    EXPECT_TRUE(kovatest::eventually([&] { return state() == 2u; }, 10s)) << state();
}

TEST_F(Outbound, AReleaseIsEchoedAndAMalformedRequestClosesItsSession) {
    // A connection id that names no socket: the shutdown fails, and the request comes back with it.
    const Bytes echoed = control(999);
    ASSERT_EQ(echoed.size(), COMIP_CONTROL_LENGTH);
    EXPECT_EQ(answerOf(echoed).ConnectionId, 999u);
    EXPECT_EQ(answerOf(echoed).Result, COMIP_ESHUTDOWN);
    EXPECT_TRUE(control(999, 35).empty());
}

// A release of a connection the directory does not name fails; an acquired one is being lost then, and its
// loss clean-up (which looks for it "going") settles it: the release leaves it so. Any other state stays.
TEST_F(Outbound, AReleaseOfAConnectionTheDirectoryDoesNotNameLeavesALossToItsCleanUp) {
    const struct {
        uint32_t before, after;
    } cases[] = {{COMIP_CONN_ACQUIRED, COMIP_CONN_GOING},
                 {COMIP_CONN_RELEASED, COMIP_CONN_RELEASED},
                 {COMIP_CONN_GOING, COMIP_CONN_GOING}};
    for (const auto &c : cases) {
        SupPR_MutexLockFP(&cd_->ConnectionMutex);
        cd_->ConnectionState = c.before;
        SupPR_MutexUnlockFP(&cd_->ConnectionMutex);
        EXPECT_EQ(ComIP_Release(cd_), uint32_t(COMDL_PROVIDER_FAILED)) << c.before;
        EXPECT_EQ(state(), c.after) << c.before;
    }
}

} // namespace
