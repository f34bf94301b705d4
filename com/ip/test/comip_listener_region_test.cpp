// The TCP/IP listener of a real region on 127.0.0.1, with a scripted partner speaking the flows' bytes: the
// connection query and purge request answered on the socket, attaches before the partner's install refused
// and the connection closed, attaches for unknown and disabled transactions answered with their FMH-7 while
// the installed connection goes on, and hostile peers (wild lengths, a header out of frame, silence, many
// connections at once) closed or outlived while other connections are served.
#include "com/ip/test/comip_claim.h"
#include "test/support/programregion.h"
#include "test/support/realregion.h"
#include "test/support/tcppartner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::Bytes;
using kovatest::TcpPartner;

std::string listenerStanza(const std::string &key, const std::string &address, const std::string &service,
                           int processes = 1) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"intersystem "
           "test\"\nAmendCounter=0\n"
           "Permanent=no\nProtocol=TCP\nTCPAddress=\"" +
           address + "\"\nTCPService=\"" + service + "\"\nTCPProcessCount=" + std::to_string(processes) +
           "\nSNAServerTransport=TCP\nSNAServerIdentifier=\"\"\nSNAServerNodeName=\"\"\nNamedPipeName=\"\"\n"
           "KOVAUserId=\"\"\nSSLKeyFile=\"\"\nSSLKeyPassword=\"\"\nSSLAuthentication=no\nSSLEncryption=no\n"
           "SSLCertificate=\"\"\nSSLSessionTimeout=0\n\n";
}

// An attach of one message: header (begin chain, end chain, FM header; begin bracket, change direction) and
// an FMH-5 for the 4-character EBCDIC TPN.
Bytes attach(uint16_t session, const Bytes &tpn) {
    Bytes m = {0,
               0,
               0,
               0,
               0,
               0,
               uint8_t(session >> 8),
               uint8_t(session),
               0x00,
               0x0B,
               0x90,
               0xA0,
               uint8_t(10 + tpn.size()),
               0x05,
               0x02,
               0xFF,
               0x00,
               0x03,
               0xD1,
               0x00,
               0x00,
               uint8_t(tpn.size())};
    for (uint8_t b : tpn)
        m.push_back(b);
    m[3] = uint8_t(m.size());
    return m;
}
Bytes fmh7(uint16_t session, std::initializer_list<int> sense) {
    Bytes m = {0, 0, 0, 0x13, 0, 0, uint8_t(session >> 8), uint8_t(session), 0x00, 0x0B, 0x90, 0x01, 7, 7};
    for (int b : sense)
        m.push_back(uint8_t(b));
    m.push_back(0);
    return m;
}
const Bytes NOPE = {0xD5, 0xD6, 0xD7, 0xC5}, DSBL = {0xC4, 0xE2, 0xC2, 0xD3};

// The live threads of process pid.
size_t threadsOf(pid_t pid) {
    size_t n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class ListenerFlows : public kovatest::ProgramRegion {
  protected:
    void startRegion(const std::vector<std::string> &extra = {},
                     std::vector<std::pair<std::string, std::string>> env = {}) {
        port_ = kovatest::freeTcpPort();
        ASSERT_GT(port_, 0);
        claimed_ = kovatest::freeTcpPort();
        addStanza("LD", listenerStanza("TCPB", "127.0.0.1", std::to_string(port_)));
        addStanza("CD", comiptest::waitingConnectionStanza("TCPB", claimed_));
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), "RGA", comiptest::PARTNER_KEY_TEXT));
        std::string disabled = kovatest::transactionStanza("DSBL", "NOPROG");
        disabled.replace(disabled.find("EnableStatus=enabled"), 20, "EnableStatus=disabled");
        addStanza("TD", "\n" + disabled);
        std::vector<std::string> args = {"StartType=cold", "FileSystemType=Jorv"};
        args.insert(args.end(), extra.begin(), extra.end());
        env.emplace_back("KOVATEST_NOTES", notes_);
        start(args, env);
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(consoleHas(kovatest::messageName(0x0B008020u))) << console();
    }
    // Peer p connected and installed as the partner of connection RGA.
    ::testing::AssertionResult install(TcpPartner &p) {
        const int c = comiptest::claimPartner(p, port_, claimed_, comiptest::PARTNER_KEY_TEXT);
        if (c != 0) return ::testing::AssertionFailure() << "install class " << c << "\n" << console();
        return ::testing::AssertionSuccess();
    }
    size_t said(uint32_t id) { return countFrom(console(), 0, kovatest::messageName(id)); }
    int port_ = 0, claimed_ = 0;
};

