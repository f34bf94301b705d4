// TCP/IP conversations of an application server in region A with a scripted partner as region B: the
// connection acquired by two servers at once, an allocate's attach byte for byte, data both ways with
// change direction and end bracket, records across messages and receives that do not wait, pings, a
// receive that times out and purges its conversation, a partner's malformed record, the release, and the
// clean-up of a dead server's conversations. The partner's bytes are checked as they arrive on its socket.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/ip/src/comip_conv_int.h"
#include "com/ip/test/comip_regiona.h"
#include "com/su/comsu.h"
#include "inf/du/test/dumpfile.h"
#include "test/support/fuzzmutate.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;
using comiptest::joinAsServer;
using comiptest::message;
using kovatest::Bytes;
using kovatest::TcpPartner;

// What a server child did, step by step; Step tells the partner how far it got.
struct ServerBoard {
    uint32_t Step;
    uint32_t R[48];
    uint32_t Length;
    uint8_t Data[64];
};

ComDL_Attributes_t attributes(uint32_t syncLevel, uint32_t security) {
    ComDL_Attributes_t a{};
    std::strcpy(a.PartnerName, "RGB");
    std::strcpy(a.UserId, "USER1");
    std::strcpy(a.Password, "PW");
    a.SyncLevel = syncLevel;
    a.SecurityLevel = security;
    return a;
}

// A receive's results into four slots from at.
void received(ServerBoard *b, uint32_t at, uint32_t conv, uint32_t options, uint32_t room = 64) {
    uint32_t length = 0, rts = 9, wd = 0, wc = 0, state = 0;
    b->R[at] = ComIP_Receive(conv, room, options, b->Data, &length, &rts, &wd, &wc);
    b->Length = length;
    ComIP_ExtractState(conv, &state);
    b->R[at + 1] = wd;
    b->R[at + 2] = wc;
    b->R[at + 3] = state;
}

// Releases the connection of RGB; its entry into *entry, not held: the listener takes it when it notices the
// closed connection.
uint32_t releaseRGB(RegCO_IEntry **entry) {
    void *found = nullptr;
    if (RegCO_GetPtrRun("RGB", &found, REGDC_DELTAMODE_CANCEL) != 0) return ~0u;
    RegCO_DeltaIEntry(found, nullptr, REGDC_DELTAMODE_QUICK);
    *entry = static_cast<RegCO_IEntry *>(found);
    return ComIP_Release(*entry);
}

void step(ServerBoard *b, uint32_t n) {
    __atomic_store_n(&b->Step, n, __ATOMIC_SEQ_CST);
}

} // namespace

// The front end: a refused sync level, the allocate with its acquire, a receive of data with end bracket,
// pings, a second conversation on the open connection and the release.
KOVATEST_CHILD(comip_front) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer());
    uint32_t c = 0, state = 0;
    KOVATEST_CHILD_CHECK(ComIP_CreateConvId(&c) == 0);
    ComDL_Attributes_t a = attributes(3, 3);
    b->R[0] = ComIP_Allocate(c, "RGB", "CPMI", 2, &a, 0, 0, 0, nullptr);
    ComIP_ExtractState(c, &state);
    b->R[1] = state;
    a = attributes(2, 3);
    b->R[2] = ComIP_Allocate(c, "RGB", "CPMI", 2, &a, 0, 0, 0, nullptr);
    b->R[3] = ComIP_SendData(c, 5, "HELLO", 1, &state);
    received(b, 4, c, 0);
    b->R[8] = ComIP_Deallocate(c, 7);
    b->R[9] = ComIP_DestroyConvId(c);
    b->R[10] = ComIP_ExtractState(c, &state); // freed
    step(b, 1);
    b->R[11] = uint32_t(ComIP_PingClient("RGB"));
    const auto begin = std::chrono::steady_clock::now();
    b->R[12] = uint32_t(ComIP_PingClient("RGB"));
    b->R[13] = uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count());
    const auto again = std::chrono::steady_clock::now();
    b->R[14] = uint32_t(ComIP_PingClient("RGB"));
    b->R[15] = uint32_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - again).count());
    step(b, 2);
    KOVATEST_CHILD_CHECK(ComIP_CreateConvId(&c) == 0);
    a = attributes(1, 1);
    b->R[16] = ComIP_Allocate(c, "RGB", "ECHO", 2, &a, 1, 0, 0, nullptr);
    b->R[17] = ComIP_SendData(c, 3, "XYZ", 1, &state);
    b->R[18] = ComIP_Deallocate(c, 7); // still in send state
    b->R[19] = ComIP_Deallocate(c, 5);
    ComIP_DestroyConvId(c);
    RegCO_IEntry *entry = nullptr;
    b->R[20] = releaseRGB(&entry);
    KOVATEST_CHILD_CHECK(entry != nullptr);
    b->R[21] = entry->ConnectionState;
    KOVATEST_CHILD_CHECK(ComIP_CreateConvId(&c) == 0);
    b->R[22] = ComIP_Allocate(c, "RGB", "ECHO", 2, &a, 1, 0, 0, nullptr); // not open, and no wait
    ComIP_DestroyConvId(c);
    storetest::leaveTask();
    return 0;
}

