// The mirror's reading of a listener's request message: the head and the COMMAREA it announces must lie
// inside the message, the program name is at most 8 characters and every type but 0, 2 and 3 is a LINK.
#include "com/ol/comol.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

std::string request(const char *program, uint16_t n, int16_t type, uint32_t data) {
    std::string m(28 + data, '\0');
    std::memcpy(m.data(), program, strnlen(program, 12));
    std::memcpy(m.data() + 12, &n, 2);
    std::memcpy(m.data() + 16, &type, 2);
    for (uint32_t i = 0; i < data; ++i)
        m[28 + i] = char('a' + i % 26);
    return m;
}

TEST(OpenListenerRequest, TheHeadAndTheAnnouncedCommAreaMustLieInTheMessage) {
    const struct {
        const char *what;
        std::string message;
        uint32_t length; // of the message as sent
        uint32_t rc;
        const char *program;
        int16_t type;
        uint16_t n;
    } cases[] = {
        {"a LINK with its COMMAREA", request("PROG1", 100, 1, 100), 128, 0, "PROG1", 1, 100},
        {"a SYNCONRETURN link without one", request("PROG1", 0, 0, 0), 28, 0, "PROG1", 0, 0},
        {"a longer message than the COMMAREA", request("PROG1", 4, 2, 10), 38, 0, "PROG1", 2, 4},
        {"an abort", request("X", 0, 3, 0), 28, 0, "X", 3, 0},
        {"type 5 is a LINK", request("P", 0, 5, 0), 28, 0, "P", 1, 0},
        {"a negative type is a LINK", request("P", 0, -1, 0), 28, 0, "P", 1, 0},
        {"a name of nine characters is cut to eight", request("ABCDEFGHI", 0, 1, 0), 28, 0, "ABCDEFGH", 1, 0},
        {"a name without its NUL", request("ABCDEFGHIJKL", 0, 1, 0), 28, 0, "ABCDEFGH", 1, 0},
        {"a head one byte short", request("P", 0, 1, 0), 27, 1, "", 0, 0},
        {"no message", request("P", 0, 1, 0), 0, 1, "", 0, 0},
        {"a COMMAREA one byte past the message", request("P", 100, 1, 100), 127, 1, "", 0, 0},
        {"the largest COMMAREA length in a short message", request("P", 0xFFFF, 1, 100), 128, 1, "", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ComOL_RequestView v;
        ASSERT_EQ(ComOL_ReadRequest(c.message.data(), c.length, &v), c.rc);
        EXPECT_STREQ(v.Program, c.program);
        EXPECT_EQ(v.Type, c.type);
        EXPECT_EQ(v.CommAreaLength, c.n);
        if (c.rc == 0 && c.n != 0) {
            EXPECT_EQ(v.Data, reinterpret_cast<const uint8_t *>(c.message.data()) + 28);
        } else {
            EXPECT_TRUE(c.rc == 0 || v.Data == nullptr);
        }
    }
    ComOL_RequestView v;
    EXPECT_EQ(ComOL_ReadRequest(nullptr, 28, &v), 1u);
}

// Mutated requests, each read from a copy of exactly its own size (the sanitizer run sees a read past it):
// a request the reader takes has its COMMAREA inside the message and a name that ends within 8 characters.
TEST(OpenListenerRequestFuzz, MutatedRequestsAreReadOnlyInsideTheirMessage) {
    std::mt19937 random(111);
    const std::string seeds[] = {request("PROG1", 100, 1, 100), request("PROGA", 0, 0, 0),
                                 request("X", 0, 2, 0), request("ABCDEFGHIJKL", 3, 3, 3)};
    for (int round = 0; round < 20000; ++round) {
        const std::string m = kovatest::mutate(seeds[round % 4], random, true);
        std::unique_ptr<char[]> copy(new char[m.size()]);
        std::memcpy(copy.get(), m.data(), m.size());
        ComOL_RequestView v;
        const uint32_t rc = ComOL_ReadRequest(m.empty() ? nullptr : copy.get(), uint32_t(m.size()), &v);
        if (rc != 0) continue;
        ASSERT_GE(m.size(), 28u + v.CommAreaLength);
        ASSERT_LE(std::strlen(v.Program), 8u);
        ASSERT_TRUE(v.Type >= 0 && v.Type <= 3);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < v.CommAreaLength; ++i)
            sum += v.Data[i];
        (void)sum;
    }
}

} // namespace
