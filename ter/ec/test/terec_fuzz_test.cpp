// What an external caller sends, mutated: request records in the server's working buffer with any count of
// received bytes, and character fields of any length into destinations of exactly their size. Every
// request is read or refused; every value read ends inside its field.
#include "ter/ec/terec.h"

#include "sup/er/super.h"
#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kovatest::mutate;

std::string requestSeed() {
    std::string r(TEREC_HEADER + 5, '\0');
    r[TEREC_AT_FLAGS] = 1;
    r[TEREC_AT_REQUEST_TYPE] = 0x04, r[TEREC_AT_REQUEST_TYPE + 1] = 0x02;
    r[TEREC_AT_COMMAREA_LENGTH] = 5;
    r[TEREC_AT_VERSION] = 1;
    std::memcpy(&r[TEREC_AT_TRANID], "CPMI", 4);
    std::memcpy(&r[TEREC_AT_PROGRAM], "DOUBLE  ", 8);
    std::memcpy(&r[TEREC_AT_LONG_USERID], "LONGUSER        ", 16);
    std::memcpy(&r[TEREC_AT_LONG_PASSWORD], "longpass        ", 16);
    return r.substr(TEREC_RECEIVED_FROM);
}

TEST(TerECFuzz, MutatedRequestsAreReadOrRefused) {
    std::mt19937 random(20261230);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const std::string seed = requestSeed();
    std::vector<uint8_t> buffer(TEREC_BUFFER);
    int rounds = 0, read = 0;
    while (std::chrono::steady_clock::now() < until && rounds < 20000) {
        ++rounds;
        std::string data = mutate(seed, random);
        if (data.size() > TEREC_BUFFER - TEREC_RECEIVED_FROM) data.resize(TEREC_BUFFER - TEREC_RECEIVED_FROM);
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data() + TEREC_RECEIVED_FROM, data.data(), data.size());
        // The count a converse reports, or one that claims more than came.
        const uint32_t received = rounds % 7 == 0 ? uint32_t(random() % 70000) : uint32_t(data.size());
        TerEC_Request q;
        const uint32_t rc = TerEC_ReadRequest(buffer.data(), received, &q);
        if (rc != QMV_OK) continue;
        ++read;
        ASSERT_GE(received, TEREC_MIN_REQUEST);
        ASSERT_LE(received, TEREC_MAX_REQUEST);
        ASSERT_LE(buffer[TEREC_AT_FLAGS], 1);
        for (const char *text : {q.Program, q.UserId, q.Password})
            ASSERT_LE(strnlen(text, 9), 8u);
    }
    EXPECT_GT(read, 0);
}

TEST(TerECFuzz, CharacterFieldsOfAnyLengthStayInTheirDestination) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        const int16_t length = int16_t(int(random() % 40) - 4);
        std::string field(length > 0 ? size_t(length) : 0, ' ');
        for (char &c : field)
            c = random() % 3 == 0 ? ' ' : random() % 5 == 0 ? '\0' : char('A' + random() % 26);
        const uint16_t size = uint16_t(1 + random() % 20);
        auto dest = std::make_unique<char[]>(size);
        const uint32_t rc = TerEC_ExtractCharField(field.data(), length, dest.get(), size);
        ASSERT_TRUE(rc == QMV_OK || rc == QMV_ABEND);
        ASSERT_LT(strnlen(dest.get(), size), size_t(size));
    }
}

} // namespace