// A conversation's last data and at once the release of its connection.
KOVATEST_CHILD(comip_last_release) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer());
    uint32_t c = 0, state = 0;
    KOVATEST_CHILD_CHECK(ComIP_CreateConvId(&c) == 0);
    ComDL_Attributes_t a = attributes(1, 1);
    b->R[0] = ComIP_Allocate(c, "RGB", "ECHO", 2, &a, 0, 0, 0, nullptr);
    b->R[1] = ComIP_SendData(c, 3, "XYZ", 1, &state);
    b->R[2] = ComIP_Deallocate(c, 5);
    ComIP_DestroyConvId(c);
    RegCO_IEntry *entry = nullptr;
    b->R[3] = releaseRGB(&entry);
    storetest::leaveTask();
    return 0;
}

namespace {

// One conversation of CPMI into slots from at: the allocate and a send, then the partner's end received and
// a local end, or this side's normal end; then its block destroyed.
void converseOnce(ServerBoard *b, uint32_t at, bool partnerEnds) {
    uint32_t c = 0, state = 0;
    const ComDL_Attributes_t a = attributes(2, 1);
    if (ComIP_CreateConvId(&c) != 0) {
        b->R[at] = ~0u;
        return;
    }
    b->R[at] = ComIP_Allocate(c, "RGB", "CPMI", 2, &a, 0, 0, 0, nullptr);
    b->R[at + 1] = ComIP_SendData(c, 3, "REQ", 1, &state);
    if (partnerEnds) received(b, at + 2, c, 0);
    b->R[at + 6] = ComIP_Deallocate(c, partnerEnds ? 7 : 5);
    b->R[at + 7] = ComIP_DestroyConvId(c);
}

} // namespace

// Three conversations of one transaction in a row: the first ended by the partner normally, the second by
// the partner's error, the third by this side.
KOVATEST_CHILD(comip_kept) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer());
    for (uint32_t n = 0; n < 3; ++n) {
        converseOnce(b, 8 * n, n < 2);
        step(b, n + 1);
    }
    storetest::leaveTask();
    return 0;
}

// A conversation the partner ends normally, its session kept; then the server waits to be killed.
KOVATEST_CHILD(comip_kept_die) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer());
    converseOnce(b, 0, true);
    step(b, 1);
    for (int i = 0; i < 6000; ++i)
        std::this_thread::sleep_for(10ms);
    return 0;
}

// The application manager's clean-up of a dead server (its task control area).
KOVATEST_CHILD(comip_reaper) {
    KOVATEST_CHILD_CHECK(dctest::joinStore(3, SUPPR_PROCESSTYPE_APPSERV, true) != nullptr);
    SupOS_IcnvInitProcess();
    ComIP_CleanUp(storetest::fromArg<TCA>(args.at(0)));
    storetest::leaveTask();
    return 0;
}

// Acquires the connection; its listener and connection ids.
KOVATEST_CHILD(comip_acquirer) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(joinAsServer());
    step(b, 1);
    b->R[0] = ComIP_Acquire("RGB", &b->R[1], &b->R[2]);
    storetest::leaveTask();
    return 0;
}

