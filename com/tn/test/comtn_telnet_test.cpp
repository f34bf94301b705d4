// The gateway's telnet reader and screens: what an emulator sends taken apart (commands out, 0xFF doubled,
// records at IAC EOR, the terminal type), the bounds that end a session, the transaction id an input names,
// the translation both ways, and a bounded fuzz run of the reader and the inbound translation.
#include "com/tn/comtn_screen.h"
#include "com/tn/comtn_telnet.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s.push_back(char(c));
    return s;
}

bool feed(ComTN_TelnetReader &r, const std::string &s) {
    return r.feed(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

const std::string kTerminalType = bytes({0xFF, 0xFB, 0x18, 0xFF, 0xFA, 0x18, 0x00}) + "IBM-3279-2-E" +
                                  bytes({0xFF, 0xF0, 0xFF, 0xFB, 0x19, 0xFF, 0xFD, 0x19});

TEST(ComTNTelnet, TheReaderTakesTheTypeAndTheRecordsWhateverTheirSplit) {
    // The negotiation, then a record with a doubled 0xFF and a NOP inside, then a second record.
    const std::string stream = kTerminalType + bytes({0x7D, 0xC1, 0xFF, 0xFF, 0xFF, 0xF1, 0xC2, 0xFF, 0xEF}) +
                               bytes({0x6D, 0xFF, 0xEF});
    // Fed whole and fed a byte at a time, the reader sees the same.
    for (size_t step : {stream.size(), size_t(1), size_t(3)}) {
        SCOPED_TRACE(step);
        ComTN_TelnetReader r;
        for (size_t at = 0; at < stream.size(); at += step)
            ASSERT_TRUE(feed(r, stream.substr(at, step)));
        EXPECT_EQ(r.terminalType(), "IBM-3279-2-E");
        std::string record;
        ASSERT_TRUE(r.nextRecord(&record));
        EXPECT_EQ(record, bytes({0x7D, 0xC1, 0xFF, 0xC2}));
        ASSERT_TRUE(r.nextRecord(&record));
        EXPECT_EQ(record, bytes({0x6D}));
        EXPECT_FALSE(r.nextRecord(&record));
    }
    EXPECT_EQ(ComTN_FrameRecord(bytes({0xF5, 0xFF, 0xC3})), bytes({0xF5, 0xFF, 0xFF, 0xC3, 0xFF, 0xEF}));
}

TEST(ComTNTelnet, AStreamThatBreaksABoundOrTheProtocolBreaksTheReaderForGood) {
    struct Case {
        const char *what;
        std::string stream;
    } cases[] = {
        {"a record past its bound", std::string(COMTN_RECORD_MAX + 1, 'x')},
        {"more records than may wait",
         [] {
             std::string s;
             for (size_t i = 0; i <= COMTN_PENDING_MAX; ++i)
                 s += bytes({0x7D, 0xFF, 0xEF});
             return s;
         }()},
        {"a subnegotiation past its bound", bytes({0xFF, 0xFA, 0x18}) + std::string(COMTN_SUB_MAX + 1, 'A')},
        {"an end of a subnegotiation that never began", bytes({0xFF, 0xF0})},
        {"a command inside a subnegotiation", bytes({0xFF, 0xFA, 0x18, 0xFF, 0xFB})},
        {"an empty terminal type", bytes({0xFF, 0xFA, 0x18, 0x00, 0xFF, 0xF0})},
        {"a terminal type with a control character", bytes({0xFF, 0xFA, 0x18, 0x00, 'A', 0x07, 0xFF, 0xF0})},
        {"a terminal type too long",
         bytes({0xFF, 0xFA, 0x18, 0x00}) + std::string(COMTN_TTYPE_MAX + 1, 'A') + bytes({0xFF, 0xF0})},
        {"a second terminal type", kTerminalType + kTerminalType},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ComTN_TelnetReader r;
        EXPECT_FALSE(feed(r, c.stream));
        EXPECT_TRUE(r.broken());
        EXPECT_FALSE(feed(r, bytes({0x7D, 0xFF, 0xEF}))) << "broken for good";
        std::string record;
        EXPECT_FALSE(r.nextRecord(&record)) << "nothing of it is served";
    }
    ComTN_TelnetReader refusing;
    EXPECT_TRUE(feed(refusing, bytes({0xFF, 0xFC, 0x18})));
    EXPECT_TRUE(refusing.refusedTerminalType());
}

TEST(ComTNScreen, TheTransactionIdIsTheFirstWordTypedAfterTheAidAndAddresses) {
    struct Case {
        std::string ascii, id;
    } cases[] = {
        {"'  ACCT", "ACCT"},     // an unformatted screen
        {"'  acct0001", "ACCT"}, // four characters, upper-cased
        {"'B|\x11"
         "B|"
         "SGON rest",
         "SGON"}, // after a buffer address
        {"'  \x11"
         "  "
         "\x11"
         "A "
         "  AB  CD",
         "AB"}, // blanks and two addresses before it
        {"'  ", ""},
        {"_", ""},
        {"", ""},
        {"'A", ""}, // shorter than the AID and cursor
        {"'  \x11"
         "A",
         ""}, // a buffer address cut short
    };
    for (const Case &c : cases)
        EXPECT_EQ(ComTN_TranIdOf(c.ascii), c.id) << c.ascii;
}

TEST(ComTNScreen, ScreensGoToEbcdicWithTheWccCodedAndTheAlternateSizeAsked) {
    ComTN_Codes codes;
    ASSERT_TRUE(codes.ok());
    std::string out;
    // Erase/Write with WCC "C" (restore, reset MDT), SBA(81), text: the WCC goes as its code-table
    // character, the text as IBM037.
    ASSERT_TRUE(codes.outbound("5C\x11"
                               "AQabc",
                               false, &out));
    EXPECT_EQ(out, bytes({0xF5, 0xC3, 0x11, 0xC1, 0xD8, 0x81, 0x82, 0x83}));
    ASSERT_TRUE(codes.outbound("5C", true, &out));
    EXPECT_EQ(out, bytes({0x7E, 0xC3})) << "Erase/Write Alternate on a large screen";
    ASSERT_TRUE(codes.outbound("1B", true, &out));
    EXPECT_EQ(out, bytes({0xF1, 0xC2})) << "a Write stays one";
    // ENTER after "abc" typed at 80: the record s3270 sends, in the ASCII form.
    ASSERT_TRUE(codes.inbound(bytes({0x7D, 0xC1, 0xD4, 0x11, 0xC1, 0xD1, 0x81, 0x82, 0x83}), &out));
    EXPECT_EQ(out, "'AM\x11"
                   "AJabc");
    ASSERT_TRUE(codes.inbound(bytes({0x6D}), &out));
    EXPECT_EQ(out, "_");
    // The gateway's message screen: an input field at the top and the text on the last line.
    const std::string message = ComTN_MessageScreen("Hello", 24, 80);
    ASSERT_TRUE(codes.outbound(message, false, &out));
    EXPECT_EQ(out.substr(0, 2), bytes({0xF5, 0xC3}));
    EXPECT_NE(out.find(bytes({0xC8, 0x85, 0x93, 0x93, 0x96})), std::string::npos);
}

// Mutated negotiations and records: the reader ends in a state, and every record it hands out stays in its
// bound and translates or is refused.
TEST(ComTNFuzz, MutatedStreamsKeepTheReaderInItsBounds) {
    std::mt19937 random(20261230);
    ComTN_Codes codes;
    ASSERT_TRUE(codes.ok());
    const std::vector<std::string> seeds = {
        kTerminalType + bytes({0x7D, 0xC1, 0xD4, 0x11, 0xC1, 0xD1, 0x81, 0x82, 0x83, 0xFF, 0xEF}),
        bytes({0xF3, 0xC2, 0x6A, 0x11, 0xC2, 0x6A, 0xC1, 0xC3, 0xFF, 0xFF, 0xFF, 0xEF, 0x6D, 0xFF, 0xEF}),
        bytes({0xFF, 0xFA, 0x18, 0x00, 'I', 'B', 'M', 0xFF, 0xF0, 0x7D, 0x40, 0x40, 0x11, 0x40, 0xFF, 0xEF}),
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0, records = 0;
    while (std::chrono::steady_clock::now() < until && rounds < 20000) {
        ++rounds;
        const std::string stream = kovatest::mutate(seeds[size_t(rounds) % seeds.size()], random);
        ComTN_TelnetReader r;
        feed(r, stream);
        EXPECT_LE(r.pending(), size_t(COMTN_PENDING_MAX));
        EXPECT_LE(r.terminalType().size(), size_t(COMTN_TTYPE_MAX));
        for (std::string record; r.nextRecord(&record);) {
            ++records;
            ASSERT_LE(record.size(), size_t(COMTN_RECORD_MAX));
            std::string ascii;
            if (codes.inbound(record, &ascii)) ComTN_TranIdOf(ascii);
        }
    }
    EXPECT_GT(records, 0);
}

} // namespace