// Before its partner is installed a connection runs nothing but CCIN: an attach of a defined transaction, or
// of one no definition has, is refused with the security FMH-7, the connection closed and the console told
// (a few lines a minute, however many come); the same attach on an installed connection is scheduled.
TEST_F(ListenerFlows, AttachesBeforeThePartnersInstallAreRefusedAndTheConnectionClosed) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addStanza("TD", "\n" + kovatest::transactionStanza("ISCX", "ISCW"));
    startRegion({"MinServer=1", "MaxServer=2"});
    const Bytes ISCX = {0xC9, 0xE2, 0xC3, 0xE7};
    for (int i = 0; i < 8; ++i) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(attach(0x0102, i % 2 == 0 ? ISCX : NOPE)));
        EXPECT_EQ(p.readMessage(), fmh7(0x0102, {0x08, 0x0F, 0x60, 0x51})) << i << console();
        EXPECT_TRUE(p.closedWithin(10000)) << i;
    }
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0B0350D5u) >= 1; }, 20s)) << console();
    EXPECT_LE(said(0x0B0350D5u), 5u) << console();
    EXPECT_NE(console().find("ISCX before its partner"), std::string::npos) << console();
    EXPECT_EQ(messages().find("ISCX: "), std::string::npos) << messages();
    TcpPartner partner;
    ASSERT_TRUE(install(partner));
    ASSERT_TRUE(partner.send(attach(0x0103, ISCX)));
    // Its task starts (the bare attach brings no conversation it could bind, which the task then says).
    EXPECT_TRUE(kovatest::eventually([&] { return messages().find("ISCX: ") != std::string::npos; }, 60s))
        << messages() << console();
}

