// The APPC library's return codes as conversation-layer codes and their console messages; the verb names.
#include "com/sn/comsn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Drives SupOS_SNAToComDL through a table of library return codes and checks both the converted
// code and what reaches stderr. Separate cases check the wording of the messages and the names
// given to verb opcodes. The functions are called directly with plain values, so no conversation,
// region or APPC library is set up here. Each check of a message captures stderr around a single
// call, which ties the text to that call alone.
struct Row {
    uint16_t primary;
    uint32_t secondary;
    uint32_t result;
    const char *message; // the shown name the console must carry, or null when nothing is logged
};

// The codes are written as the library delivers them, with their bytes in reverse order. Under
// primary 0x0300, secondary 0x21600810 read backwards by bytes is 0x10086021, which is exactly the
// expected result. Secondary 0x12345678 serves as an arbitrary value: with primary 0 it changes
// nothing and the result stays 0, while under 0x0300 it gives 0xA0000100 and a message. A non-zero
// primary is not always an error either: 0x0100 with 0x51000000 gives 0.
const Row Rows[] = {
    {0x0000, 0x00000000, 0, nullptr},
    {0x0000, 0x12345678, 0, nullptr},
    {0x0100, 0x01000000, 0x15A00103, "QMV058450E"},
    {0x0100, 0x02000000, 0x15A00103, "QMV058450E"},
    {0x0100, 0x03000000, 0x15A00105, "QMV058454E"},
    {0x0100, 0x06000000, 0x15A00105, nullptr},
    {0x0100, 0x06050000, 0x15A00105, nullptr},
    {0x0100, 0x5B010000, 0x15A00105, nullptr},
    {0x0100, 0x13000000, 0x15A0010A, nullptr},
    {0x0100, 0x17000000, 0x15A00104, nullptr},
    {0x0100, 0x18000000, 0x15A00104, nullptr},
    {0x0100, 0x43020000, 0x15A00102, "QMV058455E"},
    {0x0100, 0x51000000, 0, nullptr},
    {0x0100, 0x00000001, 0x15A00105, "QMV058450E"},
    {0x0200, 0x08050000, 0xA0000100, "QMV058450E"},
    {0x0200, 0x25050000, 0xA0000100, "QMV058450E"},
    {0x0200, 0x09050000, 0x15A00109, nullptr},
    {0x0200, 0x32000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x33000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x41000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x52000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x53000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x55000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x61000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xA2000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xA3000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xB1000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xB2000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xC1000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xD1000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xD2000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xE1000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xF2000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0xF6000000, 0x15A00108, "QMV058450E"},
    {0x0200, 0x00000000, 0x15A00108, "QMV058450E"},
    {0x0300, 0x21600810, 0x10086021, nullptr},
    {0x0300, 0x31600810, 0x10086031, nullptr},
    {0x0300, 0x32600810, 0x10086032, nullptr},
    {0x0300, 0x34600810, 0x10086034, nullptr},
    {0x0300, 0x41600810, 0x10086041, nullptr},
    {0x0300, 0x51600F08, 0x080F6051, nullptr},
    {0x0300, 0x31604B08, 0x084B6031, nullptr},
    {0x0300, 0x00004C08, 0x084C0000, nullptr},
    {0x0300, 0x04000000, 0x15A00102, nullptr},
    {0x0300, 0x05000000, 0x15A00102, nullptr},
    {0x0300, 0x12345678, 0xA0000100, "QMV058450E"},
    {0x03F0, 0x00000000, 0xA0000100, "QMV058451E"},
    {0x04F0, 0x020000F0, 0xA0000100, "QMV058454E"},
    {0x04F0, 0x010000F0, 0xA0000100, "QMV058453E"},
    {0x04F0, 0x030000F0, 0xA0000100, "QMV058495E"}, // no node named: the message names the setting
    {0x0500, 0x00000000, 0x08640000, nullptr},
    {0x0600, 0x12345678, 0x08640000, nullptr},
    {0x0700, 0x00000000, 0x08640001, nullptr},
    {0x0800, 0x00000000, 0x08640002, nullptr},
    {0x0900, 0x00000000, 0x15A00107, nullptr},
    {0x0C00, 0x00000000, 0x08890000, nullptr},
    {0x0D00, 0x00000000, 0x08890000, nullptr},
    {0x0E00, 0x00000000, 0x08890000, nullptr},
    {0x1100, 0x00000000, 0x08890000, nullptr},
    {0x1200, 0x00000000, 0x08890000, nullptr},
    {0x1300, 0x00000000, 0x08890000, nullptr},
    {0x0F00, 0x00000000, 0xA0000100, nullptr},
    {0x1000, 0x00000000, 0xA0000100, nullptr},
    {0x1400, 0x00000000, 0x15A0010F, nullptr},
    {0x0610, 0x00000000, 0x15A0010A, "QMV058450E"},
    {0xFFFF, 0x00000000, 0x15A0010A, "QMV058450E"},
    {0x2200, 0x00000000, 0x15A0010A, "QMV058450E"},
    {0x11F0, 0xFFFFFFFF, 0xA0000100, "QMV058452E"},
    {0x15F0, 0x00000000, 0xA0000100, "QMV058452E"},
    {0x0001, 0x00000000, 0xA0000100, "QMV058450E"},
    {0x0A00, 0x00000000, 0xA0000100, "QMV058450E"},
};

} // namespace

