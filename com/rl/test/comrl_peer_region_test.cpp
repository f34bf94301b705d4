// A started region and rpcpeer, a client of its RPC listener that sends what its input says and logs every
// message the region calls it with: its install through CCIN and the region's notice, the listener's and
// the application server's refusals of malformed or foreign messages, the close notice that has CCIN
// uninstall the client, and the region's shutdown telling an installed client.
#include "com/ip/test/comip_claim.h"
#include "com/rl/comrl_wire.h"

#include "test/support/programregion.h"

#include <gtest/gtest.h>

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

const char *const CLIENT_KEY = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";
const Bytes CLIENT01 = {0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1};
const char *const TOKEN = "5EE70102030405060708090A0B0C0D0E"; // rpcpeer's own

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

class RpcPeer : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_COMRL_PROGRAMS);
        std::filesystem::copy_file(std::string(KOVA_COMRL_PROGRAMS) + "/../comip_programs/ECIC.so",
                                   dir() + "/bin/ECIC.so", std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("ECIC"));
        addStanza("TD", "\n" + kovatest::transactionStanza("ECIC", "ECIC"));
        startWith("");
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", CLIENT_KEY));
        log_ = dir() + "/peer.log";
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const std::string map = mapDir(), region = region_.regionName();
        peer_ = fork();
        if (peer_ == 0) {
            dup2(fds[0], 0);
            setenv("KOVA_EPMAP_DIR", map.c_str(), 1);
            execl(RPCPEER_PATH, RPCPEER_PATH, region.c_str(), log_.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        input_ = fds[1];
        ASSERT_TRUE(kovatest::eventually([&] { return !lines("bound ").empty(); }, 20s)) << log();
    }
    void TearDown() override {
        if (input_ >= 0) close(input_);
        if (peer_ > 0) {
            kill(peer_, SIGKILL);
            waitpid(peer_, nullptr, 0);
        }
        ProgramRegion::TearDown();
    }

    std::string log() const { return kovatest::readFile(log_); }
    // The log's lines that begin with prefix, without it.
    std::vector<std::string> lines(const std::string &prefix) const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    // The messages the region called rpcpeer with.
    std::vector<Bytes> got() const {
        std::vector<Bytes> out;
        for (const std::string &l : lines("got "))
            out.push_back(unhex(l));
        return out;
    }
    // One command that calls nobody.
    void tell(const std::string &command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(input_, line.data(), line.size()), ssize_t(line.size()));
    }
    // One command that calls the region: the call's result and answer (-99 when rpcpeer refused it).
    std::pair<long, Bytes> call(const std::string &command) {
        const size_t answered = lines("answer ").size(), refused = lines("error").size();
        tell(command);
        std::vector<std::string> answers;
        EXPECT_TRUE(kovatest::eventually(
            [&] { return (answers = lines("answer ")).size() > answered || lines("error").size() > refused; },
            60s))
            << command << "\n"
            << log();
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
        tcp.insert(tcp.end(), m.begin() + ComRL_RecordOffset(m.data()), m.end());
        return comiptest::installAnswerOf(tcp);
    }
    // rpcpeer's install as CLIENT01 proving the client's key: the reply's class, -1 when none came.
    int install() {
        const auto [result, challenge] =
            call("send listener 1 A0 bind fmh hex:" + hex(comiptest::clientRequest(CLIENT01), 12));
        const comiptest::InstallAnswer c = installOf(challenge);
        EXPECT_EQ(result, 0) << console();
        if (result != 0 || c.Type != 5 || c.Nonce.size() != 16) return -1;
        EXPECT_EQ(challenge[8], COMRL_TX_BINDING) << "the application server's binding";
        const Bytes proof = comiptest::installMessage(
            6,
            {{21, comiptest::partnerProof(true, comiptest::CLAIM_NONCE.data(), c.Nonce.data(), CLIENT_KEY)}},
            false, 1);
        const auto [second, reply] = call("send server " + std::to_string(ComIP_Get16(challenge.data() + 6)) +
                                          " 20 hex:" + hex(proof, 12));
        const comiptest::InstallAnswer r = installOf(reply);
        return second == 0 && r.Type == 2 ? r.Class : -1;
    }
    std::string connections() {
        EXPECT_EQ(kovatest::rpccField(rpcc({"run", "ECIC"}), "result"), "0");
        return notes()["census.connections"];
    }

    std::string log_;
    pid_t peer_ = -1;
    int input_ = -1;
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
    EXPECT_EQ(hex(Bytes(notice.begin() + 12, notice.begin() + 28)), TOKEN);
    EXPECT_NE(connections().find("CL01"), std::string::npos);

    struct Row {
        const char *what;
        std::string token, command;
        long result;
        const char *said;
    } rows[] = {
        {"a header of 27 bytes", TOKEN, "raw listener " + hex(Bytes(27, 0)), 7, "DCE RPC header too short"},
        {"a stranger's attach", "00112233445566778899AABBCCDDEEFF",
         "send listener 1 A0 fmh5:ECHO gds:0123456789", 5, "DCE RPC request outside connection envelope"},
        {"a stranger's install without its binding", "00112233445566778899AABBCCDDEEFF",
         "send listener 1 A0 fmh5:CCIN", 7, "DCE RPC request has no string binding"},
        {"a session the server does not hold", TOKEN, "send server 999 20 gds:x", 7,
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

// A region's shutdown sends each installed client one close notice (the bare header, flags 0x01).
TEST_F(RpcPeer, ShutdownSendsAnInstalledClientItsCloseNotice) {
    ASSERT_EQ(install(), 0) << log() << console();
    ASSERT_TRUE(kovatest::eventually([&] { return got().size() == 1; }, 20s)) << log();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    const std::vector<Bytes> all = got();
    ASSERT_EQ(all.size(), 2u) << log();
    EXPECT_EQ(all[1].size(), COMRL_TX_HEADER);
    EXPECT_EQ(all[1][8], COMRL_TX_CLOSE);
    EXPECT_EQ(hex(Bytes(all[1].begin() + 12, all[1].end())), TOKEN);
}

} // namespace comrl_peer_test
