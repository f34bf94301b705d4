// Terminal details in real region storage: the block region code makes from a fixed part, the block made
// from a client's wire form of each length of fixed part, and wire blocks that are refused with nothing
// allocated.
#include "ter/sh/tersh.h"
#include "ter/sh/tersh_wire.h"

#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class TerSHDetails : public storetest::StartedRegionTest {
  protected:
    void TearDown() override {
        unsetenv("KOVA_SUPPRESSSOSIS");
        StartedRegionTest::TearDown();
    }
};

// A client's wire block: fixed part of fixed bytes (the length word at 364 says fixedWord), then strings.
struct Wire {
    std::vector<uint8_t> bytes;
    explicit Wire(uint32_t fixed, uint32_t fixedWord) : bytes(fixed, 0) {
        if (fixed >= 368) word(364, fixedWord);
    }
    void word(uint32_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + uint32_t(i)] = uint8_t(value >> (24 - 8 * i));
    }
    void text(uint32_t at, const char *s) { std::copy(s, s + std::strlen(s), bytes.begin() + at); }
    void strings(const std::vector<std::string> &all) {
        for (const std::string &s : all)
            bytes.insert(bytes.end(), s.c_str(), s.c_str() + s.size() + 1);
        const uint32_t total = uint32_t(bytes.size());
        std::memcpy(bytes.data(), &total, sizeof total);
    }
};

TEST_F(TerSHDetails, RegionBuiltDetailsCopyTheFixedPartAndThePresentStrings) {
    TerSH_TerminalDetails source{};
    std::strcpy(source.TranId, "CAIN");
    std::strcpy(source.RequestTranId, "CAIN");
    source.ReceivedProtocol = 7; // copied as it is
    void *out = nullptr;
    ASSERT_EQ(TerSH_CreateDetails(&source, &out), QMV_OK);
    auto *d = static_cast<TerSH_TerminalDetails *>(out);
    EXPECT_EQ(d->Length, 415u);
    EXPECT_EQ(d->Flags, TERSH_DETAILS_ANY_SCREEN);
    EXPECT_STREQ(d->TranId, "CAIN");
    EXPECT_STREQ(d->RequestTranId, "CAIN");
    EXPECT_EQ(d->ReceivedProtocol, 7u);
    for (const auto &s : d->Strings)
        EXPECT_FALSE(s);
    StoRE_RegionDeallocate(out, 0);

    // The locale name is copied into the block; an empty KOVA_SUPPRESSSOSIS still asks for no SO/SI.
    setenv("KOVA_SUPPRESSSOSIS", "", 1);
    const char *locale = "de_DE.UTF-8";
    void *region = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(16, nullptr, 11, &region), QMV_OK);
    std::strcpy(static_cast<char *>(region), locale);
    source.Strings[TERSH_DETAILS_LOCALE] = static_cast<const char *>(region);
    ASSERT_EQ(TerSH_CreateDetails(&source, &out), QMV_OK);
    StoRE_RegionDeallocate(region, 0);
    d = static_cast<TerSH_TerminalDetails *>(out);
    EXPECT_EQ(d->Length, 408u + 12u + 6u);
    EXPECT_EQ(d->Flags, TERSH_DETAILS_ANY_SCREEN | TERSH_DETAILS_NO_SOSI);
    EXPECT_EQ(d->Strings[0].get(), reinterpret_cast<char *>(d) + 408);
    EXPECT_STREQ(d->Strings[0], locale);
    StoRE_RegionDeallocate(out, 0);
    expectRegionStorageBack();
}

TEST_F(TerSHDetails, AClientsWireBlockUnpacksToTheRegionForm) {
    struct Case {
        uint32_t fixed, fixedWord; // the fixed part's size and the word at 364 (368 and more only)
        uint32_t flags;            // what Flags must hold
    } cases[] = {
        {364, 0, 0},      // a version-1 client: its strings begin at 364
        {368, 368, 0},    // too short to carry Flags
        {372, 372, 0x2u}, // Flags from 368
        {372, 99999, 0},  // the word is no length: a version-1 block
    };
    for (const Case &c : cases) {
        const uint32_t fixed = c.fixedWord >= 364 && c.fixedWord <= 372 ? c.fixed : 364;
        Wire w(c.fixed, c.fixedWord);
        w.text(4, "TRAN");
        w.text(9, "CL01");
        w.text(14, "NETNAME1");
        w.text(53, "client-one");
        w.text(68, "ncacn_ip_tcp:host[4711]");
        w.word(324, 0x01020304);
        w.word(328, 1);
        w.word(332, 2);
        w.text(336, "REQUEST1");
        w.text(344, "SYS1");
        w.text(349, "AT");
        w.text(354, "RTRN");
        w.word(360, 0xA0B0C0D0);
        if (c.fixed == 372) w.word(368, c.flags);
        if (c.fixedWord == 99999) w.bytes.resize(364); // the rest is string data
        w.strings({"en_US", "", "three", "", "", "", "seven"});
        void *out = nullptr;
        ASSERT_EQ(TerSH_UnpackDetails(w.bytes.data(), uint32_t(w.bytes.size()), &out), QMV_OK) << c.fixed;
        auto *d = static_cast<TerSH_TerminalDetails *>(out);
        SCOPED_TRACE(c.fixed);
        EXPECT_EQ(d->Length, uint32_t(w.bytes.size()) - fixed + 408);
        EXPECT_STREQ(d->TranId, "TRAN");
        EXPECT_STREQ(d->TermId, "CL01");
        EXPECT_STREQ(d->NetName, "NETNAME1");
        EXPECT_STREQ(d->NamePrefix, "client-one");
        EXPECT_STREQ(d->StringBinding, "ncacn_ip_tcp:host[4711]");
        EXPECT_EQ(d->ClientWord, 0x01020304u);
        EXPECT_EQ(d->IsPrinter, 1u);
        EXPECT_EQ(d->ReceivedProtocol, 2u);
        EXPECT_EQ(d->InstanceStamp, 0u);
        EXPECT_EQ(d->Protocol, 0u);
        EXPECT_EQ(std::string(d->ReqId, 8), "REQUEST1");
        EXPECT_STREQ(d->SysId, "SYS1");
        EXPECT_STREQ(d->ATIStart, "AT");
        EXPECT_STREQ(d->RequestTranId, "RTRN");
        EXPECT_EQ(d->SpareWord, 0xA0B0C0D0u);
        EXPECT_EQ(d->Flags, c.flags);
        // Present strings point into the block's string area, empty ones are absent.
        EXPECT_EQ(d->Strings[0].get(), reinterpret_cast<char *>(d) + 408);
        EXPECT_STREQ(d->Strings[0], "en_US");
        EXPECT_FALSE(d->Strings[1]);
        EXPECT_STREQ(d->Strings[2], "three");
        EXPECT_FALSE(d->Strings[3]);
        EXPECT_STREQ(d->Strings[6], "seven");
        StoRE_RegionDeallocate(out, 0);
    }
    expectRegionStorageBack();
}

