// Region-started conversations with an RPC client in real region memory, the client's converse server in
// this process: session ids, the attach's refusals, what each deallocate sends, the attach's bytes on the
// wire, the client's refusal and the end of the client's block with its last conversation.
#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/test/comrl_region_test.h"
#include "inf/du/test/dumpfile.h"

#include "com/rl/comrl_request.h"
#include "sto/re/store.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace comrl_conv_test {

using comrltest::kClient;
using ComRLConversations = comrltest::ConversationRegion;

TEST_F(ComRLConversations, SessionIdsTakeTheFirstGapAndTheClientKeepsAUseEach) {
    const ComDL_Attributes_t a = attributes();
    uint32_t c[4];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(allocate(&c[i], a), 0u);
    EXPECT_EQ(block(c[0])->SessionId, 32768);
    EXPECT_EQ(block(c[2])->SessionId, 32770);
    EXPECT_EQ(ccb_->Users, 4u);
    ASSERT_EQ(ComRL_DestroyConvId(c[1]), 0u);
    uint32_t gone = 0;
    EXPECT_EQ(ComRL_ExtractState(c[1], &gone), COMDL_INVALID_CONVID) << "gone";
    ASSERT_EQ(allocate(&c[3], a), 0u);
    EXPECT_EQ(block(c[3])->SessionId, 32769) << "32768 and 32770 in use";
    EXPECT_EQ(ccb_->ConvHead->SessionId, 32768);
    EXPECT_EQ(ccb_->ConvHead->ClientNext->SessionId, 32769);
    EXPECT_EQ(ccb_->ConvTail->SessionId, 32770);
    for (uint32_t id : {c[0], c[2], c[3]})
        EXPECT_EQ(ComRL_DestroyConvId(id), 0u);
    EXPECT_EQ(ccb_->Users, 1u);
    EXPECT_EQ(comrltest::served().calls.load(), 0) << "attaches never sent are never heard of";

    // Another thread's verbs and a block that is none are refused before anything happens.
    uint32_t mine = 0;
    ASSERT_EQ(ComRL_CreateConvId(&mine), 0u);
    uint32_t fromThread = 0, state = 0;
    std::thread([&] { fromThread = ComRL_ExtractState(mine, &state); }).join();
    EXPECT_EQ(fromThread, COMDL_INVALID_CONVID);
    EXPECT_EQ(ComRL_Flush(mine + 4), COMDL_INVALID_CONVID);
    EXPECT_EQ(ComRL_DestroyConvId(mine), 0u);
}

