// The shipped LINK byte for byte: the request the requester writes, what the mirror reads of it, the reply
// the mirror writes after the program ran, and what the requester makes of that reply.
#include "comfs_region.h"

#include "com/fs/src/comfs_wire.h"

#include "inf/tr/test/inftr_fixture.h"
#include "test/support/kovatest.h"

namespace comfs_link_test {

using comfstest::Bytes;
using comfstest::cat;
using comfstest::hex;

// The attach as it goes out when the LINK names no TRANSID. The last four bytes are the mirror's
// transaction name in EBCDIC.
const Bytes ATTACH_CPMI = {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9};
// A parameter begins with a two-byte LL that counts itself, the number byte and the data: 8 = 2 +
// 1 + 5 for the five EBCDIC characters of PROG2, with number 2.
const Bytes PROG2 = {0x00, 0x08, 0x02, 0xD7, 0xD9, 0xD6, 0xC7, 0xF2};
const Bytes TST1 = {0x00, 0x07, 0x08, 0xE3, 0xE2, 0xE3, 0xF1};

// A COMMAREA of 100 bytes whose first 10 are shipped: three bytes of data and seven zeros.
struct Commarea {
    // The initializer leaves the other 97 bytes zero. A fresh object therefore also serves as the
    // expected content when the mirror's copy is compared.
    uint8_t bytes[100] = {0x11, 0x22, 0x33};
};

// The region fixture under its own name; the tests play requester and mirror in one task, so both
// sides share the EIB and the last abend.
class FSLink : public comfstest::FSRegion {};

// A plain TEST, as the function works on the bytes alone and needs no region.
TEST(FSLinkData, TrailingZerosAreCutWhereverTheLastByteLies) {
    // Lengths around the 8- and 32-byte steps, the last nonzero byte at every place near them.
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 64u, 100u, 1024u}) {
        // Allocated for exactly n bytes, so a wide step that reads beyond the end shows up in a
        // sanitizer run. For n = 0 the pointer may be null.
        std::vector<uint8_t> data(n, 0);
        EXPECT_EQ(comfs::withoutTrailingZeros(data.data(), n), 0u) << n;
        for (uint32_t last = 0; last < n; ++last) {
            // Without this, marks from earlier rounds would fill the bytes in front of last and no
            // zeros would lie between the first and last marks.
            std::fill(data.begin(), data.end(), 0);
            data[last] = 0x40;
            // The zeros between the two marks must not end the count: with n = 40 and last = 33,
            // bytes 0 and 33 are set and the result is 34.
            if (last > 0) data[0] = 1;
            EXPECT_EQ(comfs::withoutTrailingZeros(data.data(), n), last + 1) << n << " " << last;
        }
    }
}

