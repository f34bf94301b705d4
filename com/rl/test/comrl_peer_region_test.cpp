// A started region and rpcpeer, a client of its RPC listener that sends what its input says and logs every
// message the region calls it with: its install through CCIN and the region's notice, the listener's and
// the application server's refusals of malformed or foreign messages, the close notice that has CCIN
// uninstall the client, a transaction's conversation with the client and the dump taken during it, CFTS's
// pings of a quiet client, and the region's shutdown telling its installed clients.
#include "com/ip/comip_flows.h"
#include "com/ip/test/comip_claim.h"
#include "com/rl/comrl_wire.h"

#include "inf/du/test/dumpfile.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace comrl_peer_test {

using namespace std::chrono_literals;
using kovatest::Bytes;

const char *const CLIENT_KEYS[] = {"ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978",
                                   "00112233445566778899aabbccddeeff0123456789abcdef1032547698badcfe"};
const char *const TOKENS[] = {"5EE70102030405060708090A0B0C0D0E", // rpcpeer's own
                              "5EE70202030405060708090A0B0C0D0E"};

std::string hex(const Bytes &b, size_t from = 0) {
    std::string s;
    char t[3];
    for (size_t i = from; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, "%02X", b[i]);
        s += t;
    }
    return s;
}

Bytes unhex(const std::string &text) {
    Bytes b;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        b.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return b;
}

// CLIENT01, CLIENT02, ... in EBCDIC: the applids whose connections are CL01, CL02, ...
Bytes clientName(size_t peer) {
    return {0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, uint8_t(0xF1 + peer)};
}

// One application-data record of text.
Bytes gds(const std::string &text) {
    Bytes r(ComIP_GDSRecordSize(uint32_t(text.size())));
    ComIP_PutGDSRecord(r.data(), COMIP_GDS_APPLICATION, reinterpret_cast<const uint8_t *>(text.data()),
                       uint32_t(text.size()));
    return r;
}

// The records of a message the region sent, after its header and the binding it may carry.
Bytes recordsOf(const Bytes &m) {
    return m.size() < COMRL_TX_HEADER ? Bytes{} : Bytes(m.begin() + ComRL_RecordOffset(m.data()), m.end());
}