// Records cut across messages, a receive that finds nothing yet, a malformed record, a receive that times
// out (the region's XPRecvTimeout) and then a server that dies holding a conversation.
KOVATEST_CHILD(comip_records) {
    auto *b = storetest::fromArg<ServerBoard>(args.at(0));
    const std::string what = args.at(1);
    KOVATEST_CHILD_CHECK(joinAsServer());
    uint32_t c = 0, state = 0;
    KOVATEST_CHILD_CHECK(ComIP_CreateConvId(&c) == 0);
    ComDL_Attributes_t a = attributes(1, what == "dump" ? 3 : 1);
    b->R[0] = ComIP_Allocate(c, "RGB", "RECS", 2, &a, 0, 0, 0, nullptr);
    b->R[1] = ComIP_PrepareToReceive(c, 0);
    if (what == "split") {
        received(b, 2, c, 0, 2); // waits for the first two bytes of the record
        b->R[6] = b->Length;
        std::memcpy(b->Data + 32, b->Data, 2);
        received(b, 7, c, COMIP_RECEIVE_NOWAIT); // the rest of the first segment
        b->R[11] = b->Length;
        std::memcpy(b->Data + 34, b->Data, b->Length);
        received(b, 12, c, COMIP_RECEIVE_NOWAIT); // nothing more until the partner is told
        b->R[16] = b->R[13];
        b->R[19] = b->Length;
        step(b, 2);
        for (int i = 0; i < 1000; ++i) {
            received(b, 12, c, COMIP_RECEIVE_NOWAIT);
            if (b->Length > 0 || b->R[12] != 0) break;
            std::this_thread::sleep_for(10ms);
        }
        b->R[17] = b->Length;
        std::memcpy(b->Data + 37, b->Data, b->Length);
        b->R[18] = ComIP_Deallocate(c, 5);
    } else if (what == "pieces") {
        // Eight records in one turn, then one record and the end in the next.
        received(b, 2, c, 0);
        for (char d = '1'; d <= '8'; ++d)
            b->R[6] |= ComIP_SendData(c, 1, &d, 1, &state);
        b->R[7] = ComIP_PrepareToReceive(c, 0);
        received(b, 8, c, 0);
        b->R[12] = ComIP_SendData(c, 4, "LAST", 1, &state);
        b->R[13] = ComIP_Deallocate(c, 5);
    } else if (what == "malformed") {
        received(b, 2, c, 0);
    } else if (what == "timeout") {
        received(b, 2, c, 0);
    } else if (what == "dump") {
        dumptest::DumpDir dir;
        KOVATEST_CHILD_CHECK(dir.open(1) == 0);
        b->R[2] = ComIP_Dump(1);
        uint32_t n = 0;
        for (const dumptest::Record &r : dir.records()) {
            if (n < 20) b->R[20 + n++] = uint32_t(r.Id) << 16 | uint32_t(r.Data.size());
            if (r.Id == 3060 && r.Data.size() == sizeof(ComIP_ConvId_t))
                std::memcpy(b->Data, r.Data.data() + offsetof(ComIP_ConvId_t, Password), 11);
        }
        b->R[3] = n;
    } else if (what == "close") {
        // The conversation under a handle: asked whether it went with an aborted unit of work, then closed.
        ComDL_Handle_t h = 0, empty = 0;
        KOVATEST_CHILD_CHECK(ComDL_CreateHandle(&h) == QMV_OK && ComDL_CreateHandle(&empty) == QMV_OK);
        ComDL_HCB(h)->Protocol = COMDL_PROTOCOL_TCPIP;
        ComDL_HCB(h)->ConvId = c;
        ComDL_HCB(h)->SyncLevel = COMDL_SYNCLEVEL_NONE;
        auto *block = reinterpret_cast<ComIP_ConvId_t *>(uintptr_t(c));
        uint32_t &aborted = TasTA_MyTCA()->Task.TCA_TasLU.AbortAnnounced;
        b->R[2] = uint32_t(ComDL_HandleWasAborted(h));
        b->R[3] = uint32_t(ComDL_HandleWasAborted(empty));
        aborted = 1;
        b->R[4] = uint32_t(ComDL_HandleWasAborted(h));
        b->R[5] = uint32_t(ComDL_HandleWasAborted(empty));
        block->SyncLevel = COMDL_SYNCLEVEL_SYNCPOINT;
        b->R[6] = uint32_t(ComDL_HandleWasAborted(h));
        ComSU_CloseConv(h); // went with the unit of work: the provider is not touched
        ComIP_ExtractState(c, &b->R[7]);
        block->SyncLevel = COMDL_SYNCLEVEL_NONE;
        aborted = 0;
        ComSU_CloseConv(h); // receive state: deallocated abnormally
        ComIP_ExtractState(c, &b->R[8]);
        ComDL_HCB(h)->ConvId = 0;
        ComDL_DestroyHandle(h);
        ComDL_DestroyHandle(empty);
        // This process's end closes its sessions: it stays until the partner has read the FMH-7.
        step(b, 1);
        for (int i = 0; i < 6000 && __atomic_load_n(&b->R[40], __ATOMIC_SEQ_CST) == 0; ++i)
            std::this_thread::sleep_for(10ms);
    } else if (what == "die") {
        ComDL_Handle_t h = 0;
        KOVATEST_CHILD_CHECK(ComDL_CreateHandle(&h) == QMV_OK);
        b->R[2] = RegionWord(ComDL_MyArea());
        b->R[4] = RegionWord(TasTA_MyTCA());
        step(b, 1);
        received(b, 3, c, 0); // the partner sends nothing: this server is killed while it waits
    }
    ComIP_ExtractState(c, &state);
    ComIP_DestroyConvId(c);
    step(b, 9);
    storetest::leaveTask();
    return 0;
}

namespace {

class Conversations : public comiptest::RegionA {
  public:
    ServerBoard *board() {
        void *block = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(ServerBoard), nullptr, 44, &block), QMV_OK);
        std::memset(block, 0, sizeof(ServerBoard));
        return static_cast<ServerBoard *>(block);
    }
    pid_t server(const char *name, ServerBoard *b, const std::string &what = "") {
        std::vector<std::string> args = {storetest::addressArg(b)};
        if (!what.empty()) args.push_back(what);
        return kovatest::spawnChild(name, args);
    }
    // The partner takes the listener's connection and answers its install request.
    void installed(TcpPartner &partner) {
        ASSERT_TRUE(partner.acceptOne(20000));
        const Bytes installRequest = partner.readMessage();
        ASSERT_EQ(installRequest.size(), comiptest::INSTALL_REQUEST_SIZE);
        ASSERT_TRUE(comiptest::answerInstall(partner, installRequest));
    }
    // The partner listening, a server child name started with board b, its connection installed: the child.
    pid_t started(TcpPartner &partner, const char *name, ServerBoard *b) {
        EXPECT_TRUE(listen(partner));
        const pid_t child = server(name, b);
        installed(partner);
        return child;
    }
    // A server child running what, its connection installed and its attach read by the partner: the attach.
    Bytes attached(TcpPartner &partner, ServerBoard *b, const char *what, pid_t *child) {
        EXPECT_TRUE(listen(partner));
        *child = server("comip_records", b, what);
        installed(partner);
        Bytes attach = partner.readMessage();
        EXPECT_GE(attach.size(), 12u);
        if (attach.size() < 12) attach.resize(12);
        return attach;
    }
    // A conversation of a server child running what (comip_records): its partner, the child's board, the
    // child and the attach the partner read.
    struct Opened {
        TcpPartner partner;
        ServerBoard *b = nullptr;
        pid_t child = 0;
        Bytes attach;
    };
    void open(Opened &o, const char *what) {
        o.b = board();
        o.attach = attached(o.partner, o.b, what, &o.child);
    }
    static uint16_t sessionOf(const Bytes &m) { return uint16_t((m[6] << 8) | m[7]); }
    // Each listed slot of the board holds its value: {slot, value}.
    static void expectSlots(const ServerBoard *b, std::initializer_list<std::pair<uint32_t, uint32_t>> rows) {
        for (const auto &[slot, value] : rows)
            EXPECT_EQ(b->R[slot], value) << "R[" << slot << "]";
    }
    // error is the FMH-7 with sense (four bytes) on the session of attach.
    static void expectFMH7(const Bytes &error, const Bytes &attach, const Bytes &sense) {
        ASSERT_EQ(error.size(), 19u);
        EXPECT_EQ(Bytes(error.begin() + 6, error.begin() + 8), Bytes(attach.begin() + 6, attach.begin() + 8));
        Bytes expected = {7, 7};
        expected.insert(expected.end(), sense.begin(), sense.end());
        expected.push_back(0);
        EXPECT_EQ(Bytes(error.begin() + 12, error.end()), expected);
    }
    static bool reached(ServerBoard *b, uint32_t n) {
        return kovatest::eventually([&] { return __atomic_load_n(&b->Step, __ATOMIC_SEQ_CST) >= n; }, 60s);
    }
};

