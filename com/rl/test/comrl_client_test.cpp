// The client control blocks in real region memory: one block per token, its uses and its end with the last;
// pings of a client's converse server (served in this process) and what a silent client leaves behind.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/src/comrl_managers.h"
#include "com/rl/test/comrl_region_test.h"
#include "inf/du/test/dumpfile.h"
#include "com/ip/comip_flows.h"
#include "kon/co/conco_rca.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include "sto/re/store.h"
#include "test/support/kovatest.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace comrl_client_test {

const uint8_t kToken[16] = {0xA1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class ComRLClients : public comrltest::ClientRegion {
  protected:
    void SetUp() override {
        ClientRegion::SetUp();
        if (HasFatalFailure()) return;
    }
    ComRL_CCB_t *create(const uint8_t *token, const char *binding = "ncacn_ip_tcp:127.0.0.1[1]") {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        return ComRL_CreateCCB(token, binding, getuid());
    }
    ComRL_CCB_t *find(const uint8_t *token) {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        return ComRL_FindCCB(token);
    }
};

TEST_F(ComRLClients, ATokenHasOneBlockThatItsLastUseFrees) {
    ComRL_CCB_t *ccb = create(kToken);
    ASSERT_NE(ccb, nullptr);
    EXPECT_EQ(std::memcmp(ccb->Eyecatcher, COMRL_CCB_TAG, 8), 0);
    EXPECT_EQ(ccb->Users, 1u);
    EXPECT_EQ(create(kToken), nullptr) << "a second block of the same token";
    EXPECT_EQ(find(kToken), ccb);
    uint8_t other[16];
    std::memcpy(other, kToken, sizeof other);
    other[15] ^= 1;
    EXPECT_EQ(find(other), nullptr) << "all 16 bytes are the key";

    {
        // The count stops short of wrapping.
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ccb->Users = COMRL_CCB_USERS_MAX - 1;
        EXPECT_TRUE(ComRL_UseCCB(ccb));
        EXPECT_FALSE(ComRL_UseCCB(ccb));
        EXPECT_EQ(ccb->Users, COMRL_CCB_USERS_MAX);
        ccb->Users = 2;
    }
    // A region end with a client left keeps the tree's mutex.
    EXPECT_EQ(ComRL_RegionCleanUp(), QMV_OK);
    EXPECT_NE(ComRL_ClientMutex()->Type, 0u);
    ComRL_ReleaseCCB(ccb);
    EXPECT_EQ(find(kToken), ccb);
    ComRL_ReleaseCCB(ccb);
    EXPECT_EQ(find(kToken), nullptr) << "freed with its last use";
    EXPECT_EQ(ComRL_Section()->ClientTree.get(), nullptr);
    EXPECT_EQ(ComRL_RegionCleanUp(), QMV_OK);
    EXPECT_EQ(ComRL_ClientMutex()->Type, 0u);
}

TEST_F(ComRLClients, APingAsksTheClientsServerAndASilentClientIsDueAgain) {
    comrltest::ClientServer server(region_.regionDir());
    ComRL_CCB_t *ccb = create(kToken, server.binding.c_str());
    ASSERT_NE(ccb, nullptr);
    // A conversation of the client, to see what a failed ping posts.
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(ComRL_ConvId_t), COMRL_CONV_TAG, COMRL_COMPONENT, &block), QMV_OK);
    auto *conv = static_cast<ComRL_ConvId_t *>(block);
    ccb->ConvHead = ccb->ConvTail = conv;

    // Not installed, closed or being uninstalled: no call.
    EXPECT_EQ(ComRL_CheckClient(ccb, 0), 0);
    std::strcpy(ccb->ConnectionName, "CL01");
    ccb->Closed = 1;
    EXPECT_EQ(ComRL_CheckClient(ccb, 0), 0);
    ccb->Closed = 0;
    ccb->UninstallScheduled = 1;
    EXPECT_EQ(ComRL_CheckClient(ccb, 0), 0);
    ccb->UninstallScheduled = 0;
    EXPECT_EQ(comrltest::served().calls.load(), 0);

    ccb->LastUsed = 1000;
    EXPECT_EQ(ComRL_CheckClient(ccb, 9), 1);
    EXPECT_EQ(comrltest::served().calls.load(), 1);
    uint8_t ping[COMRL_TX_HEADER];
    ComRL_PutTxHeader(ping, COMRL_TX_HEADER, 9, COMRL_TX_PING, COMRL_TX_CHAIN, 0, kToken);
    EXPECT_EQ(std::memcmp(comrltest::served().bytes, ping, sizeof ping), 0);
    EXPECT_GE(ccb->LastUsed, ComRL_Now() - 5) << "answered: used now";

    // Found by its token, pinged outside the tree mutex while a use holds it; an unknown token is 0.
    EXPECT_EQ(ComRL_PingClientWithId(kToken), 1);
    EXPECT_EQ(ccb->Users, 1u);
    uint8_t unknown[16] = {};
    EXPECT_EQ(ComRL_PingClientWithId(unknown), 0);
    EXPECT_EQ(comrltest::served().calls.load(), 2);

    server.stop();
    std::strcpy(ccb->ClientBinding, "ncacn_kova_ipc:[gone]"); // as a client that ended leaves it
    // Silent: due again at the next periodic ping; with a session id only that conversation's concern.
    EXPECT_EQ(ComRL_CheckClient(ccb, 9), 0);
    EXPECT_LE(int32_t(ccb->LastUsed - (ComRL_Now() - 1799)), 0);
    EXPECT_EQ(conv->PendingError, 0u);
    ccb->LastUsed = 1000;
    EXPECT_EQ(ComRL_CheckClient(ccb, 0), 0);
    EXPECT_EQ(ccb->LastUsed, 1000u) << "an earlier time is kept";
    EXPECT_EQ(conv->PendingError, 0xA0000100u) << "the connection's failure posted";

    ccb->ConvHead = ccb->ConvTail = nullptr;
    StoRE_RegionDeallocate(conv, 0);
    ComRL_ReleaseCCB(ccb);
}

