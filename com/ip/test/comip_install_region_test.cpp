// A real region whose kova_tcp connection RGA waits for its partner REGA, and peers on 127.0.0.1 that
// claim to be that partner: only one that proves the connection's key is installed, a CCIN attach that is
// not the install of an expected partner takes no application server, CCIN waits seconds for what the
// partner owes it, and kovaip bounds what a connection not installed yet may hold; and a region no
// definition expects, installed under an entry of its own when it proves its key, with the install exit
// (scripted from a TS queue) deciding; clients installed, an external-call client's conversation with a
// transaction routed from its own terminal (and the client killed in it), and two hundred external-call
// clients that come and go, half of them killed.
#include "com/ip/test/comip_claim.h"
#include "sup/pr/suppr_pwhash.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/serverkill.h"
#include "test/support/realregion.h"
#include "test/support/tcppartner.h"
#include "test/support/testuser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::Bytes;
using kovatest::TcpPartner;

const char *const OTHER_KEY = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";
Bytes installRequest(int claimedPort, bool withNonce = true) {
    return comiptest::ccinRequest(claimedPort, withNonce ? comiptest::CLAIM_NONCE : Bytes());
}
using comiptest::installAnswerOf;

class PartnerInstall : public kovatest::ProgramRegion {
  protected:
    void startRegion(int maxServer = 2, std::vector<std::pair<std::string, std::string>> env = {}) {
        port_ = kovatest::freeTcpPort();
        claimed_ = kovatest::freeTcpPort();
        ASSERT_GT(port_, 0);
        addStanza("LD",
                  "TCPB:\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
                  "Permanent=no\nProtocol=TCP\nTCPAddress=\"127.0.0.1\"\nTCPService=\"" +
                      std::to_string(port_) +
                      "\"\nTCPProcessCount=1\nSNAServerTransport=TCP\nSNAServerIdentifier=\"\"\n"
                      "SNAServerNodeName=\"\"\nNamedPipeName=\"\"\nKOVAUserId=\"\"\nSSLKeyFile=\"\"\n"
                      "SSLKeyPassword=\"\"\nSSLAuthentication=no\nSSLEncryption=no\nSSLCertificate=\"\"\n"
                      "SSLSessionTimeout=0\n\n");
        addStanza("CD", comiptest::waitingConnectionStanza("TCPB", claimed_));
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), "RGA", comiptest::PARTNER_KEY_TEXT));
        start({"StartType=cold", "FileSystemType=Jorv", "MinServer=" + std::to_string(maxServer),
               "MaxServer=" + std::to_string(maxServer)},
              [&] {
                  env.emplace_back("KOVATEST_NOTES", notes_);
                  return env;
              }());
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(consoleHas(kovatest::messageName(0x0B008020u))) << console();
    }
    int claim(TcpPartner &p, const char *keyText) {
        return comiptest::claimPartner(p, port_, claimed_, keyText);
    }
    size_t said(uint32_t id) {
        const std::string c = console(), name = kovatest::messageName(id);
        return kovatest::occurrences(c, name);
    }
    // What clients may leave behind: connections, terminals and tasks (the census program ECIC's notes), and
    // region and task-shared storage in use (STOR's).
    struct Census {
        std::string connections, tasks;
        long terminals = -1, regionBytes = -1, regionBlocks = -1, sharedBytes = -1, sharedBlocks = -1;
        std::string text() const {
            return "connections " + connections + " terminals " + std::to_string(terminals) + " tasks " +
                   tasks + "; " + std::to_string(regionBytes) + " bytes in " + std::to_string(regionBlocks) +
                   " region blocks, " + std::to_string(sharedBytes) + " bytes in " +
                   std::to_string(sharedBlocks) + " task-shared blocks";
        }
    };
    // Adds the census programs; before the region starts.
    void addCensus() {
        std::filesystem::copy_file(std::string(KOVA_COMIP_PROGRAMS) + "/../comrl_programs/STOR.so",
                                   dir() + "/bin/STOR.so", std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("STOR"));
        addStanza("TD", "\n" + kovatest::transactionStanza("ECIC", "ECIC") + "\n" +
                            kovatest::transactionStanza("STOR", "STOR"));
    }
    Census census() {
        Census c;
        EXPECT_EQ(rpccField(rpcc({"run", "ECIC"}), "result"), "0");
        EXPECT_EQ(rpccField(rpcc({"run", "STOR"}), "result"), "0");
        auto n = notes();
        auto number = [&](const char *k) { return n.count(k) != 0 ? std::stol(n.at(k)) : -1L; };
        c.connections = n["census.connections"];
        c.tasks = n["census.tasks"];
        c.terminals = number("census.terminals");
        c.regionBytes = number("region_used");
        c.regionBlocks = number("region_live");
        c.sharedBytes = number("tasksh_used");
        c.sharedBlocks = number("tasksh_live");
        return c;
    }
    // A region with the census programs, ECHO and the key of client CLIENT01, and its census before any
    // client came.
    void startForEcho(Census *before) {
        addPrograms(KOVA_COMIP_PROGRAMS);
        addCensus();
        addStanza("TD", "\n" + kovatest::transactionStanza("ECHO", "ECHO"));
        startRegion();
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", OTHER_KEY));
        *before = census();
    }
    // Whether, within 30 s, no ECHO task is left and connections and terminals are as before.
    testing::AssertionResult echoLeftNothing(const Census &before) {
        Census after;
        if (kovatest::eventually(
                [&] {
                    after = census();
                    return after.connections == before.connections && after.terminals == before.terminals &&
                           after.tasks.find("ECHO") == std::string::npos;
                },
                30s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << after.text() << " after; " << before.text() << " before\n"
                                           << messages();
    }
    int port_ = 0, claimed_ = 0;
};

// Peers that know the partner's name and port but not its key: one that proves nothing, or another key, is
// refused with the console's line, and the real partner is installed after them; a request without a
// nonce, or for a port no connection expects, is not even given to CCIN. A second local user cannot read
// the key.
TEST_F(PartnerInstall, OnlyAPartnerThatProvesTheConnectionsKeyIsInstalled) {
    startRegion();
    {
        kovatest::TestUser user;
        if (user.ok()) {
            const std::string key = dir() + "/keys/RGA.key";
            const pid_t child = fork();
            if (child == 0) {
                if (!user.become()) _exit(2);
                const int fd = open(key.c_str(), O_RDONLY);
                _exit(fd < 0 && errno == EACCES ? 0 : 1);
            }
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            std::cout << "no second local user could be made: the key file's mode alone is checked\n";
        }
        struct stat st {};
        ASSERT_EQ(stat((dir() + "/keys/RGA.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    for (const Bytes &request : {installRequest(claimed_, false), installRequest(claimed_ + 1)}) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(request));
        EXPECT_EQ(p.readMessage(20000),
                  Bytes({0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0x0B, 0x90, 0x01, 7, 7, 0x08, 0x0F, 0x60, 0x51, 0}))
            << console();
        EXPECT_TRUE(p.closedWithin(20000));
    }
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0B01F07Du) == 2; }, 20s)) << console();
    {
        TcpPartner p;
        EXPECT_EQ(claim(p, OTHER_KEY), 2) << console();
    }
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0A836105u) == 1; }, 20s)) << console();
    EXPECT_NE(console().find("127.0.0.1 port"), std::string::npos) << console();
    EXPECT_EQ(said(0x0A835100u), 0u);
    TcpPartner partner;
    EXPECT_EQ(claim(partner, comiptest::PARTNER_KEY_TEXT), 0) << console();
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0A835100u) == 1; }, 20s)) << console();
    // Held by its partner, the connection takes no other install: the late peer is told it is connected.
    TcpPartner late;
    ASSERT_TRUE(late.connectTo(port_));
    ASSERT_TRUE(late.send(installRequest(claimed_)));
    const comiptest::InstallAnswer answer = installAnswerOf(late.readMessage(20000));
    EXPECT_EQ(answer.Class, 2) << console();
    EXPECT_EQ(answer.Code, 1) << console();
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x0A81E091u), "RGA"})) << messages();
}