TEST_F(Conversations, AnAllocateAcquiresItsConnectionSendsTheAttachAndReceivesDataWithEndBracket) {
    const uint32_t from = traceEvents();
    TcpPartner partner;
    ASSERT_TRUE(listen(partner));
    ServerBoard *b = board();
    const pid_t child = server("comip_front", b);
    installed(partner);
    // The attach, the data and change direction in one message of session 1.
    const Bytes m = partner.readMessage();
    ASSERT_EQ(m.size(), 12u + 26 + 9) << m.size();
    EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 12), Bytes({0, 0, 0, 1, 0, 0x0B, 0x90, 0xA0}));
    const Bytes fmh5 = {0x1A, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3, 0xD7,
                        0xD4, 0xC9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x03, 0x01};
    EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 36), fmh5);
    uint8_t pw[10] = {0xD7, 0xE6, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}; // "PW" in EBCDIC
    ComIP_ScramblePassword(pw);
    EXPECT_EQ(Bytes(m.begin() + 36, m.begin() + 38), Bytes(pw, pw + 2));
    EXPECT_EQ(Bytes(m.begin() + 38, m.end()), Bytes({0, 9, 0x12, 0xFF, 'H', 'E', 'L', 'L', 'O'}));
    // The send thread's record of the attach shows the password subfield blanked.
    bool traced = false;
    for (const auto &[event, data] : eventsSince(from))
        if (event == 3 && data.size() >= 26 && std::equal(fmh5.begin(), fmh5.end(), data.begin())) {
            EXPECT_EQ(data[24], 0x40);
            EXPECT_EQ(data[25], 0x40);
            traced = true;
        }
    EXPECT_TRUE(traced);
    // The partner answers with data and conditional end bracket.
    ASSERT_TRUE(partner.send(message(1, 0x03, 0x01, {0, 8, 0x12, 0xFF, 'A', 'B', 'C', 'D'})));
    ASSERT_TRUE(reached(b, 1));
    expectSlots(b, {{0, 0x10086041u},
                    {1, COMDL_STATE_RESET},
                    {2, 0},
                    {3, 0},
                    {4, 0},
                    {5, COMIP_WD_DATA_COMPLETE},
                    {6, COMIP_WC_DEALLOCATED},
                    {7, COMDL_STATE_FREE},
                    {8, 0},
                    {9, 0},
                    {10, COMDL_INVALID_CONVID}});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->Data), b->Length), "ABCD");
    EXPECT_EQ(state(), 4u);

    // A ping answered; one not answered for 30 seconds; a ping after it is refused at once.
    Bytes query = partner.readMessage();
    EXPECT_EQ(query, Bytes({0, 0, 0, 12, 0, 0, query[6], query[7], 2, 0, 0x90, 0}));
    query[8] = 4;
    ASSERT_TRUE(partner.send(query));
    EXPECT_EQ(partner.readMessage().size(), 12u); // the second query: not answered
    ASSERT_TRUE(reached(b, 2));
    EXPECT_EQ(b->R[11], 1u);
    EXPECT_EQ(b->R[12], 0u);
    EXPECT_GE(b->R[13], 29u);
    EXPECT_LE(b->R[13], 40u);
    EXPECT_EQ(b->R[14], 0u);
    EXPECT_LE(b->R[15], 1u);

    // The connection in the directory: a session from 32,768, the attach with normal end.
    const Bytes second = partner.readMessage();
    ASSERT_GE(second.size(), 12u);
    EXPECT_EQ(Bytes(second.begin() + 6, second.begin() + 12), Bytes({0x80, 0x00, 0, 0x0B, 0x90, 0x81}));
    EXPECT_EQ(Bytes(second.end() - 7, second.end()), Bytes({0, 7, 0x12, 0xFF, 'X', 'Y', 'Z'}));
    // The release shuts the connection down.
    EXPECT_TRUE(partner.closedWithin(30000));
    ASSERT_EQ(kovatest::waitChild(child), 0);
    expectSlots(
        b, {{16, 0}, {17, 0}, {18, COMDL_STATE_CHECK}, {19, 0}, {20, 0}, {21, 2}, {22, COMDL_NO_SESSION}});
    EXPECT_EQ(state(), 2u);
    int32_t pid = 0;
    uint32_t conn = 0, recorded = 0;
    char sysId[5] = "RGB";
    EXPECT_EQ(ComSU_XDQry(&pid, sysId, &conn, &recorded), COMSU_WXD_NOTFOUND);
}