// What the listener's converse manager answers without starting anything: a bad header, a ping, an
// unknown client, a client install whose binding the region may not call, a close notice of nobody, a
// message that is no attach, and a token used by somebody other than its installer; every request counted,
// every refusal counted as one.
TEST_F(ComRLClients, TheListenersConverseManagerRefusesWhatItMayNot) {
    ComRL_InitSection(ComRL_Section(), 20);
    // The listener's converse manager runs in the listener process.
    TasTA_TheTCA->ProcessType = SUPPR_PROCESSTYPE_RPCL; // the task goes with the test
    ConCO_RCAptr->Perm.RegionState = 1;
    auto attachOf = [](const char *tpn) {
        ComIP_Attach a{};
        std::strcpy(a.Tpn, tpn);
        a.SecurityKind = COMIP_SECURITY_NONE;
        std::vector<uint8_t> out(80);
        uint32_t n = 0;
        EXPECT_EQ(ComIP_BuildFMH5(&a, out.data(), uint32_t(out.size()), &n), 0u);
        out.resize(n);
        return out;
    };
    auto message = [](uint8_t flags, uint8_t chain, uint8_t brackets, std::vector<uint8_t> records,
                      const char *binding, const uint8_t *token) {
        std::vector<uint8_t> m(COMRL_TX_HEADER);
        if (binding != nullptr) {
            flags |= COMRL_TX_BINDING;
            std::vector<uint8_t> b(COMRL_TX_BIND_LENGTH, 0);
            std::memcpy(b.data(), binding, std::strlen(binding));
            m.insert(m.end(), b.begin(), b.end());
        }
        m.insert(m.end(), records.begin(), records.end());
        ComRL_PutTxHeader(m.data(), uint32_t(m.size()), 0, flags, chain, brackets, token);
        return m;
    };
    const uint8_t attachBits = COMRL_TX_CHAIN | COMRL_TX_FMH, cdBB = COMRL_TX_BB | COMRL_TX_CD;
    // Installed by somebody else (no runtime caller here proves an identity).
    ComRL_CCB_t *theirs = create(kToken);
    ASSERT_NE(theirs, nullptr);
    theirs->InstallerUid = getuid();
    uint8_t unknown[16] = {0xEE};
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    };
    std::vector<uint8_t> shortOne = message(0, COMRL_TX_CHAIN, COMRL_TX_CD, {}, nullptr, unknown);
    shortOne.resize(27);
    const Row rows[] = {
        {"27 bytes", shortOne, 7},
        {"a ping", message(COMRL_TX_PING, COMRL_TX_CHAIN, COMRL_TX_CD, {}, nullptr, unknown), 0},
        {"an unknown client's attach", message(0, attachBits, cdBB, attachOf("ECHO"), nullptr, unknown), 5},
        {"an install without a binding", message(0, attachBits, cdBB, attachOf("CCIN"), nullptr, unknown), 7},
        {"an install naming another host",
         message(0, attachBits, cdBB, attachOf("CCIN"), "ncacn_ip_tcp:10.1.2.3[80]", unknown), 7},
        {"an install from a caller that is not the region's",
         message(0, attachBits, cdBB, attachOf("CCIN"), "ncacn_ip_tcp:127.0.0.1[80]", unknown), 1},
        {"an install without CD",
         message(0, attachBits, COMRL_TX_BB | COMRL_TX_EB, attachOf("CCIN"), "ncacn_ip_tcp:127.0.0.1[80]",
                 unknown),
         5},
        {"a close notice of nobody", message(COMRL_TX_CLOSE, COMRL_TX_CHAIN, 0, {}, nullptr, unknown), 0},
        {"data without an attach",
         message(0, COMRL_TX_CHAIN, COMRL_TX_CD, {0, 5, 0x12, 0xFF, 1}, nullptr, unknown), 7},
        {"another identity's token", message(0, attachBits, cdBB, attachOf("ECHO"), nullptr, kToken), 7},
        {"another identity's close notice", message(COMRL_TX_CLOSE, COMRL_TX_CHAIN, 0, {}, nullptr, kToken),
         7},
    };
    uint32_t refused = 0;
    for (const Row &r : rows) {
        std::vector<uint8_t> copy = r.bytes; // exactly its bytes
        kovaRpcC_Buffer_t request{uint32_t(copy.size()), copy.data()}, reply{99, nullptr};
        EXPECT_EQ(ComRL_KOVARpcConverse(nullptr, &request, &reply), r.result) << r.what;
        EXPECT_EQ(reply.length, 0u) << r.what;
        refused += r.result != 0 ? 1 : 0;
    }
    const ComRL_RegionSection_t *s = ComRL_Section();
    EXPECT_EQ(s->Stats[COMRL_STAT_REQUESTS].Value, uint32_t(std::size(rows)));
    EXPECT_EQ(s->Stats[COMRL_STAT_NONZERO].Value, refused);
    EXPECT_EQ(s->SyncCalls + s->AsyncCalls, 0);
    EXPECT_EQ(theirs->Closed, 0u) << "a refused close notice closes nothing";
    EXPECT_EQ(theirs->Users, 1u);
    EXPECT_EQ(find(unknown), nullptr) << "no refused install left a block";
    ComRL_ReleaseCCB(theirs);
}

