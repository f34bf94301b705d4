// The Unicode, EUC and GB18030 engine against the system's iconv on the same bytes, through converter
// handles as callers open them: every converter of the engine on text both sides hold, then the exact
// outcome of cut-off and refused sources (-68), full targets (-63), substitution and pairs without a
// converter (-66).
#include "sup/os/test/icnv_region.h"
#include "sup/pr/suppr_names.h"

#include <sys/stat.h>

using namespace icnvtest;

namespace {

// Text in UTF-8: letters, two ideographs, an ideographic space.
const std::string kCJK = "A\xE6\x97\xA5\xE6\x9C\xAC"
                         "B\xE3\x80\x80"
                         "C";
const std::string kLatin = "Gr\xC3\xBC\xC3\x9F"
                           "e 123 \xC3\xA9!";
const std::string kKana = "\xEF\xBD\xB1"
                          "x";                  // half-width katakana A (EUC 0x8E single shift)
const std::string kSupplement = "\xE4\xB8\x82"; // U+4E02: JIS X 0212 (EUC 0x8F)
const std::string kGBFour = "\xC2\xA5"
                            "\xE2\x82\xAC"; // U+00A5 (a four-byte GB18030 character), euro
const std::string kHangul = "\xED\x95\x9C\xEA\xB5\xAD"
                            "1"; // two Hangul syllables
// Long runs of ASCII between wider characters, ending inside a run.
const std::string kLong = [] {
    std::string t;
    for (int i = 0; i < 40; ++i)
        t += std::string(size_t(i % 19), 'a' + char(i % 26)) + "\xC3\xA9\xE6\x97\xA5";
    return t + "tail of seventeen";
}();

class IcnvUnicodeTest : public IcnvRegionTest {};

// A handle converts text from one code set to another exactly as iconv does.
struct Case {
    const char *from, *to;       // code-set names
    const char *sysFrom, *sysTo; // the same code sets for iconv
    const std::string &text;     // in UTF-8
};

const Case kCases[] = {
    {"UTF-8", "UCS-2", "UTF-8", "UCS-2LE", kCJK}, // UTFUCSMM
    {"UTF-8", "UCS-2", "UTF-8", "UCS-2LE", kLong},
    {"UCS-2", "UTF-8", "UCS-2LE", "UTF-8", kLatin},            // UCSUTFMM
    {"Xelm-037", "UCS-2", "IBM037", "UCS-2LE", kLatin},        // SBCStoUCS
    {"Xelm-037", "UTF-8", "IBM037", "UTF-8", kLatin},          // SBCStoUTF
    {"UCS-2", "Xelm-037", "UCS-2LE", "IBM037", kLatin},        // UCStoSBCS
    {"UTF-8", "Xelm-037", "UTF-8", "IBM037", kLatin},          // UTFtoSBCS
    {"Xelm-939", "UCS-2", "IBM939", "UCS-2LE", kCJK},          // HostUCSMM
    {"Xelm-939", "UTF-8", "IBM939", "UTF-8", kCJK},            // HostUTFMM
    {"UCS-2", "Xelm-939", "UCS-2LE", "IBM939", kCJK},          // UCSHostMM
    {"UTF-8", "Xelm-939", "UTF-8", "IBM939", kCJK},            // UTFHostMM
    {"UTF-8", "Xelm-939", "UTF-8", "IBM939", "A\xE6\x97\xA5"}, // ends on a double-byte character
    {"Xelm-943", "UCS-2", "IBM943", "UCS-2LE", kCJK},          // PCUCSMM
    {"Xelm-943", "UTF-8", "IBM943", "UTF-8", kKana},           // PCUTFMM
    {"UCS-2", "Xelm-943", "UCS-2LE", "IBM943", kCJK},          // UCSPCMM
    {"UTF-8", "Xelm-943", "UTF-8", "IBM943", kKana},           // UTFPCMM
    {"Xelm-939", "Xelm-eucJP", "IBM939", "EUC-JP", kCJK},      // HostEucMM
    {"Xelm-943", "Xelm-eucJP", "IBM943", "EUC-JP", kKana},     // PCEucMM
    {"UCS-2", "Xelm-eucJP", "UCS-2LE", "EUC-JP", kSupplement}, // UCSEucMM
    {"UTF-8", "Xelm-eucJP", "UTF-8", "EUC-JP", kCJK},          // UTFEucMM
    {"UTF-8", "Xelm-eucKR", "UTF-8", "EUC-KR", kHangul},
    {"Xelm-eucJP", "Xelm-939", "EUC-JP", "IBM939", kCJK},      // EucHostMM
    {"Xelm-eucJP", "Xelm-943", "EUC-JP", "IBM943", kKana},     // EucPCMM
    {"Xelm-eucJP", "UCS-2", "EUC-JP", "UCS-2LE", kSupplement}, // EucUCSMM
    {"Xelm-eucJP", "UTF-8", "EUC-JP", "UTF-8", kKana},         // EucUTFMM
    {"Xelm-eucKR", "UCS-2", "EUC-KR", "UCS-2LE", kHangul},
    {"Xelm-939", "GB18030", "IBM939", "GB18030", kCJK},       // HostGBMM
    {"UCS-2", "GB18030", "UCS-2LE", "GB18030", kGBFour},      // UCSGBMM
    {"UTF-8", "GB18030", "UTF-8", "GB18030", kCJK},           // UTFGBMM
    {"GB18030", "Xelm-939", "GB18030", "IBM939", kCJK},       // GBHostMM
    {"GB18030", "UCS-2", "GB18030", "UCS-2LE", kGBFour},      // GBUCSMM
    {"GB18030", "UTF-8", "GB18030", "UTF-8", kCJK + kGBFour}, // GBUTFMM
};

} // namespace

