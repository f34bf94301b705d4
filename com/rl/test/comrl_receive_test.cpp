// Conversations a client starts and the receiving side of every conversation, in real region memory: the
// task's conversation rebuilt from the listener's scheduling data, its answers handed to the waiting call,
// the client's next messages through this process's own converse server, the records read from a message
// and the client's malformed ones answered with an FMH-7, never read past.
#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/src/comrl_convint.h"
#include "com/rl/test/comrl_region_test.h"
#include "com/su/comsu_appc.h"
#include "sto/re/store.h"
#include "test/support/fuzzmutate.h"
#include "test/support/kovatest.h"

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace comrl_receive_test {

using Bytes = std::vector<uint8_t>;
using comrltest::kClient;

constexpr uint16_t kSession = 7;

Bytes attach(const char *tpn, bool pip = false) {
    ComIP_Attach a{};
    std::strcpy(a.Tpn, tpn);
    a.SyncLevel = COMIP_SYNC_CONFIRM;
    a.Pip = pip ? 1 : 0;
    a.SecurityKind = COMIP_SECURITY_NONE;
    Bytes out(80);
    uint32_t n = 0;
    EXPECT_EQ(ComIP_BuildFMH5(&a, out.data(), uint32_t(out.size()), &n), 0u);
    out.resize(n);
    return out;
}

Bytes gds(const std::string &data, uint16_t id = COMIP_GDS_APPLICATION) {
    Bytes out(ComIP_GDSRecordSize(uint32_t(data.size())));
    ComIP_PutGDSRecord(out.data(), id, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
    return out;
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A client's message of kClient: header (FMH bit when fmh), then records.
Bytes message(uint8_t brackets, const Bytes &records, bool fmh = false, const uint8_t *token = kClient,
              uint16_t session = kSession) {
    Bytes m(COMRL_TX_HEADER);
    m = m + records;
    ComRL_PutTxHeader(m.data(), uint32_t(m.size()), session, 0, COMRL_TX_CHAIN | (fmh ? COMRL_TX_FMH : 0),
                      brackets, token);
    return m;
}

std::string text(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

class ComRLReceive : public comrltest::ConversationRegion {
  protected:
    void TearDown() override {
        for (void *b : blocks_)
            StoRE_RegionDeallocate(b, 0);
        if (reply_ != nullptr) {
            if (reply_->Buffer) StoRE_RegionDeallocate(reply_->Buffer.get(), 0);
            comrl::freeReplyBlock(reply_);
        }
        ConversationRegion::TearDown();
    }
    // The conversation the listener's scheduling of first starts (with a waiting call's reply block when
    // waiting): 0 and the block, or the extract's code.
    uint32_t extract(const Bytes &first, bool waiting, uint32_t *conv, uint32_t *pipCount = nullptr,
                     void **pipData = nullptr) {
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(16 + uint32_t(first.size()), nullptr, COMRL_COMPONENT, &p), QMV_OK);
        blocks_.push_back(p);
        auto *d = static_cast<uint8_t *>(p);
        std::memset(d, 0, 16);
        d[1] = 'D';
        {
            SupPR_MutexHold tree(ComRL_ClientMutex());
            EXPECT_TRUE(ComRL_UseCCB(ccb_)); // the listener's use, which the conversation takes over
        }
        const uint32_t ccb = RegionWord(ccb_);
        std::memcpy(d + 2, &ccb, 4);
        if (waiting) {
            reply_ = comrl::newReplyBlock();
            const uint32_t r = RegionWord(reply_);
            std::memcpy(d + 6, &r, 4);
        }
        std::memcpy(d + 16, first.data(), first.size());
        uint32_t count = 0;
        void *items = nullptr;
        const uint32_t rc = ComRL_ExtractConvId(d, 16 + uint32_t(first.size()), conv,
                                                pipCount ? pipCount : &count, pipData ? pipData : &items);
        if (pipData == nullptr && items != nullptr) ComRL_Free(items);
        return rc;
    }
    // What the transaction's message handed to the waiting call holds.
    Bytes handedOver() const {
        if (reply_ == nullptr || !reply_->Buffer) return {};
        return Bytes(reply_->Buffer.get(), reply_->Buffer.get() + reply_->Length);
    }
    static ComRL_ConvId_t *block(uint32_t conv) {
        return reinterpret_cast<ComRL_ConvId_t *>(uintptr_t(conv));
    }
    struct Got {
        uint32_t rc, length, wd, wc;
        std::string data;
    };
    static Got receive(uint32_t conv, uint32_t room = 1024, uint32_t mode = 0) {
        std::vector<uint8_t> buffer(room + 1);
        Got g{};
        uint32_t rts = 0;
        g.rc = ComRL_Receive(conv, room, mode, buffer.data(), &g.length, &rts, &g.wd, &g.wc);
        g.data = text(buffer.data(), g.length);
        return g;
    }
    static uint32_t state(uint32_t conv) {
        uint32_t s = 0;
        EXPECT_EQ(ComRL_ExtractState(conv, &s), 0u);
        return s;
    }
    // A call of a converse server at binding with message: its result, and its answer into answer.
    static uint32_t call(const std::string &binding, const Bytes &m, Bytes *answer = nullptr) {
        rpc_binding_handle_t h = nullptr;
        unsigned32 st = 0;
        rpc_binding_from_string_binding(
            reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding.c_str())), &h, &st);
        EXPECT_EQ(st, rpc_s_ok);
        kovaRpcC_Buffer_t request{uint32_t(m.size()), const_cast<uint8_t *>(m.data())}, reply{0, nullptr};
        const uint32_t result = kovaRpcC_Converse(h, &request, &reply);
        if (answer != nullptr) answer->assign(reply.data, reply.data + reply.length);
        if (reply.data != nullptr) rpc_sm_client_free(reply.data);
        rpc_binding_free(&h, &st);
        return result;
    }
    static std::string ownBinding(const Bytes &m) {
        EXPECT_GE(m.size(), COMRL_TX_WITH_BIND);
        if (m.size() < COMRL_TX_WITH_BIND) return "";
        char b[COMRL_TX_BIND_LENGTH];
        EXPECT_EQ(ComRL_MessageBinding(m.data(), uint32_t(m.size()), b), 1);
        return b;
    }

    std::vector<void *> blocks_;
    ComRL_ReplyBlock_t *reply_ = nullptr;
};

// The plan's client-started road: ECHO's first message (attach, data, CD) waits in the listener's call; the
// transaction's answer is handed to that call with this server's binding; the client's next message comes to
// that binding with EB and ends the conversation.
TEST_F(ComRLReceive, AClientStartedConversationAnswersTheWaitingCallAndEndsAtTheClientsEB) {
    uint32_t c = 0;
    ASSERT_EQ(extract(message(COMRL_TX_BB | COMRL_TX_CD, attach("ECHO") + gds("0123456789"), true), true, &c),
              0u);
    EXPECT_EQ(state(c), COMDL_STATE_RECEIVE);
    EXPECT_EQ(block(c)->ReplyMode, COMRL_REPLY_LISTENER);
    EXPECT_EQ(block(c)->SessionId, kSession);
    EXPECT_EQ(ccb_->Users, 2u) << "the listener's use went to the conversation";
    ComDL_Attributes_t *a = nullptr;
    ASSERT_EQ(ComRL_GetAttributes(c, &a), 0u);
    EXPECT_STREQ(a->TransId, "ECHO");
    EXPECT_STREQ(a->PartnerName, "CL01");
    EXPECT_EQ(a->SyncLevel, uint32_t(COMDL_SYNCLEVEL_CONFIRM));
    ComRL_Free(a);

    Got g = receive(c);
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.data, "0123456789");
    EXPECT_EQ(g.wd, 2u);
    EXPECT_EQ(g.wc, 6u) << "CD";
    EXPECT_EQ(state(c), COMDL_STATE_SEND);

    uint32_t rts = 0;
    ASSERT_EQ(ComRL_SendData(c, 10, "0123456789", 1, &rts), 0u);
    ASSERT_EQ(ComRL_PrepareToReceive(c, 0), 0u);
    EXPECT_EQ(state(c), COMDL_STATE_RECEIVE);
    EXPECT_EQ(block(c)->ReplyMode, COMRL_REPLY_TURNED);
    EXPECT_EQ(block(c)->ReplyP.get(), nullptr);
    const Bytes answer = handedOver();
    char why[64] = {};
    ASSERT_EQ(ComRL_ValidateClientHeader(answer.data(), uint32_t(answer.size()), why), 1) << why;
    EXPECT_EQ(answer[8], COMRL_TX_BINDING);
    EXPECT_EQ(answer[11], COMRL_TX_CD);
    EXPECT_EQ(ComIP_Get16(answer.data() + 6), kSession);
    const std::string own = ownBinding(answer);
    EXPECT_EQ(own.rfind("ncacn_ip_tcp:127.0.0.1[", 0), 0u) << own;
    EXPECT_EQ(Bytes(answer.begin() + COMRL_TX_WITH_BIND, answer.end()), gds("0123456789"));

    // The client's next message, to this process's own server.
    EXPECT_EQ(call(own, message(COMRL_TX_EB, gds("again"))), 0u);
    g = receive(c);
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.data, "again");
    EXPECT_EQ(g.wc, 13u) << "EB";
    EXPECT_EQ(state(c), COMDL_STATE_FREE);
    EXPECT_EQ(ComRL_Deallocate(c, 7), 0u);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    EXPECT_EQ(ccb_->Users, 1u);
    EXPECT_EQ(comrltest::served().calls.load(), 0) << "every message went along a waiting call";
}