// CCIN attaches that bring no install, and installs whose peers go or fall silent before they prove
// anything, hold no application server for long: with two servers, the real partner is installed after
// them all, within seconds.
TEST_F(PartnerInstall, AttachesOfCCINThatProveNothingHoldNoServer) {
    startRegion(2);
    const Bytes bare = {0,    0,    0,    26,   0,    0,    0,    0,    0x00, 0x0B, 0x90, 0xA0, 0x0E,
                        0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xC3, 0xC3, 0xC9, 0xD5};
    for (int i = 0; i < 4; ++i) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(bare));
    }
    std::vector<std::unique_ptr<TcpPartner>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<TcpPartner>());
        EXPECT_EQ(claim(*silent.back(), nullptr), -2) << console();
    }
    for (int i = 0; i < 2; ++i) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(installRequest(claimed_)));
    }
    const auto begin = std::chrono::steady_clock::now();
    TcpPartner partner;
    EXPECT_EQ(claim(partner, comiptest::PARTNER_KEY_TEXT), 0) << console();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 40s);
    // The silent ones were answered with a refusal or the end of their conversation once their time was up.
    for (auto &s : silent) {
        const Bytes m = s->readMessage(30000);
        EXPECT_TRUE(installAnswerOf(m).Class == 2 ||
                    (m.size() >= 18 && m[13] == 7 && m[14] == 0x08 && m[15] == 0x64))
            << m.size() << console();
    }
}

// A message announced and not sent whole is closed within seconds and takes no region storage; the
// connections of one address not installed yet are limited, and those of another address still served.
TEST_F(PartnerInstall, SlowAndCrowdingPeersAreClosedAndSaid) {
    startRegion(1);
    std::vector<std::unique_ptr<TcpPartner>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<TcpPartner>());
        ASSERT_TRUE(slow.back()->connectTo(port_));
        ASSERT_TRUE(slow.back()->send({0, 1, 0x10, 0x00, 0, 0, 0, 1, 0, 0x03, 0x90, 0, 1, 2, 3}));
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto &s : slow)
        EXPECT_TRUE(s->closedWithin(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 25s);
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0B01E079u) >= 1; }, 20s)) << console();
    EXPECT_EQ(said(0x0C00C038u), 0u) << console(); // the region pool had room throughout
    std::vector<std::unique_ptr<TcpPartner>> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(std::make_unique<TcpPartner>());
        ASSERT_TRUE(crowd.back()->connectTo(port_)) << i;
        ASSERT_TRUE(crowd.back()->send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
        ASSERT_EQ(crowd.back()->readMessage().size(), 12u) << i;
    }
    TcpPartner over;
    ASSERT_TRUE(over.connectTo(port_));
    EXPECT_TRUE(over.closedWithin(10000));
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0B01C071u) >= 1; }, 20s)) << console();
    TcpPartner other;
    ASSERT_TRUE(other.connectTo(port_, 10000, "127.0.0.2"));
    ASSERT_TRUE(other.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
    EXPECT_EQ(other.readMessage().size(), 12u);
    // One of the crowd gone, its address has room again.
    crowd.pop_back();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            TcpPartner again;
            return again.connectTo(port_) && again.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}) &&
                   again.readMessage(2000).size() == 12u;
        },
        20s));
}