TEST_F(FSLink, TheRequestCarriesProgramLengthDataWithoutTrailingZerosAndTheTransactionId) {
    Commarea c;
    // Byte 0 is the header's length, 13. Byte 6 gives the length of the option block, 6, which
    // fills bytes 7 to 12. The rows below differ from this header in bytes 7 and 11.
    const Bytes header = {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01};
    // Parameter 4 is LENGTH, 0x64 for 100. Parameter 6 is the data: of the ten bytes shipped, the
    // seven trailing zeros are cut, which leaves LL 6 = 3 + 3.
    const Bytes commarea = {0x00, 0x05, 0x04, 0x00, 0x64, 0x00, 0x06, 0x06, 0x11, 0x22, 0x33};
    struct Row {
        const char *what;
        PincaOptions options;
        int32_t attach;
        Bytes expected;
    };
    // TRANSID shows in three places of the message: the name in the attach, byte 7 of the header
    // (0xE5 for 0xE4) and parameter 8, which then carries MIR1 in place of TST1.
    PincaOptions mirror = link("PROG2", c.bytes, 100, 10);
    std::strcpy(mirror.Values.TRANSID.Str, "MIR1");
    mirror.OpMask |= 1u << KOVA_BIT_LINK_TRANSID;
    // SYNCONRETURN changes one byte of the message, byte 11 from 0x00 to 0x80.
    PincaOptions sync = link("PROG2", c.bytes, 100, 10);
    sync.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
    // With DATALENGTH equal to LENGTH byte 7 becomes 0xE0. Trailing zeros are cut here as well, so
    // LENGTH says 10 while three bytes travel.
    PincaOptions whole = link("PROG2", c.bytes, 10, 10);
    const Row rows[] = {
        {"attach, COMMAREA 100, DATALENGTH 10", link("PROG2", c.bytes, 100, 10), 1,
         cat({ATTACH_CPMI, header, PROG2, commarea, TST1})},
        {"TRANSID names the mirror", mirror, 1,
         cat({{0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xD4, 0xC9, 0xD9, 0xF1},
              {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE5, 0x00, 0x64, 0x00, 0x00, 0x01},
              PROG2,
              commarea,
              {0x00, 0x07, 0x08, 0xD4, 0xC9, 0xD9, 0xF1}})},
        {"SYNCONRETURN", sync, 0,
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x80, 0x01},
              PROG2,
              commarea,
              TST1})},
        {"DATALENGTH equal to LENGTH", whole, 0,
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE0, 0x00, 0x64, 0x00, 0x00, 0x01},
              PROG2,
              {0x00, 0x05, 0x04, 0x00, 0x0A, 0x00, 0x06, 0x06, 0x11, 0x22, 0x33},
              TST1})},
        {"no COMMAREA", link("P"), 0, {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0x80,
                                       0x00, 0x64, 0x00, 0x00, 0x01, 0x00, 0x04, 0x02,
                                       0xD7, 0x00, 0x07, 0x08, 0xE3, 0xE2, 0xE3, 0xF1}},
    };
    for (const Row &r : rows) {
        PincaOptions o = r.options;
        // The outputs start with values that none of the checks accept, so each must really have
        // been set by the call.
        uint32_t rc = 1;
        int32_t cls = -1;
        char name[9] = "x";
        EXPECT_EQ(hex(request(o, r.attach, &rc, &cls, name)), hex(r.expected)) << r.what;
        EXPECT_EQ(rc, QMV_OK) << r.what;
        EXPECT_EQ(cls, COMFS_CLASS_LINK) << r.what;
        // The name comes back readable, not in the EBCDIC form that the message carries.
        EXPECT_STREQ(name, r.options.Values.PROGRAM.Str) << r.what;
    }
    EXPECT_EQ(blocks(), 0u) << "every buffer was handed to the caller";
}

// A transaction id that the requester could not convert comes as parameter 10 and is taken as it is.
TEST_F(FSLink, ARawTransactionIdIsTakenAsItCame) {
    const Bytes message = cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0x80, 0x00, 0x64, 0x00, 0x00, 0x01},
                               PROG2,
                               {0x00, 0x07, 0x0A, 0xB0, 'T', 0xB1, 'X'}});
    PincaOptions m;
    ASSERT_EQ(decode(message, m), QMV_OK);
    // EIBTRNID has four characters and no terminator, hence the explicit length. The bytes 0xB0
    // and 0xB1 arrive unchanged because parameter 10 is not converted.
    EXPECT_EQ(std::string(eib()->EIBTRNID, 4), "\xB0T\xB1X");
}

