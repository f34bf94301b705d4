// Shipped file commands byte for byte: the request the requester writes, the command the mirror rebuilds
// of it, the reply the mirror writes after the command ran, and what the requester makes of that reply.
#include "comfs_region.h"

#include "com/fs/src/comfs_fc.h"
#include "dam/fi/damfi.h"
#include "test/support/kovatest.h"

namespace comfs_fc_test {

using comfstest::ACCTS;
using comfstest::Bytes;
using comfstest::cat;
using comfstest::hex;

bool has(const PincaOptions &o, uint32_t bit) {
    return (o.OpMask & 1u << bit) != 0;
}

class FSFile : public comfstest::FSRegion {
  protected:
    // The options of file command fn on ACCTS with the option bits given.
    static PincaOptions file(uint32_t fn, std::initializer_list<uint32_t> bits = {}) {
        PincaOptions o = cleared();
        o.Function = fn;
        std::strcpy(o.Values.FILE.Str, "ACCTS");
        o.OpMask = 1u;
        for (const uint32_t b : bits)
            o.OpMask |= 1u << b;
        return o;
    }
    // READNEXT INTO area LENGTH 40 into *length, by an 8-byte key in key.
    static PincaOptions readNext(char *key, char *area, int16_t *length) {
        PincaOptions o =
            file(KOVA_FN_READNEXT, {DAMFI_OPT_INTO, DAMFI_OPT_LENGTH, DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
        o.Values.INTO.Ptr = area;
        o.Values.LENGTH.Half = 40;
        o.Values.LENGTH_2.Ptr = length;
        o.Values.RIDFLD.Ptr = key;
        o.Values.KEYLENGTH.Half = 8;
        return o;
    }
    // Stage 2 of message into m, whose cells are the mirror's: its result.
    uint32_t rebuild(const Bytes &message, PincaOptions &m) {
        m = cleared();
        comfs::presetMirrorCells(&m, &cells_);
        int32_t noReply = -1, cls = -1;
        std::vector<uint8_t> exact(message);
        uint32_t rc = 0;
        logged_ =
            logged([&] { rc = ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &m, &noReply, &cls); });
        if (rc == QMV_OK) {
            EXPECT_EQ(cls, COMFS_CLASS_FILE);
        }
        return rc;
    }
    uint32_t apply(const Bytes &reply, PincaOptions &o) {
        uint32_t rc = 0;
        logged_ = logged([&] { rc = ComFS_FSXform4(&o, "RGB", reply.data(), uint32_t(reply.size())); });
        return rc;
    }
    static Bytes header(uint8_t code, Bytes rcode = {}) {
        return comfstest::fileReply(code, std::move(rcode));
    }

    comfs::MirrorCells cells_;
    std::string logged_;
};

// READ INTO LENGTH 80 with a 6-byte key and UPDATE: the request of the exit test, and the mirror's READ
// with UPDATE and EQUAL, LENGTH 80 into an 80-byte area of its own and the key in a copy.
TEST_F(FSFile, AReadForUpdateTravelsAsItsRequestAndIsRebuiltInTheMirror) {
    char key[6] = {'K', '0', '0', '0', '0', '1'};
    char area[80];
    PincaOptions o = file(KOVA_FN_READ, {DAMFI_OPT_INTO, DAMFI_OPT_LENGTH, DAMFI_OPT_RIDFLD,
                                         DAMFI_OPT_KEYLENGTH, DAMFI_OPT_UPDATE});
    o.Values.INTO.Ptr = area;
    o.Values.LENGTH.Half = 80;
    o.Values.RIDFLD.Ptr = key;
    o.Values.KEYLENGTH.Half = 6;
    uint32_t rc = 1;
    int32_t cls = -1;
    char name[9] = "";
    const Bytes message = request(o, 0, &rc, &cls, name);
    ASSERT_EQ(rc, QMV_OK);
    EXPECT_EQ(cls, COMFS_CLASS_FILE);
    EXPECT_STREQ(name, "ACCTS");
    EXPECT_EQ(hex(message),
              hex(cat({{0x0D, 0x43, 0x06, 0x02, 0x00, 0x00, 0x06, 0xF8, 0x00, 0x28, 0x00, 0x00, 0x84},
                       ACCTS,
                       {0x00, 0x05, 0x06, 0x00, 0x50},
                       {0x00, 0x09, 0x08, 'K', '0', '0', '0', '0', '1'}})));
    PincaOptions m;
    ASSERT_EQ(rebuild(message, m), QMV_OK) << logged_;
    EXPECT_EQ(m.Function, uint32_t(KOVA_FN_READ));
    EXPECT_STREQ(m.Values.FILE.Str, "ACCTS");
    for (const uint32_t bit : {DAMFI_OPT_UPDATE, DAMFI_OPT_EQUAL, DAMFI_OPT_LENGTH, DAMFI_OPT_KEYLENGTH,
                               DAMFI_OPT_INTO, DAMFI_OPT_RIDFLD})
        EXPECT_TRUE(has(m, bit)) << bit;
    EXPECT_FALSE(has(m, DAMFI_OPT_GTEQ));
    EXPECT_EQ(m.Values.LENGTH.Half, 80);
    EXPECT_EQ(cells_.Length, 80);
    EXPECT_EQ(m.Values.KEYLENGTH.Half, 6);
    EXPECT_EQ(std::string(static_cast<const char *>(m.Values.RIDFLD.Ptr), 7), std::string("K00001\0", 7));
    EXPECT_NE(m.Values.INTO.Ptr, nullptr);
    comfs::releaseFileAreas(&m, &cells_);
    EXPECT_EQ(blocks(), 0u) << "the key copy and the area went back";
}

// The other shapes of request: READ SET ships 32767 and the mirror reads with SET and no area; a browse
// without REQID ships id 0; a browse by key without GTEQ or EQUAL browses GTEQ, by RBA browses EQUAL with
// the number in machine order; DELETE GENERIC always counts; WRITE MASSINSERT.
TEST_F(FSFile, EachCommandShapeIsRebuiltWithTheOptionsItMeans) {
    char key[8] = {'K', 'E', 'Y', '0', '0', '0', '0', '1'};
    uint32_t rba = 0x01020304;
    void *set = nullptr;
    PincaOptions readSet = file(KOVA_FN_READ, {DAMFI_OPT_SET, DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    readSet.Values.SET.Ptr = &set;
    readSet.Values.RIDFLD.Ptr = key;
    readSet.Values.KEYLENGTH.Half = 8;
    PincaOptions byKey = file(KOVA_FN_STARTBR, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    byKey.Values.RIDFLD.Ptr = key;
    byKey.Values.KEYLENGTH.Half = 8;
    byKey.Values.REQID.Half = 99; // not given: browse 0
    PincaOptions byRba = file(KOVA_FN_STARTBR, {DAMFI_OPT_RIDFLD, DAMFI_OPT_RBA, DAMFI_OPT_REQID});
    byRba.Values.RIDFLD.Ptr = &rba;
    byRba.Values.REQID.Half = 3;
    PincaOptions generic = file(KOVA_FN_DELETE, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH, DAMFI_OPT_GENERIC});
    generic.Values.RIDFLD.Ptr = key;
    generic.Values.KEYLENGTH.Half = 3;
    struct Row {
        const char *what;
        PincaOptions options;
        Bytes head;       // the header's bytes 7 to 12
        Bytes parameters; // after the file name
        std::vector<uint32_t> set, unset;
    };
    const Row rows[] = {
        {"READ SET",
         readSet,
         {0xD8, 0x00, 0x28, 0x01, 0x00, 0x80},
         cat({{0x00, 0x05, 0x06, 0x7F, 0xFF}, {0x00, 0x0B, 0x08}, Bytes(key, key + 8)}),
         {DAMFI_OPT_SET, DAMFI_OPT_LENGTH, DAMFI_OPT_EQUAL},
         {DAMFI_OPT_INTO}},
        {"STARTBR by key",
         byKey,
         {0xB8, 0x00, 0x28, 0x00, 0x20, 0xA0},
         cat({{0x00, 0x05, 0x06, 0x00, 0x00}, {0x00, 0x0B, 0x08}, Bytes(key, key + 8)}),
         {DAMFI_OPT_GTEQ, DAMFI_OPT_REQID, DAMFI_OPT_KEYLENGTH},
         {DAMFI_OPT_EQUAL}},
        {"STARTBR by RBA",
         byRba,
         {0xB0, 0x00, 0x28, 0x00, 0x80, 0xA0},
         {0x00, 0x05, 0x06, 0x00, 0x03, 0x00, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04},
         {DAMFI_OPT_EQUAL, DAMFI_OPT_RBA, DAMFI_OPT_REQID},
         {DAMFI_OPT_GTEQ, DAMFI_OPT_KEYLENGTH}},
        {"DELETE GENERIC",
         generic,
         {0x98, 0x00, 0x28, 0x00, 0x40, 0x01},
         {0x00, 0x06, 0x08, 'K', 'E', 'Y'},
         {DAMFI_OPT_GENERIC, DAMFI_OPT_NUMREC},
         {DAMFI_OPT_EQUAL}},
    };
    for (const Row &r : rows) {
        PincaOptions o = r.options;
        uint32_t rc = 1;
        const Bytes message = request(o, 0, &rc);
        ASSERT_EQ(rc, QMV_OK) << r.what;
        ASSERT_GE(message.size(), 21u) << r.what;
        EXPECT_EQ(hex(Bytes(message.begin() + 7, message.begin() + 13)), hex(r.head)) << r.what;
        EXPECT_EQ(hex(Bytes(message.begin() + 21, message.end())), hex(r.parameters)) << r.what;
        PincaOptions m;
        ASSERT_EQ(rebuild(message, m), QMV_OK) << r.what << logged_;
        for (const uint32_t bit : r.set)
            EXPECT_TRUE(has(m, bit)) << r.what << " " << bit;
        for (const uint32_t bit : r.unset)
            EXPECT_FALSE(has(m, bit)) << r.what << " " << bit;
        comfs::releaseFileAreas(&m, &cells_);
    }
    EXPECT_EQ(byKey.Values.REQID.Half, 99) << "the copy in the table row was shipped";
    PincaOptions again = byKey;
    (void)request(again, 0);
    EXPECT_EQ(again.Values.REQID.Half, 0) << "browse 0 in the program's options";
    EXPECT_EQ(cells_.Rid, rba) << "the RBA in machine order";
    EXPECT_EQ(cells_.Length, 32767) << "READ SET's length";
    EXPECT_EQ(blocks(), 0u);
}

// Requests that the mirror refuses: each a malformed request (0x0DA00001), a file name of 9 characters
// one that does not convert (0x0DA00008).
TEST_F(FSFile, TheMirrorRefusesAMalformedRequest) {
    const Bytes head = {0x0D, 0x43, 0x06, 0x02, 0x00, 0x00, 0x06, 0xC0, 0x00, 0x28, 0x00, 0x00, 0x80};
    auto with = [&](size_t at, uint8_t value) {
        Bytes h = head;
        h[at] = value;
        return h;
    };
    const Bytes rrn = {0x0D, 0x43, 0x06, 0x02, 0x00, 0x00, 0x06, 0xF0, 0x00, 0x28, 0x02, 0x00, 0x80};
    const Bytes write = {0x0D, 0x43, 0x06, 0x04, 0x00, 0x00, 0x06, 0xE0, 0x00, 0x28, 0x00, 0x00, 0x44};
    const Bytes keyed = {0x0D, 0x43, 0x06, 0x02, 0x00, 0x00, 0x06, 0xF8, 0x00, 0x28, 0x00, 0x00, 0x84};
    const Bytes length80 = {0x00, 0x05, 0x06, 0x00, 0x50};
    const std::vector<std::tuple<const char *, Bytes, uint32_t>> rows = {
        {"count byte 5", cat({with(6, 5), ACCTS, length80}), COMFS_EMALFORMED},
        {"request code 0x16", cat({with(3, 0x16), ACCTS, length80}), COMFS_EMALFORMED},
        {"parameter id 10", cat({head, ACCTS, {0x00, 0x04, 0x0A, 0x00}}), COMFS_EMALFORMED},
        {"RRN of 3 bytes", cat({rrn, ACCTS, length80, {0x00, 0x06, 0x08, 1, 2, 3}}), COMFS_EMALFORMED},
        {"record 10, LENGTH 12",
         cat({write, ACCTS, {0x00, 0x0D, 0x04}, Bytes(10, 'r'), {0x00, 0x05, 0x06, 0x00, 0x0C}}),
         COMFS_EMALFORMED},
        {"LENGTH above 32767", cat({head, ACCTS, {0x00, 0x05, 0x06, 0x80, 0x00}}), COMFS_EMALFORMED},
        {"a parameter past the end", cat({head, ACCTS, {0x00, 0x09, 0x06, 0x00}}), COMFS_EMALFORMED},
        {"no file", cat({head, length80}), COMFS_EMALFORMED},
        {"file of 9", cat({head, {0x00, 0x0C, 0x02}, Bytes(9, 0xC1), length80}), COMFS_ECONVERT},
        {"a record, then parameter id 10",
         cat({write, ACCTS, {0x00, 0x07, 0x04, 'r', 'e', 'c', 'd', 0x00, 0x04, 0x0A, 0x00}}),
         COMFS_EMALFORMED},
        {"a key, then a parameter past the end",
         cat({keyed, ACCTS, length80, {0x00, 0x05, 0x08, 'K', '1', 0x00, 0x09, 0x06, 0x00}}),
         COMFS_EMALFORMED},
        {"a key and its area, then no file", cat({keyed, length80, {0x00, 0x05, 0x08, 'K', '1'}}),
         COMFS_EMALFORMED},
    };
    for (const auto &[what, message, expected] : rows) {
        PincaOptions m;
        EXPECT_EQ(rebuild(message, m), expected) << what;
        EXPECT_EQ(blocks(), 0u) << what << ": a refused request keeps nothing";
        EXPECT_EQ(m.Values.RIDFLD.Ptr, &cells_.Rid) << what;
        comfs::releaseFileAreas(&m, &cells_);
    }
    // A key given twice: the last stands, and the first copy goes back.
    PincaOptions m;
    ASSERT_EQ(
        rebuild(cat({keyed, ACCTS, length80, {0x00, 0x05, 0x08, 'K', '1', 0x00, 0x05, 0x08, 'K', '2'}}), m),
        QMV_OK)
        << logged_;
    EXPECT_EQ(std::string(static_cast<const char *>(m.Values.RIDFLD.Ptr), 2), "K2");
    comfs::releaseFileAreas(&m, &cells_);
    EXPECT_EQ(blocks(), 0u);
}

// READ INTO LENGTH 10 of a 25-byte record: the mirror's LENGERR reply of the exit test, and the program
// sees EIBRESP 22, its 10 bytes and 25 in its length variable; the same reply with the record longer than
// the program's area and no condition raises LENGERR in the requester.
TEST_F(FSFile, AShortReadComesBackAsLengerrWithTheFullLength) {
    PincaOptions m =
        file(KOVA_FN_READ, {DAMFI_OPT_INTO, DAMFI_OPT_LENGTH, DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    char mirrorArea[10], mirrorKey[3] = {'A', 'B', 'C'};
    std::memset(mirrorArea, 'r', sizeof mirrorArea);
    int16_t full = 25;
    m.Values.INTO.Ptr = mirrorArea;
    m.Values.LENGTH.Half = 10;
    m.Values.LENGTH_2.Ptr = &full;
    m.Values.RIDFLD.Ptr = mirrorKey;
    m.Values.KEYLENGTH.Half = 3;
    eib()->EIBRESP = 22;
    eib()->EIBRCODE[0] = 0xE1;
    const Bytes expected = cat({header(0x02, {0xE1}),
                                {0x00, 0x05, 0x02, 0x7F, 0xFF, 0x00, 0x0D, 0x04},
                                Bytes(10, 'r'),
                                {0x00, 0x05, 0x06, 0x00, 0x19}});
    EXPECT_EQ(hex(reply(m, QMV_CONDITION)), hex(expected));

    char area[10] = {};
    int16_t length = 10;
    PincaOptions o = file(KOVA_FN_READ, {DAMFI_OPT_INTO, DAMFI_OPT_LENGTH});
    o.Values.INTO.Ptr = area;
    o.Values.LENGTH.Half = 10;
    o.Values.LENGTH_2.Ptr = &length;
    std::memset(eib()->EIBRCODE, 0x55, 6);
    eib()->EIBRESP = 0;
    EXPECT_EQ(apply(expected, o), QMV_CONDITION);
    EXPECT_EQ(eib()->EIBRESP, 22u);
    EXPECT_EQ(hex(eib()->EIBRCODE, 6), "E1 00 00 00 00 00");
    EXPECT_EQ(std::string(area, 10), std::string(10, 'r'));
    EXPECT_EQ(length, 25);

    char small[30] = {};
    o.Values.INTO.Ptr = small;
    o.Values.LENGTH.Half = 30;
    length = 30;
    eib()->EIBRESP = 0;
    EXPECT_EQ(apply(cat({header(0x02), {0x00, 0x2B, 0x04}, Bytes(40, 'z')}), o), QMV_CONDITION);
    EXPECT_EQ(eib()->EIBRESP, 22u);
    EXPECT_EQ(std::string(small, 30), std::string(30, 'z'));
    EXPECT_EQ(length, 40);
}

// Condition bytes by command: the table's conditions, those a command cannot raise reported as ERROR,
// the EIBRCODE bytes that did not come cleared.
TEST_F(FSFile, ConditionsComeBackAsTheCommandCanRaiseThem) {
    const std::vector<std::tuple<uint32_t, uint8_t, Bytes, uint32_t>> rows = {
        {KOVA_FN_READ, 0x02, {0x81}, 13},             // NOTFND
        {KOVA_FN_READ, 0x02, {0x80, 0x11, 0x22}, 17}, // IOERR, three bytes
        {KOVA_FN_READ, 0x02, {0xD0, 0x04}, 53},       // SYSIDERR, two bytes
        {KOVA_FN_READ, 0x02, {0x84}, 15},             // DUPKEY
        {KOVA_FN_READ, 0x02, {0x82}, 1},              // DUPREC does not apply
        {KOVA_FN_READNEXT, 0x0E, {0x0F}, 20},         // ENDFILE
        {KOVA_FN_WRITE, 0x04, {0x82}, 14},            // DUPREC
        {KOVA_FN_REWRITE, 0x06, {0x81}, 1},           // NOTFND does not apply
        {KOVA_FN_UNLOCK, 0x0A, {0x08}, 1},            // INVREQ does not apply
        {KOVA_FN_DELETE, 0x08, {0x0D}, 84},           // DISABLED
        {KOVA_FN_ENDBR, 0x12, {0xD6}, 70},            // NOTAUTH
        {KOVA_FN_STARTBR, 0x0C, {0xD1}, 54},          // ISCINVREQ
        {KOVA_FN_STARTBR, 0x0C, {0xD7}, 1},           // unknown byte
    };
    for (const auto &[fn, code, rcode, resp] : rows) {
        PincaOptions o = file(fn);
        std::memset(eib()->EIBRCODE, 0x55, 6);
        EXPECT_EQ(apply(header(code, rcode), o), QMV_CONDITION) << fn;
        EXPECT_EQ(eib()->EIBRESP, resp) << fn << " " << hex(rcode);
        Bytes six = rcode;
        six.resize(6, 0);
        EXPECT_EQ(hex(eib()->EIBRCODE, 6), hex(six)) << fn;
    }
}

// Replies that the requester refuses: more condition bytes than there may be, a parameter of LL 2, a key
// not of the command's KEYLENGTH (the program's area is never written past it); a missing area is told.
TEST_F(FSFile, TheRequesterRefusesAMalformedReplyAndWritesNothingPastTheKey) {
    char key[8];
    std::memset(key, '-', sizeof key);
    PincaOptions next = file(KOVA_FN_READNEXT, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH, DAMFI_OPT_REQID});
    next.Values.RIDFLD.Ptr = key;
    next.Values.KEYLENGTH.Half = 4;
    PincaOptions write = file(KOVA_FN_WRITE, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    write.Values.RIDFLD.Ptr = nullptr;
    write.Values.KEYLENGTH.Half = 4;
    const std::vector<std::tuple<const char *, PincaOptions, Bytes, uint32_t>> rows = {
        {"seven condition bytes", file(KOVA_FN_READ), header(0x02, Bytes(7, 0x81)), COMFS_EMALFORMED},
        {"LL 2", file(KOVA_FN_READ), cat({header(0x02), {0x00, 0x02}}), COMFS_EMALFORMED},
        {"a longer key", next,
         cat({header(0x0E), {0x00, 0x0B, 0x08, 'K', 'E', 'Y', '0', '0', '0', '0', '9'}}), COMFS_EMALFORMED},
        {"no RIDFLD", write, cat({header(0x04), {0x00, 0x07, 0x02, 'K', 'E', 'Y', '1'}}), COMFS_ENO_AREA},
    };
    for (auto [what, o, message, expected] : rows)
        EXPECT_EQ(apply(message, o), expected) << what;
    EXPECT_EQ(std::string(key, 8), std::string(8, '-'));
    EXPECT_EQ(apply(cat({header(0x0E), {0x00, 0x07, 0x08, 'K', 'E', 'Y', '7'}}), next), QMV_OK);
    EXPECT_EQ(std::string(key, 8), "KEY7----");
}

// The mirror's replies besides READ: WRITE and RESETBR return the record identification as parameter 2,
// STARTBR none (the program's RIDFLD stays), DELETE the count; a condition other than LENGERR and DUPKEY
// carries no parameters.
TEST_F(FSFile, TheMirrorRepliesWithWhatEachCommandReturns) {
    char key[4] = {'K', '0', '0', '4'};
    int16_t count = 7;
    PincaOptions write = file(KOVA_FN_WRITE, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    write.Values.RIDFLD.Ptr = key;
    write.Values.KEYLENGTH.Half = 4;
    PincaOptions startbr = write;
    startbr.Function = KOVA_FN_STARTBR;
    PincaOptions del = file(KOVA_FN_DELETE, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH, DAMFI_OPT_NUMREC});
    del.Values.RIDFLD.Ptr = key;
    del.Values.KEYLENGTH.Half = 4;
    del.Values.NUMREC.Ptr = &count;
    uint32_t rrn = 0x0A0B0C0D;
    PincaOptions resetbr = file(KOVA_FN_RESETBR, {DAMFI_OPT_RIDFLD, DAMFI_OPT_RRN});
    resetbr.Values.RIDFLD.Ptr = &rrn;
    const std::vector<std::tuple<const char *, PincaOptions, uint32_t, Bytes>> rows = {
        {"WRITE", write, QMV_OK, cat({header(0x04), {0x00, 0x07, 0x02, 'K', '0', '0', '4'}})},
        {"STARTBR", startbr, QMV_OK, header(0x0C)},
        {"DELETE", del, QMV_OK, cat({header(0x08), {0x00, 0x05, 0x02, 0x00, 0x07}})},
        {"RESETBR by RRN", resetbr, QMV_OK, cat({header(0x14), {0x00, 0x07, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}})},
        {"WRITE DUPREC", write, QMV_CONDITION, header(0x04, {0x82})},
    };
    for (auto [what, m, result, expected] : rows) {
        eib()->EIBRESP = result == QMV_OK ? 0 : 14;
        eib()->EIBRCODE[0] = 0x82;
        EXPECT_EQ(hex(reply(m, result)), hex(expected)) << what;
    }
    char program[4] = {'-', '-', '-', '-'};
    PincaOptions p = startbr;
    p.Values.RIDFLD.Ptr = program;
    EXPECT_EQ(apply(header(0x0C), p), QMV_OK);
    EXPECT_EQ(std::string(program, 4), "----");
    int16_t deleted = 0;
    PincaOptions d = del;
    d.Values.NUMREC.Ptr = &deleted;
    EXPECT_EQ(apply(cat({header(0x08), {0x00, 0x05, 0x02, 0x00, 0x07}}), d), QMV_OK);
    EXPECT_EQ(deleted, 7);
    EXPECT_EQ(blocks(), 0u);
}

// STARTBR, READNEXT three times and ENDBR without REQID through all four stages: each request as it
// travels, the mirror's command reading the next record by key, each reply, and the program getting the
// three records in key order with their keys in its RIDFLD; browse 0 throughout.
TEST_F(FSFile, ABrowseOfThreeRecordsTravelsAsItsRequestsAndReplies) {
    auto keyOf = [](int i) { return "KEY0000" + std::to_string(i); };
    auto recordOf = [&](int i) { return keyOf(i) + std::string(32, char('a' + i)); };
    char key[8], area[40];
    std::memcpy(key, keyOf(0).data(), 8);
    int16_t length = 0;
    PincaOptions startbr = file(KOVA_FN_STARTBR, {DAMFI_OPT_RIDFLD, DAMFI_OPT_KEYLENGTH});
    startbr.Values.RIDFLD.Ptr = key;
    startbr.Values.KEYLENGTH.Half = 8;
    PincaOptions next = readNext(key, area, &length);
    PincaOptions endbr = file(KOVA_FN_ENDBR, {DAMFI_OPT_KEYLENGTH});
    endbr.Values.KEYLENGTH.Half = 8;
    struct Step {
        PincaOptions *program;
        Bytes request;
        int record; // the record the mirror's command reads, 0 for none
        Bytes reply;
    };
    using comfstest::readnextReply;
    using comfstest::readnextRequest;
    const Step steps[] = {
        {&startbr, comfstest::startbrRequest(keyOf(0)), 0, header(0x0C)},
        {&next, readnextRequest(keyOf(0)), 1, readnextReply(recordOf(1), keyOf(1))},
        {&next, readnextRequest(keyOf(1)), 2, readnextReply(recordOf(2), keyOf(2))},
        {&next, readnextRequest(keyOf(2)), 3, readnextReply(recordOf(3), keyOf(3))},
        {&endbr, comfstest::endbrRequest(), 0, header(0x12)},
    };
    int step = 0, at = 0; // at: the record the program's RIDFLD names
    for (const Step &s : steps) {
        ++step;
        PincaOptions &o = *s.program;
        o.Values.REQID.Half = 7; // not given: browse 0
        const Bytes message = request(o, 0);
        EXPECT_EQ(hex(message), hex(s.request)) << step;
        EXPECT_EQ(o.Values.REQID.Half, 0) << step;
        PincaOptions m;
        ASSERT_EQ(rebuild(message, m), QMV_OK) << step << logged_;
        EXPECT_EQ(m.Function, o.Function) << step;
        EXPECT_TRUE(has(m, DAMFI_OPT_REQID) && m.Values.REQID.Half == 0) << step;
        if (s.record != 0) {
            ASSERT_NE(m.Values.INTO.Ptr, nullptr) << step;
            std::memcpy(m.Values.INTO.Ptr, recordOf(s.record).data(), 40);
            std::memcpy(m.Values.RIDFLD.Ptr, keyOf(s.record).data(), 8);
        }
        eib()->EIBRESP = 0;
        EXPECT_EQ(hex(reply(m, QMV_OK)), hex(s.reply)) << step;
        comfs::releaseFileAreas(&m, &cells_);
        length = 0;
        EXPECT_EQ(apply(s.reply, o), QMV_OK) << step << logged_;
        EXPECT_EQ(eib()->EIBRESP, 0u) << step;
        if (s.record != 0) at = s.record;
        EXPECT_EQ(std::string(key, 8), keyOf(at)) << step;
        if (s.record != 0) {
            EXPECT_EQ(std::string(area, 40), recordOf(s.record)) << step;
            EXPECT_EQ(length, 40) << step;
        }
    }
    EXPECT_EQ(blocks(), 0u);
}

// A reply whose code is another command's abends the requesting task A27B before it writes anything into
// the program's EIB or areas.
TEST_F(FSFile, AReplyForAnotherCommandAbendsTheRequesterA27B) {
    char key[8], area[40];
    std::memset(key, '-', sizeof key);
    std::memset(area, '-', sizeof area);
    int16_t length = 0;
    PincaOptions next = readNext(key, area, &length);
    const Bytes record = cat({{0x00, 0x05, 0x02, 0x7F, 0xFF, 0x00, 0x2B, 0x04},
                              Bytes(40, 'r'),
                              {0x00, 0x0B, 0x08, 'K', 'E', 'Y', '0', '0', '0', '0', '1'}});
    const std::vector<std::tuple<const char *, PincaOptions, Bytes>> rows = {
        {"READ answered as WRITE", file(KOVA_FN_READ), header(0x04)},
        {"READNEXT answered as READPREV", next, cat({header(0x10), record})},
        {"READNEXT answered as STARTBR with NOTFND", next, header(0x0C, {0x81})},
        {"ENDBR answered as STARTBR", file(KOVA_FN_ENDBR), header(0x0C)},
    };
    for (auto [what, o, message] : rows) {
        tca_->Perm.AbendInfo.LatestAbend = 0;
        eib()->EIBRESP = 0;
        std::memset(eib()->EIBRCODE, 0, 6);
        std::vector<uint8_t> exact(message);
        bool abended = false;
        const std::string text = logged([&] {
            abended = kovatest::abends(
                [&] { (void)ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size())); });
        });
        EXPECT_TRUE(abended) << what;
        EXPECT_EQ(abendCode(), "A27B") << what;
        EXPECT_NE(text.find("does not match"), std::string::npos) << what << text;
        EXPECT_EQ(eib()->EIBRESP, 0u) << what;
        EXPECT_EQ(hex(eib()->EIBRCODE, 6), "00 00 00 00 00 00") << what;
    }
    EXPECT_EQ(std::string(key, 8), std::string(8, '-'));
    EXPECT_EQ(std::string(area, 40), std::string(40, '-'));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(blocks(), 0u);
}

} // namespace comfs_fc_test