// A region no definition expects, PAYROLL1, installs itself once it proves the key the region holds for the
// sysid its name gives (PAL1): its own entry is made, the reply names this region, and the exit's decision
// is said with its name; one without a key takes no server. Again on its installed connection it is told
// it is connected, and malformed requests there are answered as such; its uninstall request removes the
// entry, so that its next install, on another connection
// while the first is still open, gets PAL1 again.
TEST_F(PartnerInstall, ARegionNoDefinitionExpectsIsInstalledUnderAnEntryOfItsOwnAndRemovedAgain) {
    startRegion();
    const int own = claimed_ + 1; // the listener port it names: no definition's
    const Bytes PAYROLL1 = {0xD7, 0xC1, 0xE8, 0xD9, 0xD6, 0xD3, 0xD3, 0xF1};
    const Bytes PAYROLL2 = {0xD7, 0xC1, 0xE8, 0xD9, 0xD6, 0xD3, 0xD3, 0xF2};
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "PAL1", OTHER_KEY));
    {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port_));
        ASSERT_TRUE(p.send(comiptest::ccinRequest(own, comiptest::CLAIM_NONCE, PAYROLL2)));
        EXPECT_TRUE(p.closedWithin(20000)) << console();
    }
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0B01F07Du) == 1; }, 20s)) << console();
    TcpPartner p;
    comiptest::InstallAnswer reply;
    ASSERT_EQ(comiptest::claimPartner(p, port_, own, OTHER_KEY, PAYROLL1, &reply, OTHER_KEY), 0) << console();
    EXPECT_EQ(reply.Code, 0);
    EXPECT_FALSE(reply.Name.empty());
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0A835100u) == 1; }, 20s)) << console();
    EXPECT_NE(console().find("Connection PAL1 is installed for the partner PAYROLL1"), std::string::npos)
        << console();
    // Installed, the same partner asks again on its connection.
    ASSERT_TRUE(p.send(comiptest::ccinRequest(own, comiptest::CLAIM_NONCE, PAYROLL1)));
    const comiptest::InstallAnswer again = comiptest::installAnswerOf(p.readMessage(20000));
    EXPECT_EQ(again.Class, 2) << console();
    EXPECT_EQ(again.Code, 1);
    // Malformed requests on its connection are answered with class 4, code 6: one too short for its header
    // abends its task A42I, one with the reserved byte set ends normally; the listener and servers go on.
    Bytes shortOne = comiptest::ccinAttach(1, {});
    shortOne.pop_back();
    shortOne[3] = uint8_t(shortOne.size());
    shortOne[27] = uint8_t(shortOne.size() - 26);
    ASSERT_TRUE(p.send(shortOne));
    const Bytes shortReply = p.readMessage(20000);
    ASSERT_GE(shortReply.size(), 28u) << console();
    EXPECT_EQ(Bytes(shortReply.begin() + 16, shortReply.begin() + 28),
              Bytes({0, 0, 0, 12, 2, 2, 0, 4, 0, 6, 0, 0}));
    EXPECT_TRUE(consoleLine({"QMV042050E", "A42I"})) << messages();
    Bytes reserved = comiptest::ccinAttach(1, {{10, PAYROLL1}});
    reserved[26 + 4 + 6] = 1;
    ASSERT_TRUE(p.send(reserved));
    const comiptest::InstallAnswer refused = comiptest::installAnswerOf(p.readMessage(20000));
    EXPECT_EQ(refused.Class, 4) << console();
    EXPECT_EQ(refused.Code, 6);
    // Its uninstall: no reply but the conversation's end, and the entry goes while its connection stays.
    ASSERT_TRUE(p.send(comiptest::ccinAttach(3, {{10, PAYROLL1}})));
    const Bytes ended = p.readMessage(20000);
    EXPECT_EQ(comiptest::installAnswerOf(ended).Type, 0) << ended.size();
    TcpPartner next;
    ASSERT_EQ(comiptest::claimPartner(next, port_, own, OTHER_KEY, PAYROLL1, nullptr, OTHER_KEY), 0)
        << console();
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0A835100u) == 2; }, 20s)) << console();
    const std::string c = console();
    EXPECT_NE(c.find("Connection PAL1 is installed", c.find("Connection PAL1 is installed") + 1),
              std::string::npos)
        << c;
}

// The exit, scripted, decides: it sees the install's COMMAREA (its length 308, function 0, a region, the
// partner's LU name); answering 1 the partner is installed with the region's own code page (class 1, code
// 7); answering 2 it is refused (class 2, code 4); renaming the entry to the sysid of a connection that is
// installed already refuses it too and has the exit undo its part; renaming it to a free sysid of the same
// bucket of the store (PNEW beside the generated P name) installs it under that name. Each decision is said
// with the partner's name.
TEST_F(PartnerInstall, TheInstallExitDecidesAndItsDecisionIsSaidWithThePartnersName) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addStanza("TD", "\n" + kovatest::transactionStanza("CCXS", "CCXS"));
    startRegion(2, {{"KOVATEST_CCINX", "1 0 - -;2 0 - -;0 0 RGA -;0 0 PNEW -"}});
    const int own = claimed_ + 1;
    const Bytes PAYROLL1 = {0xD7, 0xC1, 0xE8, 0xD9, 0xD6, 0xD3, 0xD3, 0xF1};
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "PAL1", OTHER_KEY));
    const kovatest::RpccOutput scripted = rpcc({"run", "CCXS"});
    ASSERT_EQ(scripted.exit, 0) << scripted.text << messages();
    ASSERT_TRUE(noted("ccxs.done"));
    auto notesOf = [&](const std::string &prefix) {
        std::vector<std::string> out;
        for (const auto &[key, value] : notes())
            if (key.rfind(prefix, 0) == 0) out.push_back(value);
        return out;
    };
    comiptest::InstallAnswer a;
    TcpPartner first;
    EXPECT_EQ(comiptest::claimPartner(first, port_, own, OTHER_KEY, PAYROLL1, &a, OTHER_KEY), 1) << console();
    EXPECT_EQ(a.Code, 7);
    EXPECT_TRUE(consoleLine({"QMV042055", "PAYROLL1", "PAL1"})) << messages();
    ASSERT_EQ(notesOf("ccinx.install").size(), 1u) << messages();
    EXPECT_EQ(notesOf("ccinx.install")[0], "340100010800504159524F4C4C310000");
    TcpPartner second;
    EXPECT_EQ(comiptest::claimPartner(second, port_, own, OTHER_KEY, PAYROLL1, &a, OTHER_KEY), 2)
        << console();
    EXPECT_EQ(a.Code, 4);
    EXPECT_TRUE(consoleLine({"QMV042054", "PAYROLL1"})) << messages();
    TcpPartner third;
    EXPECT_EQ(comiptest::claimPartner(third, port_, own, OTHER_KEY, PAYROLL1, &a, OTHER_KEY), 2) << console();
    EXPECT_EQ(a.Code, 4);
    EXPECT_TRUE(consoleLine({"QMV042038E", "RGA"})) << messages();
    EXPECT_TRUE(kovatest::eventually([&] { return notesOf("ccinx.removal").size() == 1; }, 20s))
        << messages();
    for (const std::string &removal : notesOf("ccinx.removal"))
        EXPECT_EQ(removal.substr(0, 8), "34010101") << removal;
    TcpPartner fourth;
    EXPECT_EQ(comiptest::claimPartner(fourth, port_, own, OTHER_KEY, PAYROLL1, &a, OTHER_KEY), 0)
        << console();
    EXPECT_TRUE(consoleLine({"QMV042064I", "PNEW", "PAYROLL1"})) << messages();
}

