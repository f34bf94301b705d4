// A client of a started region's RPC listener installs itself with CCIN: its attach names its own converse
// server and carries the install request, the region's challenge is the call's answer, the client's proof
// goes to the application server's own converse server, the install notice reaches the client's server and
// the reply ends the conversation. A client that proves another key is not installed, one killed before its
// proof is found gone by the install's own wait, an installed client's attach of a distributed program
// is ended at the task's start, and one that uninstalls itself leaves its name to the next.
#include "com/ip/test/comip_claim.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_rpc.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/test/comrl_region_test.h"

#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::Bytes;

const char *const CLIENT_KEY = "ffeeddccbbaa99887766554433221100fedcba98765432100f1e2d3c4b5a6978";
const Bytes CLIENT01 = {0xC3, 0xD3, 0xC9, 0xC5, 0xD5, 0xE3, 0xF0, 0xF1};

class RpcInstall : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        void *p = mmap(nullptr, sizeof(comrltest::Served), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        served_ = new (p) comrltest::Served();
        addPrograms(KOVA_COMRL_PROGRAMS);
        std::string dtp = kovatest::transactionStanza("DTPT", "HELO");
        dtp.replace(dtp.find("IsBackEndDTP=no"), 15, "IsBackEndDTP=yes");
        addStanza("TD", dtp);
        startWith("");
        ASSERT_TRUE(running()) << console();
        ASSERT_TRUE(comiptest::writeKeyFile(dir(), "CL01", CLIENT_KEY));
        map_ = mapDir();
        server_ = std::make_unique<comrltest::ClientServer>(
            std::filesystem::path(map_).parent_path().string(), served_);
    }
    void TearDown() override {
        server_.reset();
        if (served_ != nullptr) munmap(served_, sizeof(comrltest::Served));
        ProgramRegion::TearDown();
    }

    // One converse call at binding: its result (99 when it raised) and answer.
    static uint32_t converse(rpc_binding_handle_t binding, const Bytes &message, Bytes *answer) {
        const int64_t result =
            ComRL_ConverseCall(binding, message.data(), uint32_t(message.size()), UINT32_MAX, answer);
        return result < 0 ? 99 : uint32_t(result);
    }
    // A client message: the header (with this client's binding when first), then the records of a
    // TCP/IP message of the install exchange (its 12-byte header left out).
    Bytes message(const Bytes &tcp, uint16_t session, bool first) const {
        Bytes m(first ? COMRL_TX_WITH_BIND : COMRL_TX_HEADER, 0);
        if (first)
            std::memcpy(m.data() + COMRL_TX_BIND_OFFSET, server_->binding.c_str(),
                        server_->binding.size() + 1);
        m.insert(m.end(), tcp.begin() + 12, tcp.end());
        ComRL_PutTxHeader(m.data(), uint32_t(m.size()), session, first ? COMRL_TX_BINDING : 0,
                          uint8_t(COMRL_TX_CHAIN | (first ? COMRL_TX_FMH : 0)),
                          uint8_t(first ? COMRL_TX_BB | COMRL_TX_CD : COMRL_TX_CD), token_);
        return m;
    }
    // The install message in a region's message, read as the TCP/IP tests read theirs.
    static comiptest::InstallAnswer installOf(const Bytes &m) {
        if (m.size() < COMRL_TX_HEADER) return {};
        Bytes tcp(12, 0);
        tcp.insert(tcp.end(), m.begin() + ComRL_RecordOffset(m.data()), m.end());
        return comiptest::installAnswerOf(tcp);
    }

    // The whole exchange of a client proving keyText: the reply's class (answer set), -2 when neither a
    // challenge nor a reply came, -1 when no reply; -3 when killed, the client dies once the challenge came.
    int install(const char *keyText, comiptest::InstallAnswer *answer, Bytes *last = nullptr,
                bool killed = false) {
        kovatest::ScopedEnv map("KOVA_EPMAP_DIR", map_.c_str());
        rpc_binding_handle_t listener = nullptr;
        if (ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &listener) != 0) return -1;
        Bytes got;
        const uint32_t result =
            converse(listener, message(comiptest::clientRequest(CLIENT01), 1, true), &got);
        ComRL_FreeBinding(&listener);
        const comiptest::InstallAnswer challenge = installOf(got);
        if (result == 0 && challenge.Type == 2) {
            *answer = challenge; // refused before any proof
            return challenge.Class;
        }
        if (result != 0 || challenge.Type != 5 || challenge.Nonce.size() != 16) return -2;
        if (killed) {
            server_->stop();
            return -3;
        }
        EXPECT_EQ(got[11], COMRL_TX_CD);
        char own[COMRL_TX_BIND_LENGTH] = {};
        EXPECT_EQ(ComRL_MessageBinding(got.data(), uint32_t(got.size()), own), 1);
        EXPECT_EQ(challenge.Proof, comiptest::partnerProof(false, comiptest::CLAIM_NONCE.data(),
                                                           challenge.Nonce.data(), CLIENT_KEY));
        const Bytes proof =
            comiptest::installMessage(6,
                                      {{21, comiptest::partnerProof(true, comiptest::CLAIM_NONCE.data(),
                                                                    challenge.Nonce.data(), keyText)}},
                                      false, 1);
        rpc_binding_handle_t server = nullptr;
        unsigned32 st = 0;
        rpc_binding_from_string_binding(reinterpret_cast<unsigned_char_p_t>(own), &server, &st);
        if (st != rpc_s_ok) return -1;
        const uint32_t second = converse(server, message(proof, ComIP_Get16(got.data() + 6), false), &got);
        rpc_binding_free(&server, &st);
        if (last != nullptr) *last = got;
        *answer = installOf(got);
        return second == 0 && answer->Type == 2 ? answer->Class : -1;
    }
    size_t said(const std::string &text) { return countFrom(console(), 0, text); }

    comrltest::Served *served_ = nullptr;
    std::unique_ptr<comrltest::ClientServer> server_;
    std::string map_;
    uint8_t token_[16] = {0x5C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

TEST_F(RpcInstall, AClientThatProvesItsKeyIsInstalledAndToldSoBeforeTheReplyEndsTheConversation) {
    comiptest::InstallAnswer a;
    // Another key: the region's line, no notice, the reply header-only with class 2, code 4.
    EXPECT_EQ(install(comiptest::PARTNER_KEY_TEXT, &a), 2) << console();
    EXPECT_EQ(a.Code, 4);
    EXPECT_TRUE(kovatest::eventually([&] { return said(kovatest::messageName(0x0A836105u)) == 1; }, 20s))
        << console();
    EXPECT_EQ(served_->calls.load(), 0u);

    token_[15] = 16; // a client of its own
    Bytes last;
    ASSERT_EQ(install(CLIENT_KEY, &a, &last), 0) << console();
    EXPECT_EQ(a.Code, 0);
    EXPECT_EQ(a.Security, Bytes({0, 0, 0, 0})) << "local security: nothing to sign on";
    EXPECT_EQ(last[11], COMRL_TX_EB);
    const std::string installed = "Connection CL01 is installed for the partner CLIENT01";
    EXPECT_TRUE(kovatest::eventually([&] { return said(installed) == 1; }, 20s)) << console();
    ASSERT_EQ(served_->calls.load(), 1u) << "the install notice";
    const Bytes notice = served_->last();
    ASSERT_EQ(notice.size(), COMRL_INSTALL_NOTICE);
    EXPECT_EQ(notice[8], COMRL_TX_INSTALL);
    EXPECT_EQ(std::memcmp(notice.data() + 12, token_, 16), 0);

    // Another client of the same name from the same host is refused while the first is installed.
    token_[15] = 17;
    EXPECT_EQ(install(CLIENT_KEY, &a), 2) << console();
    EXPECT_EQ(a.Code, 1);
    // The installed client may be pinged to see that it still lives; it is told of no second install.
    EXPECT_LE(served_->calls.load(), 2u);
    if (served_->calls.load() == 2) {
        EXPECT_EQ(served_->last()[8], COMRL_TX_PING);
    }
    EXPECT_EQ(messages().find("QMV042050E"), std::string::npos) << messages();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

// An installed client's attach of a transaction that runs as a distributed-program back end is refused
// at the task's start (DTP does not run over a client's connection): the waiting call gets the end of the
// conversation, the client stays installed for the next, and the region ends as it would without them.
TEST_F(RpcInstall, AClientsAttachOfADistributedProgramIsEndedAtTheTasksStart) {
    comiptest::InstallAnswer a;
    ASSERT_EQ(install(CLIENT_KEY, &a), 0) << console();
    kovatest::ScopedEnv map("KOVA_EPMAP_DIR", map_.c_str());
    rpc_binding_handle_t listener = nullptr;
    ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &listener), 0);
    const Bytes dtpt = {0xC4, 0xE3, 0xD7, 0xE3};
    for (uint16_t session : {2, 3}) {
        Bytes tcp(12, 0);
        tcp.insert(tcp.end(), {0x0E, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x00, 0x04});
        tcp.insert(tcp.end(), dtpt.begin(), dtpt.end());
        tcp.insert(tcp.end(), {0, 9, 0x12, 0xFF, 'h', 'e', 'l', 'l', 'o'});
        Bytes got;
        ASSERT_EQ(converse(listener, message(tcp, session, true), &got), 0u) << console();
        char why[64] = {};
        ASSERT_EQ(ComRL_ValidateClientHeader(got.data(), uint32_t(got.size()), why), 1) << why;
        EXPECT_EQ(ComIP_Get16(got.data() + 6), session);
        EXPECT_EQ(got[11], COMRL_TX_EB) << "the conversation's end is the answer";
        uint32_t sense = 0;
        ASSERT_EQ(
            ComIP_ReadFMH7(got.data() + COMRL_TX_HEADER, uint32_t(got.size() - COMRL_TX_HEADER), &sense), 0u);
        EXPECT_EQ(sense, 0x08640000u);
    }
    EXPECT_TRUE(kovatest::eventually(
        [&] { return countFrom(messages(), 0, "QMV030096E") == 2 && said("client connection CL01") == 2; },
        20s))
        << messages();
    EXPECT_EQ(said("HELO ran"), 0u) << "the program never ran";
    ComRL_FreeBinding(&listener);
    // The task's facility is the client's connection.
    EXPECT_TRUE(kovatest::eventually([&] { return said("DTPT abended with code A141 on CL01.") == 2; }, 20s))
        << console();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

// A client killed in the middle of its install, before its proof: the install transaction's receive hears
// nothing for a minute, pings the client, finds it gone and ends; nothing is installed and the region ends
// as it would without it.
TEST_F(RpcInstall, AClientKilledBeforeItsProofIsPingedAfterAMinuteOfSilenceAndItsInstallEnds) {
    comiptest::InstallAnswer a;
    ASSERT_EQ(install(CLIENT_KEY, &a, nullptr, true), -3) << console();
    const auto killed = std::chrono::steady_clock::now();
    const std::string unproven = kovatest::messageName(0x0A836105u);
    ASSERT_TRUE(kovatest::eventually([&] { return said(unproven) == 1; }, 150s)) << console();
    EXPECT_GE(std::chrono::steady_clock::now() - killed, 50s) << "a minute of silence before the ping";
    EXPECT_EQ(said("is installed for the partner"), 0u);
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

// A client that uninstalls itself and another installing under its name with a token of its own: the
// region's shutdown ends in its usual time, its servers reaped.
TEST_F(RpcInstall, AClientInstalledAfterAnotherUninstalledItselfLetsTheRegionEnd) {
    comiptest::InstallAnswer a;
    ASSERT_EQ(install(CLIENT_KEY, &a), 0) << console();
    const std::string installed = "Connection CL01 is installed for the partner CLIENT01";
    ASSERT_TRUE(kovatest::eventually([&] { return said(installed) == 1; }, 20s)) << console();
    {
        kovatest::ScopedEnv map("KOVA_EPMAP_DIR", map_.c_str());
        rpc_binding_handle_t listener = nullptr;
        ASSERT_EQ(ComRL_BindListener(region_.regionName().c_str(), "ncacn_kova_ipc", &listener), 0);
        // The uninstall of CLIENT01: the nameless message with the name's EBCDIC put after it.
        Bytes bye(80, 0);
        bye.resize(ComRL_PutUninstallMsg(bye.data(), uint32_t(bye.size()), "", token_));
        ASSERT_EQ(bye.size(), 63u);
        bye.insert(bye.end(), CLIENT01.begin(), CLIENT01.end());
        ComIP_Put32(bye.data(), uint32_t(bye.size()));
        ComIP_Put16(bye.data() + 42, uint16_t(CLIENT01.size() + 21));
        ComIP_Put32(bye.data() + 58, uint32_t(CLIENT01.size() + 5));
        Bytes got;
        EXPECT_EQ(converse(listener, bye, &got), 0u) << console();
        ComRL_FreeBinding(&listener);
    }
    // The name is free once the uninstall ran: another client's install is refused until then.
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            ++token_[15];
            return install(CLIENT_KEY, &a) == 0;
        },
        30s))
        << console();
    ASSERT_TRUE(kovatest::eventually([&] { return said(installed) == 2; }, 20s)) << console();
    const auto asked = std::chrono::steady_clock::now();
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s) << console();
}

} // namespace
