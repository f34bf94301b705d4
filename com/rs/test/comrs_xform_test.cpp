// The remote scheduler's request and reply messages in a template region's task: the bytes a request and
// a reply are made of, and what the readers take from good, unknown and damaged messages.
#include "com/rs/comrs.h"
#include "com/tr/test/comtr_region.h"
#include "kon/ti/conti.h"

#include "test/support/fuzzmutate.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

using comtrtest::Bytes;
using comtrtest::ebcdic;
using comtrtest::hex;

class SchedulerMessages : public comtrtest::RoutingRegion {
  protected:
    static Bytes request(const char *tran, const char *term, const char *applid, int32_t attach, int32_t last,
                         uint32_t type) {
        // Sized for the longest case, 24 bytes of request behind 13 of attach; the returned bytes
        // are cut to the length the writer reports.
        uint8_t out[COMRS_REQUEST_LENGTH + COMRS_ATTACH_LENGTH] = {};
        uint16_t length = 0;
        EXPECT_EQ(ComRS_Xform1(tran, term, applid, attach, last, type, out, &length), QMV_OK);
        return Bytes(out, out + length);
    }
    // The first 7 bytes of a request without attach: total length 0x18 = 24, signature, request
    // marker, the flags under test, skip length 0 and name length 4. A test must append 17 more
    // bytes (4 + 1 + 8 + 4) to make the total true.
    static Bytes head(uint8_t flags) {
        Bytes b = {0x18, 0x43, 0x66, 0x00, flags, 0x00, 0x04};
        return b;
    }
    static Bytes cat(Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    struct Read {
        uint32_t rc, type, aid;
        int32_t last;
        std::string tran, term, applid;
    };
    static Read read(const Bytes &m) {
        Read r{};
        // Left uninitialised on purpose of the call below: the strings are built whatever the
        // return code, which works because ComRS_Xform2 clears all three texts before it can
        // refuse a message.
        char tran[5], term[5], applid[9];
        r.rc =
            ComRS_Xform2(m.data(), uint16_t(m.size()), tran, term, applid, &r.type, &r.aid, &r.last, "RGB");
        r.tran = tran;
        r.term = term;
        r.applid = applid;
        return r;
    }
};

TEST_F(SchedulerMessages, RequestsCarryTheirTypeLastFlagAndBlankPaddedTexts) {
    const Bytes start = request("ABC", "T1", "APPL1", 0, 0, COMRS_MSG_SCHEDULE);
    // The expected bytes are put together by hand rather than read back, so an error shared by
    // writer and reader would still show.
    EXPECT_EQ(hex(start), hex(cat(cat(cat(cat(head(0x00), ebcdic("ABC", 4)), {0x0C}), ebcdic("APPL1", 8)),
                                  ebcdic("T1", 4))));
    EXPECT_EQ(request("ABC", "T1", "APPL1", 0, 1, COMRS_MSG_SCHEDULE)[4], 0x80);
    // A remote delete names no transaction; a reset is blank all through.
    const Bytes remdel = request("ABCD", "T1", "APPL1", 0, 1, COMRS_MSG_REMDEL);
    EXPECT_EQ(remdel[4], 0xA0);
    // Bytes 7 to 10 are the transaction field; they must be blank even though "ABCD" was passed
    // in.
    EXPECT_EQ(hex(Bytes(remdel.begin() + 7, remdel.begin() + 11)), hex(ebcdic("", 4)));
    EXPECT_EQ(hex(request("", "", "", 0, 0, COMRS_MSG_REMRESET)),
              hex(cat(cat(cat(head(0x10), ebcdic("", 4)), {0x0C}), ebcdic("", 12))));
    EXPECT_EQ(request("A", "T", "P", 0, 0, COMRS_MSG_CANCEL)[4], 0x40);
    EXPECT_EQ(request("A", "T", "P", 0, 0, COMRS_MSG_XCANCEL)[4], 0x42);
    // The attach of CRSR goes in front when asked for, and the reader skips it.
    const Bytes attached = request("ABC", "T1", "APPL1", 1, 0, COMRS_MSG_SCHEDULE);
    // 13 bytes of attach and 24 of request.
    ASSERT_EQ(attached.size(), 37u);
    EXPECT_EQ(hex(Bytes(attached.begin(), attached.begin() + 13)),
              hex({0x0D, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD9, 0xE2, 0xD9}));
    // Reading the attached form back also shows that the padding is dropped: "T1" was sent as four
    // bytes and returns as two characters.
    const Read r = read(attached);
    EXPECT_EQ(r.rc, QMV_OK);
    EXPECT_EQ(r.type, COMRS_MSG_SCHEDULE);
    EXPECT_EQ(r.tran, "ABC");
    EXPECT_EQ(r.term, "T1");
    EXPECT_EQ(r.applid, "APPL1");
}

TEST_F(SchedulerMessages, TheReaderMapsTypeBytesAndRefusesDamagedRequests) {
    // The 17 bytes that follow head(): name, field length byte, applid and terminal. The order
    // matters, as applid comes before the terminal on the wire.
    const Bytes body = cat(cat(cat(ebcdic("RT03", 4), {0x0C}), ebcdic("REGIONA", 8)), ebcdic("T001", 4));
    struct Row {
        // Each row is a type byte and what it must be read as. 0x01 is a second form of schedule
        // that the writer does not produce, 0xA0 and 0xC2 are 0x20 and 0x42 with the last flag,
        // and 0x07 is no known type, which is still read with QMV_OK.
        uint8_t flags;
        uint32_t type, aid;
        int32_t last;
    } rows[] = {{0x00, COMRS_MSG_SCHEDULE, CONTI_AIDTYPE_SCHEDULE, 0},
                {0x01, COMRS_MSG_SCHEDULE, CONTI_AIDTYPE_SCHEDULE, 0},
                {0x80, COMRS_MSG_SCHEDULE, CONTI_AIDTYPE_SCHEDULE, 1},
                {0x40, COMRS_MSG_CANCEL, CONTI_AIDTYPE_CANCEL, 0},
                {0xA0, COMRS_MSG_REMDEL, CONTI_AIDTYPE_REMDEL, 1},
                {0x10, COMRS_MSG_REMRESET, COMRS_AIDTYPE_PURGE, 0},
                {0xC2, COMRS_MSG_XCANCEL, CONTI_AIDTYPE_XCANCEL, 1},
                {0x07, COMRS_MSG_INVALID, 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.flags));
        const Read r = read(cat(head(row.flags), body));
        EXPECT_EQ(r.rc, QMV_OK);
        EXPECT_EQ(r.type, row.type);
        EXPECT_EQ(r.aid, row.aid);
        EXPECT_EQ(r.last, row.last);
    }
    // A blank inside a field ends it.
    Bytes split = cat(head(0x00), body);
    // Byte 21 is the second character of the terminal field (bytes 20 to 23), so "T001" becomes
    // "T", a blank and "01".
    split[21] = 0x40;
    EXPECT_EQ(read(split).term, "T");
    // A wrong signature is an unknown request, not a damaged one.
    Bytes foreign = cat(head(0x00), body);
    foreign[1] = 0x44;
    EXPECT_EQ(read(foreign).type, COMRS_MSG_INVALID);
    EXPECT_EQ(read(foreign).rc, QMV_OK);
    // Too short for its fields, a wrong field length, a skip or name length past the end: A32E.
    Bytes badField = cat(head(0x00), body);
    // Byte 11 is the field length, which must be exactly 0x0C. All sizes still fit here, so only
    // that comparison can refuse the message.
    badField[11] = 0x0B;
    Bytes longSkip = cat(head(0x00), body);
    // A skip of 240 needs 241 bytes where 19 are left.
    longSkip[5] = 0xF0;
    Bytes longName = cat(head(0x00), body);
    // A name of 32 needs 1 + 32 + 1 + 12 = 46 bytes where 18 are left.
    longName[6] = 0x20;
    // The first entry has 7 bytes, one below the reader's minimum of 8. The second has 11, enough
    // for the header but not for the fields after the name.
    for (const Bytes &bad :
         {Bytes(7, 0x43), Bytes(cat(head(0x00), ebcdic("RT03", 4))), badField, longSkip, longName}) {
        SCOPED_TRACE(hex(bad));
        EXPECT_EQ(read(bad).rc, QMV_ABEND);
        EXPECT_EQ(latestAbend(), "A32E");
    }
}