// Without the converter pair no name converts: each operation fails with the conversion result and keeps no
// buffer. (The pair's tables substitute a character without counterpart, so only a closed pair fails.)
TEST_F(FSLink, ANameThatCannotBeConvertedFailsTheOperationAndFreesItsBuffer) {
    Commarea c;
    PincaOptions o = link("PROG2", c.bytes, 100, 10);
    // The request is written and read once while the converter pair is still open. This proves the
    // message good, so the failures below come from the closed pair alone.
    const Bytes message = request(o, 0);
    PincaOptions m;
    ASSERT_EQ(decode(message, m), QMV_OK);
    freeMirror(m);
    const Bytes abend = {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0C, 0xC1, 0xE2, 0xD9, 0xC1};
    // Stays closed to the end of the test, so whatever needs a conversion to succeed has to come
    // before this line.
    ComSU_ConvertEnd();
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ComFS_FSXform1LinkReq(0, &o, nullptr, &buffer, &length), COMFS_ECONVERT);
    m = cleared();
    EXPECT_EQ(ComFS_FSXform2LinkReq(0, message.data(), uint32_t(message.size()), &m), COMFS_ECONVERT);
    // The reply is written for an abend because its code is a name that has to be converted; a
    // reply to a normal end carries no name.
    m = link("PROG2");
    EXPECT_EQ(ComFS_FSXform3LinkRep(0, &buffer, &length, &m, QMV_ABEND), COMFS_ECONVERT);
    EXPECT_EQ(ComFS_FSXform4LinkRep(abend.data(), uint32_t(abend.size()), &o), COMFS_ECONVERT);
    // The test frees none of the buffers of the failed calls, so a count of 0 means that each
    // operation released its own.
    EXPECT_EQ(blocks(), 0u);
}

// The mirror's LINK: the program, a zero-filled COMMAREA of LENGTH with the data at its start and the same
// bytes in the saved copy, the requester's transaction id in EIBTRNID, SYNCONRETURN from VOPT2.
TEST_F(FSLink, TheMirrorReadsTheRequestIntoALinkOfItsOwn) {
    Commarea c;
    PincaOptions o = link("PROG2", c.bytes, 100, 10);
    o.OpMask |= 1u << KOVA_BIT_LINK_SYNCONRETURN;
    const Bytes message = request(o, 1);
    // Requester and mirror share one EIB here, so the id is overwritten first; otherwise TST1
    // could be the requester's own value and prove nothing.
    std::memcpy(eib()->EIBTRNID, "XXXX", 4);
    PincaOptions m;
    int32_t cls = -1;
    ASSERT_EQ(decode(message, m, &cls), QMV_OK);
    EXPECT_EQ(cls, COMFS_CLASS_LINK);
    EXPECT_EQ(m.Function, uint32_t(KOVA_FN_LINK));
    // Compared as a whole, not bit by bit: the mirror's LINK has these four options and no other,
    // so the shorter DATALENGTH does not show in it.
    EXPECT_EQ(m.OpMask, 1u << KOVA_BIT_LINK_PROGRAM | 1u << KOVA_BIT_LINK_COMMAREA |
                            1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_SYNCONRETURN);
    EXPECT_STREQ(m.Values.PROGRAM.Str, "PROG2");
    EXPECT_EQ(m.Values.LENGTH.Half, 100);
    EXPECT_EQ(std::string(eib()->EIBTRNID, 4), "TST1");
    ASSERT_NE(m.Values.COMMAREA.Ptr, nullptr);
    // Three data bytes travelled; the other 97 match because the mirror zero-fills the area up to
    // LENGTH.
    Commarea expected;
    EXPECT_EQ(std::memcmp(m.Values.COMMAREA.Ptr, expected.bytes, 100), 0);
    ASSERT_NE(fs().SavedCommarea.get(), nullptr);
    EXPECT_EQ(std::memcmp(fs().SavedCommarea.get(), expected.bytes, 100), 0);
    // Must come before m is used for the next request, which would overwrite the pointer to this
    // COMMAREA.
    freeMirror(m);

    // A COMMAREA of LENGTH 0 is the option without storage.
    PincaOptions empty = link("PROG2", c.bytes, 0, 0);
    ASSERT_EQ(decode(request(empty, 0), m), QMV_OK);
    // The option bit stays on while the pointer is null, so code that uses the mirror's options
    // can't take the bit as proof of an area.
    EXPECT_NE(m.OpMask & 1u << KOVA_BIT_LINK_COMMAREA, 0u);
    EXPECT_EQ(m.Values.COMMAREA.Ptr, nullptr);
    EXPECT_EQ(blocks(), 0u);
}