TEST_F(IcnvUnicodeTest, EveryConverterAgreesWithIconv) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const std::string in = sysConvert(c.sysFrom, "UTF-8", c.text),
                          want = sysConvert(c.sysTo, "UTF-8", c.text);
        ASSERT_EQ(in.find('<'), std::string::npos) << in;
        ASSERT_EQ(want.find('<'), std::string::npos) << want;
        SupOS_Icnv h = SupOS_SafeIcnvOpen(c.to, c.from);
        ASSERT_NE(h, SUPOS_ICNV_INVALID);
        const Through t = through(h, in, uint32_t(want.size()) + 8);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.bytes, want);
        EXPECT_EQ(t.sourceLeft, 0u);
        EXPECT_EQ(t.targetLeft, 8u);
        EXPECT_EQ(SupOS_SafeIcnvClose(h), 0);
    }
}

TEST_F(IcnvUnicodeTest, WholeRepertoireOfUnicodeToHostAndBackMatchesIconv) {
    // Every BMP character 939 holds goes out and comes back as iconv has it.
    std::string ucs;
    for (uint32_t cp = 0x20; cp < 0xFFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string one{char(cp), char(cp >> 8)};
        if (sysConvert("IBM939", "UCS-2LE", one)[0] != '<') ucs += one;
    }
    ASSERT_GT(ucs.size(), 2u * 8000);
    const std::string host = sysConvert("IBM939", "UCS-2LE", ucs);
    SupOS_Icnv out = SupOS_SafeIcnvOpen("Xelm-939", "UCS-2"), back = SupOS_SafeIcnvOpen("UCS-2", "Xelm-939");
    const Through t = through(out, ucs, uint32_t(host.size()));
    EXPECT_EQ(t.rc, 0);
    EXPECT_TRUE(t.bytes == host);
    const Through r = through(back, host, uint32_t(ucs.size()));
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.bytes == sysConvert("UCS-2LE", "IBM939", host));
    SupOS_SafeIcnvClose(out);
    SupOS_SafeIcnvClose(back);
}