class RpcPeer : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMRL_PROGRAMS);
        std::filesystem::copy_file(std::string(KOVA_COMRL_PROGRAMS) + "/../comip_programs/ECIC.so",
                                   dir() + "/bin/ECIC.so", std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("ECIC"));
        for (const char *tran : {"ECIC", "TALK", "AGED"})
            addStanza("TD", "\n" + kovatest::transactionStanza(tran, tran));
        startWith("", {}, {{"KOVATEST_AGED_TOKEN", TOKENS[0]}, {"KOVATEST_TALKS", std::to_string(TALKS)}});
        ASSERT_TRUE(running()) << console();
        for (size_t i = 0; i < std::size(CLIENT_KEYS); ++i)
            ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL0" + std::to_string(i + 1), CLIENT_KEYS[i]));
        startPeer();
    }
    void TearDown() override {
        for (Peer &p : peers_) {
            if (p.input >= 0) close(p.input);
            if (p.pid > 0) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, nullptr, 0);
            }
        }
        ProgramRegion::TearDown();
    }

    // One more rpcpeer, its token the next of TOKENS, bound and ready.
    void startPeer() {
        Peer p;
        p.log = dir() + "/peer" + std::to_string(peers_.size()) + ".log";
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const std::string map = mapDir(), region = region_.regionName();
        p.pid = fork();
        if (p.pid == 0) {
            dup2(fds[0], 0);
            setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
            execl(RPCPEER_PATH, RPCPEER_PATH, region.c_str(), p.log.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        p.input = fds[1];
        peers_.push_back(p);
        const size_t n = peers_.size() - 1;
        ASSERT_TRUE(kovatest::eventually([&] { return !lines("bound ", n).empty(); }, 20s)) << log(n);
        if (n > 0) tell(std::string("token ") + TOKENS[n], n);
    }
    // Kills rpcpeer n outright.
    void killPeer(size_t n) {
        kill(peers_[n].pid, SIGKILL);
        waitpid(peers_[n].pid, nullptr, 0);
        peers_[n].pid = -1;
    }

    std::string log(size_t n = 0) const { return kovatest::readFile(peers_[n].log); }
    // The log's lines that begin with prefix, without it.
    std::vector<std::string> lines(const std::string &prefix, size_t n = 0) const {
        std::vector<std::string> out;
        std::istringstream in(log(n));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    // The messages the region called rpcpeer n with.
    std::vector<Bytes> got(size_t n = 0) const {
        std::vector<Bytes> out;
        for (const std::string &l : lines("got ", n))
            out.push_back(unhex(l));
        return out;
    }
    // Waits for rpcpeer n to have been called count times in all: the messages.
    std::vector<Bytes> gotAtLeast(size_t count, size_t n = 0) const {
        std::vector<Bytes> all;
        EXPECT_TRUE(kovatest::eventually([&] { return (all = got(n)).size() >= count; }, 30s)) << log(n);
        return all;
    }
    // One command that calls nobody.
    void tell(const std::string &command, size_t n = 0) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(peers_[n].input, line.data(), line.size()), ssize_t(line.size()));
    }
    // One command that calls the region: the call's result and answer (-99 when rpcpeer refused it).
    std::pair<long, Bytes> call(const std::string &command, size_t n = 0) {
        const size_t answered = lines("answer ", n).size(), refused = lines("error", n).size();
        tell(command, n);
        std::vector<std::string> answers;
        EXPECT_TRUE(kovatest::eventually(
            [&] {
                return (answers = lines("answer ", n)).size() > answered ||
                       lines("error", n).size() > refused;
            },
            60s))
            << command << "\n"
            << log(n);
        if (answers.size() == answered) return {-99, {}};
        const std::string &a = answers.back();
        const size_t blank = a.find(' ');
        return {std::stol(a.substr(0, blank)),
                blank == std::string::npos ? Bytes{} : unhex(a.substr(blank + 1))};
    }
    // The install message in one of the region's messages, read as the TCP/IP tests read theirs.
    static comiptest::InstallAnswer installOf(const Bytes &m) {
        if (m.size() < COMRL_TX_HEADER) return {};
        Bytes tcp(12, 0);
        const Bytes r = recordsOf(m);
        tcp.insert(tcp.end(), r.begin(), r.end());
        return comiptest::installAnswerOf(tcp);
    }
    // rpcpeer n's install as CLIENT0<n+1> proving the client's key: the reply's class, -1 when none came.
    int install(size_t n = 0) {
        const auto [result, challenge] =
            call("send listener 1 A0 bind fmh hex:" + hex(comiptest::clientRequest(clientName(n)), 12), n);
        const comiptest::InstallAnswer c = installOf(challenge);
        EXPECT_EQ(result, 0) << console();
        if (result != 0 || c.Type != 5 || c.Nonce.size() != 16) return -1;
        EXPECT_EQ(challenge[8], COMRL_TX_BINDING) << "the application server's binding";
        const Bytes proof =
            comiptest::installMessage(6,
                                      {{21, comiptest::partnerProof(true, comiptest::CLAIM_NONCE.data(),
                                                                    c.Nonce.data(), CLIENT_KEYS[n])}},
                                      false, 1);
        const auto [second, reply] = call("send server " + std::to_string(ComIP_Get16(challenge.data() + 6)) +
                                              " 20 hex:" + hex(proof, 12),
                                          n);
        const comiptest::InstallAnswer r = installOf(reply);
        return second == 0 && r.Type == 2 ? r.Class : -1;
    }
    std::string connections() {
        EXPECT_EQ(kovatest::rpccField(rpcc({"run", "ECIC"}), "result"), "0");
        return notes()["census.connections"];
    }

    struct Peer {
        pid_t pid = -1;
        int input = -1;
        std::string log;
    };
    static constexpr int TALKS = 3;
    std::vector<Peer> peers_;
};