// A client names itself and proves the key of the sysid its applid gives (CLIENT01: CL01), else it is
// refused; proven, its connection is a client's: the reply says what its sign-on needs, a second install on
// it is refused as connected, its uninstall removes the connection (the exit told) so that the next install
// takes the same name again, and its CTIN is answered.
TEST_F(PartnerInstall, AClientThatProvesItsKeyInstallsAClientConnectionThatItsUninstallRemoves) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    startRegion();
    const Bytes CLIENT01 = {0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1};
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", OTHER_KEY));
    const std::string installedLine = "Connection CL01 is installed for the partner CLIENT01";
    auto installs = [&] { return countFrom(console(), 0, installedLine); };
    auto removals = [&] {
        size_t n = 0;
        for (const auto &[key, value] : notes())
            n += key.rfind("ccinx.removal", 0) == 0 && value.substr(0, 8) == "34010100";
        return n;
    };
    comiptest::InstallAnswer a;
    {
        // Without a nonce it is not given to CCIN; with another key, or named by sysid, it is refused.
        TcpPartner bare;
        ASSERT_TRUE(bare.connectTo(port_));
        ASSERT_TRUE(bare.send(comiptest::clientRequest(CLIENT01, {})));
        EXPECT_TRUE(bare.closedWithin(20000)) << console();
        TcpPartner wrong;
        EXPECT_EQ(comiptest::claimWith(wrong, port_, comiptest::clientRequest(CLIENT01),
                                       comiptest::PARTNER_KEY_TEXT, &a, OTHER_KEY),
                  2)
            << console();
        EXPECT_EQ(a.Code, 4);
        TcpPartner bySysId;
        ASSERT_TRUE(bySysId.connectTo(port_));
        ASSERT_TRUE(
            bySysId.send(comiptest::ccinAttach(1, {{1, CLIENT01}, {20, comiptest::CLAIM_NONCE}}, 0, 1)));
        EXPECT_TRUE(bySysId.closedWithin(20000)) << console();
    }
    EXPECT_TRUE(kovatest::eventually([&] { return said(0x0A836105u) == 1; }, 20s)) << console();
    TcpPartner c;
    ASSERT_EQ(comiptest::claimWith(c, port_, comiptest::clientRequest(CLIENT01), OTHER_KEY, &a, OTHER_KEY), 0)
        << console();
    EXPECT_EQ(a.Code, 0);
    EXPECT_EQ(a.Security, Bytes({0, 0, 0, 0})); // the default stanza's local security: nothing to sign on
    EXPECT_TRUE(kovatest::eventually([&] { return installs() == 1; }, 20s)) << console();
    // Its request named no code page: the operator is told the local one is taken.
    EXPECT_NE(console().find("QMV042056W"), std::string::npos) << console();
    ASSERT_TRUE(c.send(comiptest::clientRequest(CLIENT01)));
    const comiptest::InstallAnswer again = comiptest::installAnswerOf(c.readMessage(20000));
    EXPECT_EQ(again.Class, 2) << console();
    EXPECT_EQ(again.Code, 1);
    ASSERT_TRUE(c.send(comiptest::ccinAttach(3, {{10, CLIENT01}}, 0, 1)));
    EXPECT_EQ(comiptest::installAnswerOf(c.readMessage(20000)).Type, 0);
    EXPECT_TRUE(kovatest::eventually([&] { return removals() == 1; }, 20s)) << messages();
    TcpPartner d;
    ASSERT_EQ(comiptest::claimWith(d, port_, comiptest::clientRequest(CLIENT01), OTHER_KEY, &a, OTHER_KEY), 0)
        << console();
    EXPECT_TRUE(kovatest::eventually([&] { return installs() == 2; }, 20s)) << console();
    // CTIN runs for it as for a client (a region's connection would abend A42B) and answers.
    const Bytes device = {0xF3, 0xF2, 0xF7, 0xF8}; // 3278
    ASSERT_TRUE(d.send(comiptest::ccinAttach(0x11, {{6, device}}, 1, 1, comiptest::CTIN_EBCDIC)));
    EXPECT_EQ(comiptest::installAnswerOf(d.readMessage(20000)).Type, 0x12) << console();
    // CTIN abends A42B before it answers anything: its answer shows that it did not (no wait for a line).
    const std::string m = messages();
    EXPECT_EQ(m.find("QMV042050E"), std::string::npos) << m;
}

// A client whose socket closes without an uninstall loses its connection (the exit told) within seconds,
// said on the console, also after a terminal install that failed; the same applid installs again at once.
TEST_F(PartnerInstall, AClientWhoseSocketClosesLosesItsConnectionWithinSeconds) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    startRegion();
    const Bytes CLIENT01 = {0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1};
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", OTHER_KEY));
    // Every call of the exit is a line of its own (a server may note under the same key again).
    auto removals = [&] {
        size_t n = 0;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            n += line.rfind("ccinx.removal", 0) == 0 && line.find("=34010100") != std::string::npos;
        return n;
    };
    for (int round = 1; round <= 2; ++round) {
        {
            TcpPartner c;
            comiptest::InstallAnswer a;
            ASSERT_EQ(
                comiptest::claimWith(c, port_, comiptest::clientRequest(CLIENT01), OTHER_KEY, &a, OTHER_KEY),
                0)
                << console();
            if (round == 2) {
                // Its terminal's install fails for now; what the failed install left must not hold the loss.
                const Bytes device = {0xF3, 0xF2, 0xF7, 0xF8}; // 3278
                ASSERT_TRUE(c.send(comiptest::ccinAttach(0x11, {{6, device}}, 1, 1, comiptest::CTIN_EBCDIC)));
                EXPECT_EQ(comiptest::installAnswerOf(c.readMessage(20000)).Type, 0x12) << console();
            }
        }
        const auto closed = std::chrono::steady_clock::now();
        EXPECT_TRUE(kovatest::eventually([&] { return removals() == size_t(round); }, 30s)) << messages();
        EXPECT_LT(std::chrono::steady_clock::now() - closed, 20s);
        EXPECT_TRUE(kovatest::eventually(
            [&] { return countFrom(console(), 0, "CL01 of the client CLIENT01 is gone") == size_t(round); },
            10s))
            << console();
    }
}