// Requests of every damaged kind: each is refused with its result and leaves no storage behind.
TEST_F(FSLink, DamagedRequestsAreRefusedWithTheirResult) {
    const Bytes head = {0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01};
    const Bytes data = {0x00, 0x06, 0x06, 0x11, 0x22, 0x33};
    struct Row {
        const char *what;
        Bytes message;
        uint32_t rc;
    };
    // Most rows break one rule at its edge. 0x8000 is 32768, one more than the largest LENGTH; an
    // LL of 9 meets four remaining bytes; three data bytes exceed a LENGTH of 2. In the row with
    // the skipped field, byte 5 announces four extra bytes, which moves VOPT3 from offset 12 to
    // 16, behind a header of 13. The first two rows are taken and show what the reader tolerates.
    const Row rows[] = {
        {"a 1-byte LENGTH is taken", cat({head, PROG2, {0x00, 0x04, 0x04, 0x64}, data, TST1}), QMV_OK},
        {"an unknown parameter is skipped", cat({head, PROG2, {0x00, 0x04, 0x63, 0x00}, TST1}), QMV_OK},
        {"a 3-byte LENGTH", cat({head, PROG2, {0x00, 0x06, 0x04, 0x00, 0x00, 0x64}, data, TST1}),
         COMFS_EMALFORMED},
        {"a LENGTH above 32767", cat({head, PROG2, {0x00, 0x05, 0x04, 0x80, 0x00}, data}), COMFS_EMALFORMED},
        {"data longer than LENGTH", cat({head, PROG2, {0x00, 0x05, 0x04, 0x00, 0x02}, data}),
         COMFS_EMALFORMED},
        {"an LL below 3", cat({head, PROG2, {0x00, 0x02, 0x04}}), COMFS_EMALFORMED},
        {"an LL past the message", cat({head, PROG2, {0x00, 0x09, 0x06, 0x11}}), COMFS_EMALFORMED},
        {"two bytes after the last parameter", cat({head, PROG2, {0x00, 0x08}}), COMFS_EMALFORMED},
        {"no PROGRAM", cat({head, TST1}), COMFS_EMALFORMED},
        {"a raw transaction id of 3 bytes", cat({head, PROG2, {0x00, 0x06, 0x0A, 1, 2, 3}}),
         COMFS_EMALFORMED},
        {"header byte 8 with 0x40",
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x40, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EUNSUPPORTED},
        {"an option block shorter than VOPT3",
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x05, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EMALFORMED},
        {"a header length past the message",
         {0x20, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64},
         COMFS_EMALFORMED},
        {"a skipped field that pushes VOPT3 out of the header",
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x00, 0x04, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EMALFORMED},
        {"an attach whose byte 1 lacks its top bit",
         cat({{0x0D, 0x05, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9}, head, PROG2}),
         COMFS_EMALFORMED},
        {"an attach that fills the message", ATTACH_CPMI, COMFS_EMALFORMED},
        {"an attach shorter than its fixed part", cat({{0x05, 0x85, 0x02, 0x02, 0x01}, head, PROG2}),
         COMFS_EMALFORMED},
        {"byte 1 0xC3 is not an attach",
         cat({{0x0D, 0xC3, 0x0E, 0x02, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EMALFORMED},
        {"header byte 4 with 0x80",
         cat({{0x0D, 0x43, 0x0E, 0x02, 0x80, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EMALFORMED},
        {"a request of 3 bytes", {0x0D, 0x43, 0x0E}, COMFS_EMALFORMED},
        {"an empty request", {}, COMFS_EMALFORMED},
        {"form 06 family 40", {0x05, 0x06, 0x40, 0x02, 0x00}, COMFS_REFUSED_FAMILY},
        {"program control request 04",
         cat({{0x0D, 0x43, 0x0E, 0x04, 0x00, 0x00, 0x06, 0xE4, 0x00, 0x64, 0x00, 0x00, 0x01}, PROG2}),
         COMFS_EUNKNOWN},
        {"an unknown family", {0x0D, 0x43, 0x07, 0x02, 0x00, 0x00}, COMFS_EUNKNOWN},
    };
    for (const Row &r : rows) {
        PincaOptions m;
        uint32_t rc = 0;
        // The read runs inside logged so that its result and the text it wrote can be checked
        // together.
        const std::string log = logged([&] { rc = decode(r.message, m); });
        EXPECT_EQ(rc, r.rc) << r.what;
        // Every refusal but the two that name no fault of the message says why in CSMT.
        const bool quiet = r.rc == COMFS_REFUSED_FAMILY || r.rc == COMFS_EUNSUPPORTED ||
                           (r.rc == QMV_OK && std::string(r.what).find("skipped") == std::string::npos);
        // Compares both ways: a quiet row must not write the message, and every other row must.
        EXPECT_EQ(log.find("QMV027016E") == std::string::npos, quiet) << r.what << ":\n" << log;
        if (r.rc == QMV_OK) freeMirror(m);
        EXPECT_EQ(blocks(), 0u) << r.what;
    }
}

// Replies: only a changed COMMAREA travels back, without trailing zeros; the requester clears what the
// mirror's program saw as zeros; a condition's EIBRCODE byte gives EIBRESP; an abend arrives as its code.
TEST_F(FSLink, RepliesCarryAChangedCommareaAConditionOrAnAbend) {
    // The handler is how the mirror's program ended, rcode0 the first EIBRCODE byte it left. The
    // result and resp are what the requester gets from the reply.
    struct Row {
        const char *what;
        uint32_t handler;
        uint8_t rcode0;
        std::string abend;
        Bytes program; // what the mirror's program leaves in bytes 0 to 3 of the COMMAREA (empty: unchanged)
        Bytes expected;
        uint32_t result;
        uint32_t resp;
    };
    // An unchanged COMMAREA sends no parameter 6, while a cleared one sends it empty (LL 3), so
    // the requester can tell the two apart. The condition travels as one byte and decides EIBRESP
    // by itself: 0xD6 gives 70, 0x01 gives 27. A user abend travels as its four digits without the
    // U.
    const Row rows[] = {
        {"unchanged", QMV_OK, 0, "", {}, {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00}, QMV_OK, 0},
        {"cleared",
         QMV_OK,
         0,
         "",
         {0, 0, 0, 0},
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x06},
         QMV_OK,
         0},
        {"a marker",
         QMV_OK,
         0,
         "",
         {0x11, 0x22, 0x33, 0x44},
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x06, 0x11, 0x22, 0x33, 0x44},
         QMV_OK,
         0},
        {"NOTAUTH",
         QMV_CONDITION,
         0xD6,
         "",
         {},
         {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xD6},
         QMV_CONDITION,
         70},
        {"INVREQ arrives as ERROR",
         QMV_CONDITION,
         0xE0,
         "",
         {},
         {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xE0},
         QMV_CONDITION,
         1},
        {"PGMIDERR",
         QMV_CONDITION,
         0x01,
         "",
         {},
         {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0x01},
         QMV_CONDITION,
         27},
        {"ROLLEDBACK",
         QMV_CONDITION,
         0x02,
         "",
         {},
         {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0x02},
         QMV_CONDITION,
         82},
        {"SYSIDERR",
         QMV_CONDITION,
         0xD0,
         "",
         {},
         {0x08, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xD0},
         QMV_CONDITION,
         53},
        {"abend ASRA",
         QMV_ABEND,
         0,
         "ASRA",
         {},
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0C, 0xC1, 0xE2, 0xD9, 0xC1},
         COMFS_ABEND_RECEIVED,
         0},
        {"user abend U1234",
         QMV_ABEND,
         0,
         "U1234",
         {},
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x07, 0x0C, 0xF1, 0xF2, 0xF3, 0xF4},
         COMFS_ABEND_RECEIVED,
         0},
    };
    for (const Row &r : rows) {
        Commarea c;
        PincaOptions requester = link("PROG2", c.bytes, 100, 10);
        const Bytes message = request(requester, 0);
        PincaOptions m;
        ASSERT_EQ(decode(message, m), QMV_OK) << r.what;
        // Stands in for the mirror's program, which changes the COMMAREA in place between the read
        // of the request and the writing of the reply.
        if (!r.program.empty()) std::memcpy(m.Values.COMMAREA.Ptr, r.program.data(), r.program.size());
        eib()->EIBRCODE[0] = r.rcode0;
        if (!r.abend.empty()) SupER_StoreAbend(SupER_StrToAb(r.abend.c_str(), 0));
        uint32_t rc = 1;
        const Bytes answer = reply(m, r.handler, &rc);
        // Writing the reply succeeds even when it reports a condition or an abend; how the program
        // ended is in the message, not in this result.
        EXPECT_EQ(rc, QMV_OK) << r.what;
        EXPECT_EQ(hex(answer), hex(r.expected)) << r.what;
        // Comes after the reply is written, since the COMMAREA is still needed for it.
        freeMirror(m);

        // The requester's COMMAREA holds other bytes behind its shipped ten, which an unchanged reply clears.
        std::memset(c.bytes + 10, 0xEE, 90);
        // Set to nonzero so that the later comparison shows all six bytes written: the first from
        // the reply, the other five as zeros.
        std::memset(eib()->EIBRCODE, 0xFF, 6);
        eib()->EIBRESP = 0;
        eib()->EIBRESP2 = 77;
        // The abend stored for the mirror lies in the same task. Without the reset the code check
        // below could pass on that value instead of the one from the reply.
        tca_->Perm.AbendInfo.LatestAbend = 0;
        EXPECT_EQ(ComFS_FSXform4(&requester, "RGB", answer.data(), uint32_t(answer.size())), r.result)
            << r.what;
        EXPECT_EQ(eib()->EIBRESP, r.resp) << r.what;
        EXPECT_EQ(eib()->EIBRESP2, 77u) << r.what << ": EIBRESP2 does not travel";
        if (r.handler == QMV_CONDITION) {
            EXPECT_EQ(hex(eib()->EIBRCODE, 6), hex({r.rcode0, 0, 0, 0, 0, 0})) << r.what;
        }
        if (r.handler == QMV_ABEND) {
            EXPECT_EQ(abendCode(), r.abend == "U1234" ? "1234" : r.abend) << r.what;
        }
        // Bytes 10 to 99 are expected as zeros in every row, so the 0xEE filling must be gone
        // after a condition or an abend too. The first bytes are the program's, or the requester's
        // own three when nothing was changed.
        Bytes expected(100, 0);
        // One arm of the conditional builds a temporary, so the whole expression is one; binding
        // it to the const reference keeps it alive to the end of the pass.
        const Bytes &kept = r.program.empty() ? Bytes{0x11, 0x22, 0x33} : r.program;
        std::copy(kept.begin(), kept.end(), expected.begin());
        EXPECT_EQ(hex(c.bytes, 100), hex(expected)) << r.what;
    }
    EXPECT_EQ(blocks(), 0u);
}

// A reply that the requester's LINK cannot take: refused, or the requesting task abends A27B.
TEST_F(FSLink, RepliesThatDoNotFitTheRequesterAreRefusedOrAbendTheTask) {
    struct Row {
        const char *what;
        bool commarea;
        bool linkOptions;
        Bytes reply;
        uint32_t rc; // 0xFFFFFFFF: the task abends A27B
    };
    // A marker for the rc column, not a result: these rows expect the call to abend instead of
    // returning.
    constexpr uint32_t A27B = 0xFFFFFFFFu;
    // The lengths miss by little: LL 0x0F carries 12 bytes for a LENGTH of 10, LL 8 an abend code
    // of five bytes instead of four. Three condition bytes behind a header of 7 lie inside the
    // message but outside the header, and that is refused. A well-formed reply that doesn't suit
    // the command abends the task; a malformed one is refused with a result.
    const Row rows[] = {
        {"a COMMAREA longer than LENGTH",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         A27B},
        {"a COMMAREA to a LINK without one",
         false,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 0x06, 1},
         A27B},
        {"options of another command", true, false, {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00}, A27B},
        {"an unknown parameter",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 0x08, 1},
         COMFS_EMALFORMED},
        {"an LL below 3",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06},
         COMFS_EMALFORMED},
        {"an LL past the reply",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x06, 1},
         COMFS_EMALFORMED},
        {"condition bytes past the header",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x03, 0xD6, 0, 0},
         COMFS_EMALFORMED},
        {"a header length past the reply",
         true,
         true,
         {0x09, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x01, 0xD6},
         COMFS_EMALFORMED},
        {"an abend code of 5 bytes",
         true,
         true,
         {0x07, 0x43, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x08, 0x0C, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1},
         COMFS_EMALFORMED},
        {"a header bit 0x80 in byte 1",
         true,
         true,
         {0x07, 0xC3, 0x0E, 0x02, 0x00, 0x00, 0x00},
         COMFS_EMALFORMED},
        {"a reply of 4 bytes", true, true, {0x07, 0x43, 0x0E, 0x02}, COMFS_EMALFORMED},
        {"an unknown reply", true, true, {0x07, 0x06, 0x08, 0x02, 0x00, 0x00, 0x00}, COMFS_EUNKNOWN},
        {"a file-control reply to a LINK", true, true, {0x07, 0x43, 0x06, 0x02, 0x00, 0x00, 0x00}, A27B},
    };
    for (const Row &r : rows) {
        uint8_t area[10] = {};
        PincaOptions o = r.commarea ? link("PROG2", area, 10, 10) : link("PROG2");
        // Just the function changes; the options stay those of a LINK, so the reply meets a
        // requester that issued another command.
        if (!r.linkOptions) o.Function = KOVA_FN_READ;
        std::vector<uint8_t> exact(r.reply);
        uint32_t rc = 0;
        // Keeps the code of an earlier row from satisfying the A27B check.
        tca_->Perm.AbendInfo.LatestAbend = 0;
        const bool abended =
            kovatest::abends([&] { rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size())); });
        if (r.rc == A27B) {
            EXPECT_TRUE(abended) << r.what;
            EXPECT_EQ(abendCode(), "A27B") << r.what;
        } else {
            EXPECT_FALSE(abended) << r.what;
            EXPECT_EQ(rc, r.rc) << r.what;
        }
    }
}