TEST_F(SchedulerMessages, RepliesCarryTheirResultAndUnknownCodesReadAsUnknown) {
    uint8_t out[COMRS_REPLY_LENGTH] = {};
    uint16_t length = 0;
    // Written out again instead of shared with the code, so a changed wire value fails here. It is
    // indexed by result, which relies on the reply constants running from 0 to 4.
    const uint8_t wire[] = {0x00, 0x01, 0x02, 0x04, 0x08};
    for (uint32_t result = COMRS_REPLY_OK; result <= COMRS_REPLY_RETRY; ++result) {
        ASSERT_EQ(ComRS_Xform3(result, out, &length), QMV_OK);
        EXPECT_EQ(hex(Bytes(out, out + length)), hex({0x07, 0x43, 0x66, 0x01, 0x00, 0x00, wire[result]}));
        // 99 is none of the results looped over, so a reader that left its output alone would fail
        // the comparison.
        uint32_t back = 99;
        EXPECT_EQ(ComRS_Xform4(out, length, &back), QMV_OK);
        EXPECT_EQ(back, result);
    }
    // 0x10 continues the doubling of the known codes and 0x03 combines two of them; both must be
    // unknown, because codes are compared whole and not bit by bit.
    for (uint8_t code : {uint8_t(0x10), uint8_t(0x03)}) {
        const Bytes reply = {0x07, 0x43, 0x66, 0x01, 0x00, 0x00, code};
        uint32_t back = 0;
        EXPECT_EQ(ComRS_Xform4(reply.data(), 7, &back), QMV_OK);
        EXPECT_EQ(back, COMRS_REPLY_UNKNOWN);
    }
    uint32_t back = 0;
    // One byte short: the header is right but the result byte is absent, so only the length test
    // can refuse it.
    const Bytes shortReply = {0x07, 0x43, 0x66, 0x01, 0x00, 0x00};
    EXPECT_EQ(ComRS_Xform4(shortReply.data(), 6, &back), QMV_ABEND);
    EXPECT_EQ(latestAbend(), "A32E");
}