TEST_F(ComRLConversations, TheAttachAndItsVerbsRefuseWhatTheyMayNotDo) {
    uint32_t c = 0;
    EXPECT_EQ(allocate(&c, attributes(3)), COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED);
    uint32_t state = 0;
    EXPECT_EQ(ComRL_ExtractState(c, &state), 0u);
    EXPECT_EQ(state, COMDL_STATE_RESET);
    ComDL_Attributes_t noUser = attributes(2, 3);
    EXPECT_EQ(ComRL_Allocate(c, kClient, "PEER", 2, &noUser, 0, 0, 0, nullptr),
              COMDL_SENSE_SECURITY_NOT_VALID);
    ComDL_Attributes_t wrong = attributes();
    std::strcpy(wrong.PartnerName, "CL09");
    EXPECT_EQ(ComRL_Allocate(c, kClient, "PEER", 2, &wrong, 0, 0, 0, nullptr), COMDL_ALLOCATE_FAILED);
    const ComDL_Attributes_t a = attributes();
    EXPECT_EQ(ComRL_Allocate(c, kClient, "PEER", 1, &a, 0, 0, 0, nullptr), COMDL_INVALID_PARAMETER);
    ASSERT_EQ(ComRL_Allocate(c, kClient, "PEER", 2, &a, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(ComRL_Allocate(c, kClient, "PEER", 2, &a, 0, 0, 0, nullptr), COMDL_STATE_CHECK);

    uint32_t rts = 9;
    ASSERT_EQ(ComRL_SendData(c, 3, "abc", 1, &rts), 0u);
    EXPECT_EQ(rts, 0u);
    EXPECT_EQ(ComRL_Flush(c), COMDL_VERB_NOT_SUPPORTED) << "no CD and no EB";
    EXPECT_NE(block(c)->SendBufs[2], 0u) << "the data kept";
    EXPECT_EQ(ComRL_Deallocate(c, 13), COMDL_INVALID_PARAMETER);
    EXPECT_EQ(ComRL_Deallocate(c, 99), COMDL_INVALID_PARAMETER);
    EXPECT_EQ(ComRL_Deallocate(c, 7), COMDL_STATE_CHECK) << "a local end only once ended";
    // An FMH-7 end of an attach never sent sends nothing and resets the block.
    EXPECT_EQ(ComRL_Deallocate(c, 3), 0u);
    EXPECT_EQ(ComRL_ExtractState(c, &state), 0u);
    EXPECT_EQ(state, COMDL_STATE_RESET);
    EXPECT_EQ(ComRL_Deallocate(c, 3), COMDL_STATE_CHECK);
    EXPECT_EQ(comrltest::served().calls.load(), 0);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
}

TEST_F(ComRLConversations, ANormalEndSendsTheAttachAndTheDataInOneCall) {
    uint32_t c = 0;
    ASSERT_EQ(allocate(&c, attributes(2, 3, "USER1", "PW")), 0u);
    ComDL_Attributes_t *got = nullptr;
    ASSERT_EQ(ComRL_GetAttributes(c, &got), 0u);
    EXPECT_STREQ(got->PartnerName, "CL01");
    EXPECT_STREQ(got->TransId, "PEER");
    EXPECT_STREQ(got->UserId, "USER1");
    EXPECT_STREQ(got->Password, "PW");
    EXPECT_EQ(got->SyncLevel, 2u);
    EXPECT_EQ(got->SecurityLevel, 3u);
    EXPECT_EQ(ComRL_Free(got), 0u);
    EXPECT_NE(std::string(block(c)->Password), "PW") << "not kept in the clear";

    uint32_t rts = 0;
    ASSERT_EQ(ComRL_SendData(c, 5, "hello", 1, &rts), 0u);
    ASSERT_EQ(ComRL_Deallocate(c, 5), 0u);
    ASSERT_EQ(comrltest::served().calls.load(), 1);
    const std::vector<uint8_t> m = comrltest::served().last();
    const uint8_t fmh5[] = {0x1A, 0x05, 0x02, 0xFF, 0x00, 0x03, 0xD1, 0x00, 0x40, 0x04, 0xD7, 0xC5,
                            0xC5, 0xD9, 0x0B, 0x06, 0x02, 0xE4, 0xE2, 0xC5, 0xD9, 0xF1, 0x03, 0x01};
    const uint8_t gds[] = {0, 9, 0x12, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(m.size(), 28u + 26 + sizeof gds);
    char why[64] = {};
    EXPECT_EQ(ComRL_ValidateClientHeader(m.data(), uint32_t(m.size()), why), 1) << why;
    EXPECT_EQ(ComIP_Get16(m.data() + 6), 32768);
    EXPECT_EQ(m[9], COMRL_TX_CHAIN | COMRL_TX_FMH);
    EXPECT_EQ(m[11], COMRL_TX_BB | COMRL_TX_EB);
    EXPECT_EQ(std::memcmp(m.data() + 12, kClient, 16), 0);
    EXPECT_EQ(std::memcmp(m.data() + 28, fmh5, sizeof fmh5), 0);
    // The password's two scrambled bytes read back as what was sent.
    ComIP_Attach back{};
    uint32_t used = 0;
    ASSERT_EQ(ComIP_ParseFMH5(m.data() + 28, 26, &back, &used), 0u);
    EXPECT_STREQ(back.Password, "PW");
    EXPECT_EQ(std::memcmp(m.data() + 54, gds, sizeof gds), 0);
    uint32_t state = 0;
    EXPECT_EQ(ComRL_ExtractState(c, &state), 0u);
    EXPECT_EQ(state, COMDL_STATE_RESET);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    EXPECT_EQ(comrltest::served().calls.load(), 1) << "a reset block's end sends nothing";
}

TEST_F(ComRLConversations, AClientsRefusalAndItsEndAndTheLastConversationFreesTheClient) {
    // A refusal's result becomes its code; the conversation is reset.
    comrltest::served().answer = 3;
    uint32_t c = 0;
    ASSERT_EQ(allocate(&c, attributes()), 0u);
    EXPECT_EQ(ComRL_Deallocate(c, 6), COMDL_SENSE_TPN_NOT_RECOGNISED);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);

    // A client gone: the connection's failure, the conversation ended; only a local end or destroy is left.
    comrltest::served().answer = 0;
    ASSERT_EQ(allocate(&c, attributes()), 0u);
    server_->stop();
    std::strcpy(ccb_->ClientBinding, "ncacn_kova_ipc:[gone]");
    ++ccb_->ActivityStamp; // a new binding from the cache
    EXPECT_EQ(ComRL_Deallocate(c, 5), COMDL_CONNECTION_FAILED);
    uint32_t state = 0;
    EXPECT_EQ(ComRL_ExtractState(c, &state), 0u);
    EXPECT_EQ(state, COMDL_STATE_FREE);
    EXPECT_EQ(ComRL_Deallocate(c, 7), 0u);

    // The connection's own use given back first: the last conversation's end frees the block.
    ComRL_ReleaseCCB(ccb_);
    EXPECT_EQ(ccb_->Users, 1u);
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
    SupPR_MutexHold tree(ComRL_ClientMutex());
    EXPECT_EQ(ComRL_FindCCB(kClient), nullptr);
    ccb_ = nullptr;
}

// A task dump holds each conversation with its password masked (the block itself unchanged), its eight
// send slots, its pushed-back and its delivered bytes.
TEST_F(ComRLConversations, ATaskDumpHoldsEveryConversationWithoutItsPassword) {
    uint32_t c = 0;
    ASSERT_EQ(allocate(&c, attributes(2, 3, "USER1", "PW")), 0u);
    uint32_t rts = 0;
    ASSERT_EQ(ComRL_SendData(c, 5, "hello", 1, &rts), 0u);
    char before[11];
    std::memcpy(before, block(c)->Password, sizeof before);
    ASSERT_NE(ComRL_GetRpcHandle(ccb_, 0), nullptr); // the client's binding in the process's cache
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(ComRL_Dump(1), 0u);
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2985, 2987, 2988, 2989, 2989, 2989, 2989, 2989,
                                                             2989, 2989, 2989, 2990, 2991, 2986}));
    ASSERT_EQ(records.size(), 14u);
    ASSERT_EQ(records[2].Data.size(), 460u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(records[2].Data.data() + 136), 10),
              std::string(10, '*'));
    EXPECT_EQ(std::memcmp(block(c)->Password, before, sizeof before), 0) << "the block unchanged";
    // The process state's binding cache holds the client's token, which its record masks.
    const std::string token(reinterpret_cast<const char *>(kClient), 16);
    const ComRL_ProcessState_t *state = ComRL_ProcessState();
    ASSERT_GE(state->CacheCount, 1u);
    EXPECT_EQ(std::memcmp(state->Cache[0].Token, kClient, 16), 0) << "the cache unchanged";
    EXPECT_EQ(records[1].Data.find(token), std::string::npos);
    EXPECT_NE(records[1].Data.find(std::string(16, '*')), std::string::npos);
    const size_t slots[] = {28, 26, 9, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(records[3 + i].Data.size(), slots[i]) << i;
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
}