// A session whose conversation the partner ended normally carries the next attach of the same transaction;
// one ended by the partner's error does not, and the next attach opens another.
TEST_F(Conversations, ASessionEndedNormallyByThePartnerCarriesTheNextAttachOfItsTransaction) {
    TcpPartner partner;
    ServerBoard *b = board();
    const pid_t child = started(partner, "comip_kept", b);
    ASSERT_FALSE(HasFatalFailure());
    const auto isAttach = [](const Bytes &m) { return m.size() > 12 && (m[11] & 0x80) != 0; };
    const Bytes first = partner.readMessage();
    ASSERT_TRUE(isAttach(first));
    const uint16_t session = sessionOf(first);
    ASSERT_TRUE(partner.send(message(session, 0x03, 0x01, {0, 8, 0x12, 0xFF, 'A', 'B', 'C', 'D'})));
    const Bytes second = partner.readMessage();
    ASSERT_TRUE(isAttach(second));
    EXPECT_EQ(sessionOf(second), session);
    ASSERT_TRUE(partner.send(message(session, 0x0B, 0x01, {7, 7, 0x08, 0x64, 0x00, 0x00, 0})));
    const Bytes third = partner.readMessage();
    ASSERT_TRUE(isAttach(third));
    EXPECT_EQ(sessionOf(third), 0x8000u) << "the connection is in the directory: a new session from 32,768";
    EXPECT_EQ(third[11] & 0x01, 0x01) << "this side's normal end";
    ASSERT_EQ(kovatest::waitChild(child), 0);
    expectSlots(b, {{0, 0},
                    {1, 0},
                    {2, 0},
                    {3, COMIP_WD_DATA_COMPLETE},
                    {4, COMIP_WC_DEALLOCATED},
                    {5, COMDL_STATE_FREE},
                    {6, 0},
                    {7, 0},
                    {8, 0},
                    {9, 0},
                    {13, COMDL_STATE_FREE},
                    {14, 0},
                    {15, 0},
                    {16, 0},
                    {17, 0},
                    {22, 0},
                    {23, 0}});
    EXPECT_NE(b->R[10], 0u) << "the partner's error";
}

// A server killed while it keeps a session: the reaping of its sessions closes that one too.
TEST_F(Conversations, ASessionKeptByAServerThatIsKilledIsClosedByItsReaping) {
    TcpPartner partner;
    ServerBoard *b = board();
    const pid_t child = started(partner, "comip_kept_die", b);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes attach = partner.readMessage();
    ASSERT_GE(attach.size(), 12u);
    ASSERT_TRUE(partner.send(message(sessionOf(attach), 0x03, 0x01, {0, 8, 0x12, 0xFF, 'A', 'B', 'C', 'D'})));
    ASSERT_TRUE(reached(b, 1));
    expectSlots(b, {{0, 0}, {1, 0}, {2, 0}, {5, COMDL_STATE_FREE}, {6, 0}, {7, 0}});
    int32_t lis = 0;
    uint32_t conn = 0, recorded = 0;
    char sysId[5] = "RGB";
    ASSERT_EQ(ComSU_XDQry(&lis, sysId, &conn, &recorded), 0);
    ComSU_XPHandle_t h{};
    EXPECT_EQ(ComSU_XPGetHandle(uint32_t(lis), int32_t(conn), sessionOf(attach), &h), 0u) << "kept open";
    ASSERT_EQ(kill(child, SIGKILL), 0);
    kovatest::waitChild(child);
    ComSU_XPCleanUpProcess(uint32_t(child));
    EXPECT_EQ(ComSU_XPGetHandle(uint32_t(lis), int32_t(conn), sessionOf(attach), &h), COMSU_XP_ENOSESSION);
}

