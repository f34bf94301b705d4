// The CEDF input grammar: the id kept as typed, the option upper-cased, and the screen text of each fault.
#include "tas/ed/tased_marker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    const char *input;
    uint32_t text; // 0: valid
    const char *target;
    int32_t on;
};

TEST(TasEDParse, TheIdIsKeptAsTypedTheOptionIsUpperCasedAndEachFaultHasItsText) {
    const Case cases[] = {
        {"CEDF", 0, "T1", 1},   // alone: the own terminal on
        {"  cedf", 0, "T1", 1}, // the command starts at the first C
        {"CEDF T2", 0, "T2", 1},
        {"CEDF t2x", 0, "t2x", 1}, // ids are not upper-cased
        {"CEDF ,OFF", 0, "T1", 0}, // the own terminal off
        {"CEDF,off", 0, "T1", 0},
        {"CEDF T2 , on", 0, "T2", 1}, // a comma, blanks and a lower-case option
        {"cedf T2,off trailing", 0, "T2", 0},
        {"CEDF T2,OFF", 0, "T2", 0},
        {"CEDF ABCDE", 6, "", 1}, // an id of five characters
        {"CEDF T2 X", 76, "", 1}, // a second word where a comma belongs
        {"CEDF T2,", 76, "", 1},  // nothing after the comma
        {"CEDF T2,   ", 76, "", 1},
        {"CEDF T2,ONX", 2, "", 1},   // three letters other than OFF
        {"CEDF T2,OFFXY", 2, "", 1}, // five letters
        {"CEDF T2,OF", 2, "", 1},
        {"CEDF T2,ON,", 2, "", 1}, // a comma belongs to the option
    };
    for (const Case &c : cases) {
        char target[5] = {'?', '?', '?', '?', '?'};
        int32_t on = -1;
        const uint32_t text = TasED_ParseCEDF(c.input, uint16_t(std::strlen(c.input)), "T1", target, &on);
        EXPECT_EQ(text, c.text) << c.input;
        if (c.text != 0) continue;
        EXPECT_EQ(std::string(target), c.target) << c.input;
        EXPECT_EQ(on, c.on) << c.input;
    }
}

TEST(TasEDParse, InputShorterThanTheTransactionIdOrWithoutACIsTheOwnTerminalOn) {
    char target[5];
    int32_t on = 0;
    EXPECT_EQ(TasED_ParseCEDF("CE", 2, "T1", target, &on), 0u);
    EXPECT_STREQ(target, "T1");
    EXPECT_EQ(TasED_ParseCEDF("xyz", 3, "T1", target, &on), 0u);
    EXPECT_EQ(on, 1);
    // The length given bounds the parse, not a terminator.
    EXPECT_EQ(TasED_ParseCEDF("CEDF T2,OFF", 7, "T1", target, &on), 0u);
    EXPECT_STREQ(target, "T2");
    EXPECT_EQ(on, 1);
}

} // namespace
