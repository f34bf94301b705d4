// The extended converter: both directions opened or none, component codes from an iconv-style outcome,
// host double-byte data without shift bytes (never written past the caller's target), the byte-by-byte
// fallback, and the small helpers beside it.
#include "sup/os/src/supos_icnvextd.h"
#include "sup/os/test/icnv_region.h"

#include <clocale>
#include <cstring>

using namespace icnvtest;

namespace {

class IcnvExtdTest : public IcnvRegionTest {};

struct Extd {
    uint32_t rc;
    std::string out; // the bytes the output length counts
};

Extd extd(SupOS_Icnv cd, const std::string &in, uint16_t targetLength) {
    std::string target(targetLength, '\x55');
    uint16_t produced = 0xFFFF;
    Extd e;
    e.rc = SupOS_ExtdIConv(cd, in.data(), uint16_t(in.size()), target.data(), targetLength, &produced);
    e.out = target.substr(0, produced);
    return e;
}

} // namespace

TEST_F(IcnvExtdTest, InitOpensBothDirectionsOrReportsTheFailure) {
    SupOS_Icnv aToB = nullptr, bToA = nullptr;
    ASSERT_EQ(SupOS_ExtdIConvInit("Xelm-037", "Xelm-850", &aToB, &bToA), 0u);
    const Extd there = extd(aToB, "\xC8\x85\x93\x93\x96", 5); // "Hello" in code page 037
    EXPECT_EQ(there.out, "Hello");
    EXPECT_EQ(extd(bToA, there.out, 5).out, "\xC8\x85\x93\x93\x96");
    SupOS_IcnvClose(aToB);
    SupOS_IcnvClose(bToA);
    SupOS_Icnv untouched = SUPOS_ICNV_INVALID;
    EXPECT_EQ(SupOS_ExtdIConvInit("Xelm-037", "KOI8-R", &aToB, &untouched), 0x1D20000Du);
    EXPECT_EQ(untouched, SUPOS_ICNV_INVALID);
}

TEST_F(IcnvExtdTest, OutcomesBecomeComponentCodes) {
    SupOS_Icnv host = SupOS_IcnvOpen("Xelm-850", "Xelm-037"), ucs = SupOS_IcnvOpen("UCS-2", "UTF-8");
    const std::string z(1, '\0');
    struct Case {
        SupOS_Icnv cd;
        std::string in;
        uint16_t targetLength;
        uint32_t rc;
        std::string out;
    } cases[] = {
        {host, "\xC1\xC2\xC3", 3, 0, "ABC"},         // the target filled exactly
        {host, "\xC1\xC2\xC3", 2, 0x1D40000B, "AB"}, // full target (E2BIG)
        {ucs, "AB", 3, 0x1D40000B, "A" + z + z},     // full target, padded
        {ucs, "A\xC3", 8, 0x1D40000B, "A" + z},      // cut off (EINVAL)
        {ucs, "A\x80", 8, 0x1D20000C, "A" + z},      // refused (EILSEQ)
        {ucs, "AB", 4, 0, "A" + z + "B" + z},        // a two-byte probe adds no stray byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const Extd e = extd(c.cd, c.in, c.targetLength);
        EXPECT_EQ(e.rc, c.rc);
        EXPECT_EQ(e.out, c.out);
    }
    SupOS_IcnvClose(host);
    SupOS_IcnvClose(ucs);
}