// The send thread that took the last data is held before it writes: the release, taken by another send
// thread, shuts the connection down only once that data is out.
TEST_F(Conversations, TheLastDataBeforeAReleaseReachesThePartnerBeforeTheConnectionCloses) {
    struct Held {
        Held() { comip::L.SendHoldMillis = 50; }
        ~Held() { comip::L.SendHoldMillis = 0; }
    } held;
    TcpPartner partner;
    ASSERT_TRUE(listen(partner));
    ServerBoard *b = board();
    const pid_t child = server("comip_last_release", b);
    installed(partner);
    const Bytes last = partner.readMessage();
    ASSERT_GE(last.size(), 12u) << "the connection was shut down before its last data went";
    EXPECT_EQ(Bytes(last.end() - 7, last.end()), Bytes({0, 7, 0x12, 0xFF, 'X', 'Y', 'Z'}));
    EXPECT_TRUE(partner.closedWithin(30000));
    ASSERT_EQ(kovatest::waitChild(child), 0);
    expectSlots(b, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
}

TEST_F(Conversations, TwoServersAcquiringAtOnceMakeOneConnection) {
    TcpPartner partner;
    ASSERT_TRUE(listen(partner));
    ServerBoard *first = board(), *second = board();
    const pid_t a = server("comip_acquirer", first), b = server("comip_acquirer", second);
    ASSERT_TRUE(partner.acceptOne(20000));
    const Bytes installRequest = partner.readMessage();
    ASSERT_EQ(installRequest.size(), comiptest::INSTALL_REQUEST_SIZE);
    // Both servers are in: one asked the listener, the other waits on the definition.
    ASSERT_TRUE(reached(first, 1) && reached(second, 1));
    EXPECT_TRUE(kovatest::eventually([&] { return cd_->AcquireWaiters == 1; }, 20s)) << cd_->AcquireWaiters;
    // The waiter's definition cannot be discarded under its wait.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegCO_DeleteRun("RGB"), RegDC_Restamp(69, REGDC_WENTRY_IN_USE));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(comiptest::answerInstall(partner, installRequest));
    ASSERT_EQ(kovatest::waitChild(a), 0);
    ASSERT_EQ(kovatest::waitChild(b), 0);
    EXPECT_EQ(first->R[0], 0u);
    EXPECT_EQ(second->R[0], 0u);
    EXPECT_EQ(first->R[1], uint32_t(getpid()));
    EXPECT_GT(first->R[2], 0u);
    EXPECT_EQ(first->R[2], second->R[2]);
    EXPECT_EQ(state(), 4u);
    EXPECT_FALSE(partner.acceptOne(500)); // no second connection
}

// A connection lost a moment ago is still being cleaned up (its definition going): an acquire then waits
// for the clean-up to release the definition and opens a new connection, instead of failing.
TEST_F(Conversations, AnAcquireWhileALostConnectionIsCleanedUpWaitsAndThenOpensANewOne) {
    TcpPartner partner;
    ASSERT_TRUE(listen(partner));
    const auto setState = [&](uint32_t s) {
        SupPR_MutexLockFP(&cd_->ConnectionMutex);
        cd_->ConnectionState = s;
        SupPR_MutexUnlockFP(&cd_->ConnectionMutex);
    };
    setState(COMIP_CONN_GOING);
    ServerBoard *b = board();
    const pid_t child = server("comip_acquirer", b);
    ASSERT_TRUE(reached(b, 1));
    EXPECT_TRUE(kovatest::eventually([&] { return cd_->AcquireWaiters > 0; }, 20s));
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegCO_DeleteRun("RGB"), RegDC_Restamp(69, REGDC_WENTRY_IN_USE)) << "discarded under its waiter";
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(partner.acceptOne(300)); // nothing is opened while the old connection goes
    setState(COMIP_CONN_RELEASED);        // what the loss's clean-up leaves
    ASSERT_TRUE(partner.acceptOne(20000));
    const Bytes installRequest = partner.readMessage();
    ASSERT_EQ(installRequest.size(), comiptest::INSTALL_REQUEST_SIZE);
    ASSERT_TRUE(comiptest::answerInstall(partner, installRequest));
    ASSERT_EQ(kovatest::waitChild(child), 0);
    EXPECT_EQ(b->R[0], 0u);
    EXPECT_GT(b->R[2], 0u);
    // The listener marks the definition acquired after it answered the server.
    EXPECT_TRUE(kovatest::eventually([&] { return state() == 4u; }, 20s)) << state();
}

TEST_F(Conversations, ARecordCutAcrossMessagesComesWholeToReceivesThatDoNotWait) {
    Opened o;
    open(o, "split");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(o.attach[11], 0xA0); // begin bracket, change direction, no data
    const uint16_t s = sessionOf(o.attach);
    // A first segment of 5 bytes with a further one to come; the further one after the server found
    // nothing more.
    ASSERT_TRUE(o.partner.send(message(s, 0x02, 0x00, {0x80, 9, 0x12, 0xFF, '1', '2', '3', '4', '5'})));
    ASSERT_TRUE(reached(o.b, 2));
    ASSERT_TRUE(o.partner.send(message(s, 0x01, 0x20, {0, 4, '6', '7'})));
    ASSERT_EQ(kovatest::waitChild(o.child), 0);
    expectSlots(o.b, {{0, 0},
                      {1, 0},
                      {2, 0},
                      {3, COMIP_WD_DATA_INCOMPLETE},
                      {6, 2},
                      {8, COMIP_WD_DATA_INCOMPLETE}, // the segment's end is the message's: the record goes on
                      {11, 3},
                      {16, COMIP_WD_NONE}, // nothing yet, and nothing lost
                      {19, 0},
                      {12, 0},
                      {13, COMIP_WD_DATA_COMPLETE},
                      {14, COMIP_WC_SEND},
                      {15, COMDL_STATE_SEND},
                      {17, 2},
                      {18, 0}});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(o.b->Data + 32), 7), "1234567");
    const Bytes end = o.partner.readMessage();
    ASSERT_EQ(end.size(), 12u);
    EXPECT_EQ(end[11], 0x01);
}