TEST_F(ListenerFlows, QueriesPurgesAndRefusedAttachesAreAnsweredAndTheConnectionGoesOn) {
    startRegion();
    EXPECT_NE(console().find("127.0.0.1 [" + std::to_string(port_) + "]"), std::string::npos) << console();
    TcpPartner p;
    ASSERT_TRUE(install(p));
    ASSERT_TRUE(p.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_EQ(p.readMessage(), Bytes({0, 0, 0, 12, 0, 0, 0, 0, 4, 0, 0x90, 0}));
    ASSERT_TRUE(p.send({0, 0, 0, 20, 0, 0, 0, 0, 2, 0, 0x90, 0, 1, 0, 7, 0, 0, 0, 9, 1}));
    EXPECT_EQ(p.readMessage(), Bytes({0, 0, 0, 20, 0, 0, 0, 0, 4, 0, 0x90, 0, 1, 0, 7, 0, 0, 0, 9, 3}));
    for (uint16_t session : {0x0102, 0x0103}) {
        ASSERT_TRUE(p.send(attach(session, NOPE)));
        EXPECT_EQ(p.readMessage(), fmh7(session, {0x10, 0x08, 0x60, 0x21})) << session;
    }
    // The TPN's trailing EBCDIC blanks are not part of its name.
    ASSERT_TRUE(p.send(attach(0x0104, {0xC4, 0xE2, 0xC2, 0xD3, 0x40, 0x40})));
    EXPECT_EQ(p.readMessage(), fmh7(0x0104, {0x08, 0x4B, 0x60, 0x31}));
    ASSERT_TRUE(p.send(attach(0x0105, DSBL)));
    EXPECT_EQ(p.readMessage(), fmh7(0x0105, {0x08, 0x4B, 0x60, 0x31})) << messages();
    // A message of a session nobody has, with change direction: answered, and the connection stays.
    ASSERT_TRUE(p.send({0, 0, 0, 12, 0, 0, 0, 9, 0, 0x01, 0x90, 0x20}));
    EXPECT_EQ(p.readMessage(), fmh7(9, {0x10, 0x08, 0x60, 0x0B}));
    ASSERT_TRUE(p.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_EQ(p.readMessage().size(), 12u);
    // An attach too short for its TPN: protocol error, and the connection is failed.
    ASSERT_TRUE(p.send({0, 0, 0, 20, 0, 0, 0, 6, 0, 0x0B, 0x90, 0xA0, 14, 5, 2, 0xFF, 0, 3, 0xD1, 0}));
    EXPECT_EQ(p.readMessage(), fmh7(6, {0x10, 0x08, 0x60, 0x0B}));
    EXPECT_TRUE(p.closedWithin(10000));
    // The console shows no error of the listener's own.
    EXPECT_EQ(console().find("QMV044009"), std::string::npos) << console();
}

// The region's one server is held by a started task, so an attach waits in the scheduler's queue: a purge
// request for its session purges that work, and its transaction never runs while work queued after it does.
TEST_F(ListenerFlows, APurgeRequestForAnAttachStillQueuedPurgesItsWork) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addStanza("TD", kovatest::runningTransactionStanza("ISCZ", "ISCW"));
    for (const char *tran : {"ISCX", "ISCY"})
        addStanza("TD", "\n" + kovatest::transactionStanza(tran, "ISCW"));
    startRegion({"MinServer=1", "MaxServer=1"});
    const Bytes ISCX = {0xC9, 0xE2, 0xC3, 0xE7}, ISCY = {0xC9, 0xE2, 0xC3, 0xE8};
    TcpPartner p;
    ASSERT_TRUE(install(p));
    // The one server is held once the partner is installed.
    const kovatest::RpccOutput started = rpcc({"schedule", "ISCZ", "", "", "async"});
    ASSERT_EQ(started.exit, 0) << started.text;
    ASSERT_TRUE(noted("holding.ISCZ")) << messages();
    // A purge request for session, or (result not 0) its reply.
    auto purge = [](uint16_t session, uint8_t result) {
        return Bytes({0,
                      0,
                      0,
                      20,
                      0,
                      0,
                      0,
                      0,
                      uint8_t(result == 0 ? 2 : 4),
                      0,
                      0x90,
                      0,
                      1,
                      uint8_t(session >> 8),
                      uint8_t(session),
                      0,
                      0,
                      0,
                      9,
                      uint8_t(result == 0 ? 1 : result)});
    };
    // The listener reads its socket in order: the purge comes after the attach was queued.
    ASSERT_TRUE(p.send(attach(1, ISCY)));
    ASSERT_TRUE(p.send(purge(1, 0)));
    EXPECT_EQ(p.readMessage(), purge(1, 1)) << messages();
    // The purge closed the listener's side of the session: it is gone.
    ASSERT_TRUE(p.send(purge(1, 0)));
    EXPECT_EQ(p.readMessage(), purge(1, 3));
    // Work queued after the purged one is what the server takes next.
    ASSERT_TRUE(p.send(attach(2, ISCX)));
    std::ofstream(notes_, std::ios::app) << "release=1\n";
    EXPECT_TRUE(kovatest::eventually(
        [&] { return notes().count("holding.ISCX") == 1 || messages().find("ISCX: ") != std::string::npos; },
        std::chrono::seconds(60)))
        << messages();
    EXPECT_EQ(notes().count("holding.ISCY"), 0u);
    EXPECT_EQ(messages().find("ISCY: "), std::string::npos) << messages();
    EXPECT_EQ(console().find("QMV044009"), std::string::npos) << console();
}

TEST_F(ListenerFlows, HostilePeersAreClosedOrOutlivedAndOthersAreStillServed) {
    startRegion();
    // 75,001 bytes are read to their end and answered with the message's own session id; then closed.
    {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        Bytes big(75001, 0x5A);
        const Bytes head = {0, 1, 0x24, 0xF9, 0, 0, 0x00, 0x2A, 0, 0x03, 0x90, 0x00};
        std::copy(head.begin(), head.end(), big.begin());
        ASSERT_TRUE(p.send(big));
        EXPECT_EQ(p.readMessage(), fmh7(0x2A, {0x10, 0x08, 0x60, 0x0B}));
        EXPECT_TRUE(p.closedWithin(10000));
    }
    // Out of frame: reserved bytes set, byte 10 wrong, a length below the header's: closed, nothing sent.
    const std::vector<Bytes> unframed = {{0, 0, 0, 12, 0, 1, 0, 0, 2, 0, 0x90, 0},
                                         {0, 0, 0, 12, 0x80, 0, 0, 0, 2, 0, 0x90, 0},
                                         {0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x91, 0},
                                         {0, 0, 0, 11, 0, 0, 0, 0, 2, 0, 0x90, 0}};
    for (const Bytes &m : unframed) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(m));
        size_t before = 99;
        EXPECT_TRUE(p.closedWithin(10000, &before));
        EXPECT_EQ(before, 0u);
    }
    // A wild length that never comes: the thread reads what there is and the peer's close ends it.
    {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send({0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1, 0, 0x03, 0x90, 0, 1, 2, 3}));
    }
    // Silent peers and a crowd of connections (of several addresses, each within its limit before an install)
    // hold a thread each, with the process's threads bounded; a new connection is still served, and the
    // threads go when the peers do.
    const auto listeners = running("kovaip");
    ASSERT_EQ(listeners.size(), 1u);
    const pid_t ip = listeners.begin()->second;
    const size_t idle = threadsOf(ip);
    std::vector<std::unique_ptr<TcpPartner>> crowd;
    for (int i = 0; i < 120; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 8);
        crowd.push_back(std::make_unique<TcpPartner>());
        ASSERT_TRUE(crowd.back()->connectTo(port_, 10000, from.c_str())) << i;
    }
    crowd[0]->send({0, 0}); // half a header, then silence
    TcpPartner q;
    ASSERT_TRUE(q.connectTo(port_));
    ASSERT_TRUE(q.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_EQ(q.readMessage(30000).size(), 12u);
    EXPECT_LE(threadsOf(ip), idle + 122);
    crowd.clear();
    q.close();
    EXPECT_TRUE(kovatest::eventually([&] { return threadsOf(ip) <= idle + 2; }, 60s)) << threadsOf(ip);
    TcpPartner r;
    ASSERT_TRUE(r.connectTo(port_));
    ASSERT_TRUE(r.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_EQ(r.readMessage().size(), 12u);
}

} // namespace

