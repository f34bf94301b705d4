// The IIOP mirror's reading of a listener's record: a whole header, and a request's data inside the record
// however large its announced length; COMMIT and ABORT carry none.
#include "com/cb/comcb.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The announced dataLength and the data bytes really appended are separate arguments, so a case
// can announce more or less than the record holds.
std::string record(uint16_t kind, uint32_t dataLength, uint8_t inlineFlag, uint32_t data) {
    ComCB_IIOPHeader h{};
    std::memcpy(h.TargetProgram, "OBJPGM", 6);
    h.DataLength = dataLength;
    h.RequestKind = kind;
    h.DataInline = inlineFlag;
    std::string r(COMCB_HEADER + data, 'd');
    std::memcpy(r.data(), &h, sizeof h);
    return r;
}

// The length handed to the reader is separate from the buffer's size: the 43 case still has 44
// bytes behind it. An accepted request expects the whole record as its COMMAREA when inline, and
// 48, the header plus four bytes, when by reference. 0xFFFFFFD4 + 44 is 0 in 32 bits, so a wrapped
// sum would seem to fit.
TEST(IIOPRecord, AWholeHeaderAndARequestsDataMustLieInTheRecord) {
    const struct {
        const char *what;
        std::string record;
        uint32_t length;
        uint32_t rc;
        uint32_t commArea;
    } cases[] = {
        {"a request with its data inline", record(0, 200, 1, 200), 244, 0, 244},
        {"a longer record than its data", record(1, 10, 1, 20), 64, 0, 64},
        {"data by reference", record(1, 100, 0, 100), 144, 0, 48},
        {"a commit without data", record(2, 0, 0, 0), 44, 0, 0},
        {"an abort that announces data it lacks", record(3, 5000, 1, 0), 44, 0, 0},
        {"a header one byte short", record(0, 0, 1, 0), 43, COMCB_ESHORT_RECORD, 0},
        {"no record", record(0, 0, 1, 0), 0, COMCB_ESHORT_RECORD, 0},
        {"data one byte past the record", record(0, 100, 1, 99), 143, COMCB_EINCOMPLETE_DATA, 0},
        {"a length that wraps in 32 bits", record(1, 0xFFFFFFD4u, 1, 0), 44, COMCB_EINCOMPLETE_DATA, 0},
        {"the largest length", record(1, 0xFFFFFFFFu, 0, 10), 54, COMCB_EINCOMPLETE_DATA, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ComCB_IIOPHeader h;
        // Preset to a value no case expects, so a refusal must itself store the zero.
        uint32_t n = 99;
        EXPECT_EQ(ComCB_ReadRecord(c.record.data(), c.length, &h, &n), c.rc);
        EXPECT_EQ(n, c.commArea);
    }
}

// Mutated records: an accepted request's data and COMMAREA never reach past the record.
TEST(IIOPRecord, Fuzz) {
    const std::string seeds[] = {record(0, 200, 1, 200), record(1, 10, 0, 10), record(2, 0, 0, 0),
                                 record(3, 0, 1, 4), record(1, 0xFFFFFFF0u, 1, 16)};
    // A fixed seed makes a failing iteration repeatable.
    std::mt19937 random(150);
    for (int i = 0; i < 5000; ++i) {
        // Five seeds against an alternating flag: the odd count gives each seed both flag values.
        const std::string r = kovatest::mutate(seeds[size_t(i) % std::size(seeds)], random, i % 2 == 1);
        const uint32_t length = uint32_t(r.size());
        ComCB_IIOPHeader h;
        uint32_t n = 0;
        if (ComCB_ReadRecord(r.data(), length, &h, &n) != 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        // Fatal, since the header fields read below mean something only if a whole header was
        // there.
        ASSERT_GE(length, COMCB_HEADER);
        if (h.RequestKind == 2 || h.RequestKind == 3) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        // Summed in 64 bits because the last seed's 0xFFFFFFF0 + 44 would wrap to 28 and pass.
        EXPECT_LE(uint64_t(h.DataLength) + COMCB_HEADER, length);
        EXPECT_TRUE(n == length || n == COMCB_HEADER + 4) << n;
    }
}

} // namespace