// The external-call client of the install tree (kovarpcc eci): it installs itself with its key, runs a
// program with a COMMAREA over its connection, hears of the program's abend and of a program the region does
// not have, and uninstalls (the exit told); without the key it is refused.
TEST_F(PartnerInstall, TheExternalCallClientRunsAProgramOverItsInstalledConnection) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    startRegion();
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", OTHER_KEY));
    auto eci = [&](const std::vector<std::string> &args, const char *key = OTHER_KEY) {
        kovatest::ScopedEnv k("KOVA_ECI_KEY", key);
        std::vector<std::string> all = {"eci", "-p", std::to_string(port_), "-a", "CLIENT01"};
        all.insert(all.end(), args.begin(), args.end());
        return tool("kovarpcc", all, true);
    };
    kovatest::RpccOutput o = eci({"ECIU", "hello, region"});
    EXPECT_EQ(o.exit, 0) << o.text << messages();
    EXPECT_EQ(o.text, "HELLO, REGION\n") << messages();
    o = eci({"ECIU", "ABEND now"});
    EXPECT_EQ(o.exit, 4) << o.text;
    EXPECT_EQ(o.text, "abend=ECIA\n");
    o = eci({"NOSUCH", "x"});
    EXPECT_EQ(o.exit, 3) << o.text;
    o = eci({"ECIU", "x"}, comiptest::PARTNER_KEY_TEXT);
    EXPECT_EQ(o.exit, 1) << o.text;
    EXPECT_EQ(o.text.find(comiptest::PARTNER_KEY_TEXT), std::string::npos);
    // The client names its code page: its installs leave no warning of a partner that names none.
    EXPECT_EQ(console().find("QMV042056W"), std::string::npos) << console();
}

// The client of doc/operating.md's section title, built as name from the kit with its pkg-config file
// alone: its path, or empty (with the failure said).
std::string buildDocClient(const std::string &dir, const std::string &title = "An external-call client",
                           const std::string &name = "eci") {
    const std::string doc = kovatest::readFile(std::string(KOVA_SOURCE_DIR) + "/doc/operating.md");
    const size_t section = doc.find("### " + title);
    const size_t begin = doc.find("```c\n", section), end = doc.find("```\n", begin + 5);
    EXPECT_NE(section, std::string::npos);
    if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) return "";
    kovatest::writeFile(dir + "/" + name + ".c", doc.substr(begin + 5, end - begin - 5));
    const char *stage = std::getenv("KOVAPATH");
    const std::string build =
        "env -i PATH=\"$PATH\" PKG_CONFIG_PATH='" + std::string(stage) +
        "/lib/pkgconfig' sh -c 'cc -o \"$0\" \"$1\" $(pkg-config --cflags --libs kova-client)' '" + dir +
        "/" + name + "' '" + dir + "/" + name + ".c' 2>'" + dir + "/cc.log'";
    EXPECT_EQ(std::system(build.c_str()), 0) << kovatest::readFile(dir + "/cc.log");
    return dir + "/" + name;
}

// A key file of this user alone holding text.
std::string clientKeyFile(const std::string &dir, const char *text) {
    const std::string path = dir + "/client.key";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string line = std::string(text) + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);
    return path;
}

// Starts the client program with args, its standard output (and its errors with errors) into out and its
// standard input from descriptor in (when one is given): its pid.
pid_t startClient(const std::vector<std::string> &args, const std::string &out, bool errors = false,
                  int in = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) _exit(120);
        dup2(fd, 1);
        if (errors) dup2(fd, 2);
        if (in >= 0) dup2(in, 0);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(121);
    }
    return pid;
}

// A conversation client run with args and input as its standard input, which must end well: its output,
// upper-cased as the terminal's input may be.
std::string conversation(const std::vector<std::string> &args, const std::string &input,
                         const std::string &dir) {
    kovatest::writeFile(dir + "/converse.in", input);
    const int in = open((dir + "/converse.in").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(in, 0);
    const pid_t pid = startClient(args, dir + "/converse.out", false, in);
    close(in);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string out = kovatest::readFile(dir + "/converse.out");
    for (char &ch : out)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// The ten-line client of the documentation, built with pkg-config from the kit, runs a program.
TEST_F(PartnerInstall, TheDocumentedClientBuiltWithPkgConfigRunsAProgram) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    startRegion();
    ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", OTHER_KEY));
    const std::string client = buildDocClient(dir());
    ASSERT_FALSE(client.empty());
    kovatest::ScopedEnv keyFile("KOVA_ECI_KEYFILE", clientKeyFile(dir(), OTHER_KEY).c_str());
    const pid_t pid =
        startClient({client, std::to_string(port_), "CLIENT01", "ECIU", "from the kit"}, dir() + "/eci.out");
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << messages();
    EXPECT_EQ(kovatest::readFile(dir() + "/eci.out"), "FROM THE KIT\n");
}

// doc/operating.md's conversation client, built from the kit with pkg-config, installs a terminal of its
// own and converses with ECHO at it, a transaction the region runs as one routed from the client: ten
// exchanges, then END, which ECHO answers before it ends, and the end of its bracket ends the client. It
// does so at the TCP/IP listener and then at the RPC listener over TCP. Afterwards no task, terminal or
// connection of the client is left.
TEST_F(PartnerInstall, TheExternalCallClientConversesWithARoutedTransactionAtATerminalOfItsOwn) {
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    std::string input, expected;
    for (int i = 0; i < 10; ++i) {
        input += "line " + std::to_string(i) + "\n";
        expected += "ECHO " + std::to_string(i + 1) + ": LINE " + std::to_string(i) + "\n";
    }
    input += "END\n";
    expected += "ECHO ENDED AFTER 10\n";
    const std::string client = buildDocClient(dir(), "A conversation with a transaction", "converse");
    ASSERT_FALSE(client.empty());
    kovatest::ScopedEnv keyFile("KOVA_ECI_KEYFILE", clientKeyFile(dir(), OTHER_KEY).c_str()),
        map("KOVA_EPMAP_DIR", mapDir().c_str());
    for (const std::string &listener : {std::to_string(port_), region_.regionName()}) {
        // Each output's text between the orders of its stream.
        const std::string out = conversation({client, listener, "CLIENT01", "ECHO"}, input, dir());
        size_t at = 0;
        for (size_t line = 0, from = 0; line < 11; ++line) {
            const size_t end = expected.find('\n', from);
            const std::string want = expected.substr(from, end - from);
            from = end + 1;
            const size_t found = out.find(want, at);
            EXPECT_NE(found, std::string::npos) << listener << ": " << want << " in\n" << out << messages();
            if (found != std::string::npos) at = found + want.size();
        }
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11) << listener << ": " << out;
        EXPECT_EQ(notes()["echo.ended"], "10") << listener;
        EXPECT_TRUE(echoLeftNothing(before)) << listener;
    }
}