// Mutated requests and replies are read within their bytes: each is read or refused with A32E or A32J.
TEST_F(SchedulerMessages, FuzzedMessagesAreReadWithinTheirBytes) {
    // One seed has the attach and one has not, so mutations reach the skipping code as well as the
    // plain path.
    const Bytes seeds[] = {request("RT03", "T001", "REGIONA", 1, 1, COMRS_MSG_SCHEDULE),
                           request("RT03", "T001", "REGIONA", 0, 0, COMRS_MSG_XCANCEL)};
    // A fixed seed gives the same random sequence on each run, so a failing round can be repeated.
    std::mt19937 random(20270101u);
    int taken = 0;
    testing::internal::CaptureStderr(); // the refusals' lines
    for (int round = 0; round < 4000; ++round) {
        const Bytes &seed = seeds[round % 2];
        const std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Exactly its own size, so that a read past it is the sanitizer's.
        const Bytes in(mutated.begin(), mutated.end());
        const Read r = read(in);
        if (r.rc == QMV_OK) {
            // A message of unknown type or foreign signature counts as taken too, since the reader
            // returns QMV_OK for it.
            ++taken;
            ASSERT_LE(r.tran.size(), 4u);
            ASSERT_LE(r.term.size(), 4u);
            ASSERT_LE(r.applid.size(), 8u);
        } else {
            ASSERT_TRUE(latestAbend() == "A32E" || latestAbend() == "A32J") << latestAbend();
        }
        uint32_t result = 0;
        // The same bytes, cut to at most 7, serve as a reply. The reply reader looks no further
        // than byte 6, and shorter inputs keep their size to exercise its length test.
        const Bytes reply(in.begin(), in.begin() + std::min<size_t>(in.size(), 7));
        const uint32_t rc = ComRS_Xform4(reply.data(), uint16_t(reply.size()), &result);
        ASSERT_TRUE(rc == QMV_OK ? result <= COMRS_REPLY_UNKNOWN : rc == QMV_ABEND);
    }
    testing::internal::GetCapturedStderr();
    // Guards the test itself: if nearly all of the 4000 messages were refused, the size checks
    // above would hardly have run.
    EXPECT_GT(taken, 200);
}

} // namespace
