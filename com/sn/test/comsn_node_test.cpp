// The front end's conversations over a real SNA node: this process (a region's application server) loads
// the APPC library of platform/appc and allocates to an LU whose end is an appcpeer process; records of
// every size cross in both directions with the turn, confirmations and the partner's deallocation, and a
// node killed mid-conversation fails it while the next allocation after the node's restart is carried.
#include "com/sn/test/comsn_region.h"

#include "com/sn/comsn_setup.h"
#include "com/su/comsu_appc.h"
#include "platform/appc/test/nodeprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace comsnsetup {
namespace {

// The bytes appcpeer sends and checks for a message of n bytes, and the hash it reports.
std::vector<uint8_t> message(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7 + n);
    return data;
}
std::string hash(const std::vector<uint8_t> &data) {
    uint32_t h = 2166136261u;
    for (uint8_t b : data)
        h = (h ^ b) * 16777619u;
    return std::to_string(h);
}

const char kOk[] = "0x0000 0x00000000";

class SNANode : public SNASetUp {
  protected:
    void SetUp() override {
        SNASetUp::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(node_.start());
        start(nullptr);
        ASSERT_FALSE(HasFatalFailure());
        setenv("KOVA_SNA_APPC_LIBRARY", WAPPC32_PATH, 1);
        setenv("KOVA_APPC_NODE", node_.socket.c_str(), 1);
        setenv("KOVA_APPC_LU", "LUA", 1);
        ASSERT_EQ(SupOS_SNAProcessInit(), 0u);
        ASSERT_EQ(SupOS_SNAAPPCLoaded(), 1);
    }
    void TearDown() override {
        SNASetUp::TearDown();
        unsetenv("KOVA_APPC_NODE");
        unsetenv("KOVA_APPC_LU");
    }
    // A conversation block allocated to LUB's TPN DTP1 at sync level confirm, which B receives (retried
    // while B's LU is not registered yet); 0 when it could not be had.
    uint32_t allocated(kovatest::AppcEnd &b, uint32_t pipCount = 0, const ComDL_PipItem_t *pips = nullptr) {
        b.ask("ra DTP1");
        uint32_t id = 0;
        EXPECT_EQ(SupOS_SNACreateConvId(&id), 0u);
        ComDL_Attributes_t a{};
        std::strcpy(a.TransId, "DTP1");
        std::strcpy(a.ModeName, "LU62");
        a.SyncLevel = 2;
        a.SecurityLevel = 1;
        uint32_t rc = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((rc = SupOS_SNAAllocate(id, "LUB", 0, 1, &a, 0, 0, pipCount, pips)) ==
                   COMDL_INVALID_PARAMETER &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(rc, 0u);
        const std::string answer = b.answer();
        EXPECT_EQ(answer.rfind(std::string(kOk) + " sync 1 pip " + (pipCount ? "1" : "0"), 0), 0u) << answer;
        return rc == 0 ? id : 0;
    }
    struct Received {
        uint32_t Rc, Length, Rts, Status, Control;
        std::vector<uint8_t> Data;
    };
    static Received receive(uint32_t id, uint32_t kind = 0) {
        Received r{};
        r.Data.resize(65536);
        r.Rc = SupOS_SNAReceive(id, uint32_t(r.Data.size()), kind, r.Data.data(), &r.Length, &r.Rts,
                                &r.Status, &r.Control);
        r.Data.resize(r.Length);
        return r;
    }
    kovatest::NodeProcess node_{"NODEA"};
};

TEST_F(SNANode, RecordsCrossBothWaysWithTheTurnConfirmationsAndTheEnd) {
    kovatest::AppcEnd b(node_.socket, "LUB");
    // The allocation's PIP data reaches B as the first record.
    const uint8_t pip[] = "PIPDATA1";
    const ComDL_PipItem_t items[1] = {{8, {}, pip}};
    const uint32_t id = allocated(b, 1, items);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(b.say("recv").rfind(std::string(kOk) + " msg ", 0), 0u);
    uint32_t rts = 9;
    // An empty send is one header; a long one is a record of 32763 bytes marked as going on and the rest.
    const struct {
        size_t N;
        const char *Parts;
    } sends[] = {{0, "0"}, {1, "1"}, {32763, "32763"}, {32764, "32763 1"}, {40000, "32763 7237"}};
    for (const auto &s : sends) {
        const std::vector<uint8_t> data = message(s.N);
        ASSERT_EQ(SupOS_SNASendData(id, uint32_t(s.N), data.data(), 0, &rts), 0u) << s.N;
        EXPECT_EQ(rts, 0u);
        ASSERT_EQ(SupOS_SNAFlush(id), 0u);
        EXPECT_EQ(b.say("recvparts"),
                  std::string(kOk) + " msg " + std::to_string(s.N) + " " + hash(data) + " parts " + s.Parts)
            << s.N;
    }
    // The turn with a confirmation: B confirms it.
    b.ask("recv");
    b.ask("confirmed");
    EXPECT_EQ(SupOS_SNAPrepareToReceive(id, 1), 0u);
    EXPECT_EQ(b.answer(), std::string(kOk) + " what 3");
    EXPECT_EQ(b.answer(), kOk);
    uint32_t state = 0;
    ASSERT_EQ(SupOS_SNAExtractState(id, &state), 0u);
    EXPECT_EQ(state, uint32_t(COMSU_SM_RECEIVE));
    // B's messages arrive whole; nothing more waits for a receive that does not wait.
    for (size_t n : {size_t(300), size_t(40000)}) {
        EXPECT_EQ(b.say("send " + std::to_string(n)).rfind(kOk, 0), 0u);
        const Received r = receive(id);
        EXPECT_EQ(r.Rc, 0u);
        EXPECT_EQ(r.Status, uint32_t(COMSU_LL_DATA_COMPLETE)) << n;
        EXPECT_EQ(r.Control, 5u);
        EXPECT_EQ(r.Data, message(n)) << n;
    }
    EXPECT_EQ(receive(id, 4).Rc, uint32_t(COMDL_UNSUCCESSFUL));
    // B ends the conversation with a confirmation, which this end gives.
    b.ask("dealloc 0");
    const Received last = receive(id);
    EXPECT_EQ(last.Rc, 0u);
    EXPECT_EQ(last.Control, 9u);
    EXPECT_EQ(last.Length, 0u);
    EXPECT_EQ(SupOS_SNAConfirmed(id), 0u);
    EXPECT_EQ(b.answer(), kOk);
    EXPECT_EQ(SupOS_SNADestroyConvId(id), 0u);
}

TEST_F(SNANode, ThePartnersErrorsAndRefusalsComeBackAsTheirCodes) {
    kovatest::AppcEnd b(node_.socket, "LUB");
    uint32_t id = allocated(b);
    ASSERT_NE(id, 0u);
    uint32_t rts = 0;
    EXPECT_EQ(SupOS_SNASendError(id, 4, "LOGD", 0, &rts), uint32_t(COMDL_INVALID_PARAMETER));
    // B's error takes the turn: a send that learns of it reports the partner's error, then B's data comes.
    EXPECT_EQ(b.say("error 0"), kOk);
    const std::vector<uint8_t> data = message(10);
    uint32_t rc = 0;
    for (int i = 0; i < 500 && (rc = SupOS_SNASendData(id, 10, data.data(), 0, &rts)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rc, 0x08890000u);
    EXPECT_EQ(b.say("send 20").rfind(kOk, 0), 0u);
    const Received r = receive(id);
    EXPECT_EQ(r.Rc, 0u);
    EXPECT_EQ(r.Data, message(20));
    // B refuses the conversation as for a TP it does not know.
    EXPECT_EQ(b.say("dealloc 8"), kOk);
    EXPECT_EQ(receive(id).Rc, 0x10086021u);
    SupOS_SNADestroyConvId(id);
    // An LU the node does not know.
    ASSERT_EQ(SupOS_SNACreateConvId(&id), 0u);
    ComDL_Attributes_t a{};
    std::strcpy(a.TransId, "DTP1");
    std::strcpy(a.ModeName, "LU62");
    a.SyncLevel = 2;
    a.SecurityLevel = 1;
    const std::string said =
        SNASetUp::said([&] { rc = SupOS_SNAAllocate(id, "LUX", 0, 1, &a, 0, 0, 0, nullptr); });
    EXPECT_EQ(rc, uint32_t(COMDL_INVALID_PARAMETER));
    EXPECT_NE(line(said, "QMV058460E"), "") << said;
    std::strcpy(a.ModeName, "");
    EXPECT_EQ(SupOS_SNAAllocate(id, "LUB", 0, 1, &a, 0, 0, 0, nullptr), uint32_t(COMDL_INVALID_MODE));
    SupOS_SNADestroyConvId(id);
}

TEST_F(SNANode, ANodeKilledMidConversationFailsItAndTheNextIsCarriedOnceItIsBack) {
    kovatest::AppcEnd b(node_.socket, "LUB");
    uint32_t id = allocated(b);
    ASSERT_NE(id, 0u);
    b.ask("recv");
    b.ask("confirmed");
    EXPECT_EQ(SupOS_SNAPrepareToReceive(id, 1), 0u);
    b.answer();
    b.answer();
    std::thread kill([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        node_.stop(SIGKILL);
    });
    const Received r = receive(id); // waits for B, until the node is gone
    kill.join();
    EXPECT_EQ(r.Rc, 0xA0000100u);
    SupOS_SNADestroyConvId(id);
    ASSERT_TRUE(node_.start());
    kovatest::AppcEnd again(node_.socket, "LUB");
    id = allocated(again);
    ASSERT_NE(id, 0u);
    const std::vector<uint8_t> data = message(64);
    uint32_t rts = 0;
    EXPECT_EQ(SupOS_SNASendData(id, 64, data.data(), 0, &rts), 0u);
    EXPECT_EQ(SupOS_SNAFlush(id), 0u);
    EXPECT_EQ(again.say("recv"), std::string(kOk) + " msg 64 " + hash(data));
    SupOS_SNADestroyConvId(id);
}

} // namespace
} // namespace comsnsetup