TEST_F(IcnvExtdTest, PureDoubleByteOutputDropsShiftsAndStaysInsideTheTarget) {
    const std::string pair = sysConvert("IBM939", "UTF-8", "\xE6\x97\xA5").substr(1, 2);
    struct Case {
        std::string produced; // what the conversion wrote into the work area
        uint16_t targetLength;
        uint32_t rc;
        std::string out;
    } cases[] = {
        {"\x0E" + pair + "\x0F", 2, 0, pair},
        {"\x0E" + pair + pair + "\x0F", 4, 0, pair + pair},
        {"\x0E" + pair + "\x0F\xC1", 4, 0, pair + "\x0F\xC1"}, // SI only dropped at the very end
        {"\xC1\xC2\xC3\xC4", 2, 0x1D40000B, "\xC1\xC2"},       // nothing to drop: cut at the target
        {"\x0E" + pair + "\x00\x00", 2, 0x1D40000B, pair},     // a full work area, padded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.produced);
        std::string target(size_t(c.targetLength) + 4, '\x55'); // guard bytes after the target
        uint16_t length = 0;
        EXPECT_EQ(supos::dropShifts(reinterpret_cast<const uint8_t *>(c.produced.data()),
                                    uint32_t(c.produced.size()), target.data(), c.targetLength, &length,
                                    c.rc == 0x1D40000B && c.produced[0] == 0x0E ? c.rc : 0),
                  c.rc);
        EXPECT_EQ(target.substr(0, length), c.out);
        EXPECT_EQ(target.substr(c.targetLength), "\x55\x55\x55\x55");
    }
    // Without task storage for the work area nothing reaches the target.
    SupOS_Icnv cd = SupOS_IcnvOpen("Xelm-930", "Xelm-939");
    char target[4] = {'x', 'x', 'x', 'x'};
    uint16_t length = 9;
    const std::string in = "\x0E" + pair + "\x0F";
    const uint32_t rc = SupOS_IConvPureDBCSOut(cd, in.data(), uint16_t(in.size()), target, 2, &length);
    if (rc == 0x1D20000C) {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(std::string(target, 4), "xxxx");
    } else {
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(std::string(target, length), pair);
    }
    // Converters keep no shift state: the pure double-byte input form converts as the plain one does.
    char out[8];
    uint16_t produced = 0;
    EXPECT_EQ(SupOS_IConvPureDBCSIn(cd,
                                    "\x0E"
                                    "AB\x0F",
                                    4, out, 8, &produced),
              0u);
    EXPECT_EQ(std::string(out, produced), extd(cd,
                                               "\x0E"
                                               "AB\x0F",
                                               8)
                                              .out);
    SupOS_IcnvClose(cd);
}

TEST_F(IcnvExtdTest, BinaryConversionCopiesRefusedBytes) {
    SupOS_Icnv cd = SupOS_IcnvOpen("Xelm-037", "UTF-8");
    char out[5];
    EXPECT_EQ(SupOS_BinaryIConv(cd,
                                "AB\x80"
                                "CD",
                                5, out),
              0u);
    EXPECT_EQ(std::string(out, 5), "\xC1\xC2\x80\xC3\xC4");
    SupOS_IcnvClose(cd);
}

TEST_F(IcnvExtdTest, ShortNamesBytesAndMultibyteSteps) {
    struct Name {
        const char *shortName, *name;
    } names[] = {{"037", "Xelm-037"},     {"8859-15", "Xelm-924"}, {"8859-1", "ISO8859-1"},
                 {"EUCJP", "Xelm-eucJP"}, {"UTF8", "UTF-8"},       {"GB18030", "GB18030"},
                 {"5354", "Xelm-5354"},   {"KOI8-R", "KOI8-R"}};
    for (const Name &n : names) {
        char name[40] = {};
        SupOS_GetCodePage(n.shortName, name);
        EXPECT_STREQ(name, n.name);
    }
    char full[40];
    std::memset(full, 'x', sizeof full);
    SupOS_GetCodePage("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", full);
    EXPECT_EQ(std::string(full, 33), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345x"); // 32 bytes, no terminator

    uint8_t four[4] = {1, 2, 3, 4}, two[2] = {1, 2};
    SupOS_ByteSwap(four, 0);
    SupOS_ByteSwap(two, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(four), 4), "\x04\x03\x02\x01");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(two), 2), "\x02\x01");

    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xFF"
                       "b";
    EXPECT_EQ(SupOS_mbsadvance(""), nullptr);
    EXPECT_EQ(SupOS_mbsadvance(nullptr), nullptr);
    EXPECT_EQ(SupOS_mbsadvance(text + 1), text + 3);
    EXPECT_EQ(SupOS_mbsadvance(text + 6), text + 7); // a bad byte is stepped over alone
    EXPECT_EQ(SupOS_mbswidth(text, 8), 6);           // stops at the bad byte
    EXPECT_EQ(SupOS_mbswidth(text, 2), 1);           // the cut-off é is no character
    std::setlocale(LC_CTYPE, previous.c_str());
}
