// The TN3270E client's reader on the bytes hosts send: the TN3270E negotiation and the fall-back to
// TN3270, records and their headers, the bounds of what a host may send, the framing the other way, and the
// target map's words.
#include "platform/lurt/src/lurt_tn3270.h"
#include "platform/lurt/src/lurt_tnreader.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lurt_tnreader_test {

using B = std::string;
const char IAC = char(0xFF), DONT = char(0xFE), DO = char(0xFD), WONT = char(0xFC), WILL = char(0xFB),
           SB = char(0xFA), SE = char(0xF0), EOR = char(0xEF), TTYPE = char(0x18), TEOR = char(0x19),
           BINARY = char(0x00), TN3270E = char(0x28);

B sub(const B &body) {
    return B{IAC, SB} + body + B{IAC, SE};
}
B cmd(char verb, char option) {
    return B{IAC, verb, option};
}
// A TN3270E record of 3270-DATA: header (response flag, sequence number) and data, framed.
B eRecord(const B &data, char response, uint16_t seq) {
    B header;
    for (char c : B{0, 0, response, char(seq >> 8), char(seq & 0xFF)}) {
        header += c;
        if (c == IAC) header += c;
    }
    return header + data + B{IAC, EOR};
}

bool feed(LuRTTnReader &r, const B &bytes) {
    return r.feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// What a TN3270E host says up to the agreed functions, and what the client answers to each step.
struct Exchange {
    B host, answer;
};
const std::vector<Exchange> tn3270eNegotiation = {
    {cmd(DO, TN3270E), cmd(WILL, TN3270E)},
    {sub(B{TN3270E, 8, 2}), sub(B{TN3270E, 2, 7} + "IBM-3278-2-E" + B{1} + "N1")},
    {sub(B{TN3270E, 2, 4} + "IBM-3278-2-E" + B{1} + "N1"), sub(B{TN3270E, 3, 7, 2})},
    {sub(B{TN3270E, 3, 4, 2}), ""},
};

TEST(LuRTTnReader, NegotiatesTN3270EAndTakesRecordsBehindTheirHeader) {
    LuRTTnReader r("IBM-3278-2-E", "N1");
    for (const Exchange &x : tn3270eNegotiation) {
        EXPECT_FALSE(r.ready());
        ASSERT_TRUE(feed(r, x.host));
        EXPECT_EQ(r.takeReplies(), x.answer);
    }
    EXPECT_TRUE(r.ready());
    EXPECT_TRUE(r.tn3270e());
    EXPECT_EQ(r.deviceName(), "N1");
    // A record that asks for a response always gets a positive one; an 0xFF in the data comes once.
    ASSERT_TRUE(feed(r, eRecord(B{char(0xF5), char(0xC3), IAC, IAC, 'A'}, 2, 0x01FF)));
    EXPECT_EQ(r.takeReplies(), (B{2, 0, 0, 1, IAC, IAC, 0, IAC, EOR}));
    // SSCP-LU data reaches no program; a record without a response asked for gets none.
    ASSERT_TRUE(feed(r, B{7, 0, 0, 0, 2, 'x', IAC, EOR} + eRecord("B", 0, 3)));
    EXPECT_EQ(r.takeReplies(), "");
    LuRTTnRecord rec;
    ASSERT_TRUE(r.nextRecord(&rec));
    EXPECT_EQ(rec.Data, (B{char(0xF5), char(0xC3), IAC, 'A'}));
    EXPECT_EQ(rec.Seq, 0x01FF);
    ASSERT_TRUE(r.nextRecord(&rec));
    EXPECT_EQ(rec.Data, "B");
    EXPECT_EQ(rec.Seq, 3);
    EXPECT_FALSE(r.nextRecord(&rec));
    EXPECT_EQ(r.frame(B{'Z', IAC}, 0x00FF), (B{0, 0, 0, 0, IAC, IAC, 'Z', IAC, IAC, IAC, EOR}));
}

TEST(LuRTTnReader, FallsBackToTN3270WhenTheHostOffersNoTN3270E) {
    // A classic host (the region's gateway): terminal type, then end of record and binary both ways.
    LuRTTnReader r("IBM-3278-2-E", "N1");
    ASSERT_TRUE(feed(r, cmd(DO, TTYPE) + sub(B{TTYPE, 1})));
    EXPECT_EQ(r.takeReplies(), cmd(WILL, TTYPE) + sub(B{TTYPE, 0} + "IBM-3278-2-E"));
    EXPECT_FALSE(r.ready());
    ASSERT_TRUE(feed(r, cmd(DO, TEOR) + cmd(WILL, TEOR) + cmd(DO, BINARY) + cmd(WILL, BINARY)));
    EXPECT_EQ(r.takeReplies(), cmd(WILL, TEOR) + cmd(DO, TEOR) + cmd(WILL, BINARY) + cmd(DO, BINARY));
    // Asked again, nothing is answered: the two sides never loop.
    ASSERT_TRUE(feed(r, cmd(DO, BINARY) + cmd(WILL, TEOR)));
    EXPECT_EQ(r.takeReplies(), "");
    EXPECT_TRUE(r.ready());
    EXPECT_FALSE(r.tn3270e());
    ASSERT_TRUE(feed(r, B{char(0xF5), char(0xC3), IAC, EOR}));
    LuRTTnRecord rec;
    ASSERT_TRUE(r.nextRecord(&rec));
    EXPECT_EQ(rec.Data, (B{char(0xF5), char(0xC3)}));
    EXPECT_EQ(rec.Seq, 0);
    EXPECT_EQ(r.frame("AB", 9), (B{'A', 'B', IAC, EOR}));

    // A host that takes TN3270E back falls back too; options the client has not are refused.
    LuRTTnReader back("IBM-3278-2-E", "");
    ASSERT_TRUE(feed(back, cmd(DO, TN3270E) + cmd(DONT, TN3270E) + cmd(DO, char(0x22)) + cmd(WILL, char(1))));
    EXPECT_EQ(back.takeReplies(),
              cmd(WILL, TN3270E) + cmd(WONT, TN3270E) + cmd(WONT, char(0x22)) + cmd(DONT, char(1)));
    // Without a device name the request names none.
    LuRTTnReader any("IBM-3278-2-E", "");
    ASSERT_TRUE(feed(any, cmd(DO, TN3270E) + sub(B{TN3270E, 8, 2})));
    EXPECT_EQ(any.takeReplies(), cmd(WILL, TN3270E) + sub(B{TN3270E, 2, 7} + "IBM-3278-2-E"));
}

TEST(LuRTTnReader, ARefusedDeviceAndAHostThatAsksForFunctionsOfItsOwn) {
    LuRTTnReader r("IBM-3278-2-E", "BUSY");
    ASSERT_TRUE(feed(r, cmd(DO, TN3270E) + sub(B{TN3270E, 8, 2}) + sub(B{TN3270E, 2, 6, 5, 1})));
    EXPECT_TRUE(r.rejected());
    EXPECT_EQ(r.rejectReason(), 1);
    EXPECT_FALSE(r.ready());

    // The host asks for BIND-IMAGE and RESPONSES: the client asks back for its part, then agrees to it.
    LuRTTnReader f("IBM-3278-2-E", "N1");
    ASSERT_TRUE(
        feed(f, tn3270eNegotiation[0].host + tn3270eNegotiation[1].host + tn3270eNegotiation[2].host));
    f.takeReplies();
    ASSERT_TRUE(feed(f, sub(B{TN3270E, 3, 7, 0, 2})));
    EXPECT_EQ(f.takeReplies(), sub(B{TN3270E, 3, 7, 2}));
    EXPECT_FALSE(f.ready());
    ASSERT_TRUE(feed(f, sub(B{TN3270E, 3, 7})));
    EXPECT_EQ(f.takeReplies(), sub(B{TN3270E, 3, 4}));
    EXPECT_TRUE(f.ready());
    // Without RESPONSES agreed no response goes back.
    ASSERT_TRUE(feed(f, eRecord("A", 2, 1)));
    EXPECT_EQ(f.takeReplies(), "");
}

TEST(LuRTTnReader, WhatBreaksABoundOrTheProtocolBreaksTheStreamForGood) {
    const B agreed = tn3270eNegotiation[0].host + tn3270eNegotiation[1].host + tn3270eNegotiation[2].host +
                     tn3270eNegotiation[3].host;
    B pending;
    for (size_t i = 0; i <= LURT_TN_PENDING_MAX; ++i)
        pending += B{'A', IAC, EOR};
    B commands;
    for (size_t i = 0; i <= LURT_TN_COMMANDS_MAX; ++i)
        commands += cmd(DO, BINARY);
    const struct {
        const char *what;
        B bytes;
    } cases[] = {
        {"a record past its bound", B(LURT_TN_RECORD_MAX + 1, 'A')},
        {"more records waiting than the bound", pending},
        {"a subnegotiation past its bound", B{IAC, SB, TTYPE} + B(LURT_TN_SUB_MAX, 'x')},
        {"option commands without end", commands},
        {"an end of subnegotiation that never began", B{IAC, SE}},
        {"a command inside a subnegotiation", B{IAC, SB, TTYPE, IAC, char(0xF1)}},
        {"a TN3270E record shorter than its header", agreed + B{0, 0, IAC, EOR}},
        {"functions agreed that were never asked",
         agreed.substr(0, agreed.size() - 8) + sub(B{TN3270E, 3, 4, 0})},
        {"a device type that is no name", cmd(DO, TN3270E) + sub(B{TN3270E, 2, 4, 'A', '\n'})},
    };
    for (const auto &c : cases) {
        LuRTTnReader r("IBM-3278-2-E", "N1");
        EXPECT_FALSE(feed(r, c.bytes)) << c.what;
        EXPECT_TRUE(r.broken()) << c.what;
        EXPECT_EQ(r.pending(), 0u) << c.what;
        EXPECT_FALSE(r.ready()) << c.what;
        EXPECT_FALSE(feed(r, B{'A', IAC, EOR})) << c.what;
    }
    // Just within the bounds all is taken.
    LuRTTnReader r("IBM-3278-2-E", "N1");
    EXPECT_TRUE(feed(r, B(LURT_TN_RECORD_MAX, 'A') + B{IAC, EOR}));
    EXPECT_EQ(r.pending(), 1u);
}

TEST(LuRTTnTargets, TheMapReadsEveryWordOrNone) {
    std::map<std::string, LuRTTnTarget> t;
    std::string bad;
    ASSERT_TRUE(luRT_ReadTargets("  ACCTB=127.0.0.1:3270 H6=[::1]:992\tNAMED=host-b.example:23 ", &t, &bad));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t["ACCTB   "].Host, "127.0.0.1");
    EXPECT_EQ(t["ACCTB   "].Port, "3270");
    EXPECT_EQ(t["H6      "].Host, "::1");
    EXPECT_EQ(t["NAMED   "].Host, "host-b.example");
    EXPECT_TRUE(luRT_ReadTargets("", &t, &bad));
    EXPECT_TRUE(t.empty());
    for (const char *word : {"ACCTB", "=h:1", "APPLNAME9=h:1", "A=h", "A=h:0", "A=h:65536", "A=h:12x", "A=:1",
                             "A=::1:23", "A=[::1]23", "A=h;rm:1", "A=h:1 A=g:2"}) {
        EXPECT_FALSE(luRT_ReadTargets(std::string("B=h:1 ") + word, &t, &bad)) << word;
        EXPECT_TRUE(t.empty()) << word;
        EXPECT_FALSE(bad.empty()) << word;
    }
}