// The install: the region's notice reaches the client's own server (29 bytes: the install flag, the chain
// byte, the RH byte, the client's token and one byte), the connection is defined. Then what the listener and
// the application server refuse, each with its result, a symptom record and a line on CSMT, the client
// still installed; a close notice has CCIN uninstall it, and a second notice does nothing.
TEST_F(RpcPeer, InstallsRefusalsAndTheCloseNoticeThatUninstalls) {
    ASSERT_EQ(install(), 0) << log() << console();
    EXPECT_TRUE(consoleLine({"Connection", "CL01", "is installed for the partner CLIENT01"})) << console();
    std::vector<Bytes> notices;
    ASSERT_TRUE(kovatest::eventually([&] { return !(notices = got()).empty(); }, 20s)) << log();
    const Bytes &notice = notices.front();
    ASSERT_EQ(notice.size(), COMRL_INSTALL_NOTICE) << hex(notice);
    EXPECT_EQ(notice[8], 0x08);
    EXPECT_EQ(notice[9], 0x03);
    EXPECT_EQ(notice[10], 0x90);
    EXPECT_EQ(hex(Bytes(notice.begin() + 12, notice.begin() + 28)), TOKENS[0]);
    EXPECT_NE(connections().find("CL01"), std::string::npos);

    struct Row {
        const char *what;
        std::string token, command;
        long result;
        const char *said;
    } rows[] = {
        {"a header of 27 bytes", TOKENS[0], "raw listener " + hex(Bytes(27, 0)), 7,
         "DCE RPC header too short"},
        {"a stranger's attach", "00112233445566778899AABBCCDDEEFF",
         "send listener 1 A0 fmh5:ECHO gds:0123456789", 5, "DCE RPC request outside connection envelope"},
        {"a stranger's install without its binding", "00112233445566778899AABBCCDDEEFF",
         "send listener 1 A0 fmh5:CCIN", 7, "DCE RPC request has no string binding"},
        {"a session the server does not hold", TOKENS[0], "send server 999 20 gds:x", 7,
         "DCE RPC request has invalid sessid"},
    };
    for (const Row &r : rows) {
        const size_t before = countFrom(messages(), 0, r.said), recorded = countFrom(symptoms(), 0, r.said);
        tell("token " + r.token);
        EXPECT_EQ(call(r.command).first, r.result) << r.what;
        EXPECT_TRUE(kovatest::eventually([&] { return countFrom(messages(), 0, r.said) == before + 1; }, 20s))
            << r.what << messages();
        EXPECT_EQ(countFrom(symptoms(), 0, r.said), recorded + 1) << r.what << " has its symptom record";
    }
    EXPECT_NE(connections().find("CL01"), std::string::npos) << "refusals leave the client installed";

    // The close notice: CCIN takes the connection away; the client, closed, is told nothing more.
    EXPECT_EQ(call("send listener 0 00 flags:01").first, 0);
    EXPECT_TRUE(kovatest::eventually([&] { return connections().find("CL01") == std::string::npos; }, 30s))
        << console();
    EXPECT_EQ(call("send listener 0 00 flags:01").first, 0) << "a closed client's second notice";
    EXPECT_EQ(got().size(), 1u) << log();
}

// A region's shutdown sends each installed client one close notice (the bare header, flags 0x01), to two
// clients at once.
TEST_F(RpcPeer, ShutdownSendsEachInstalledClientItsCloseNotice) {
    startPeer();
    for (size_t n = 0; n < 2; ++n) {
        ASSERT_EQ(install(n), 0) << log(n) << console();
        gotAtLeast(1, n);
    }
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    for (size_t n = 0; n < 2; ++n) {
        const std::vector<Bytes> all = got(n);
        ASSERT_EQ(all.size(), 2u) << log(n);
        EXPECT_EQ(all[1].size(), COMRL_TX_HEADER);
        EXPECT_EQ(all[1][8], COMRL_TX_CLOSE);
        EXPECT_EQ(hex(Bytes(all[1].begin() + 12, all[1].end())), TOKENS[n]);
    }
}