// The verb name is the same for every row, as only the two codes are under test here. Checks are
// EXPECTs, so one wrong row does not hide the rows after it.
TEST(AppcReturnCodes, EveryRowMapsToItsCodeAndLogsOnlyItsMessage) {
    for (const Row &row : Rows) {
        // Adds the row's codes in hex to any failure; without it a failure would show only the
        // line inside the loop.
        SCOPED_TRACE(testing::Message()
                     << std::hex << "primary 0x" << row.primary << " secondary 0x" << row.secondary);
        // Google Test allows one stderr capture at a time, so each must be ended by
        // GetCapturedStderr before the next row begins.
        testing::internal::CaptureStderr();
        const uint32_t result = SupOS_SNAToComDL("SEND_DATA", row.primary, row.secondary);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result) << std::hex << result;
        if (row.message == nullptr) {
            // The bare prefix is searched for, so a message of any number fails a row that should
            // be silent.
            EXPECT_EQ(log.find("QMV"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(row.message), std::string::npos) << log;
            // The first and last places of the prefix coincide only when it occurs once, so a
            // second message fails the row even if the expected one is present.
            EXPECT_EQ(log.find("QMV"), log.rfind("QMV")) << "one message only: " << log;
        }
    }
}

TEST(AppcReturnCodes, MessagesNameTheVerbAndTheCodes) {
    testing::internal::CaptureStderr();
    SupOS_SNAToComDL("RECEIVE_AND_WAIT", 0x0300, 0x12345678);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("RECEIVE_AND_WAIT"), std::string::npos) << log;
    // The primary code is logged without leading zeros: 0x0300 appears as "0x300". Both codes are
    // shown as they were passed in, with no bytes swapped.
    EXPECT_NE(log.find("0x300"), std::string::npos) << log;
    EXPECT_NE(log.find("0x12345678"), std::string::npos) << log;
    // The library has no node because none is named: the message says which setting is not given.
    testing::internal::CaptureStderr();
    // The same pair of codes is in the table above, where only the message number is checked; here
    // its text must name the setting and the verb.
    SupOS_SNAToComDL("ALLOCATE", 0x04F0, 0x030000F0);
    const std::string unnamed = testing::internal::GetCapturedStderr();
    EXPECT_NE(unnamed.find("KOVA_APPC_NODE"), std::string::npos) << unnamed;
    EXPECT_NE(unnamed.find("ALLOCATE"), std::string::npos) << unnamed;
    testing::internal::CaptureStderr();
    // A null verb name must be tolerated: the code is still converted and the message still
    // logged.
    EXPECT_EQ(SupOS_SNAToComDL(nullptr, 0x2200, 0), 0x15A0010Au);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QMV058450E"), std::string::npos);
}

TEST(AppcVerbNames, OnlyTheVerbOpcodesHaveNames) {
    // The complete list of named opcodes. The gaps count as well: 2, 7 or 13 must give an empty
    // text, so naming a further opcode means adding it here.
    const std::map<uint16_t, const char *> named = {
        {1, "ALLOCATE"},
        {3, "CONFIRM"},
        {4, "CONFIRMED"},
        {5, "DEALLOCATE"},
        {6, "FLUSH"},
        {10, "PREPARE_TO_RECEIVE"},
        {11, "RECEIVE_AND_WAIT"},
        {12, "RECEIVE_IMMEDIATE"},
        {14, "REQUEST_TO_SEND"},
        {15, "SEND_DATA"},
        {16, "SEND_ERROR"},
        {19, "END_TP"},
        {20, "START_TP"},
        {22, "RECEIVE_ALLOCATE"},
    };
    // The counter is wider than the opcode on purpose: a uint16_t would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t opcode = 0; opcode <= 0xFFFF; ++opcode) {
        const char *name = SupOS_SNAVerbString(static_cast<uint16_t>(opcode));
        // Every opcode must yield a string, named or not, so callers can print the result
        // unchecked. ASSERT stops at the first null instead of reporting thousands.
        ASSERT_NE(name, nullptr) << opcode;
        const auto it = named.find(static_cast<uint16_t>(opcode));
        EXPECT_STREQ(name, it == named.end() ? "" : it->second) << opcode;
    }
    // Compares addresses, not characters: two opcodes missing from the map, 7 and 0xFFFF, must
    // return the very same pointer.
    EXPECT_EQ(SupOS_SNAVerbString(7), SupOS_SNAVerbString(0xFFFF))
        << "one empty text for every unnamed opcode";
}