// What a client packs unpacks to what it named: names cut to leave their NUL, null ones empty, the words
// big-endian, no strings.
TEST_F(TerSHDetails, PackedDetailsUnpackToTheNamesAndWordsTheyWerePackedFrom) {
    const std::string binding(300, 'b');
    TerSH_WireFields f{};
    f.TranId = "CHATTER";
    f.TermId = "T1";
    f.DeviceType = "IBM-3278-2-E";
    f.NamePrefix = "kovatnd";
    f.StringBinding = binding.c_str();
    f.ReqId = "REQUEST12";
    f.Protocol = TERSH_WIRE_INSTALL_PROTOCOL;
    f.Flags = TERSH_DETAILS_ANY_SCREEN;
    uint8_t wire[TERSH_WIRE_SIZE + 1];
    std::memset(wire, 0xEE, sizeof wire);
    TerSH_PackDetails(&f, wire);
    EXPECT_EQ(wire[TERSH_WIRE_SIZE], 0xEE) << "written past the wire form";
    const uint8_t fixedWord[4] = {0, 0, 372 >> 8, 372 & 0xFF}, protocolWord[4] = {0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(wire + 364, fixedWord, 4), 0);
    EXPECT_EQ(std::memcmp(wire + 332, protocolWord, 4), 0);
    void *out = nullptr;
    ASSERT_EQ(TerSH_UnpackDetails(wire, TERSH_WIRE_SIZE, &out), QMV_OK);
    auto *d = static_cast<TerSH_TerminalDetails *>(out);
    EXPECT_EQ(d->Length, 408u + 7u);
    EXPECT_STREQ(d->TranId, "CHAT");
    EXPECT_STREQ(d->TermId, "T1");
    EXPECT_STREQ(d->NetName, "");
    EXPECT_STREQ(d->DeviceType, "IBM-3278-2-E");
    EXPECT_STREQ(d->NamePrefix, "kovatnd");
    EXPECT_EQ(d->StringBinding, binding.substr(0, 254));
    EXPECT_EQ(d->IsPrinter, 0u);
    EXPECT_EQ(d->ReceivedProtocol, 2u);
    EXPECT_EQ(std::string(d->ReqId, 8), "REQUEST1");
    EXPECT_STREQ(d->SysId, "");
    EXPECT_EQ(d->Flags, TERSH_DETAILS_ANY_SCREEN);
    for (const auto &s : d->Strings)
        EXPECT_FALSE(s);
    StoRE_RegionDeallocate(out, 0);

    // Nothing named: an empty request of a client of today.
    const TerSH_WireFields none{};
    TerSH_PackDetails(&none, wire);
    std::vector<uint8_t> want(TERSH_WIRE_SIZE, 0);
    const uint32_t total = TERSH_WIRE_SIZE;
    std::memcpy(want.data(), &total, sizeof total);
    std::memcpy(want.data() + 364, fixedWord, 4);
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + TERSH_WIRE_SIZE), want);
    expectRegionStorageBack();
}

TEST_F(TerSHDetails, AWireBlockShorterThanItSaysOrWithoutItsStringsIsRefused) {
    auto good = [] {
        Wire w(372, 372);
        w.strings({"", "", "", "", "", "", ""});
        return w;
    };
    std::vector<std::pair<const char *, Wire>> cases;
    {
        Wire w = good();
        w.bytes.pop_back(); // the last string's NUL is missing
        cases.emplace_back("cut", w);
    }
    {
        Wire w = good();
        const uint32_t total = uint32_t(w.bytes.size()) + 1;
        std::memcpy(w.bytes.data(), &total, sizeof total);
        cases.emplace_back("longer than sent", w);
    }
    {
        Wire w = good();
        const uint32_t total = 370;
        std::memcpy(w.bytes.data(), &total, sizeof total);
        cases.emplace_back("shorter than its fixed part", w);
    }
    {
        Wire w(372, 372);
        w.strings({"a", "b", "c"});
        cases.emplace_back("three strings", w);
    }
    {
        Wire w = good();
        w.bytes.resize(300);
        cases.emplace_back("no fixed part", w);
    }
    for (auto &[name, w] : cases) {
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(TerSH_UnpackDetails(w.bytes.data(), uint32_t(w.bytes.size()), &out), TERSH_EBAD_DETAILS)
            << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    expectRegionStorageBack();
}

} // namespace
