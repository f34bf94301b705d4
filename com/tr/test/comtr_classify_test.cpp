// The kinds of received messages, on byte tables: routing headers with and without an attach header,
// function-shipping headers, short and damaged messages.
#include "com/tr/comtr.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The attach header of transaction RT01 as a relay's first message carries it.
const Bytes ATTACH = {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xD9, 0xE3,
                      0xF0, 0xF1, 0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C, 0xD9, 0xC5,
                      0xC7, 0xC9, 0xD6, 0xD5, 0xC1, 0x40, 0xE3, 0xF0, 0xF0, 0xF1};

// Builds an 11-byte message: the six routing header bytes 06, b1, b2, type, 00, 00, then one
// record 04 00 05 FF E0 whose length 5 covers its length field, two leading bytes and no data.
// With attach, the 32 bytes of ATTACH go in front, giving 43.
Bytes header(uint8_t b1, uint8_t b2, uint8_t type, bool attach = false) {
    Bytes m = attach ? ATTACH : Bytes{};
    m.insert(m.end(), {0x06, b1, b2, type, 0x00, 0x00, 0x04, 0x00, 0x05, 0xFF, 0xE0});
    return m;
}

TEST(MessageKinds, EachHeaderHasItsKind) {
    const Bytes first = header(0x43, 0x80, 0, true);
    // Type 0 is a start behind an attach header but terminal data without one, while type 3 is a
    // start on its own. The cut cases count from the attach: 32 + 5 = 37 bytes is one short of a
    // whole routing header, 32 + 6 = 38 is just enough.
    const struct {
        const char *what;
        Bytes m;
        uint32_t kind;
    } cases[] = {
        {"terminal data", header(0x43, 0x80, 0), COMTR_KIND_TERMIO},
        {"first message", header(0x43, 0x80, 0, true), COMTR_KIND_START},
        {"definition request", header(0x43, 0x80, 1), COMTR_KIND_TERMDEF_REQUEST},
        {"definition", header(0x43, 0x80, 2), COMTR_KIND_TERMDEF},
        {"routed start", header(0x43, 0x80, 3), COMTR_KIND_START},
        {"type 4", header(0x43, 0x80, 4), COMTR_KIND_NONE},
        {"file request", header(0x43, 0x06, 0x0C), COMTR_KIND_FUNCSHIP},
        {"starts like a routing header", header(0x43, 14, 0), COMTR_KIND_FUNCSHIP},
        {"reply 6 8", header(6, 8, 0), COMTR_KIND_FUNCSHIP},
        {"reply 6 10", header(6, 10, 0), COMTR_KIND_FUNCSHIP},
        {"reply 6 0x40", header(6, 0x40, 0), COMTR_KIND_FUNCSHIP},
        {"6 9", header(6, 9, 0), COMTR_KIND_NONE},
        {"one byte", Bytes{0x06}, COMTR_KIND_NONE},
        {"five bytes", Bytes{0x06, 0x43, 0x80, 0x00, 0x00}, COMTR_KIND_NONE},
        {"six bytes", Bytes{0x06, 0x43, 0x80, 0x00, 0x00, 0x00}, COMTR_KIND_TERMIO},
        {"within five bytes of the attach", Bytes(first.begin(), first.begin() + 37), COMTR_KIND_NONE},
        {"six bytes behind the attach", Bytes(first.begin(), first.begin() + 38), COMTR_KIND_START},
        {"an attach longer than the message", Bytes(ATTACH.begin(), ATTACH.begin() + 20), COMTR_KIND_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComTR_Xform24Classify(c.m.data(), uint32_t(c.m.size())), c.kind) << c.what;
    // The length is not zero here, so the null pointer alone must lead to no kind.
    EXPECT_EQ(ComTR_Xform24Classify(nullptr, 10), uint32_t(COMTR_KIND_NONE));
    // Damaged messages are classified within their bytes.
    std::mt19937 random(20261231u);
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    // Which kind a damaged message gets is left open; the check is just that the value does not
    // exceed COMTR_KIND_TERMIO, so a kind numbered above it would need a new bound.
    for (int round = 0; round < 20000; ++round) {
        const std::string mutated = kovatest::mutate(std::string(first.begin(), first.end()), random);
        const Bytes in(mutated.begin(), mutated.end());
        ASSERT_LE(ComTR_Xform24Classify(in.data(), uint32_t(in.size())), uint32_t(COMTR_KIND_TERMIO));
    }
}

} // namespace