// A transaction allocates a conversation to the installed client: the attach with the user and a scrambled
// password, the application server's binding once, session 32768; the client answers each message with CD by
// calling that binding, and its call comes back with the transaction's next message, the last one with EB.
// A system dump taken while the conversation is live holds the listener's records of the task's process and
// of both installed clients, their secrets masked.
TEST_F(RpcPeer, ATransactionAllocatesAConversationToTheClientAndTheyTalk) {
    startPeer();
    for (size_t n = 0; n < 2; ++n) {
        ASSERT_EQ(install(n), 0) << log(n) << console();
        gotAtLeast(1, n);
    }
    EXPECT_EQ(kovatest::rpccField(rpcc({"schedule", "TALK", "", "", "async"}), "result"), "0");
    const std::vector<Bytes> all = gotAtLeast(2);
    ASSERT_GE(all.size(), 2u) << console();
    const Bytes &attach = all[1];
    ASSERT_GE(attach.size(), COMRL_TX_WITH_BIND) << hex(attach);
    EXPECT_EQ(ComIP_Get16(attach.data() + 6), 32768u) << "the first session id";
    EXPECT_EQ(attach[8] & COMRL_TX_BINDING, COMRL_TX_BINDING);
    EXPECT_EQ(attach[11], COMRL_TX_BB | COMRL_TX_CD);
    const Bytes r = recordsOf(attach);
    const Bytes fmh5 = {0x1A, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xD7, 0xC5,
                        0xC5, 0xD9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x03, 0x01};
    ASSERT_GE(r.size(), fmh5.size() + 2) << hex(r);
    EXPECT_EQ(hex(Bytes(r.begin(), r.begin() + long(fmh5.size()))), hex(fmh5));
    const Bytes password(r.begin() + long(fmh5.size()), r.begin() + long(fmh5.size()) + 2);
    EXPECT_NE(password, (Bytes{0xD7, 0xE6})) << "the password goes scrambled";
    EXPECT_NE(password, (Bytes{'P', 'W'}));
    const auto text = [](const Bytes &m) {
        const Bytes records = recordsOf(m);
        return records.size() < 4 ? std::string() : std::string(records.begin() + 4, records.end());
    };
    Bytes data = gds("HELLO");
    const Bytes ping = gds("PING1");
    data.insert(data.end(), ping.begin(), ping.end());
    EXPECT_EQ(hex(Bytes(r.end() - long(std::min(data.size(), r.size())), r.end())), hex(data))
        << "the data the refused flush kept goes with the next";

    for (int i = 1; i <= TALKS; ++i) {
        const auto [result, answer] = call("send server 32768 20 gds:PONG" + std::to_string(i));
        ASSERT_EQ(result, 0) << log() << console();
        ASSERT_GE(answer.size(), COMRL_TX_HEADER) << log();
        EXPECT_EQ(answer[8] & COMRL_TX_BINDING, 0) << "the binding goes once";
        if (i < TALKS) {
            EXPECT_EQ(answer[11], COMRL_TX_CD);
            EXPECT_EQ(text(answer), "PING" + std::to_string(i + 1));
        } else {
            EXPECT_EQ(answer[11], COMRL_TX_EB);
            EXPECT_EQ(text(answer), "BYE");
        }
    }
    ASSERT_TRUE(noted("talk.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["alloc"], "0");
    EXPECT_EQ(n["flush"], "15A0010A") << "no CD, no EB: nothing sent";
    for (int i = 1; i <= TALKS; ++i) {
        EXPECT_EQ(n["recv." + std::to_string(i)], "PONG" + std::to_string(i));
        EXPECT_EQ(n["wc." + std::to_string(i)], "6") << "the client gave the turn";
    }
    EXPECT_EQ(n["end"], "0");
    EXPECT_EQ(n["sync3"], "10086041") << "sync level syncpoint is not the provider's";
    EXPECT_EQ(n["sync3.state"], "1") << "the block stays reset";
    EXPECT_EQ(got().size(), 2u) << "every later message went along the client's waiting calls";
    EXPECT_EQ(n["snap.resp"], "0");
    const std::string snapFile = dir() + "/dumps/dir1/SNAP0001.dmp01";
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(snapFile); }, 30s)) << messages();
    ASSERT_TRUE(kovatest::eventually(
        [&] { return messages().find(kovatest::messageName(0x0D00501Cu)) != std::string::npos; }, 30s));
    const std::vector<dumptest::Record> recs = dumptest::readRecords(snapFile);
    const auto count = [&](uint16_t id) {
        return std::count_if(recs.begin(), recs.end(),
                             [&](const dumptest::Record &rec) { return rec.Id == id; });
    };
    // The task part of TALK's server: its process state, the conversation, its slots and buffers.
    EXPECT_GE(count(2985), 1) << "one task part of the listener's records per server";
    EXPECT_EQ(count(2985), count(2986));
    std::vector<const dumptest::Record *> conversations;
    for (const dumptest::Record &rec : recs)
        if (rec.Id == 2988) conversations.push_back(&rec);
    ASSERT_EQ(conversations.size(), 1u) << "TALK's conversation";
    EXPECT_EQ(conversations[0]->Data.size(), 460u);
    EXPECT_NE(conversations[0]->Data.find(std::string(10, '*')), std::string::npos) << "its password masked";
    EXPECT_EQ(count(2989), 8);
    EXPECT_EQ(count(2990), 1);
    EXPECT_EQ(count(2991), 1);
    // The system part: the section and both clients, their tokens masked.
    EXPECT_EQ(count(2992), 1);
    EXPECT_EQ(count(2994), 1);
    EXPECT_EQ(count(2993), 1);
    std::vector<const dumptest::Record *> clients;
    for (const dumptest::Record &rec : recs)
        if (rec.Id == 2995) clients.push_back(&rec);
    ASSERT_EQ(clients.size(), 2u);
    for (const dumptest::Record *c : clients) {
        EXPECT_EQ(c->Data.size(), 664u);
        EXPECT_EQ(c->Data.substr(28, 16), std::string(16, '*')) << "its token masked";
    }
}