TEST_F(IcnvUnicodeTest, StopsAndSubstitutesExactly) {
    const std::string SO = "\x0E", SI = "\x0F";
    const std::string pair = sysConvert("IBM939", "UTF-8", "\xE6\x97\xA5").substr(1, 2);
    const std::string ucsPair = sysConvert("UCS-2LE", "UTF-8", "\xE6\x97\xA5");
    const std::string eucPair = sysConvert("EUC-JP", "UTF-8", "\xE6\x97\xA5");
    const std::string z(1, '\0');
    auto wide = [](const std::string &ascii) {
        std::string w;
        for (char c : ascii)
            w += std::string{c, '\0'};
        return w;
    };
    struct Stop {
        const char *from, *to;
        std::string in;
        uint32_t targetLength;
        int32_t rc;
        int error;
        std::string out; // the bytes counted as produced
        uint32_t sourceLeft;
    } stops[] = {
        {"UTF-8", "UCS-2", "A\xC3\xA9\xE2\x82\xAC", 16, 0, 0, std::string("A\0\xE9\0\xAC\x20", 6), 0},
        {"UCS-2", "UTF-8", std::string("\x3D\xD8\x00\xDE", 4), 16, 0, 0, "\xED\xA0\xBD\xED\xB8\x80", 0},
        {"UTF-8", "UCS-2", "A\xC3", 16, -68, EINVAL, "A" + z, 1}, // cut off inside a character
        {"UTF-8", "UCS-2",
         "A\x80"
         "B",
         16, -68, EILSEQ, "A" + z, 2},                                  // a lone continuation byte
        {"UTF-8", "UCS-2", "\xF0\x9F\x98\x80", 16, -68, EILSEQ, "", 4}, // four-byte sequences are refused
        {"UCS-2", "UTF-8", "A", 16, -68, EINVAL, "", 1},
        {"Xelm-939", "UCS-2", "\xC1" + SO + pair, 16, -68, EINVAL, "A" + z + ucsPair,
         0}, // section without SI
        {"Xelm-939", "UTF-8", SO + pair, 16, -68, EINVAL, "\xE6\x97\xA5", 0},
        {"Xelm-939", "Xelm-eucJP", SO + pair, 16, -68, EINVAL, eucPair, 0},
        {"Xelm-939", "UCS-2", "\xC1" + SO + pair + pair + SI, 5, -63, E2BIG, "A" + z + ucsPair + z, 3},
        {"Xelm-eucKR", "UCS-2", "A\x8F\xA1\xA1", 16, -68, EILSEQ, "A" + z, 3}, // no fourth group
        {"UCS-2", "Xelm-037", ucsPair + "A" + z, 4, 0, 0, "\x3F\xC1", 0},      // no such character: SUB
        {"UTF-8", "Xelm-939",
         "\xED\x95\x9C"
         "A",
         8, 0, 0, "\x3F\xC1", 0},
        {"GB18030", "UCS-2", "\x81\x7F", 16, 0, 0, std::string("\x1A\0\x7F\0", 4), 0},
        {"GB18030", "Xelm-939", "\x81\x7F", 16, 0, 0, "\x3F" + sysConvert("IBM939", "GB18030", "\x7F"), 0},
        {"GB18030", "UCS-2", "\x90\x30\x81\x30", 16, 0, 0, "\xFE\xFE", 0}, // beyond the BMP: one unit
        {"GB18030", "UCS-2", "\x81\x30\x81", 16, -68, EINVAL, "", 3},
        {"UTF-8", "UCS-2", std::string(40, 'a'), 41, -63, E2BIG, wide(std::string(20, 'a')) + z, 20},
        {"UTF-8", "UCS-2", "AB\xC3\xA9", 5, -63, E2BIG, std::string("A\0B\0\0", 5), 2}, // the character stays
        {"UCS-2", "UTF-8", std::string("A\0\xE9\0", 4), 2, -63, E2BIG, std::string("A\0", 2), 2},
        {"UCS-2", "UTF-8", std::string("A\0\xAC\x20", 4), 3, -63, E2BIG, std::string("A\0\0", 3), 2},
        {"UCS-2", "Xelm-939", ucsPair + "B" + z, 3, -63, E2BIG, SO + SI + z, 4},    // no room for pair and SI
        {"UCS-2", "Xelm-939", ucsPair + "B" + z, 4, -63, E2BIG, SO + pair + SI, 2}, // no room for B after SI
    };
    for (const Stop &s : stops) {
        SCOPED_TRACE(std::string(s.from) + " -> " + s.to + " of " + std::to_string(s.in.size()) + " bytes");
        SupOS_Icnv h = SupOS_SafeIcnvOpen(s.to, s.from);
        ASSERT_NE(h, SUPOS_ICNV_INVALID);
        const Through t = through(h, s.in, s.targetLength);
        EXPECT_EQ(t.rc, s.rc);
        EXPECT_EQ(t.error, s.error);
        EXPECT_EQ(t.bytes, s.out);
        EXPECT_EQ(t.sourceLeft, s.sourceLeft);
        SupOS_SafeIcnvClose(h);
    }
}