// A client of the RPC listener (kovarpcc over the local transport, its converse server in its own process)
// holds the same conversation with ECHO: its first message goes to the listener, the next ones to the
// application server that runs ECHO, each answered with ECHO's next output.
TEST_F(PartnerInstall, AClientOfTheRpcListenerConversesWithARoutedTransaction) {
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    std::string input, expected;
    for (int i = 0; i < 10; ++i) {
        input += "line " + std::to_string(i + 1) + "\n";
        expected += "ECHO " + std::to_string(i + 1) + ": LINE " + std::to_string(i) + "\n";
    }
    input.replace(input.rfind("line 10"), 7, "END");
    expected += "ECHO ENDED AFTER 10\n";
    kovatest::ScopedEnv key("KOVA_ECI_KEY", OTHER_KEY), map("KOVA_EPMAP_DIR", mapDir().c_str());
    EXPECT_EQ(conversation({stage_ + "/bin/kovarpcc", "-r", region_.regionName(), "converse", "-a",
                            "CLIENT01", "ECHO", "line 0"},
                           input, dir()),
              expected)
        << messages();
    EXPECT_EQ(notes()["echo.ended"], "10");
}

// The external-call server at a terminal the client installed: kovarpcc eci over the RPC listener installs
// the client and a terminal of its own through CTIN and runs ECIU through the mirror CPMI there, as the
// request's user when its password proves it (the program sees both, and the COMMAREA comes back whole),
// else as the terminal's user; a wrong password is refused with AEY7 and said nowhere, and each terminal
// goes with its client's uninstall. At a display, a request too short for its header abends the server, and
// one that names a user with a password leaves the display's user as it was.
TEST_F(PartnerInstall, TheExternalCallServerRunsAProgramAtATerminalTheClientInstalled) {
    char hash[SUPPR_PWHASH_SIZE];
    ASSERT_EQ(SupPR_HashPassword("ecipw1", hash), 0u);
    addStanza("UD", kovatest::userStanza("ECIU1", hash, "E01", "1", "1"));
    // HELO notes the user its task runs under: at the display, the display's.
    std::filesystem::copy_file(std::string(KOVA_COMIP_PROGRAMS) + "/../comrl_programs/HELO.so",
                               dir() + "/bin/HELO.so", std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", kovatest::programStanza("HELO"));
    addStanza("TD", "\n" + kovatest::transactionStanza("HELO", "HELO"));
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    kovatest::ScopedEnv key("KOVA_ECI_KEY", OTHER_KEY);
    auto eci = [&](const char *password, const std::vector<std::string> &args) {
        kovatest::ScopedEnv pw("KOVA_ECI_PASSWORD", password);
        std::vector<std::string> all = {"eci", "-a", "CLIENT01"};
        all.insert(all.end(), args.begin(), args.end());
        return rpcc(all);
    };
    // 300 bytes: the program's answer at the front, the caller's last byte at the end.
    const std::string data = "who" + std::string(296, '.') + "z";
    struct Answer {
        std::string term, user;
    };
    auto answer = [&](const kovatest::RpccOutput &o) {
        Answer a;
        EXPECT_EQ(o.exit, 0) << o.text << messages();
        EXPECT_EQ(o.text.size(), data.size() + 1) << o.text;
        EXPECT_TRUE(o.text.size() > 3 && o.text.compare(o.text.size() - 3, 3, ".Z\n") == 0) << o.text;
        const size_t term = o.text.find(" TERM="), user = o.text.find(" USER=");
        EXPECT_EQ(o.text.rfind("WHO", 0), 0u) << o.text;
        if (term == std::string::npos || user == std::string::npos) return a;
        a.term = o.text.substr(term + 6, 4);
        a.user = o.text.substr(user + 6, o.text.find('.', user) - user - 6);
        return a;
    };
    const Answer proven = answer(eci("ecipw1", {"-u", "ECIU1", "ECIU", data}));
    EXPECT_EQ(proven.user, "ECIU1");
    EXPECT_EQ(proven.term.size(), 4u);
    EXPECT_NE(proven.term, std::string(4, '\0'));
    EXPECT_NE(proven.term, "DSP1");
    const Answer plain = answer(eci("", {"ECIU", data}));
    EXPECT_FALSE(plain.user.empty());
    // Over the RPC listener too the client's install names its code page.
    EXPECT_EQ(console().find("QMV042056W"), std::string::npos) << console();
    EXPECT_NE(plain.user, "ECIU1") << "the terminal's user runs a request without a password";

    const kovatest::RpccOutput refused = eci("badpw1", {"-u", "ECIU1", "ECIU", "hello"});
    EXPECT_EQ(refused.exit, 4) << refused.text << messages();
    EXPECT_EQ(refused.text, "abend=AEY7\n");
    EXPECT_EQ(messages().find("badpw1"), std::string::npos);
    EXPECT_EQ(messages().find("ecipw1"), std::string::npos);
    // A run whose request data holds no whole request header ends the server with A64C, at a display too.
    const kovatest::RpccOutput shortRun = rpcc({"run", "CPMI", "", "DSP1", std::string(100, 'x')});
    EXPECT_EQ(kovatest::rpccField(shortRun, "abend"), "A64C") << shortRun.text;
    // A request naming a user with a password leaves the display's user as it was: only the server's proof
    // signs that user on, for its call alone (this request's flags byte abends the server before).
    std::string named(120, 'x');
    named.replace(30, 4, "CPMI");
    named.replace(50, 16, "ECIU1   badpw1  ");
    EXPECT_EQ(kovatest::rpccField(rpcc({"run", "CPMI", "", "DSP1", named}), "abend"), "A64C");
    EXPECT_EQ(kovatest::rpccField(rpcc({"run", "HELO", "", "DSP1"}), "result"), "0");
    ASSERT_TRUE(noted("user"));
    EXPECT_NE(notes()["user"], "ECIU1");
    EXPECT_TRUE(echoLeftNothing(before));
}

// The documented client at the RPC listener over TCP, killed while ECHO waits for its next input: no
// connection tells the region, so ECHO's receive hears nothing for a minute, pings the client, finds it gone
// and ECHO ends abnormally.
TEST_F(PartnerInstall, AClientOfTheRpcListenerKilledInItsConversationEndsTheTransactionAfterAMinute) {
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    const std::string client = buildDocClient(dir(), "A conversation with a transaction", "converse");
    ASSERT_FALSE(client.empty());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    kovatest::ScopedEnv keyFile("KOVA_ECI_KEYFILE", clientKeyFile(dir(), OTHER_KEY).c_str()),
        map("KOVA_EPMAP_DIR", mapDir().c_str());
    // Its output line by line, so that ECHO's first answer shows before the kill.
    const pid_t pid =
        startClient({"/usr/bin/stdbuf", "-oL", client, region_.regionName(), "CLIENT01", "ECHO"},
                    dir() + "/converse.out", false, fds[0]);
    close(fds[0]);
    const std::string first = "first\n";
    ASSERT_EQ(write(fds[1], first.data(), first.size()), ssize_t(first.size()));
    EXPECT_TRUE(kovatest::eventually(
        [&] { return kovatest::readFile(dir() + "/converse.out").find("ECHO 1:") != std::string::npos; },
        60s))
        << kovatest::readFile(dir() + "/converse.out") << messages();
    kill(pid, SIGKILL);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[1]);
    const auto killed = std::chrono::steady_clock::now();
    Census after;
    EXPECT_TRUE(kovatest::eventually(
        [&] { return (after = census()).tasks.find("ECHO") == std::string::npos; }, 150s))
        << after.text() << messages();
    const auto took = std::chrono::steady_clock::now() - killed;
    EXPECT_GE(took, 50s) << "a minute of silence before the ping";
    EXPECT_LT(took, 100s);
    EXPECT_EQ(notes().count("echo.ended"), 0u) << "ECHO did not end normally";
    EXPECT_EQ(state(), 1);
}