// A turn's records reach the partner as messages of seven records at most, the rest in the next, each
// header giving its message's whole length; a turn of one record and the end is one message.
TEST_F(Conversations, ATurnsRecordsReachThePartnerInMessagesOfSevenAtMostByteForByte) {
    Opened o;
    open(o, "pieces");
    ASSERT_FALSE(HasFailure());
    const uint16_t s = sessionOf(o.attach);
    ASSERT_TRUE(o.partner.send(message(s, 0x03, 0x20, {0, 5, 0x12, 0xFF, 'G'})));
    Bytes seven;
    for (uint8_t d = '1'; d <= '7'; ++d)
        seven.insert(seven.end(), {0, 5, 0x12, 0xFF, d});
    EXPECT_EQ(o.partner.readMessage(), message(s, 0x02, 0x00, seven));
    EXPECT_EQ(o.partner.readMessage(), message(s, 0x01, 0x20, {0, 5, 0x12, 0xFF, '8'}));
    ASSERT_TRUE(o.partner.send(message(s, 0x03, 0x20, {0, 5, 0x12, 0xFF, 'H'})));
    EXPECT_EQ(o.partner.readMessage(), message(s, 0x03, 0x01, {0, 8, 0x12, 0xFF, 'L', 'A', 'S', 'T'}));
    ASSERT_EQ(kovatest::waitChild(o.child), 0);
    expectSlots(o.b,
                {{2, 0}, {4, COMIP_WC_SEND}, {6, 0}, {7, 0}, {8, 0}, {10, COMIP_WC_SEND}, {12, 0}, {13, 0}});
}

// Each way a conversation ends for its partner: the FMH-7 it is sent and what the server saw.
struct End {
    const char *name, *what;
    Bytes sense;
    std::function<Bytes(Conversations::Opened &o)> provoke; // the partner's FMH-7
    std::function<void(Conversations::Opened &o)> check;
};
const End ENDS[] = {
    // A partner's malformed record (a segment length below its own head) is answered with an error.
    {"MalformedRecord",
     "malformed",
     {0x10, 0x08, 0x60, 0x0B},
     [](Conversations::Opened &o) {
         EXPECT_TRUE(
             o.partner.send(message(Conversations::sessionOf(o.attach), 0x03, 0x20, {0, 2, 0x12, 0xFF})));
         Bytes error = o.partner.readMessage();
         EXPECT_EQ(kovatest::waitChild(o.child), 0);
         return error;
     },
     [](Conversations::Opened &o) {
         EXPECT_EQ(o.b->R[2], COMDL_PROVIDER_FAILED) << std::hex << o.b->R[2];
         EXPECT_EQ(o.b->R[5], COMDL_STATE_FREE);
     }},
    // A unit of work's abort spares only a syncpoint-level conversation's provider; closing a conversation
    // in receive state sends the partner an FMH-7 (abnormal end) and resets it, and one that went with the
    // aborted unit is left untouched.
    {"ClosedUnlessAborted",
     "close",
     {0x08, 0x64, 0x00, 0x00},
     [](Conversations::Opened &o) {
         EXPECT_TRUE(Conversations::reached(o.b, 1));
         Bytes error = o.partner.readMessage();
         __atomic_store_n(&o.b->R[40], 1u, __ATOMIC_SEQ_CST);
         EXPECT_EQ(kovatest::waitChild(o.child), 0);
         return error;
     },
     [](Conversations::Opened &o) {
         EXPECT_EQ(o.b->R[1], 0u);
         // Not aborted (with and without a conversation), aborted (none-level, no conversation,
         // syncpoint-level).
         EXPECT_EQ(std::vector<uint32_t>(o.b->R + 2, o.b->R + 7), std::vector<uint32_t>({0, 0, 0, 1, 1}));
         EXPECT_EQ(o.b->R[7], COMDL_STATE_RECEIVE);
         EXPECT_EQ(o.b->R[8], COMDL_STATE_RESET);
     }},
    // A dead server's conversation is ended by the application manager's reaping, and its blocks go back.
    {"DeadServer",
     "die",
     {0x08, 0x64, 0x00, 0x00},
     [](Conversations::Opened &o) {
         EXPECT_TRUE(Conversations::reached(o.b, 1));
         TCA *dead = reinterpret_cast<TCA *>(uintptr_t(o.b->R[4]));
         EXPECT_NE(dead, nullptr);
         kill(o.child, SIGKILL);
         kovatest::waitChild(o.child);
         EXPECT_EQ(kovatest::waitChild(kovatest::spawnChild("comip_reaper", {storetest::addressArg(dead)})),
                   0);
         return o.partner.readMessage();
     },
     [](Conversations::Opened &o) {
         TCA *dead = reinterpret_cast<TCA *>(uintptr_t(o.b->R[4]));
         EXPECT_NE(o.b->R[2], 0u);
         EXPECT_EQ(ComDL_Words(dead)->Area.word(), 0u);
         EXPECT_EQ(ComDL_Words(dead)->IPChain.word(), 0u);
     }},
};

void PrintTo(const End &e, std::ostream *os) {
    *os << e.name;
}

class ConversationEnds : public Conversations, public testing::WithParamInterface<End> {};

TEST_P(ConversationEnds, SendTheirPartnerTheFMH7OfTheirCause) {
    const End &e = GetParam();
    Opened o;
    open(o, e.what);
    ASSERT_FALSE(HasFailure());
    const Bytes error = e.provoke(o);
    ASSERT_FALSE(HasFailure());
    expectFMH7(error, o.attach, e.sense);
    e.check(o);
}
INSTANTIATE_TEST_SUITE_P(Rows, ConversationEnds, testing::ValuesIn(ENDS),
                         [](const testing::TestParamInfo<End> &i) { return std::string(i.param.name); });