// Each of the four operations leaves its event with the 9-byte PROGRAM field when events are traced.
TEST_F(FSLink, EachOperationLeavesItsTraceEventWithTheProgram) {
    tracetest::startTrace();
    InfTR_MasterTraceArea &m = tracetest::master();
    const uint32_t type = InfTR_CachePtr->ProcessTypeIndex;
    m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = 1;
    tracetest::setLevel(27, 3, type);
    // Taken after tracing is set up and before the first operation, so that eventsSince returns
    // just what the four operations wrote.
    const uint32_t from = InfTR_CachePtr->Ring.WriteOffset;
    Commarea c;
    PincaOptions o = link("PROG2", c.bytes, 100, 10);
    const Bytes message = request(o, 0);
    PincaOptions mirror;
    ASSERT_EQ(decode(message, mirror), QMV_OK);
    const Bytes answer = reply(mirror, QMV_OK);
    freeMirror(mirror);
    EXPECT_EQ(ComFS_FSXform4(&o, "RGB", answer.data(), uint32_t(answer.size())), QMV_OK);
    const auto events = tracetest::eventsSince(from, 27);
    // Tracing is switched off before the ASSERT on the number of events, which would leave the
    // test at once and keep it on for later ones. The events are already copied by then.
    tracetest::setLevel(27, 0, type);
    m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = 0;
    InfTR_SelectionChanged(&m);
    // Five characters and four zero bytes make up the nine of the PROGRAM field. The name is
    // traced in readable form, not as the EBCDIC of the message.
    const Bytes program = {'P', 'R', 'O', 'G', '2', 0, 0, 0, 0};
    ASSERT_EQ(events.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        // The four operations ran once each and in order, so the events are numbered 44 to 47:
        // request written, request read, reply written, reply read.
        EXPECT_EQ(events[i].first, 44 + i);
        // The ring keeps records on whole words: the nine bytes, then padding.
        ASSERT_GE(events[i].second.size(), program.size());
        EXPECT_EQ(hex(events[i].second.data(), 9), hex(program)) << events[i].first;
    }
}

} // namespace comfs_link_test