// CFTS pings a client that has been quiet for half an hour (AGED makes it look so) and not one that answered
// since; a client that no longer answers is reported with its connection and uninstalled by CCIN, once.
TEST_F(RpcPeer, CFTSPingsAQuietClientAndUninstallsOneThatDoesNotAnswer) {
    ASSERT_EQ(install(), 0) << log() << console();
    gotAtLeast(1);
    const auto run = [&](const char *tran) { return kovatest::rpccField(rpcc({"run", tran}), "result"); };
    ASSERT_EQ(run("AGED"), "0");
    EXPECT_EQ(notes()["aged"], "1");
    ASSERT_EQ(run("CFTS"), "0") << console();
    const std::vector<Bytes> all = gotAtLeast(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].size(), COMRL_TX_HEADER);
    EXPECT_EQ(all[1][8], COMRL_TX_PING);
    EXPECT_EQ(ComIP_Get16(all[1].data() + 6), 0u);
    EXPECT_EQ(hex(Bytes(all[1].begin() + 12, all[1].end())), TOKENS[0]);
    ASSERT_EQ(run("CFTS"), "0");
    EXPECT_EQ(got().size(), 2u) << "a client that answered is not pinged again";

    killPeer(0);
    const std::string lost = kovatest::messageName(0x0A40B040u);
    ASSERT_EQ(run("AGED"), "0");
    ASSERT_EQ(run("CFTS"), "0");
    EXPECT_TRUE(consoleLine({lost, "CL01", "CLIENT01"})) << messages();
    EXPECT_TRUE(kovatest::eventually([&] { return connections().find("CL01") == std::string::npos; }, 30s))
        << console();
    ASSERT_EQ(run("AGED"), "0");
    EXPECT_EQ(notes()["aged"], "0") << "the client's block went with its connection";
    ASSERT_EQ(run("CFTS"), "0");
    EXPECT_EQ(countFrom(messages(), 0, lost), 1u) << messages();
}

} // namespace comrl_peer_test