TEST_F(Conversations, TheDumpShowsTheProcessStateAndEachConversationWithoutItsPassword) {
    Opened o;
    open(o, "dump");
    ServerBoard *b = o.b;
    ASSERT_EQ(kovatest::waitChild(o.child), 0);
    EXPECT_EQ(b->R[2], 0u);
    std::vector<uint32_t> records(b->R + 20, b->R + 20 + b->R[3]);
    auto rec = [](uint32_t id, uint32_t length) { return id << 16 | length; };
    std::vector<uint32_t> expected = {rec(3057, 0), rec(3059, 156), rec(3060, 276)};
    for (int i = 0; i < 8; ++i)
        expected.push_back(rec(3061, 8));
    expected.insert(expected.end(), {rec(3062, 12), rec(3063, 12), rec(3058, 0)});
    EXPECT_EQ(records, expected);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->Data), 10), "**********");
}

class ConversationsTimed : public Conversations {
  protected:
    ConversationsTimed() { recvTimeout_ = 2; }
};

TEST_F(ConversationsTimed, AReceiveThatWaitedTooLongPurgesItsConversationAndAReplyEndsIt) {
    Opened o;
    open(o, "timeout");
    ASSERT_FALSE(HasFailure());
    const auto begin = std::chrono::steady_clock::now();
    Bytes purge = o.partner.readMessage(20000);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
    ASSERT_EQ(purge.size(), 20u);
    EXPECT_EQ(purge[8], 0x02);
    EXPECT_EQ(purge[12], 0x01);
    EXPECT_EQ(Bytes(purge.begin() + 13, purge.begin() + 15),
              Bytes(o.attach.begin() + 6, o.attach.begin() + 8));
    purge[8] = 0x04;
    purge[19] = 0x02;
    ASSERT_TRUE(o.partner.send(purge));
    ASSERT_EQ(kovatest::waitChild(o.child), 0);
    expectSlots(o.b, {{2, COMIP_SENSE_DEALLOC_PROGRAM}, {5, COMDL_STATE_FREE}});
}

// The primitives' reading of whatever a partner sends: a message placed as the block's current buffer,
// read as an attach and as records, never past its end.
class ComIPConvFuzz : public Conversations {};
TEST_F(ComIPConvFuzz, MessagesAreReadWithinTheirBytes) {
    ComIP_ProcessState *ps = ComIP_MyProcessState();
    if (ps->LocalSysId[0] == '\0') {
        ASSERT_EQ(ComIP_Init("REGA"), 0u);
    }
    const Bytes seeds[] = {
        message(1, 0x0B, 0xA0, {0x1A, 0x05, 0x02, 0xFF, 0x08, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3, 0xD7,
                                0xD4, 0xC9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x03, 0x01,
                                0x11, 0x22, 0,    10,   0x12, 0xF5, 0,    6,    0x12, 0xE2, 1,    2}),
        message(1, 0x03, 0x21, {0x80, 6, 0x12, 0xFF, 1, 2, 0, 3, 9, 0, 5, 0x12, 0xF2, 7}),
        message(1, 0x0B, 0x01,
                {7, 7, 0x10, 0x08, 0x60, 0x21, 0, 0, 12, 0x12, 0xE1, 0, 3, 1, 0, 4, 0xC1, 0xC2}),
    };
    traceEvents(); // the listener's records of the same bytes
    std::mt19937 rng(20261230);
    for (int i = 0; i < 3000; ++i) {
        const std::string seed(seeds[i % 3].begin(), seeds[i % 3].end());
        const std::string mutated = kovatest::mutate(seed, rng);
        Bytes m(mutated.begin(), mutated.end());
        comip::eventBytes(comip::EVENT_RECEIVED, m.data(), uint32_t(m.size()), true);
        comip::eventBytes(comip::EVENT_SENT, m.data() + std::min<size_t>(12, m.size()),
                          uint32_t(m.size() - std::min<size_t>(12, m.size())), false);
        if (m.size() < 12 || m.size() > 4096) continue;
        void *buf = nullptr;
        ASSERT_EQ(ComSU_XPGetBuf(uint32_t(m.size()), &buf), 0u);
        std::memcpy(buf, m.data(), m.size());
        void *blk = nullptr;
        ASSERT_EQ(ComSU_XPGetBuf(sizeof(ComIP_ConvId_t), &blk), 0u);
        auto *c = static_cast<ComIP_ConvId_t *>(blk);
        std::memset(blk, 0, sizeof *c);
        comip::initConvId(c, false);
        c->RecvBuf = buf;
        c->RecvLen = uint32_t(m.size());
        uint8_t out[64];
        uint32_t length = sizeof out, kind = 0, more = 0, cd = 0, ceb = 0, count = 0;
        ComIP_PipItem *pips = nullptr;
        if (i % 2 == 0) {
            if (comip::recvFMH(c, &count, &pips) == 0) {
                for (uint32_t k = 0; k < count; ++k)
                    EXPECT_TRUE(pips[k].Data >= static_cast<const uint8_t *>(ps->PipBuffer));
            }
        } else {
            for (int r = 0; r < 4; ++r) {
                length = sizeof out;
                const uint32_t rc =
                    comip::recvGDS(c, out, COMIP_RECEIVE_NOWAIT, &length, &kind, &more, &cd, &ceb);
                EXPECT_LE(length, sizeof out);
                if (rc != 0 && rc != COMIP_DATA_INCOMPLETE) break;
            }
        }
        EXPECT_LE(c->RecvMsgPos, c->RecvMsgLen);
        ComIP_Free(ps->Pip);
        comip::recvTerm(c);
        comip::sendTerm(c);
        ComSU_XPRlsBuf(blk);
    }
}

} // namespace