// Negotiations and records of both kinds with bytes changed, cut or added, fed in pieces of any size:
// the reader stays within its bounds, answers within a bound of what it got, and serves only whole records.
TEST(LuRTTnFuzz, TN3270HostStreamsKeepTheReaderInItsBounds) {
    B tn3270e;
    for (const Exchange &x : tn3270eNegotiation)
        tn3270e += x.host;
    const std::vector<B> seeds = {
        tn3270e + eRecord(B{char(0xF5), char(0xC3), 0x11, 0x40, 0x40, 'A'}, 2, 7),
        cmd(DO, TTYPE) + sub(B{TTYPE, 1}) + cmd(DO, TEOR) + cmd(WILL, TEOR) + cmd(DO, BINARY) +
            cmd(WILL, BINARY) + B{char(0xF5), char(0xC3), IAC, IAC, IAC, EOR},
        cmd(DO, TN3270E) + sub(B{TN3270E, 8, 2}) + sub(B{TN3270E, 2, 6, 5, 3}),
        tn3270e + sub(B{TN3270E, 3, 7, 0, 1, 2, 3, 4}) + eRecord("x", 1, 0xFFFF),
    };
    std::mt19937 random(2355);
    for (int i = 0; i < 20000; ++i) {
        B stream;
        for (int k = 0; k < 1 + int(random() % 3); ++k)
            stream += kovatest::mutate(seeds[random() % seeds.size()], random);
        LuRTTnReader r("IBM-3278-2-E", "N1");
        size_t replies = 0;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min<size_t>(stream.size() - at, 1 + random() % 16);
            const bool ok = r.feed(reinterpret_cast<const uint8_t *>(stream.data() + at), n);
            replies += r.takeReplies().size();
            at += n;
            ASSERT_LE(r.pending(), LURT_TN_PENDING_MAX);
            if (!ok) {
                ASSERT_TRUE(r.broken());
                ASSERT_EQ(r.pending(), 0u);
                break;
            }
        }
        // Every answer is to a command or record of the host's: a few dozen bytes each at most.
        EXPECT_LE(replies, 64 * stream.size() + 64);
        LuRTTnRecord rec;
        while (r.nextRecord(&rec))
            ASSERT_LE(rec.Data.size(), LURT_TN_RECORD_MAX);
    }
}

} // namespace lurt_tnreader_test