// Shutdown tells every client that is neither closed nor being uninstalled, and their conversations.
TEST_F(ComRLConversations, ShutdownSendsEachOpenClientOneCloseNotice) {
    uint32_t c = 0;
    ASSERT_EQ(allocate(&c, attributes()), 0u);
    uint8_t tokens[2][16];
    ComRL_CCB_t *others[2];
    for (int i = 0; i < 2; ++i) {
        std::memcpy(tokens[i], kClient, 16);
        tokens[i][0] = uint8_t(0xD0 + i);
        SupPR_MutexHold tree(ComRL_ClientMutex());
        others[i] = ComRL_CreateCCB(tokens[i], server_->binding.c_str(), getuid());
        ASSERT_NE(others[i], nullptr);
    }
    others[1]->Closed = 1;
    ComRL_ShutDown();
    EXPECT_EQ(comrltest::served().calls.load(), 2) << "the closed one gets none";
    EXPECT_EQ(comrltest::served().bytes[8], COMRL_TX_CLOSE);
    EXPECT_EQ(size_t(comrltest::served().length), size_t(COMRL_TX_HEADER));
    EXPECT_EQ(block(c)->PendingError, 0x08640001u);
    EXPECT_EQ(ccb_->Users, 2u) << "shutdown frees no block";
    for (ComRL_CCB_t *o : others)
        ComRL_ReleaseCCB(o);
    block(c)->PendingError = 0;
    EXPECT_EQ(ComRL_DestroyConvId(c), 0u);
}

