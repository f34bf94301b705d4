// The shipped terminal definition message: its bytes as the writer lays them out for a partner region and a
// client, the reader's entry from them and from hand-made messages, and damaged messages read within their
// bytes.
#include "com/tr/test/comtr_region.h"

#include "test/support/fuzzmutate.h"
#include "ter/sh/tersh.h"

#include <cstring>
#include <random>
#include <string>

namespace {

using comtrtest::Bytes;
using comtrtest::ebcdic;

// Checks the writer and the reader of the definition message against fixed byte offsets. display()
// gives a plain entry whose message is the baseline, written() turns an entry into bytes and
// checks that its task storage is released, and at() cuts out a range to compare. The writer's
// tests change one property of the entry and look at the byte it moves; the reader's tests patch,
// shorten or mutate a written message and look at the entry or the refusal.
class ShippedDefinitions : public comtrtest::RoutingRegion {
  protected:
    // A 24 x 80 display T001 of net name KOVADSP1 with no optional feature.
    static RegTE_IEntry display() {
        RegTE_IEntry e{};
        std::strcpy(e.Key, "T001");
        std::strcpy(e.NetName, "KOVADSP1");
        e.NumLines = 24, e.NumColumns = 80, e.Priority = 7, e.TCTUALen = 16;
        e.CanStartATIs = REGTE_CANSTARTATIS_NO, e.CanStartTTIs = REGTE_CANSTARTTTIS_NO;
        return e;
    }
    // The message written for e to sysId (null: none), as bytes; fails the test when it is not written.
    Bytes written(const RegTE_IEntry &e, const char *sysId = "RGB") {
        const uint16_t before = blocks();
        uint8_t *m = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(ComTR_Xform1BPS(sysId, e.Key, &e, &m, &n), 0u);
        if (m == nullptr) return {};
        Bytes out(m, m + n);
        EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
        EXPECT_EQ(blocks(), before);
        return out;
    }
    // Does not check the range: from + n must lie within m, which is why the tests assert the size
    // of 279 before they cut.
    static Bytes at(const Bytes &m, size_t from, size_t n) {
        return Bytes(m.begin() + std::ptrdiff_t(from), m.begin() + std::ptrdiff_t(from + n));
    }
};

TEST_F(ShippedDefinitions, WriterLaysOutTheMessage) {
    const Bytes m = written(display());
    // The size follows from the lengths inside the message. Bytes 19 and 20 hold 0x0011, so the
    // flag block takes the 17 bytes from 21 to 37; bytes 38 and 39 hold 0x00D4, so the description
    // takes the 212 bytes from 40 to 251; the last 27 bytes start at 252.
    ASSERT_EQ(m.size(), 279u);
    EXPECT_EQ(at(m, 0, 21), Bytes({0x06, 0x43, 0x80, 0x02, 0x00, 0x00, 0x81, 0x01, 0x11, 0,   0,
                                   0,    0,    0x01, 0x0A, 0x91, 0x0A, 0x01, 0x00, 0x00, 0x11}));
    // RGB is a region's connection: byte 30's bit 0x01 and 3840; the sysid bit of byte 21.
    EXPECT_EQ(at(m, 21, 19), Bytes({0x48, 0x00, 0x23, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x12, 0x83, 0x03, 0x10,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD4}));
    EXPECT_EQ(at(m, 40, 4), ebcdic("T001", 4));
    EXPECT_EQ(at(m, 44, 8), ebcdic("KOVADSP1", 8));
    EXPECT_EQ(at(m, 52, 8), Bytes(8, 0));
    EXPECT_EQ(at(m, 60, 4), ebcdic("RGB", 4));
    EXPECT_EQ(at(m, 116, 4), Bytes({0, 0, 0, 7}));
    EXPECT_EQ(at(m, 132, 2), Bytes({0x18, 0x50}));
    // Lines and columns go out twice, as single bytes at 132 and here as four-byte numbers with
    // the high byte first: 24 is 0x18 and 80 is 0x50.
    EXPECT_EQ(at(m, 144, 8), Bytes({0, 0, 0, 0x18, 0, 0, 0, 0x50}));
    EXPECT_EQ(at(m, 164, 4), Bytes({0, 0, 0, 16}));
    EXPECT_EQ(at(m, 172, 8), Bytes({0, 0, 1, 0, 0, 0, 0x0F, 0}));
    EXPECT_EQ(at(m, 180, 72), Bytes(72, 0));
    EXPECT_EQ(at(m, 252, 27),
              Bytes({24,   0x01, 0x03, 0x03, 0xB1, 0xB0, 0x30, 0x80, 0x00, 0x00, 0x85, 0xA7, 0x00, 0x00,
                     0x02, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(ShippedDefinitions, WriterSetsTheBitsOfTheEntry) {
    struct Case {
        const char *what;
        void (*set)(RegTE_IEntry &);
        size_t byte;
        uint8_t value;
    };
    // Each value includes what the plain display already has in that byte: 0x01 in byte 28 and
    // 0x83 in byte 30. Yellow is therefore 0x80 + 0x01 = 0x81, and upper case is 0x83 + 0x40 =
    // 0xC3. Yellow and underline give the same byte because they share bit 0x80.
    const Case cases[] = {
        {"yellow", [](RegTE_IEntry &e) { e.ERRColor = 54; }, 28, 0x81},
        {"underline", [](RegTE_IEntry &e) { e.ERRHilight = 52; }, 28, 0x81},
        {"blink", [](RegTE_IEntry &e) { e.ERRHilight = 49; }, 28, 0x21},
        {"reverse", [](RegTE_IEntry &e) { e.ERRHilight = 50; }, 28, 0x11},
        {"neutral", [](RegTE_IEntry &e) { e.ERRColor = 55; }, 28, 0x41},
        {"ATIs and TTIs",
         [](RegTE_IEntry &e) {
             e.CanStartATIs = REGTE_CANSTARTATIS_YES, e.CanStartTTIs = REGTE_CANSTARTTTIS_YES;
         },
         28, 0x07},
        {"blue", [](RegTE_IEntry &e) { e.ERRColor = 49; }, 27, 0x10},
        {"red", [](RegTE_IEntry &e) { e.ERRColor = 50; }, 27, 0x08},
        {"pink", [](RegTE_IEntry &e) { e.ERRColor = 51; }, 27, 0x04},
        {"green", [](RegTE_IEntry &e) { e.ERRColor = 52; }, 27, 0x02},
        {"turquoise", [](RegTE_IEntry &e) { e.ERRColor = 53; }, 27, 0x01},
        {"last line, intensify", [](RegTE_IEntry &e) { e.ERRLastLine = e.ERRIntensify = 1; }, 27, 0x60},
        {"foreground, ExtDS, highlight, katakana",
         [](RegTE_IEntry &e) { e.Foreground = e.ExtDS = e.Highlight = e.Katakana = 1; }, 25, 0xB8},
        {"program symbols, validation", [](RegTE_IEntry &e) { e.ProgramSymbols = e.Validation = 1; }, 26,
         0x60},
        {"upper case", [](RegTE_IEntry &e) { e.UCTranFlag = 1; }, 30, 0xC3},
        {"outline, SO/SI", [](RegTE_IEntry &e) { e.Outline = e.SOSI = 1; }, 35, 0x03},
    };
    for (const Case &c : cases) {
        // A fresh entry for each case, so that no bit of an earlier case is left in the byte
        // compared.
        RegTE_IEntry e = display();
        c.set(e);
        const Bytes m = written(e);
        ASSERT_EQ(m.size(), 279u) << c.what;
        EXPECT_EQ(m[c.byte], c.value) << c.what;
    }
}

TEST_F(ShippedDefinitions, WriterForAClientNoSysidAndAnEmptyNetName) {
    clientConnection("RGB", 1);
    RegTE_IEntry e = display();
    e.UCTranFlag = 1;
    e.NetName[0] = '\0';
    Bytes m = written(e);
    ASSERT_EQ(m.size(), 279u);
    // 0x83 loses bit 0x01 for the client and gains 0x40 for upper case: 0xC2. The number at 176,
    // 3840 for a region, becomes zero as well.
    EXPECT_EQ(m[30], 0xC2) << "a client's connection, upper case";
    EXPECT_EQ(at(m, 176, 4), Bytes(4, 0));
    // An empty name is sent as eight EBCDIC blanks, not as zeros.
    EXPECT_EQ(at(m, 44, 8), Bytes(8, 0x40));
    clientConnection("RGB", 0);
    // A connection that is not installed is no client's.
    m = written(display(), "NONE");
    EXPECT_EQ(m[30], 0x83);
    EXPECT_EQ(at(m, 60, 4), ebcdic("NONE", 4));
    // Without a sysid, byte 21 drops from 0x48 to 0x40 and the four bytes at 60 stay zero, unlike
    // the blanks of an empty net name.
    m = written(display(), nullptr);
    ASSERT_EQ(m.size(), 279u);
    EXPECT_EQ(m[21], 0x40) << "no sysid bit";
    EXPECT_EQ(at(m, 60, 4), Bytes(4, 0));
    EXPECT_EQ(m[30], 0x83);
}

TEST_F(ShippedDefinitions, ReaderTakesBackWhatTheWriterWrote) {
    RegTE_IEntry e = display();
    e.Foreground = e.ExtDS = e.Highlight = e.Katakana = e.ProgramSymbols = e.Validation = 1;
    e.ERRLastLine = e.ERRIntensify = e.UCTranFlag = e.Outline = e.SOSI = 1;
    // Colour 53 and highlight 50 each have a bit of their own. Colour 54 and highlight 52 share
    // one, so the reader could not tell which of them was written.
    e.ERRColor = 53;
    e.ERRHilight = 50;
    // Only ATIs are allowed, so the two checks at the end also show that the reader keeps the ATI
    // and TTI bits apart.
    e.CanStartATIs = REGTE_CANSTARTATIS_YES;
    const Bytes m = written(e);
    RegTE_IEntry r{};
    ASSERT_EQ(ComTR_Xform2BPS(m.data(), uint32_t(m.size()), &r), 0u);
    EXPECT_EQ(r.TermType, 0x91);
    EXPECT_EQ(r.TermSubType, 0x0A);
    EXPECT_STREQ(r.NetName, "KOVADSP1");
    EXPECT_STREQ(r.RemoteSysId, "RGB");
    EXPECT_EQ(r.NumLines, 24);
    EXPECT_EQ(r.NumColumns, 80);
    EXPECT_EQ(r.Priority, 7);
    EXPECT_EQ(r.TCTUALen, 16);
    for (uint32_t RegTE_IEntry::*f :
         {&RegTE_IEntry::Foreground, &RegTE_IEntry::ExtDS, &RegTE_IEntry::Highlight, &RegTE_IEntry::Katakana,
          &RegTE_IEntry::ProgramSymbols, &RegTE_IEntry::Validation, &RegTE_IEntry::ERRLastLine,
          &RegTE_IEntry::ERRIntensify, &RegTE_IEntry::UCTranFlag, &RegTE_IEntry::Outline,
          &RegTE_IEntry::SOSI})
        EXPECT_EQ(r.*f, 1u);
    EXPECT_EQ(r.ERRColor, 53u);
    EXPECT_EQ(r.ERRHilight, 50u);
    EXPECT_EQ(r.CanStartATIs, uint32_t(REGTE_CANSTARTATIS_YES));
    EXPECT_EQ(r.CanStartTTIs, uint32_t(REGTE_CANSTARTTTIS_NO));
    // What every surrogate gets.
    EXPECT_EQ(r.IsShippable, 1u);
    EXPECT_EQ(r.OutService, uint32_t(REGTE_OUTSERVICE_NO));
    // Not taken from the sender's entry, where it is zero. ComTR_CFTS removes a stale definition
    // only when it has this kind.
    EXPECT_EQ(r.InstallKind, 1u);
    EXPECT_EQ(r.AcqState, uint32_t(TERSH_STATE_INSTALLED));
}

TEST_F(ShippedDefinitions, ReaderOfHandMadeAndRefusedMessages) {
    const Bytes good = written(display());
    ASSERT_EQ(good.size(), 279u);
    // A flag block of 6 bytes: the description section starts 11 bytes earlier.
    Bytes six(good.begin(), good.begin() + 19);
    six.insert(six.end(), {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x40});
    // F[6] is the first byte after the block (the description's length), which the reader takes as well.
    six.insert(six.end(), {0x40, 0xD4});
    // The description follows unchanged from its id onwards, now at byte 29 instead of 40.
    six.insert(six.end(), good.begin() + 40, good.end());
    RegTE_IEntry r{};
    ASSERT_EQ(ComTR_Xform2BPS(six.data(), uint32_t(six.size()), &r), 0u);
    EXPECT_EQ(r.Foreground, 1u);
    EXPECT_EQ(r.Validation, 0u);
    EXPECT_EQ(r.ProgramSymbols, 1u);
    // This flag comes from the 0x40 just after the block. The colour bits in that byte are clear,
    // and the fields kept in later flag bytes come out as zero.
    EXPECT_EQ(r.ERRLastLine, 1u);
    EXPECT_EQ(r.ERRIntensify, 0u);
    EXPECT_EQ(r.ERRColor, 0u);
    EXPECT_EQ(r.ERRHilight, 0u);
    EXPECT_EQ(r.CanStartATIs, 0u);
    EXPECT_EQ(r.UCTranFlag, 0u);
    EXPECT_EQ(r.Outline, 0u);
    EXPECT_STREQ(r.NetName, "KOVADSP1");

    struct Colour {
        uint8_t f6, f7;
        uint32_t colour, hilight;
    };
    // A colour or a highlight counts only when exactly one of its bits is set. 0x18 is blue and
    // red together, so no colour results; 0x80 alone gives yellow and underline; 0x10 with 0x80
    // makes two colours but still one highlight; 0xA0 adds blink to underline, so only yellow is
    // left.
    for (const Colour &c : {Colour{0x18, 0x00, 0, 0}, Colour{0x00, 0x80, 54, 52}, Colour{0x10, 0x80, 0, 52},
                            Colour{0x00, 0xA0, 54, 0}, Colour{0x00, 0x20, 0, 49}}) {
        Bytes m = good;
        m[27] = c.f6, m[28] = c.f7;
        RegTE_IEntry e{};
        ASSERT_EQ(ComTR_Xform2BPS(m.data(), uint32_t(m.size()), &e), 0u);
        EXPECT_EQ(e.ERRColor, c.colour) << int(c.f6) << " " << int(c.f7);
        EXPECT_EQ(e.ERRHilight, c.hilight) << int(c.f6) << " " << int(c.f7);
    }

    Bytes numbers = good;
    // A blank in the first position makes the whole name empty although seven letters follow. The
    // entry starts with "OLD" to show that the reader clears the old name.
    numbers[44] = 0x40;
    numbers[60] = 0x00;
    // The four bytes make 0x00010050, or 65616; only the low part, 0x50 = 80 lines, reaches the
    // entry.
    numbers[144] = 0x00, numbers[145] = 0x01, numbers[146] = 0x00, numbers[147] = 0x50;
    RegTE_IEntry n{};
    std::strcpy(n.NetName, "OLD");
    ASSERT_EQ(ComTR_Xform2BPS(numbers.data(), uint32_t(numbers.size()), &n), 0u);
    EXPECT_STREQ(n.NetName, "");
    EXPECT_STREQ(n.RemoteSysId, "");
    EXPECT_EQ(n.NumLines, 0x50);

    Bytes type1 = good, marker = good, high = good;
    type1[3] = 1;
    marker[6] = 0x80;
    high[1] = 0xC3; // the reader looks at the low 7 bits
    EXPECT_EQ(ComTR_Xform2BPS(high.data(), uint32_t(high.size()), &n), 0u);
    struct Refused {
        const char *what;
        Bytes m;
    };
    // 20 bytes end between the two bytes of the flag block's length, and 167 bytes end one byte
    // short of the four-byte number at 164, which holds TCTUALen.
    for (const Refused &c : {Refused{"20 bytes", Bytes(good.begin(), good.begin() + 20)},
                             Refused{"type 1", type1}, Refused{"marker 0x80", marker},
                             Refused{"cut in the description", Bytes(good.begin(), good.begin() + 167)},
                             Refused{"flag block past the end", Bytes(good.begin(), good.begin() + 60)}}) {
        RegTE_IEntry e{};
        EXPECT_EQ(ComTR_Xform2BPS(c.m.data(), uint32_t(c.m.size()), &e), COMTR_RC_MALFORMED) << c.what;
    }
}

TEST_F(ShippedDefinitions, DamagedDefinitionsAreReadWithinTheirBytes) {
    RegTE_IEntry e = display();
    e.ERRColor = 54;
    const Bytes seed = written(e);
    ASSERT_EQ(seed.size(), 279u);
    // A fixed seed gives the same mutations in every run with the same mutate(), so a failing
    // round can be repeated.
    std::mt19937 random(20261231u);
    int read = 0;
    testing::internal::CaptureStderr(); // the refusals' lines
    for (int round = 0; round < 15000; ++round) {
        const std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Exactly its own size, so that a read past it is the sanitizer's.
        const Bytes in(mutated.begin(), mutated.end());
        RegTE_IEntry r{};
        const uint32_t rc = ComTR_Xform2BPS(in.data(), uint32_t(in.size()), &r);
        if (rc == 0) {
            ++read;
            // Whatever the damage, an accepted message must leave terminated names no longer than
            // their fields in the message, eight and four characters.
            ASSERT_LE(std::strlen(r.NetName), 8u);
            ASSERT_LE(std::strlen(r.RemoteSysId), 4u);
        } else {
            ASSERT_TRUE(rc == COMTR_RC_MALFORMED || rc == COMTR_RC_CONVERSION) << std::hex << rc;
        }
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("QMV028015E"), std::string::npos);
    // Makes sure that enough mutations pass the reader's checks; if nearly all were refused, the
    // name lengths above would hardly be tested.
    EXPECT_GT(read, 500);
}

} // namespace
