// Terminal input the diagnostic facility parses, made up at random: the CEDF command and values typed over
// a diagnostic screen's fields. Each input lies in a buffer of its exact length, so that the sanitizer run
// sees a read past it; a value's update writes nothing outside its field and answers stored or refused.
#include "tas/ed/tased_marker.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"

#include "tas/ed/test/tased_session_fixture.h"

#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Mostly the characters the grammars look for, now and then any byte.
std::string randomInput(std::mt19937 &random, size_t maxLength) {
    static const char likely[] = "CEDFcedf ,ONonOFFoffXx'0123456789ABCDEFabcdef+-.()yesnoYESNO";
    std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
    for (char &c : s)
        c = random() % 8 == 0 ? char(random() % 255 + 1) : likely[random() % (sizeof likely - 1)];
    return s;
}

TEST(TasEDFuzz, TheCEDFParserStaysInsideItsInputAndAnswersATextOrATarget) {
    std::mt19937 random(20261230);
    for (int round = 0; round < 20000; ++round) {
        const std::string input = randomInput(random, 40);
        std::unique_ptr<char[]> exact(new char[input.size() + 1]);
        std::memcpy(exact.get(), input.data(), input.size());
        char target[5] = {};
        int32_t on = -1;
        const uint32_t text = TasED_ParseCEDF(exact.get(), uint16_t(input.size()), "T1", target, &on);
        if (text == 0) {
            EXPECT_LE(std::strlen(target), 4u) << input;
            EXPECT_TRUE(on == 0 || on == 1) << input;
        }
    }
}

class TasEDFuzzValue : public edtest::Session {};

TEST_F(TasEDFuzzValue, TypedValuesWriteOnlyTheirFieldAndAreStoredOrRefused) {
    struct Kind {
        uint8_t type;
        uint16_t minSize, maxSize;
    };
    const Kind kinds[] = {
        {TASED_FTYPE_BINARY, 2, 2},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, 2, 2},
        {TASED_FTYPE_BINARY | TASED_FTYPE_PAREN, 2, 2},
        {TASED_FTYPE_PACKED, 1, 8},
        {TASED_FTYPE_PACKED | TASED_FTYPE_HEX, 1, 8},
        {TASED_FTYPE_CHAR, 1, 40},
        {TASED_FTYPE_CHAR | TASED_FTYPE_HEX, 1, 40},
        {TASED_FTYPE_TEXT, 1, 40},
        {TASED_FTYPE_TEXT | TASED_FTYPE_HEX, 1, 40},
        {TASED_FTYPE_FLAG, 2, 2},
        {TASED_FTYPE_POINTER, 4, 4},
        {TASED_FTYPE_POINTER | TASED_FTYPE_HEX, 4, 4},
    };
    std::mt19937 random(1230);
    for (int round = 0; round < 20000; ++round) {
        const Kind &k = kinds[random() % (sizeof kinds / sizeof kinds[0])];
        const uint16_t size = uint16_t(std::uniform_int_distribution<int>(k.minSize, k.maxSize)(random));
        // The field between guard bytes that must stay as they were.
        std::vector<uint8_t> area(size + 16, 0xA5);
        const std::string input = randomInput(random, 60);
        session_->PendingMessage = 0;
        const uint32_t rc =
            TasED_UpdateFieldValue(&TasTA_MyTCA()->Task, area.data() + 8, k.type, size, input.c_str());
        EXPECT_TRUE(rc == 0 || rc == TASED_EUPDATE) << input;
        for (size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(area[i], 0xA5) << input;
            ASSERT_EQ(area[8 + size + i], 0xA5) << input;
        }
    }
}

} // namespace
