// Receiving on a conversation of the peer-to-peer executive, whose answers a script gives: every control and
// data indicator, the partner's ends, the failures with their one message; whole messages grown in steps of
// 4096 bytes (the rooms the executive was asked for) up to the limit a partner may send; the wait for a
// change of state.
#include "com/dl/comdl.h"
#include "com/dl/test/comdl_region.h"
#include "com/su/comsu.h"
#include "com/su/test/comsu_wexa_script.h"
#include "platform/wexa/wexa.h"
#include "reg/dc/test/regdc_region.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ExecutiveReceive : public comdltest::ConversationRegion {
  protected:
    void SetUp() override {
        ConversationRegion::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ComDL_HCB_t *b = ComDL_HCB(handle_);
        std::strcpy(b->RemoteSysId, "RGW");
        std::strcpy(b->TransId, "MSGS");
        b->Protocol = COMDL_PROTOCOL_WEXA;
        b->SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
        ASSERT_EQ(wexa_CreateConvId(&b->ConvId), 0u);
        wexa_ = std::make_unique<wexatest::Executive>(region_.dataPath());
    }
    void TearDown() override {
        // The executive's conversation is the script's, not a real one.
        if (ComDL_MyArea() != nullptr) ComDL_HCB(handle_)->ConvId = 0;
        wexa_.reset();
        ConversationRegion::TearDown();
    }
    bool withTaskStorage() const override { return true; }
    void script(const std::string &lines) { wexa_->script(lines); }
    // The rooms of the receives the executive was asked for.
    std::vector<uint32_t> rooms() const {
        std::istringstream in(wexa_->log());
        std::vector<uint32_t> r;
        std::string word;
        uint32_t conv = 0, room = 0, options = 0;
        while (in >> word)
            if (word == "wexa_Receive" && (in >> conv >> room >> options)) r.push_back(room);
        return r;
    }
    std::string logText() const { return wexa_->log(); }
    std::unique_ptr<wexatest::Executive> wexa_;
};

struct ReceiveRow {
    const char *line; // the executive's answer: status data control length
    uint32_t rc, length, status, data;
    const char *message; // the message id shown, or null for none
};

} // namespace

TEST_F(ExecutiveReceive, EachIndicatorAndEndGivesItsBitsAndEachFailureOneMessage) {
    const ReceiveRow rows[] = {
        {"0 2 6 10", 0, 10, 0x30, 1, nullptr},  // data complete and send
        {"0 1 13 0", 0, 0, 0x04, 0, nullptr},   // deallocate only
        {"0 1 5 77", 0, 0, 0x00, 0, nullptr},   // no data: the executive's length is not taken
        {"0 3 11 5", 0, 5, 0x21, 1, nullptr},   // incomplete, syncpoint and send
        {"0 4 7 5", 0, 5, 0x80, 1, nullptr},    // a further outcome, confirm
        {"0 5 12 3", 0, 3, 0x15, 1, nullptr},   // the second kind complete, syncpoint and deallocate
        {"0 6 9 3", 0, 3, 0x84, 1, nullptr},    // confirm and deallocate
        {"0 7 8 3", 0, 3, 0xA0, 1, nullptr},    // confirm and send
        {"0 2 10 3", 0, 3, 0x11, 1, nullptr},   // syncpoint
        {"0x7601A016", 0, 0, 0x04, 0, nullptr}, // the partner's normal end
        {"0x7601A00F", 0, 0, 0x02, 0, nullptr}, // backed out
        {"0x7601A012", 0, 0, 0x08, 0, nullptr}, // ended abnormally
        {"0 2 14 6", COMSU_RECEIVE_FAILED, 6, 0, 0, "QMV030049E"},
        {"0 0 5 6", COMSU_RECEIVE_FAILED, 6, 0, 0, "QMV030044E"},
        {"0 8 6 6", COMSU_RECEIVE_FAILED, 6, 0x20, 0, "QMV030044E"},
        {"0x7601A02F", COMSU_RECEIVE_FAILED, 64, 0, 0, "QMV030023E"}, // program error: the room stays
        {"0x7601A023", COMSU_RECEIVE_FAILED, 64, 0, 0, "QMV030023E"}, // state error
        {"0x7601A009", COMSU_RECEIVE_FAILED, 64, 0, 0, "QMV030048E"}, // parameter error
    };
    for (const ReceiveRow &r : rows) {
        SCOPED_TRACE(r.line);
        script(std::string("wexa_Receive ") + r.line + "\n");
        uint8_t buffer[64];
        uint32_t length = sizeof buffer, status = 0xFF, data = 9;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComSU_ReceiveData(handle_, &length, buffer, &status, &data), r.rc);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(length, r.length);
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(data, r.data);
        if (r.message != nullptr) {
            const size_t at = said.find(r.message);
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_EQ(said.find("QMV03", at + 1), std::string::npos) << "one message only: " << said;
        } else {
            EXPECT_EQ(said.find("QMV03"), std::string::npos) << said;
        }
    }
    // The failure message names the conversation's partner and program.
    script("wexa_Receive 0x7601A02F\n");
    uint32_t length = 0, status = 0, data = 0;
    testing::internal::CaptureStderr();
    ComSU_ReceiveData(handle_, &length, nullptr, &status, &data);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("RGW MSGS"), std::string::npos) << said;
}