// A region-started conversation turned with CD: the message goes by call with the binding (once), the
// client answers by calling this server with CD and waits; the transaction's EB is handed to that call.
TEST_F(ComRLReceive, ARegionStartedConversationTurnsAndTheClientsCallWaitsForTheAnswer) {
    uint32_t c = 0;
    ASSERT_EQ(ComRL_CreateConvId(&c), 0u);
    ComDL_Attributes_t a{};
    std::strcpy(a.PartnerName, "CL01");
    a.SyncLevel = 1;
    a.SecurityLevel = 1;
    uint8_t p1[] = {1, 2, 3}, p2[] = {4};
    const ComSU_PIPItem pips[] = {{3, p1}, {1, p2}};
    ASSERT_EQ(ComRL_Allocate(c, kClient, "PEER", 2, &a, 0, 0, 2, pips), 0u);
    uint32_t rts = 0;
    ASSERT_EQ(ComRL_SendData(c, 4, "ping", 1, &rts), 0u);
    ASSERT_EQ(ComRL_PrepareToReceive(c, 0), 0u);
    ASSERT_EQ(comrltest::served().calls.load(), 1);
    const Bytes sent = comrltest::served().last();
    EXPECT_EQ(sent[8], COMRL_TX_BINDING);
    EXPECT_EQ(sent[11], COMRL_TX_BB | COMRL_TX_CD);
    const std::string own = ownBinding(sent);
    // The attach says PIP data follow, and they do.
    ComIP_Attach back{};
    uint32_t used = 0;
    ASSERT_EQ(ComIP_ParseFMH5(sent.data() + COMRL_TX_WITH_BIND, uint32_t(sent.size() - COMRL_TX_WITH_BIND),
                              &back, &used),
              0u);
    EXPECT_EQ(back.Pip, 1);
    ComIP_PipItem items[COMIP_PIP_MAX];
    uint32_t count = 0, length = 0;
    ASSERT_EQ(ComIP_ParsePIP(sent.data() + COMRL_TX_WITH_BIND + used,
                             uint32_t(sent.size() - COMRL_TX_WITH_BIND - used), items, &count, &length),
              0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(text(items[0].Data, items[0].Length), "\x01\x02\x03");
    EXPECT_EQ(Bytes(sent.end() - 8, sent.end()), gds("ping"));
    EXPECT_EQ(block(c)->ReplyMode, COMRL_REPLY_TURNED);

    Bytes answer;
    uint32_t result = 99;
    std::thread client(
        [&] { result = call(own, message(COMRL_TX_CD, gds("pong"), false, kClient, 32768), &answer); });
    Got g = receive(c);
    EXPECT_EQ(g.data, "pong");
    EXPECT_EQ(g.wc, 6u);
    ASSERT_EQ(ComRL_SendData(c, 3, "bye", 1, &rts), 0u);
    ASSERT_EQ(ComRL_Deallocate(c, 5), 0u);
    client.join();
    EXPECT_EQ(result, 0u);
    ASSERT_GE(answer.size(), COMRL_TX_HEADER);
    EXPECT_EQ(answer[8], 0) << "the binding goes once";
    EXPECT_EQ(answer[11], COMRL_TX_EB);
    EXPECT_EQ(Bytes(answer.begin() + COMRL_TX_HEADER, answer.end()), gds("bye"));
    EXPECT_EQ(comrltest::served().calls.load(), 1);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
}

// The records of one message as the receives take them: a record cut at the buffer's end and its rest, a
// test that data is there that consumes nothing, a record of two segments, the other kind of data, and the
// end of the message with its EB.
TEST_F(ComRLReceive, ReceivesTakeRecordsPieceByPieceAndATestConsumesNothing) {
    const std::string big(COMIP_GDS_FIRST_MAX + 1, 'x');
    uint32_t c = 0;
    ASSERT_EQ(extract(message(COMRL_TX_BB | COMRL_TX_EB,
                              attach("ECHO") + gds("abcdef") + gds(big) + gds("sys", COMIP_GDS_SYSTEM), true),
                      false, &c),
              0u);
    EXPECT_EQ(block(c)->ReplyMode, COMRL_REPLY_IDLE);
    Got g = receive(c, 4, 4);
    EXPECT_EQ(g.rc, 0u);
    EXPECT_EQ(g.length, 0u);
    EXPECT_EQ(g.wd, 1u) << "a test finds data and takes none";
    g = receive(c, 4);
    EXPECT_EQ(g.data, "abcd");
    EXPECT_EQ(g.wd, 3u) << "cut";
    EXPECT_EQ(g.wc, 5u);
    g = receive(c, 4);
    EXPECT_EQ(g.data, "ef");
    EXPECT_EQ(g.wd, 2u);
    g = receive(c, uint32_t(big.size()));
    EXPECT_EQ(g.data, big) << "two segments make one record";
    EXPECT_EQ(g.wd, 2u);
    g = receive(c);
    EXPECT_EQ(g.data, "sys");
    EXPECT_EQ(g.wd, 5u);
    EXPECT_EQ(g.wc, 13u);
    EXPECT_EQ(state(c), COMDL_STATE_FREE);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    EXPECT_EQ(comrltest::served().calls.load(), 0) << "an ended conversation sends nothing";
}

// A client's malformed or wrong messages: each is answered with an FMH-7 (by call, nothing waits) and never
// read past its bytes; the client's own FMH-7 ends the conversation with its sense.
TEST_F(ComRLReceive, MalformedMessagesAreAnsweredWithAnFMH7AndTheClientsErrorEndsTheConversation) {
    struct Case {
        const char *what;
        Bytes first;
        uint32_t extract, receive, sense;
    };
    Bytes overlong = gds("abc");
    overlong[1] = 40; // past the message
    Bytes syncpoint = attach("ECHO");
    syncpoint[8] = 0x80;
    const Case cases[] = {
        {"a record past the message", message(COMRL_TX_BB | COMRL_TX_CD, attach("ECHO") + overlong, true), 0,
         COMDL_PROVIDER_FAILED, COMIP_SENSE_PROTOCOL},
        {"an attach where data are due", message(COMRL_TX_BB | COMRL_TX_CD, attach("ECHO") + Bytes{}, true),
         0, 0, 0},
        {"sync level syncpoint", message(COMRL_TX_BB | COMRL_TX_CD, syncpoint, true), COMDL_PROVIDER_FAILED,
         0, COMIP_SENSE_SYNC_LEVEL},
        {"no FMH at all", message(COMRL_TX_BB | COMRL_TX_CD, gds("abc")), COMDL_PROVIDER_FAILED, 0,
         COMIP_SENSE_PROTOCOL},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t before = comrltest::served().calls.load();
        uint32_t c = 0;
        ASSERT_EQ(extract(k.first, false, &c), k.extract);
        if (k.extract == 0) {
            if (k.sense == 0) {
                // The first message was only the attach with CD: the answer turns, the client sends an
                // attach.
                Got g = receive(c);
                EXPECT_EQ(g.wd, 1u);
                EXPECT_EQ(g.wc, 6u);
                EXPECT_EQ(ComRL_PrepareToReceive(c, 0), 0u);
                const std::string own = ownBinding(comrltest::served().last());
                EXPECT_EQ(call(own, message(COMRL_TX_BB | COMRL_TX_EB, attach("ECHO"), true)),
                          uint32_t(COMRL_CONV_FAILED))
                    << "an attach to a running conversation";
                EXPECT_EQ(call(own, message(COMRL_TX_EB, gds("x"), false, kClient, 99)),
                          uint32_t(COMRL_CONV_FAILED))
                    << "no such session";
                uint8_t other[16];
                std::memcpy(other, kClient, 16);
                other[15] ^= 1;
                EXPECT_EQ(call(own, message(COMRL_TX_EB, gds("x"), false, other)),
                          uint32_t(COMRL_CONV_FAILED))
                    << "another token";
                Bytes fmh7(COMIP_FMH7_LENGTH);
                ComIP_PutFMH7(fmh7.data(), COMIP_SENSE_TPN_UNKNOWN);
                EXPECT_EQ(call(own, message(COMRL_TX_EB, fmh7, true)), 0u);
                g = receive(c);
                EXPECT_EQ(g.rc, uint32_t(COMIP_SENSE_TPN_UNKNOWN));
                EXPECT_EQ(ComRL_Deallocate(c, 3), 0u);
                EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
                continue;
            }
            const Got g = receive(c);
            EXPECT_EQ(g.rc, k.receive);
            EXPECT_EQ(state(c), COMDL_STATE_FREE);
            EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
        }
        ASSERT_EQ(comrltest::served().calls.load(), before + 1);
        const Bytes told = comrltest::served().last();
        ASSERT_EQ(told.size(), COMRL_TX_HEADER + COMIP_FMH7_LENGTH);
        EXPECT_EQ(told[11], COMRL_TX_EB);
        uint32_t sense = 0;
        EXPECT_EQ(ComIP_ReadFMH7(told.data() + COMRL_TX_HEADER, COMIP_FMH7_LENGTH, &sense), 0u);
        EXPECT_EQ(sense, k.sense);
    }
    EXPECT_EQ(ccb_->Users, 1u);
}

// An attach with PIP data gives the back end its items; a list that runs past its bytes is refused.
TEST_F(ComRLReceive, AnAttachsPipItemsReachTheBackEnd) {
    const Bytes items = {0, 9, 0x12, 0xF5, 0, 9, 0x12, 0xE2, 'Q'}; // an item past its list
    Bytes pip = attach("ECHO", true);
    uint32_t c = 0, count = 0;
    void *data = nullptr;
    ASSERT_EQ(extract(message(COMRL_TX_BB | COMRL_TX_EB, pip + Bytes{0, 9, 0x12, 0xF5, 0, 5, 0x12, 0xE2, 'Q'},
                              true),
                      false, &c, &count, &data),
              0u);
    ASSERT_EQ(count, 1u);
    const auto *item = static_cast<const ComIP_PipItem *>(data);
    EXPECT_EQ(text(item[0].Data, item[0].Length), "Q");
    EXPECT_EQ(ComRL_Free(data), 0u);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    ASSERT_EQ(extract(message(COMRL_TX_BB | COMRL_TX_CD, pip + items, true), false, &c, &count, &data),
              COMDL_PROVIDER_FAILED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ccb_->Users, 1u);
}

// The install transaction's conversation installs its client (the notice, the connection's use and name)
// and uninstalls it again (the name and the use go, the client's other conversations end).
TEST_F(ComRLReceive, TheInstallTransactionsConversationInstallsAndUninstallsItsClient) {
    uint32_t c = 0;
    ASSERT_EQ(extract(message(COMRL_TX_BB | COMRL_TX_CD, attach("CCIN"), true), true, &c), 0u);
    EXPECT_EQ(ComRL_Assign(c, "CL02", 0, 1), 0u);
    ASSERT_EQ(comrltest::served().calls.load(), 1);
    const Bytes notice = comrltest::served().last();
    ASSERT_EQ(notice.size(), size_t(COMRL_INSTALL_NOTICE));
    EXPECT_EQ(notice[8], COMRL_TX_INSTALL);
    EXPECT_EQ(notice[9], COMRL_TX_CHAIN);
    EXPECT_EQ(notice[10], COMRL_TX_RH1);
    EXPECT_EQ(ComIP_Get16(notice.data() + 6), kSession);
    EXPECT_EQ(std::memcmp(notice.data() + 12, kClient, 16), 0);
    EXPECT_EQ(notice[28], 1);
    EXPECT_STREQ(ccb_->ConnectionName, "CL02");
    EXPECT_EQ(ccb_->Users, 3u);
    EXPECT_EQ(block(c)->ReplyMode, COMRL_REPLY_LISTENER) << "the waiting call still gets the answer";

    uint32_t other = 0;
    ComDL_Attributes_t a{};
    std::strcpy(a.PartnerName, "CL02");
    a.SyncLevel = a.SecurityLevel = 1;
    ASSERT_EQ(ComRL_CreateConvId(&other), 0u);
    ASSERT_EQ(ComRL_Allocate(other, kClient, "PEER", 2, &a, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(ComRL_Assign(c, "CL02", 1, 0), 0u);
    EXPECT_STREQ(ccb_->ConnectionName, "");
    EXPECT_EQ(block(other)->PendingError, COMDL_CONNECTION_FAILED);
    EXPECT_EQ(block(c)->PendingError, 0u);
    EXPECT_EQ(ccb_->Users, 3u) << "the two conversations and the first connection";
    block(other)->PendingError = 0;
    EXPECT_EQ(ComRL_DestroyConvId(other), 0u);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    EXPECT_EQ(ccb_->Users, 1u);
    EXPECT_EQ(comrltest::served().calls.load(), 1) << "an attach never sent is never heard of";
}

// Bounded fuzz of the receiving side: mutated first messages whose header the listener would accept, read
// until the conversation ends; nothing is read past a message's bytes and every block goes.
class ComRLReceiveFuzz : public ComRLReceive {};
TEST_F(ComRLReceiveFuzz, MutatedMessagesAreReadWithinTheirBytes) {
    const Bytes seeds[] = {
        message(COMRL_TX_BB | COMRL_TX_EB, attach("ECHO") + gds("abc") + gds(std::string(300, 'y')), true),
        message(COMRL_TX_BB | COMRL_TX_EB,
                attach("ECHO", true) + Bytes{0, 9, 0x12, 0xF5, 0, 5, 0x12, 0xE2, 'Q'} +
                    gds("z", COMIP_GDS_SYSTEM),
                true),
    };
    comrltest::served().answer = 0;
    std::mt19937 random(20261231u);
    for (int i = 0; i < 3000; ++i) {
        const Bytes &seed = seeds[i % 2];
        std::string m = kovatest::mutate(std::string(seed.begin() + COMRL_TX_HEADER, seed.end()), random);
        Bytes first = message(COMRL_TX_BB | COMRL_TX_EB, Bytes(m.begin(), m.end()), true);
        uint32_t c = 0;
        if (extract(first, false, &c) != 0) continue;
        for (int n = 0; n < 20 && state(c) == COMDL_STATE_RECEIVE; ++n)
            receive(c, 64);
        EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    }
    EXPECT_EQ(ccb_->Users, 1u);
}

} // namespace comrl_receive_test