TEST_F(IcnvUnicodeTest, PairsWithoutAConverterTouchNothing) {
    const int32_t none[3] = {0, 0, 0};
    struct Kinds {
        int32_t source, target;
    } kinds[] = {{8, 4}, {4, 8}, {2, 7}, {7, 2}, {7, 6}, {6, 7}, {6, 6}, {4, 4}, {0, 4}, {4, 9}};
    for (const Kinds &k : kinds) {
        SCOPED_TRACE(std::to_string(k.source) + " -> " + std::to_string(k.target));
        const char in[4] = {'a', 'b', 'c', 'd'};
        char out[4] = {'x', 'x', 'x', 'x'};
        const char *src = in;
        char *tgt = out;
        uint32_t length = 4;
        EXPECT_EQ(SupOS_NewCodeConv(&src, 4, &tgt, &length, none, 3, k.source, 3, k.target, 0), -66);
        EXPECT_EQ(src, in);
        EXPECT_EQ(tgt, out);
        EXPECT_EQ(std::string(out, 4), "xxxx");
    }
}

TEST_F(IcnvUnicodeTest, CompactEucTablesWidenOnLoadAndShortOnesAreRefused) {
    int32_t number = 0;
    ASSERT_EQ(SupOS_GetTable(13488, 954, &number, SUPOS_KIND_EUC, 0), 0);
    const SupOS_IcnvCacheEntry *e = SupOS_IcnvCachedTable(number);
    ASSERT_NE(e, nullptr);
    struct stat st {};
    ASSERT_EQ(stat((SupPR_GetNames(SUPPR_NAME_INSTALL_ETC) + std::string("/03BA34B0.tbl")).c_str(), &st), 0);
    EXPECT_NE(st.st_size % 512, 0); // compact in the file
    EXPECT_GT(e->Size, uint32_t(st.st_size));
    EXPECT_EQ(e->Size % 512, 0u); // whole blocks in the cache
    // A compact table cut inside its intermediate blocks stays as it is.
    void *block = nullptr;
    ASSERT_EQ(SupOS_AllocateRE(256 + 260, nullptr, &block), 0u);
    uint8_t *t = static_cast<uint8_t *>(block);
    t[260 + 4 + 1] = 3; // row 0, first byte 1 names block 3: three intermediate blocks
    SupOS_IcnvCacheEntry shortOne{{'I', 'C', 'N', 'V'}, 0, 0, t, 256 + 260};
    EXPECT_EQ(SupOS_ModifyTable(&shortOne), -66);
    EXPECT_EQ(shortOne.Table.get(), t);
}