// The application server that runs ECHO killed while ECHO waits for the next input of an RPC client: the
// region's clean-up of the dead server ends the conversation, the client's next input gets the end, the
// client uninstalls itself, and no task, terminal or connection of it is left; the region runs on.
TEST_F(PartnerInstall, AServerKilledWhileItsTransactionWaitsForAnRpcClientEndsTheConversation) {
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    kovatest::ScopedEnv key("KOVA_ECI_KEY", OTHER_KEY), map("KOVA_EPMAP_DIR", mapDir().c_str());
    const pid_t pid = startClient(
        {stage_ + "/bin/kovarpcc", "-r", region_.regionName(), "converse", "-a", "CLIENT01", "ECHO", "first"},
        dir() + "/converse.out", false, fds[0]);
    close(fds[0]);
    EXPECT_TRUE(kovatest::eventually(
        [&] { return kovatest::readFile(dir() + "/converse.out").find("ECHO 1:") != std::string::npos; },
        60s))
        << kovatest::readFile(dir() + "/converse.out") << messages();
    ASSERT_TRUE(noted("echo.pid"));
    ASSERT_TRUE(kovatest::killOutsideCrucialHolds(pid_t(std::stol(notes()["echo.pid"]))));
    const std::string second = "second\n";
    EXPECT_EQ(write(fds[1], second.data(), second.size()), ssize_t(second.size()));
    close(fds[1]);
    int status = -1;
    const bool ended = kovatest::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 90s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << kovatest::readFile(dir() + "/converse.out") << messages();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_TRUE(echoLeftNothing(before));
    EXPECT_EQ(notes().count("echo.ended"), 0u) << "ECHO did not end normally";
    EXPECT_EQ(state(), 1);
}

// The same client killed while ECHO waits for its next input: the region hears the connection close, ECHO
// ends abnormally within seconds, and the client's connection and terminal go.
TEST_F(PartnerInstall, AClientKilledInItsConversationEndsTheTransactionAndLeavesNothing) {
    Census before;
    ASSERT_NO_FATAL_FAILURE(startForEcho(&before));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    kovatest::ScopedEnv key("KOVA_ECI_KEY", OTHER_KEY);
    const pid_t pid = startClient({stage_ + "/bin/kovarpcc", "converse", "-p", std::to_string(port_), "-a",
                                   "CLIENT01", "ECHO", "first"},
                                  dir() + "/converse.out", false, fds[0]);
    close(fds[0]);
    const std::string second = "second\n";
    ASSERT_EQ(write(fds[1], second.data(), second.size()), ssize_t(second.size()));
    // ECHO has answered the second input and waits for the third, which never comes.
    EXPECT_TRUE(kovatest::eventually(
        [&] { return kovatest::readFile(dir() + "/converse.out").find("ECHO 2:") != std::string::npos; },
        60s))
        << kovatest::readFile(dir() + "/converse.out") << messages();
    Census during = census();
    EXPECT_NE(during.tasks.find("ECHO"), std::string::npos) << during.text();
    kill(pid, SIGKILL);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[1]);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(echoLeftNothing(before));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 30s);
    EXPECT_EQ(notes().count("echo.ended"), 0u) << "ECHO did not end normally";
    EXPECT_EQ(state(), 1);
}