namespace {

// Two processes of one definition share its port: the first listens, the second takes the socket over, and
// connections are served whichever takes them.
TEST_F(ListenerFlows, TwoProcessesShareOnePort) {
    port_ = kovatest::freeTcpPort();
    ASSERT_GT(port_, 0);
    addStanza("LD", listenerStanza("TCPS", "127.0.0.1", std::to_string(port_), 2));
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(consoleHas(kovatest::messageName(0x0B01705Cu))) << console();
    EXPECT_TRUE(consoleHas(kovatest::messageName(0x0B008020u))) << console();
    EXPECT_EQ(running("kovaip").size(), 2u);
    std::vector<std::unique_ptr<TcpPartner>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<TcpPartner>());
        ASSERT_TRUE(peers.back()->connectTo(port_)) << i;
        ASSERT_TRUE(peers.back()->send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
        EXPECT_EQ(peers.back()->readMessage().size(), 12u) << i;
    }
    EXPECT_EQ(console().find("QMV044009"), std::string::npos) << console();
}

} // namespace

namespace {

// A service text that names no service is shown on the console, but never a password in it.
TEST_F(ListenerFlows, AnUnknownServiceIsNamedWithItsPasswordMasked) {
    addStanza("LD", listenerStanza("TCPN", "127.0.0.1", "nosuch/P=hushhush/U=ops"));
    start({"StartType=cold", "FileSystemType=Jorv"});
    const std::string said = kovatest::messageName(0x0B001005u);
    EXPECT_TRUE(kovatest::eventually([&] { return consoleHas(said); }, 30s)) << console();
    const std::string text = console();
    EXPECT_NE(text.find("nosuch/P=########/U=ops"), std::string::npos) << text;
    EXPECT_EQ(text.find("hushhush"), std::string::npos) << text;
}

} // namespace
