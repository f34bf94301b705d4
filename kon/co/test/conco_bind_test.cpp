// The bind string: what a listener writes reads back as the same handle, and a short, mangled or foreign
// string is refused before region memory is touched.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

ConCO_BindHandle sample() {
    ConCO_BindHandle h = {};
    std::memcpy(h.Signature, "QMV10BIH", 8);
    h.MemKey = 31;
    h.ProcessType = 11;
    h.RCAAddress = 0x40000004u;
    h.TaskSharedBase = 0x50000000u;
    h.ParentPid = 4242;
    return h;
}

std::string encode(const ConCO_BindHandle &h, const char *region) {
    char text[128];
    ConCO_EncodeBindString(&h, region, text, sizeof text);
    return text;
}

} // namespace

TEST(ConCOBindString, ReadsBackWhatTheListenerWrote) {
    const ConCO_BindHandle h = sample();
    const std::string text = encode(h, "BINDREG1");
    ASSERT_EQ(text.size(), 56u + 8u);
    // The first bytes are scrambled with the shared seed: 'Q' ^ 0xA5, then 'M' ^ (0xF4 ^ 0).
    EXPECT_EQ(text.substr(0, 4), "f4b9");
    ConCO_BindHandle back = {};
    const char *region = nullptr;
    ASSERT_EQ(ConCO_DecodeBindString(text.c_str(), &back, &region), 0u);
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    EXPECT_STREQ(region, "BINDREG1");
}

TEST(ConCOBindString, RefusesShortMangledAndForeignStrings) {
    ConCO_BindHandle foreign = sample();
    foreign.Signature[7] = 'X';
    std::string mangled = encode(sample(), "R");
    mangled[10] = 'g';
    const std::string cases[] = {
        "", encode(sample(), "").substr(0, 55), mangled, encode(foreign, "R"), std::string(56, '0') + "R",
    };
    for (const std::string &text : cases) {
        ConCO_BindHandle h = {};
        EXPECT_EQ(ConCO_DecodeBindString(text.c_str(), &h, nullptr), CONCO_RC_BAD_BIND) << text;
    }
    EXPECT_EQ(ConCO_DecodeBindString(nullptr, nullptr, nullptr), CONCO_RC_BAD_BIND);
}

TEST(ConCOBindString, ABadBindStringLeavesTheProcessOutsideAnyRegion) {
    const std::string shortText = encode(sample(), "").substr(0, 55);
    EXPECT_EQ(ConCO_BindNewProcess(shortText.c_str(), "/opt/kova/bin/kovaol"), CONCO_RC_BAD_BIND);
    EXPECT_EQ(ConCO_RCAptr, nullptr);
    EXPECT_EQ(ConCO_MemAttached, 0);
}