// Two hundred external-call clients, eight at a time, each installing itself with its key and LINKing a
// program; every other one is killed at a random moment of its life (installing, or running its program).
// The region stays up, every client left alive gets its answer, every install the exit was told of is
// removed once (a dead client's with its console line), and afterwards no connection, terminal or task of a
// client is left and region storage in use is what it was after a warm-up of the same kind. Every free
// of region storage is checked for a region mutex still chained in the block.
TEST_F(PartnerInstall, TwoHundredClientsComingAndGoingLeaveNothingBehind) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addCensus();
    constexpr int kClients = 200, kAtOnce = 8, kWarmUp = 48;
    // Applid ECIxyz proves the key of sysid ECyz.
    auto applid = [](int i) {
        const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        return std::string("ECI") + digits[i / 36 / 36 % 36] + digits[i / 36 % 36] + digits[i % 36];
    };
    startRegion(kAtOnce, {{"KOVA_CHECKLOCKS_ON_FREE", "1"}});
    for (int i = 0; i < kClients + kWarmUp; ++i) {
        const std::string a = applid(i);
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), a.substr(0, 2) + a.substr(4), OTHER_KEY));
    }
    kovatest::ScopedEnv key("KOVA_ECI_KEY", OTHER_KEY);
    const std::string kovarpcc = stage_ + "/bin/kovarpcc";
    struct Client {
        pid_t pid = -1;
        bool killed = false;
        std::chrono::steady_clock::time_point killAt;
        int status = -1;
        std::string out, data;
    };
    std::vector<Client> clients(kClients + kWarmUp);
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    std::srand(seed);
    // Runs clients [from, to), kAtOnce at a time. A killed one's program holds its server half a second, and
    // it dies within half a second of its start: while it installs, or while its program runs.
    auto run = [&](int from, int to, bool kills) {
        std::vector<int> live;
        for (int next = from; next < to || !live.empty();) {
            while (next < to && live.size() < size_t(kAtOnce)) {
                Client &c = clients[size_t(next)];
                c.out = dir() + "/eci." + std::to_string(next);
                c.killed = kills && next % 2 == 1;
                c.killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::rand() % 500);
                const bool holds = c.killed || (next >= kClients && next < kClients + kAtOnce);
                c.data = (holds ? "wait " : "client ") + std::to_string(next);
                c.pid = startClient(
                    {kovarpcc, "eci", "-p", std::to_string(port_), "-a", applid(next), "ECIU", c.data}, c.out,
                    true);
                live.push_back(next++);
            }
            std::this_thread::sleep_for(5ms);
            for (auto it = live.begin(); it != live.end();) {
                Client &c = clients[size_t(*it)];
                if (c.killed && std::chrono::steady_clock::now() >= c.killAt) kill(c.pid, SIGKILL);
                if (waitpid(c.pid, &c.status, WNOHANG) == c.pid) {
                    it = live.erase(it);
                } else {
                    ++it;
                }
            }
        }
    };
    auto answered = [&](int i) {
        const Client &c = clients[size_t(i)];
        std::string upper = c.data;
        for (char &ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0 && kovatest::readFile(c.out) == upper + "\n";
    };
    // The exit's calls for applid: installs and removals.
    auto exitCalls = [&](const std::string &a, bool removal) {
        std::string hex;
        for (const char ch : a) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", unsigned(uint8_t(ch)));
            hex += two;
        }
        const std::string head = removal ? "=34010100" : "=34010000";
        size_t n = 0;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            n += line.rfind(removal ? "ccinx.removal" : "ccinx.install", 0) == 0 &&
                 line.find(head) != std::string::npos && line.find(hex) != std::string::npos;
        return n;
    };
    // The region runs with frees checked for live mutexes, which keeps freed blocks out of the threads'
    // caches: what is in use is counted exactly.
    auto asBefore = [&](const Census &now, const Census &before) {
        return now.connections == before.connections && now.terminals == before.terminals &&
               now.tasks.find("CCIN") == std::string::npos && now.tasks.find("CPMI") == std::string::npos &&
               now.regionBlocks == before.regionBlocks && now.regionBytes == before.regionBytes &&
               now.sharedBytes == before.sharedBytes && now.sharedBlocks == before.sharedBlocks;
    };
    // Whether every install of clients [from, to) the exit was told of has been removed, once.
    auto removed = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (exitCalls(applid(i), true) != exitCalls(applid(i), false)) return false;
        return true;
    };
    // The warm-up loads the programs and gives every server and thread what it keeps (its task areas, its
    // caches): first clients whose program holds its server a while, so that all servers take part, then
    // clients that run as the others do, and clients that die among them.
    ASSERT_TRUE(kovatest::eventually([&] { return running("kovaas").size() == size_t(kAtOnce); }, 60s));
    run(kClients, kClients + kAtOnce, false);
    run(kClients + kAtOnce, kClients + 2 * kAtOnce, false);
    for (int i = kClients; i < kClients + 2 * kAtOnce; ++i) {
        const Client &c = clients[size_t(i)];
        ASSERT_TRUE(answered(i)) << kovatest::readFile(c.out) << messages();
    }
    run(kClients + 2 * kAtOnce, kClients + kWarmUp, true);
    EXPECT_TRUE(kovatest::eventually([&] { return removed(kClients, kClients + kWarmUp); }, 60s))
        << messages();
    // The exit is told before the entry goes, which waits while the entry is in use.
    Census before;
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            before = census();
            return before.connections.find("EC") == std::string::npos &&
                   before.tasks.find("CCIN") == std::string::npos &&
                   before.tasks.find("CPMI") == std::string::npos;
        },
        60s))
        << before.text();
    ASSERT_GT(before.regionBlocks, 0) << before.text();
    run(0, kClients, true);
    ASSERT_EQ(state(), 1) << "seed " << seed << "\n" << console();
    size_t installs = 0, dead = 0;
    for (int i = 0; i < kClients; ++i) {
        const Client &c = clients[size_t(i)];
        if (!c.killed || !WIFSIGNALED(c.status)) {
            EXPECT_TRUE(answered(i)) << i << " (seed " << seed << "): " << kovatest::readFile(c.out);
        }
        installs += exitCalls(applid(i), false);
        dead += c.killed && WIFSIGNALED(c.status);
    }
    // A client may outrun its kill when the loop that kills it is held up by the machine's load; such a
    // client was answered (checked above). Most kills land.
    EXPECT_GE(dead, size_t(kClients / 2) * 9 / 10);
    EXPECT_LE(dead, size_t(kClients / 2));
    // Each install is removed once, whether its client uninstalled or died.
    EXPECT_TRUE(kovatest::eventually([&] { return removed(0, kClients); }, 120s)) << "seed " << seed << "\n"
                                                                                  << messages();
    for (int i = 0; i < kClients; ++i)
        EXPECT_LE(exitCalls(applid(i), false), 1u) << applid(i);
    // A dead client's removal is said with its name; one that uninstalled is not.
    size_t deadInstalls = 0;
    for (int i = 0; i < kClients; ++i) {
        const size_t said = countFrom(console(), 0, "of the client " + applid(i) + " is gone");
        const bool died = clients[size_t(i)].killed && WIFSIGNALED(clients[size_t(i)].status);
        EXPECT_LE(said, died ? exitCalls(applid(i), false) : 0u) << applid(i) << "\n" << console();
        deadInstalls += died ? exitCalls(applid(i), false) : 0;
    }
    EXPECT_GT(deadInstalls, 0u);
    EXPECT_GT(installs, size_t(kClients / 2));
    Census after;
    EXPECT_TRUE(kovatest::eventually([&] { return asBefore(after = census(), before); }, 60s))
        << after.text() << " after; " << before.text() << " before";
    EXPECT_EQ(state(), 1);
    for (const char *fault : {"QMV044019E", "A42K", "QMV044007E"})
        EXPECT_EQ(messages().find(fault), std::string::npos) << fault << " (seed " << seed << ")\n"
                                                             << messages();
}

} // namespace
