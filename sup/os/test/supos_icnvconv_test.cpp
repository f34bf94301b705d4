// The host/PC engine against the system's iconv on the same bytes: single-byte code sets both ways, a mixed
// host code set with shift bytes to and from a mixed PC one, substitution where the target has no
// double-byte part, and the exact boundaries of a truncated source (-68) and of a full target (-63).
#include "sup/os/test/icnv_region.h"

using namespace icnvtest;

namespace {

// Host mixed strings bracket each double-byte section with these two bytes; the PC code sets used
// here have none, so lengths differ between the two forms of one text.
const std::string SO = "\x0E", SI = "\x0F";

class IcnvConvTest : public IcnvRegionTest {};

} // namespace

// All 256 bytes go through the engine in one call, so output byte b answers input byte b; iconv is
// then asked about each byte on its own.
TEST_F(IcnvConvTest, SingleByteTablesAgreeWithIconvOnEveryByteItConverts) {
    struct Case {
        int32_t from, to;
        const char *fromName, *toName;
        bool host;
    } cases[] = {{37, 850, "IBM037", "IBM850", true},
                 {850, 37, "IBM850", "IBM037", false},
                 {1047, 819, "IBM1047", "ISO-8859-1", true},
                 {1252, 500, "CP1252", "IBM500", false},
                 {437, 850, "IBM437", "IBM850", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Pair p = open(c.from, c.to);
        ASSERT_EQ(p.rc, 0);
        ASSERT_EQ(p.dbcs, 0);
        std::string all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        const Out o = convert(p, all, 256);
        ASSERT_EQ(o.rc, 0);
        ASSERT_EQ(o.produced, 256u);
        // The substitute depends on the target, so it is obtained by converting U+001A; the
        // double-byte test below expects 0x7F in 850 and 0x3F in 37.
        const std::string sub = sysConvert(c.toName, "UTF-8", "\x1A");
        int converted = 0;
        for (int b = 0; b < 256; ++b) {
            // The exception holds only for host sources: from 850, 1252 or 437 the byte 0x15 is
            // still compared with iconv.
            if (c.host && b == 0x15) continue; // host new line: its own test
            const std::string expect = sysConvert(c.toName, c.fromName, std::string(1, char(b)));
            const std::string want = expect.size() == 1 ? expect : sub;
            converted += expect.size() == 1;
            EXPECT_EQ(o.bytes.substr(size_t(b), 1), want) << "byte " << b;
        }
        // Without this floor, a run where iconv converted hardly anything would compare mainly
        // against the substitute and prove little.
        EXPECT_GT(converted, 200);
    }
}

// Both 0x15 and 0x25 become 0x0A, so this step cannot be reversed; in the other direction 0x15 is
// an ordinary byte and follows iconv.
TEST_F(IcnvConvTest, HostNewLineTranslatesAsLineFeedButNotFromPC) {
    const Out host = convert(open(37, 850), "\x15\x25", 2);
    EXPECT_EQ(host.bytes, "\x0A\x0A");
    const Out pc = convert(open(850, 37), "\x15", 1);
    EXPECT_EQ(pc.bytes, sysConvert("IBM037", "IBM850", "\x15"));
}

TEST_F(IcnvConvTest, MixedCodeSetsAgreeWithIconvBothWays) {
    // The literal is split because B and C are hex digits: written in one piece, \xAC followed by
    // B would be read as a single longer escape.
    const std::string text = "A\xE6\x97\xA5\xE6\x9C\xAC"
                             "B\xE3\x80\x80"
                             "C"; // A, two ideographs, B, wide space, C
    const std::string host = sysConvert("IBM939", "UTF-8", text), pc = sysConvert("IBM943", "UTF-8", text);
    // SO must directly follow the one-byte A, otherwise the iconv text is not in the shifted form
    // that the cases rely on.
    ASSERT_EQ(host.substr(1, 1), SO);
    struct Case {
        int32_t from, to;
        std::string in, want;
    } cases[] = {
        {939, 943, host, pc},
        {943, 939, pc, host},
        {939, 930, host, sysConvert("IBM930", "UTF-8", text)}, // shared double-byte part, shift bytes kept
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Pair p = open(c.from, c.to);
        ASSERT_EQ(p.rc, 0);
        // The target has exactly the expected size, so the engine may not ask for spare room: from
        // 943 to 939 the 9 source bytes grow to 13, two SO/SI pairs being added.
        const Out o = convert(p, c.in, uint32_t(c.want.size()));
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.bytes, c.want);
        EXPECT_EQ(o.consumed, c.in.size());
    }
}