TEST_F(ExecutiveReceive, AMessageGrowsInStepsOf4096AndAPartnerCannotMakeItEndless) {
    // 10,000 bytes in three receives: rooms 4096, 4096, 4096 (the buffer 4096, 8192, 12288).
    script("wexa_Receive 0 3 5 4096\nwexa_Receive 0 3 5 4096\nwexa_Receive 0 2 6 1808\n");
    void *message = nullptr;
    uint32_t length = 0, status = 0;
    ASSERT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), 0u);
    EXPECT_EQ(length, 10000u);
    EXPECT_EQ(status, COMSU_RCV_COMPLETE | COMSU_RCV_SEND | COMSU_RCV_DATA);
    EXPECT_EQ(rooms(), std::vector<uint32_t>({4096, 4096, 4096}));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(message)[9999], 0xC1);
    EXPECT_EQ(StoTA_Deallocate(message), QMV_OK);

    // Exactly 4096 with the record's end: one receive, no growth. The end only with the next receive: it
    // is asked with the room of the grown buffer and may bring nothing.
    script("wexa_Receive 0 2 6 4096\nwexa_Receive 0 3 5 4096\nwexa_Receive 0 1 6 0\n");
    ASSERT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), 0u);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(StoTA_Deallocate(message), QMV_OK);
    ASSERT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), 0u);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(status, COMSU_RCV_SEND | COMSU_RCV_DATA);
    EXPECT_EQ(rooms(), std::vector<uint32_t>({4096, 4096, 4096}));
    EXPECT_EQ(StoTA_Deallocate(message), QMV_OK);

    // Nothing but the turn: no message, no buffer left.
    script("wexa_Receive 0 1 6 0\n");
    ASSERT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), 0u);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(status, COMSU_RCV_SEND);

    // A failed receive in the middle: no partial message.
    script("wexa_Receive 0 3 5 4096\nwexa_Receive 0x7601A02F\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), COMSU_RECEIVE_FAILED);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(length, 0u);

    // A record that never ends: refused at the limit, the conversation ended abnormally.
    std::string endless;
    for (uint32_t i = 0; i <= COMSU_MESSAGE_MAX / 4096; ++i)
        endless += "wexa_Receive 0 3 5 4096\n";
    script(endless);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComSU_GetFMHMessage(handle_, &message, &length, &status), COMSU_NO_MESSAGE_STORAGE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("QMV030022E"), std::string::npos) << said;
    EXPECT_EQ(rooms().size(), COMSU_MESSAGE_MAX / 4096);
    EXPECT_NE(logText().find("wexa_Deallocate " + std::to_string(ComDL_HCB(handle_)->ConvId) + " 1\n"),
              std::string::npos)
        << logText();
}

TEST_F(ExecutiveReceive, AChangeOfStateReportsWhatWasAwaitedAndAnAbendAlways) {
    struct Row {
        const char *lines;
        uint32_t flagsIn, rc, flagsOut;
    };
    const Row rows[] = {
        {"wexa_ExtractState 0 4\nwexa_Receive 0 1 6 0\n", 0x20, 0, 0x20},        // the turn
        {"wexa_ExtractState 0 4\nwexa_Receive 0x7601A016\n", 0x20, 0, 0},        // a normal end
        {"wexa_ExtractState 0 4\nwexa_Receive 0x7601A012\n", 0x20, 0, 0x08},     // an abnormal end
        {"wexa_ExtractState 0 4\nwexa_Receive 0 1 12 0\n", 0xFFFFFFFF, 0, 0x05}, // everything awaited
        {"wexa_ExtractState 0 4\nwexa_Receive 0 2 6 3\n", 0x20, COMSU_DATA_NOT_EXPECTED, 0x20},
        {"wexa_ExtractState 0 2\n", 0x20, COMSU_NOT_RECEIVING, 0x20}, // sending: nothing received
        {"wexa_ExtractState 0x7601A01C\n", 0x20, COMSU_RECEIVE_FAILED, 0x20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lines);
        script(r.lines);
        uint32_t flags = r.flagsIn;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComSU_GetChangeState(handle_, &flags), r.rc);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(flags, r.flagsOut);
        if (r.rc == COMSU_NOT_RECEIVING) {
            EXPECT_EQ(logText().find("wexa_Receive"), std::string::npos);
        }
        if (r.rc == COMSU_RECEIVE_FAILED) {
            EXPECT_NE(said.find("QMV030046E"), std::string::npos) << said;
        }
    }
}