// Another process cleans up after a dead server: the listener's request its task held is freed, each of
// its conversations tells its client of the end, gives back its use of the client and goes; the dead
// process's list is empty afterwards, and the cleaner's own list is left as it was.
TEST_F(ComRLConversations, ADeadServersRequestAndConversationsAreEndedByAnother) {
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &area), QMV_OK);
    auto *dead = static_cast<TCA *>(area);
    std::memset(static_cast<void *>(dead), 0, sizeof *dead);
    void *raw = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(COMRL_REQUEST_HEADER + 4, nullptr, COMRL_COMPONENT, &raw), QMV_OK);
    auto *request = static_cast<ComRL_RequestBlock_t *>(raw);
    std::memset(static_cast<void *>(request), 0, COMRL_REQUEST_HEADER + 4);
    dead->Task.InputBlock = request;
    dead->Task.InputData = request->Data;
    dead->Task.InputLength = 4;

    // Two conversations of the client, one of them moved to the dead process's list.
    uint32_t mine = 0, theirs = 0;
    ASSERT_EQ(allocate(&mine, attributes()), 0u);
    ASSERT_EQ(allocate(&theirs, attributes()), 0u);
    RegionAddr &own = ComDL_Words(TasTA_TheTCA)->RPCChain;
    ASSERT_EQ(own.get(), block(theirs)) << "newest first";
    own = block(theirs)->ProcessNext.get();
    block(theirs)->ProcessNext = nullptr;
    ComDL_Words(dead)->RPCChain = block(theirs);
    EXPECT_EQ(ccb_->Users, 3u);

    EXPECT_EQ(ComRL_ProcessCleanup(dead), QMV_OK);
    EXPECT_EQ(dead->Task.InputBlock.get(), nullptr);
    EXPECT_EQ(dead->Task.InputData.get(), nullptr);
    EXPECT_EQ(ComDL_Words(dead)->RPCChain.get(), nullptr);
    EXPECT_EQ(ccb_->Users, 2u);
    EXPECT_EQ(ccb_->ConvHead.get(), block(mine));
    EXPECT_EQ(ccb_->ConvTail.get(), block(mine));
    ASSERT_EQ(comrltest::served().calls.load(), 1);
    const std::vector<uint8_t> m = comrltest::served().last();
    ASSERT_EQ(m.size(), 35u);
    EXPECT_EQ(ComIP_Get16(m.data() + 6), 32769);
    EXPECT_EQ(m[11], COMRL_TX_EB);
    const uint8_t fmh7[] = {7, 7, 0x08, 0x64, 0x00, 0x01, 0};
    EXPECT_EQ(std::memcmp(m.data() + 28, fmh7, sizeof fmh7), 0);
    EXPECT_EQ(ComRL_ProcessCleanup(dead), QMV_OK) << "a second clean-up finds nothing";
    EXPECT_EQ(comrltest::served().calls.load(), 1);

    EXPECT_EQ(ComRL_DestroyConvId(mine), 0u);
    EXPECT_EQ(ccb_->Users, 1u);
    StoRE_RegionDeallocate(dead, 0);
}

} // namespace comrl_conv_test