// A whole character gives one substitute and its shift bytes vanish: the six host bytes C1 0E, a
// pair, 0F C2 become three bytes in 850.
TEST_F(IcnvConvTest, DoubleByteCharactersBecomeOneSubstituteWithoutADoubleBytePart) {
    const std::string host = sysConvert("IBM939", "UTF-8",
                                        "A\xE6\x97\xA5"
                                        "B");
    const std::string pc = sysConvert("IBM943", "UTF-8",
                                      "A\xE6\x97\xA5"
                                      "B");
    struct Case {
        int32_t from, to;
        std::string in, want;
    } cases[] = {
        {939, 850, host,
         "A\x7F"
         "B"},
        {943, 850, pc,
         "A\x7F"
         "B"},
        {943, 37, pc, "\xC1\x3F\xC2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Out o = convert(open(c.from, c.to), c.in, 3);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.bytes, c.want);
    }
}

TEST_F(IcnvConvTest, EmptyShiftPairPassesAsTwoSingleBytes) {
    const Pair p = open(939, 930);
    const Out o = convert(p, "\xC1\x0E\x0F\xC2", 4);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.bytes, "\xC1\x0E\x0F\xC2");
}

TEST_F(IcnvConvTest, TruncatedOrMalformedSourceStopsWithMinus68WhereItStands) {
    // Skips the leading SO and takes the two bytes of the character, so the cases can build
    // damaged sections around it.
    const std::string pair = sysConvert("IBM939", "UTF-8", "\xE6\x97\xA5").substr(1, 2);
    const std::string lead = sysConvert("IBM943", "UTF-8", "\xE6\x97\xA5").substr(0, 1);
    struct Case {
        const char *what;
        int32_t from, to;
        std::string in;
        // For the odd section, the pair converts first and gives 2 bytes in 943, but only 1
        // substitute in 850; the leftover C1 before SI then stops the call.
        uint32_t produced; // bytes written before the fault
    } cases[] = {
        {"SO is the last byte", 939, 943, "\xC1" + SO, 1},
        {"section without SI", 939, 943, "\xC1" + SO + pair, 3},
        {"odd section", 939, 943, SO + pair + "\xC1" + SI, 2},
        {"half a character", 939, 943, SO + pair.substr(0, 1), 0},
        {"odd section, no double-byte part", 939, 850, SO + pair + "\xC1" + SI, 1},
        {"lead byte last", 943, 939, "A" + lead, 1},
        {"lead byte last, no double-byte part", 943, 850, "A" + lead, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sixteen bytes are ample for each case, so a stop can only come from the source and not
        // from a full target.
        const Out o = convert(open(c.from, c.to), c.in, 16);
        EXPECT_EQ(o.rc, SUPOS_ICNV_BADSOURCE);
        EXPECT_EQ(o.produced, c.produced);
        EXPECT_LE(o.consumed, c.in.size());
    }
}

TEST_F(IcnvConvTest, FullTargetFailsAtTheExactBoundaryAndPadsWithZeros) {
    const std::string text = "A\xE6\x97\xA5\xE6\x9C\xAC"
                             "B";
    const std::string host = sysConvert("IBM939", "UTF-8", text), pc = sysConvert("IBM943", "UTF-8", text);
    const std::string host930 = sysConvert("IBM930", "UTF-8", text);
    // Built by count, since a string made from the literal "\0" would be empty.
    const std::string zero(1, '\0');
    struct Case {
        int32_t from, to;
        std::string in, want;
        // From 939 to 943 the full result is 6 bytes; with 4, A and the first pair take 3 and the
        // last is zeroed. Towards a host set the closing SI needs room too: with 6 of 8 bytes, A,
        // SO, one pair and SI take 5, and one zero follows.
        std::string cut; // the target two bytes short: the second character does not fit
    } cases[] = {
        {939, 943, host, pc, pc.substr(0, 3) + zero},
        {943, 939, pc, host, host.substr(0, 4) + SI + zero},
        {939, 930, host, host930, host930.substr(0, 4) + SI + zero},
        {37, 850, "\xC1\xC2\xC3\xC4", "ABCD", "AB"}, // single-byte only: not padded
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const Pair p = open(c.from, c.to);
        const uint32_t exact = uint32_t(c.want.size());
        const Out whole = convert(p, c.in, exact);
        EXPECT_EQ(whole.rc, 0);
        EXPECT_EQ(whole.bytes, c.want);
        // One byte short, only the last character is left out: the rest, with any closing SI,
        // fills the target exactly, such as 5 of 6 bytes for 939 to 943.
        const Out one = convert(p, c.in, exact - 1);
        EXPECT_EQ(one.rc, SUPOS_ICNV_TARGETFULL);
        EXPECT_EQ(one.produced, exact - 1);
        const Out two = convert(p, c.in, exact - 2);
        EXPECT_EQ(two.rc, SUPOS_ICNV_TARGETFULL);
        EXPECT_EQ(two.bytes, c.cut);
    }
}

// One ideograph needs four host bytes: SO, the pair and SI. With three, the shift pair is still
// written, empty, and the remaining byte is zeroed.
TEST_F(IcnvConvTest, PCToHostWithRoomOnlyForTheShiftBytesWritesSOAndSI) {
    const std::string pc = sysConvert("IBM943", "UTF-8", "\xE6\x97\xA5");
    const Out o = convert(open(943, 939), pc, 3);
    EXPECT_EQ(o.rc, SUPOS_ICNV_TARGETFULL);
    EXPECT_EQ(o.bytes, SO + SI + std::string(1, '\0'));
}

TEST_F(IcnvConvTest, UnusableArgumentsGiveAClearResultAndTouchNothing) {
    // The rows for a bad double-byte table or descriptor keep this pair's single-byte table and
    // flags, so the refusal comes from the changed fields. A missing table and a bad descriptor
    // give different codes.
    const Pair good = open(943, 939);
    struct Case {
        const char *what;
        Pair p;
        int32_t rc;
    } cases[] = {
        {"unknown table", {0, 77, 0, 0, 0x21}, SUPOS_ICNV_NOCONVERTER},
        {"unknown double-byte table", {0, good.sbcs, 99, 1, good.flags}, SUPOS_ICNV_NOCONVERTER},
        {"two source kinds", {0, good.sbcs, 0, 0, 0x13}, SUPOS_ICNV_NOCONVERTER},
        {"no target kind", {0, good.sbcs, 0, 0, 0x2}, SUPOS_ICNV_NOCONVERTER},
        {"descriptor without ranges", {0, good.sbcs, good.dbcs, 7, good.flags}, SUPOS_ICNV_BADSOURCE},
        {"descriptor out of range", {0, good.sbcs, good.dbcs, 400, good.flags}, SUPOS_ICNV_BADSOURCE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The source is plain single-byte text and the target has room to spare, so the zero
        // counts below are due to the pair alone.
        const Out o = convert(c.p, "AB", 4);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.produced, 0u);
        EXPECT_EQ(o.consumed, 0u);
    }
    char out[4];
    char *tgt = out;
    uint32_t length = 4;
    // Called directly because the convert helper takes a string and so cannot pass a null source;
    // the length of 2 claims bytes that are not there.
    EXPECT_EQ(SupOS_CodeConv(nullptr, 2, &tgt, &length, 0, 0, 0x11, 0), SUPOS_ICNV_BADSOURCE);
}