// The provider verbs below the status bits: the executive's raw answer with the common code, what it was
// asked, and no length where no data came or the verb failed.
TEST_F(ExecutiveReceive, AReceiveAndAConverseGiveTheProviderAnswerWithTheCommonCode) {
    struct Row {
        const char *line; // status data control length rts
        bool converse;
        uint32_t rc, sub, length, rts, what, status;
    };
    const Row rows[] = {
        {"0 2 6 10 1", false, QMV_OK, 0, 10, 1, 2, 6},
        {"0 1 5 77", false, QMV_OK, 0, 0, 0, 1, 5}, // no data: the executive's length is not taken
        {"0x7601A02F 2 6 10", false, COMDL_PROGRAM_ERROR, 0x08890000u, 0, 0, 2, 6},
        {"0 3 13 90", true, QMV_OK, 0, 64, 0, 3, 13}, // at most the room
        {"0 1 13 7", true, QMV_OK, 0, 0, 0, 1, 13},
        {"0x7601A016 2 6 10", true, COMDL_DEALLOCATED, COMDL_DEALLOCATED_NORMAL, 0, 0, 2, 6},
    };
    const std::string conv = std::to_string(ComDL_HCB(handle_)->ConvId);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        const char *verb = r.converse ? "wexa_Converse " : "wexa_Receive ";
        script(verb + std::string(r.line) + "\n");
        uint8_t buffer[64];
        ComSU_Received got;
        uint32_t sub = 1;
        const uint32_t rc = r.converse
                                ? ComSU_Converse(handle_, 5, "ABCDE", 2, sizeof buffer, buffer, &got, &sub)
                                : ComSU_Receive(handle_, sizeof buffer, 4, buffer, &got, &sub);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(sub, r.sub);
        EXPECT_EQ(got.Length, r.length);
        EXPECT_EQ(got.RequestToSend, r.rts);
        EXPECT_EQ(got.What, r.what);
        EXPECT_EQ(got.Status, r.status);
        EXPECT_EQ(logText(), verb + conv + (r.converse ? " 5 2 0 64\n" : " 64 4\n"));
    }
}

namespace {
class ComSUMessages : public ExecutiveReceive {};
} // namespace

// Whatever a provider answers, in any order: a message is whole or absent, never longer than the limit,
// and its storage goes back.
TEST_F(ComSUMessages, Fuzzed) {
    const uint32_t statuses[] = {0, 0, 0, 0x7601A016u, 0x7601A00Fu, 0x7601A012u, 0x7601A02Fu};
    std::mt19937 rng(20261230);
    for (int i = 0; i < 400; ++i) {
        std::string lines;
        const int n = 1 + int(rng() % 24);
        for (int k = 0; k < n; ++k)
            lines += "wexa_Receive " + std::to_string(statuses[rng() % 7]) + " " + std::to_string(rng() % 9) +
                     " " + std::to_string(4 + rng() % 11) + " " + std::to_string(rng() % 5000) + "\n";
        script(lines);
        void *message = nullptr;
        uint32_t length = 0, status = 0, flags = 0x20;
        testing::internal::CaptureStderr();
        const uint32_t rc = i % 5 == 0 ? ComSU_GetChangeState(handle_, &flags)
                                       : ComSU_GetFMHMessage(handle_, &message, &length, &status);
        testing::internal::GetCapturedStderr();
        if (rc != QMV_OK || message == nullptr) {
            EXPECT_EQ(message, nullptr);
            EXPECT_EQ(length, 0u);
            continue;
        }
        EXPECT_GT(length, 0u);
        EXPECT_LE(length, COMSU_MESSAGE_MAX);
        EXPECT_EQ(StoTA_Deallocate(message), QMV_OK);
    }
}
