// Return codes, message names and abend codes: the bit layouts every component shares, as tables of cases.
#include "sup/er/super.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SupERCodes, ReturnCodesCarryComponentAndClass) {
    EXPECT_EQ(KOVA_RC(KOVA_COMP_SUPER, 5), 0x1CA00005u);
    EXPECT_EQ(KOVA_RC2(KOVA_COMP_SUPER, 3), 0x1CC00003u);
    EXPECT_EQ(KOVA_RC(KOVA_COMP_SUPOS, 0xE), 0x1D20000Eu);
    EXPECT_EQ(KOVA_RC(KOVA_COMP_SUPPR, 1), 0x1C200001u);
    EXPECT_EQ(KOVA_RC_COMPONENT(0x1CA00005u), 57u);
    EXPECT_EQ(KOVA_RC_CODE(0x0B400006u), 6u);
    EXPECT_EQ(KOVA_RC_COMPONENT(QMV_CONDITION), 0u);
}

TEST(SupERCodes, MessageNamesAndSeverities) {
    struct Case {
        SupER_MessageNumber id;
        const char *name;
        char letter;
    };
    const Case cases[] = {
        {0x0E40A051u, "QMV057020E", 'E'}, // component 57, index 10, number 20
        {0x0E402009u, "QMV057002E", 'E'},
        {0x0E897F65u, "QMV058985E", 'E'},
        {0x0E40A052u, "QMV057020W", 'W'},
        {0x0E40A053u, "QMV057020I", 'I'}, // severity 3 is information, not a warning
        {0x0E40A050u, "QMV057020I", 'I'},
        {0x00000004u, "QMV000001I", 'I'},
        {0x1FFFFFFDu, "QMV128023E", 'E'}, // component 127, number 1023: still a numbered message
        {0x20000001u, "GTI", 'E'},        // component 128
        {0xFFFFFFFFu, "GTI", 'I'},
    };
    for (const Case &c : cases) {
        char name[SUPER_MSG_NAME_SIZE + 1];
        EXPECT_STREQ(SupER_MessageName(c.id, name), c.name) << std::hex << c.id;
        EXPECT_EQ(SupER_SeverityLetter(c.id), c.letter) << std::hex << c.id;
        EXPECT_EQ(SUPER_IS_GTI(c.id), std::string(c.name) == "GTI") << std::hex << c.id;
    }
    EXPECT_EQ(SupER_MessageName(0x0E40A051u, nullptr), nullptr);
}

TEST(SupERCodes, AbendTextsPackBigEndian) {
    struct Case {
        const char *text;
        uint32_t flag;
        SupER_AbendCode code;
        const char *shown;
    };
    const Case cases[] = {
        {"A57A", 0, 0x41353741u, "A57A"},
        {"A57A", 0x800000u, 0x41353741u, "A57A"}, // the flag belongs to the user form only
        {"ASRA", 0, 0x41535241u, "ASRA"},
        {"U5701", 0, 0xB5373031u, "U5701"},
        {"U5701", 0x800000u, 0xB5B73031u, "U5701"}, // bit 23 never shows in the text
        {"X1015", 0, 0xB1303135u, "U1015"},         // the first of five characters is not looked at
        {"U40150", 0, 0xB4303135u, "U4015"},        // nor anything after the fifth
        {"AB", 0, 0x41420000u, "AB"},               // a short text is padded, never read past its end
        {"", 0, 0u, "U"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SupER_StrToAb(c.text, c.flag), c.code) << c.text;
        char text[6];
        EXPECT_STREQ(SupER_AbToStr(text, c.code), c.shown) << c.text;
    }
    EXPECT_EQ(SupER_StrToAb(nullptr, 0), 0u);
    EXPECT_EQ(SupER_AbToStr(nullptr, 0x41353741u), nullptr);
}

TEST(SupERCodes, AbendTextFillsAllSixBytes) {
    char text[6];
    std::memset(text, '#', sizeof text);
    SupER_AbToStr(text, 0x41353741u);
    EXPECT_EQ(std::string(text, 6), std::string("A57A\0\0", 6));
    std::memset(text, '#', sizeof text);
    SupER_AbToStr(text, 0xB5B73031u);
    EXPECT_EQ(std::string(text, 6), std::string("U5701\0", 6));
}

} // namespace