// A system dump holds each client's block (its token masked) between the section and the end.
TEST_F(ComRLClients, ASystemDumpHoldsEveryClientWithoutItsToken) {
    ComRL_InitSection(ComRL_Section(), 20);
    uint8_t second[16];
    std::memcpy(second, kToken, sizeof second);
    second[0] = 0x01;
    ComRL_CCB_t *a = create(kToken), *b = create(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(ComRL_Dump(0), 0u);
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2992, 2994, 2995, 2995, 2993}));
    for (size_t i = 2; i < 4 && i < records.size(); ++i) {
        ASSERT_EQ(records[i].Data.size(), 664u);
        EXPECT_EQ(std::memcmp(records[i].Data.data() + 20, COMRL_CCB_TAG, 8), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(records[i].Data.data() + 28), 16),
                  std::string(16, '*'));
    }
    ComRL_ReleaseCCB(a);
    ComRL_ReleaseCCB(b);
    SupPR_MutexTerminate(&ComRL_Section()->Mutex);
}

// The periodic ping calls only clients idle for 1800 seconds or more, once an idle period; a silent client
// whose connection is gone is left as it is.
TEST_F(ComRLClients, ThePeriodicPingCallsOnlyClientsIdleForHalfAnHour) {
    comrltest::ClientServer server(region_.regionDir());
    uint8_t tokens[3][16];
    ComRL_CCB_t *c[3];
    for (int i = 0; i < 3; ++i) {
        std::memcpy(tokens[i], kToken, 16);
        tokens[i][1] = uint8_t(0x40 + i);
        c[i] = create(tokens[i], i < 2 ? server.binding.c_str() : "ncacn_kova_ipc:[gone]");
        ASSERT_NE(c[i], nullptr);
    }
    const uint32_t now = ComRL_Now();
    c[0]->LastUsed = now - 1790; // a few seconds of slack for a slow run: still not due
    c[1]->LastUsed = now - 1800;
    c[2]->LastUsed = now - 4000;
    std::strcpy(c[2]->ConnectionName, "CL02"); // no such definition
    ComRL_PingAllClients();
    EXPECT_EQ(comrltest::served().calls.load(), 1);
    EXPECT_EQ(std::memcmp(comrltest::served().bytes + 12, tokens[1], 16), 0) << "the idle one";
    EXPECT_EQ(comrltest::served().bytes[8], COMRL_TX_PING);
    EXPECT_EQ(c[0]->LastUsed, now - 1790);
    EXPECT_GT(int32_t(c[1]->LastUsed - now), 0) << "not due again before another idle period";
    EXPECT_GT(int32_t(c[2]->LastUsed - now), 0);
    ComRL_PingAllClients();
    EXPECT_EQ(comrltest::served().calls.load(), 1) << "a second run pings nobody";
    for (ComRL_CCB_t *ccb : c) {
        EXPECT_EQ(ccb->Users, 1u);
        EXPECT_EQ(ccb->UninstallScheduled, 0u);
        ComRL_ReleaseCCB(ccb);
    }
}

} // namespace comrl_client_test
