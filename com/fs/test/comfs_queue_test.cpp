// Shipped queue commands, START and CANCEL byte for byte: the requests the requester writes, what the mirror
// reads of them, the replies the mirror writes, and what the requester makes of a reply.
#include "comfs_region.h"

#include "com/fs/src/comfs_startids.h"

#include "test/support/kovatest.h"

namespace comfs_queue_test {

using comfstest::Bytes;
using comfstest::cat;
using comfstest::hex;

// "RTSQ0001" in EBCDIC.
const Bytes RTSQ = {0xD9, 0xE3, 0xE2, 0xD8, 0xF0, 0xF0, 0xF0, 0xF1};

// The fixture's builders fill a command's options by hand, so no real queue command runs here. A
// test passes those options through request to get the requester's bytes, decode to get the
// mirror's options from them, reply to get the mirror's answer, and apply to bring that answer
// back into the requester's options. Condition codes and item numbers that a real command would
// have produced are set by the test in the EIB or in a variable.
class FSQueue : public comfstest::FSRegion {
  protected:
    // Each entry of bits is a bit number, not a mask, and must be below 32 because it shifts 1u.
    // Marking an option here gives it no value: the caller fills the matching Values member
    // itself.
    static PincaOptions command(uint32_t function, std::initializer_list<uint32_t> bits) {
        PincaOptions o = cleared();
        o.Function = function;
        for (uint32_t b : bits)
            o.OpMask |= 1u << b;
        return o;
    }
    // The eight name bytes are copied raw without a terminator, as the name fills the field. The
    // TS name goes into the TDQUEUE member too, in its Raw form, where tdQueue uses Str.
    static PincaOptions tsQueue(uint32_t function, std::initializer_list<uint32_t> bits) {
        PincaOptions o = command(function, bits);
        o.OpMask |= 1u << KOVA_BIT_READQ_TS_QUEUE;
        std::memcpy(o.Values.TDQUEUE.Raw, "RTSQ0001", 8);
        return o;
    }
    // Unlike the raw TS name, this one is a terminated string, so its four characters go out with
    // a length of 4.
    static PincaOptions tdQueue(uint32_t function, std::initializer_list<uint32_t> bits) {
        PincaOptions o = command(function, bits);
        o.OpMask |= 1u << KOVA_BIT_READQ_TD_QUEUE;
        std::strcpy(o.Values.TDQUEUE.Str, "RTDQ");
        return o;
    }
    // WRITEQ TS REWRITE ITEM 5 of the 4 bytes at data, the item variable at item.
    static PincaOptions rewriteItem5(uint8_t *data, int16_t *item) {
        // The number 5 in ITEM is what a REWRITE sends, while ITEM_2 holds the address of the
        // program's variable that a reply may fill. Just the two addresses are stored, so data and
        // item must outlive the options.
        PincaOptions o = tsQueue(KOVA_FN_WRITEQ_TS, {KOVA_BIT_WRITEQ_TS_FROM, KOVA_BIT_WRITEQ_TS_LENGTH,
                                                     KOVA_BIT_WRITEQ_TS_REWRITE, KOVA_BIT_WRITEQ_TS_ITEM});
        o.Values.FROM.Ptr = data;
        o.Values.LENGTH.Half = 4;
        o.Values.ITEM.Half = 5;
        o.Values.ITEM_2.Ptr = item;
        return o;
    }
    // Stage 4 of reply for the requester's o: its result, the EIB's response in *resp.
    uint32_t apply(PincaOptions &o, const Bytes &reply, uint32_t *resp) {
        // Stage 4 gets a writable copy whose size is just that of the reply, so the caller's bytes
        // stay as they are and a length field that points too far has nothing valid behind it.
        std::vector<uint8_t> exact(reply);
        // The preset 99 is a response no test here expects, so a 0 found afterwards was put there
        // by stage 4 and is not left from an earlier step.
        eib()->EIBRESP = 99;
        const uint32_t rc = ComFS_FSXform4(&o, "RGB", exact.data(), uint32_t(exact.size()));
        *resp = eib()->EIBRESP;
        return rc;
    }
    // Meant for options that decode filled, whose FROM and INTO are areas from task storage. The
    // requester's own options point to the test's local arrays and must not be passed here.
    void freeAreas(PincaOptions &o) {
        for (void *p : {o.Values.FROM.Ptr, o.Values.INTO.Ptr})
            if (p != nullptr) {
                EXPECT_EQ(StoTA_Deallocate(p), QMV_OK);
            }
        // With both pointers cleared, a second call on the same options frees nothing twice.
        o.Values.FROM.Ptr = o.Values.INTO.Ptr = nullptr;
    }
    // The shift binds tighter than the &, so this tests the single bit with that number.
    bool has(const PincaOptions &o, uint32_t bit) { return (o.OpMask & 1u << bit) != 0; }
};

// The expected bytes are written out in full, so a change in field order, a length byte or the
// translation to EBCDIC shows up as a difference in the hex text.
TEST_F(FSQueue, QueueRequestsCarryTheirCodeTypeNameFieldsAndItem) {
    uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    int16_t item = 0, length = 0;
    PincaOptions rewrite = rewriteItem5(data, &item);
    PincaOptions write = rewrite;
    // ITEM still holds 5 in this copy, but its bit is off. The expected message has no item field,
    // which shows that the mask and not the value decides what is sent.
    write.OpMask &= ~(1u << KOVA_BIT_WRITEQ_TS_REWRITE | 1u << KOVA_BIT_WRITEQ_TS_ITEM);
    write.OpMask |= 1u << KOVA_BIT_WRITEQ_TS_NOSUSPEND;
    PincaOptions readItem =
        tsQueue(KOVA_FN_READQ_TS, {KOVA_BIT_READQ_TS_ITEM, KOVA_BIT_READQ_TS_INTO, KOVA_BIT_READQ_TS_LENGTH});
    readItem.Values.ITEM.Half = 3;
    readItem.Values.LENGTH.Half = 80;
    readItem.Values.LENGTH_2.Ptr = &length;
    readItem.Values.INTO.Ptr = data;
    // NEXT names no item number, and the expected item field then carries 7F FF. As LENGTH is not
    // marked either, no length field follows it.
    PincaOptions readSet = tsQueue(KOVA_FN_READQ_TS, {KOVA_BIT_READQ_TS_NEXT, KOVA_BIT_READQ_TS_SET});
    PincaOptions readTD = tdQueue(KOVA_FN_READQ_TD, {KOVA_BIT_READQ_TD_INTO, KOVA_BIT_READQ_TD_LENGTH});
    readTD.Values.LENGTH.Half = 10;
    PincaOptions deleteTD = tdQueue(KOVA_FN_DELETEQ_TD, {});
    struct Row {
        const char *what;
        PincaOptions options;
        int32_t attach;
        Bytes expected;
        int32_t cls;
    };
    // The first byte counts the header including itself, but not the data behind it. For the
    // REWRITE row 0x13 is 19: 8 bytes up to the name's length byte, 8 of name and 3 for the item
    // field 02 00 05; the 4 data bytes make the message 23 long. With attach 1, a block of 13
    // bytes (0x0D) precedes that header and has its own count.
    const Row rows[] = {
        {"WRITEQ TS REWRITE ITEM 5", rewrite, 0,
         cat({{0x13, 0x06, 0x0A, 0x0C, 0x00, 0x01, 0x02, 0x08},
              RTSQ,
              {0x02, 0x00, 0x05, 0x11, 0x22, 0x33, 0x44}}),
         COMFS_CLASS_TS},
        {"WRITEQ TS NOSUSPEND, first on the conversation", write, 1,
         cat({{0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9},
              {0x10, 0x06, 0x0A, 0x02, 0x02, 0x01, 0x02, 0x08},
              RTSQ,
              {0x11, 0x22, 0x33, 0x44}}),
         COMFS_CLASS_TS},
        {"READQ TS ITEM 3 INTO LENGTH 80", readItem, 0,
         cat({{0x16, 0x06, 0x0A, 0x04, 0x00, 0x01, 0x02, 0x08}, RTSQ, {0x02, 0x00, 0x03, 0x02, 0x00, 0x50}}),
         COMFS_CLASS_TS},
        {"READQ TS NEXT SET", readSet, 0,
         cat({{0x13, 0x06, 0x0A, 0x10, 0x00, 0x01, 0x02, 0x08}, RTSQ, {0x02, 0x7F, 0xFF}}), COMFS_CLASS_TS},
        {"READQ TD INTO LENGTH 10",
         readTD,
         0,
         {0x0F, 0x06, 0x0A, 0x10, 0x00, 0x01, 0x01, 0x04, 0xD9, 0xE3, 0xC4, 0xD8, 0x02, 0x00, 0x0A},
         COMFS_CLASS_TD},
        {"DELETEQ TD",
         deleteTD,
         0,
         {0x0C, 0x06, 0x0A, 0x06, 0x00, 0x01, 0x01, 0x04, 0xD9, 0xE3, 0xC4, 0xD8},
         COMFS_CLASS_TD},
    };
    for (const Row &r : rows) {
        PincaOptions o = r.options;
        // The outputs start with values that no row expects, so an output that request leaves
        // alone fails the comparison. The name has room for eight characters and the terminator.
        uint32_t rc = 1;
        int32_t cls = -1;
        char name[9] = "x";
        EXPECT_EQ(hex(request(o, r.attach, &rc, &cls, name)), hex(r.expected)) << r.what;
        EXPECT_EQ(rc, QMV_OK) << r.what;
        EXPECT_EQ(cls, r.cls) << r.what;
        // The queue name is handed back for TD requests; for TS the "x" must have been replaced by
        // an empty string.
        EXPECT_STREQ(name, r.cls == COMFS_CLASS_TD ? "RTDQ" : "") << r.what;
    }
    // No freeAreas comes before this, so building requests must not leave a block behind by
    // itself.
    EXPECT_EQ(blocks(), 0u);
}

// The mirror rebuilds each request as the command it runs, and answers WRITEQ TS with the item written.
TEST_F(FSQueue, TheMirrorRebuildsTheCommandAndRepliesWithStatusOrItem) {
    uint8_t data[4] = {0x11, 0x22, 0x33, 0x44};
    int16_t item = 0;
    PincaOptions rewrite = rewriteItem5(data, &item);
    PincaOptions m;
    int32_t cls = -1;
    // This request has the 13-byte block in front, while later ones are built with attach 0:
    // decode has to find the command in both forms.
    ASSERT_EQ(decode(request(rewrite, 1), m, &cls), QMV_OK);
    EXPECT_EQ(cls, COMFS_CLASS_TS);
    EXPECT_EQ(m.Function, uint32_t(KOVA_FN_WRITEQ_TS));
    EXPECT_TRUE(has(m, KOVA_BIT_WRITEQ_TS_REWRITE) && has(m, KOVA_BIT_WRITEQ_TS_ITEM));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.Values.TDQUEUE.Raw), 8), "RTSQ0001");
    EXPECT_EQ(m.Values.ITEM.Half, 5);
    ASSERT_EQ(m.Values.LENGTH.Half, 4);
    // The data is compared by content, since FROM now points to the mirror's own area, which
    // freeAreas gives back below.
    EXPECT_EQ(std::memcmp(m.Values.FROM.Ptr, data, 4), 0);
    eib()->EIBRESP = 0;
    // The reply's 0x0C is 12 bytes: after the first five comes a field of 3 with the queue type 02
    // and the status 00 00, then the item field 02 00 05. For a REWRITE the item is the one that
    // was requested.
    EXPECT_EQ(hex(reply(m, QMV_OK)), "0C 06 0A 0A 00 03 02 00 00 02 00 05");
    freeAreas(m);

    // A new item's number comes back from the mirror's item area to the program's.
    PincaOptions write = rewrite;
    // ITEM stays marked without REWRITE, so it now names a variable to receive a number instead of
    // choosing an item.
    write.OpMask &= ~(1u << KOVA_BIT_WRITEQ_TS_REWRITE);
    ASSERT_EQ(decode(request(write, 0), m), QMV_OK);
    EXPECT_TRUE(has(m, KOVA_BIT_WRITEQ_TS_ITEM)) << "the mirror always asks for the item written";
    // No WRITEQ runs in this test, so 7 plays the number that the command would have stored. It
    // differs from the 5 in ITEM, which proves that the reply takes it from the variable behind
    // ITEM_2.
    int16_t mirrorItem = 7;
    m.Values.ITEM_2.Ptr = &mirrorItem;
    const Bytes status = reply(m, QMV_OK);
    EXPECT_EQ(hex(status), "0C 06 0A 0A 00 03 02 00 00 02 00 07");
    uint32_t resp = 0;
    EXPECT_EQ(apply(write, status, &resp), QMV_OK);
    EXPECT_EQ(resp, 0u);
    // The variable was 0 until apply wrote through the address that rewriteItem5 had stored, so
    // the 7 has made the whole way from the mirror to the program.
    EXPECT_EQ(item, 7);
    freeAreas(m);

    // READQ TD: a length field and an INTO area of that size in the mirror; an empty queue answers QZERO.
    PincaOptions readTD = tdQueue(KOVA_FN_READQ_TD, {KOVA_BIT_READQ_TD_INTO, KOVA_BIT_READQ_TD_LENGTH});
    readTD.Values.LENGTH.Half = 10;
    ASSERT_EQ(decode(request(readTD, 0), m, &cls), QMV_OK);
    EXPECT_EQ(cls, COMFS_CLASS_TD);
    EXPECT_EQ(m.Function, uint32_t(KOVA_FN_READQ_TD));
    EXPECT_STREQ(m.Values.TDQUEUE.Str, "RTDQ");
    EXPECT_EQ(m.Values.LENGTH.Half, 10);
    EXPECT_NE(m.Values.INTO.Ptr, nullptr);
    // The response is set by hand in place of an empty queue. With QMV_CONDITION the reply turns
    // 23 into the status 01 00, and the header shrinks to 9 bytes as there is no item field.
    eib()->EIBRESP = 23;
    EXPECT_EQ(hex(reply(m, QMV_CONDITION)), "09 06 0A 0A 00 03 01 01 00");
    freeAreas(m);
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(FSQueue, DamagedQueueRequestsAreRefused) {
    // The header length 0x14 is 20: 8 fixed bytes, 8 of name, 3 for item 3 and 1 for a length
    // field of size zero. The damaged rows differ from a valid request like this in one point
    // each, so a refusal can be traced to that point.
    const Bytes good =
        cat({{0x14, 0x06, 0x0A, 0x04, 0x00, 0x01, 0x02, 0x08}, RTSQ, {0x02, 0x00, 0x03, 0x00}});
    struct Row {
        const char *what;
        Bytes message;
    };
    // The header-length row claims 0x30, or 48 bytes, where 16 are present. The row with data
    // behind keeps a correct header of 20 and fails because a READQ has no use for the extra byte.
    const Row rows[] = {
        {"name length 0", {0x0A, 0x06, 0x0A, 0x06, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00}},
        {"queue type 3", cat({{0x10, 0x06, 0x0A, 0x06, 0x00, 0x01, 0x03, 0x08}, RTSQ})},
        {"item field of 3",
         cat({{0x14, 0x06, 0x0A, 0x04, 0x00, 0x01, 0x02, 0x08}, RTSQ, {0x03, 0, 0, 3, 0}})},
        {"a READQ with data behind", cat({good, {0x55}})},
        {"header longer than the request", cat({{0x30, 0x06, 0x0A, 0x06, 0x00, 0x01, 0x02, 0x08}, RTSQ})},
        {"queue-type field empty", cat({{0x10, 0x06, 0x0A, 0x06, 0x00, 0x00, 0x02, 0x08}, RTSQ})},
        {"unknown request code", cat({{0x10, 0x06, 0x0A, 0x07, 0x00, 0x01, 0x02, 0x08}, RTSQ})},
    };
    for (const Row &r : rows) {
        PincaOptions m;
        uint32_t rc = 0;
        const std::string log = logged([&] { rc = decode(r.message, m); });
        EXPECT_EQ(rc, COMFS_EMALFORMED) << r.what;
        EXPECT_NE(log.find("QMV027016E"), std::string::npos) << r.what << log;
        // freeAreas skips null pointers, so it fits whether or not decode had obtained an area
        // before it refused the message.
        freeAreas(m);
    }
    PincaOptions m;
    ASSERT_EQ(decode(good, m), QMV_OK) << "the good request the damaged ones come from";
    // A length field that is present with size zero is accepted and read as 0, unlike a name of
    // length zero, which the first row shows refused.
    EXPECT_EQ(m.Values.LENGTH.Half, 0) << "an empty length field";
    freeAreas(m);
    EXPECT_EQ(blocks(), 0u);
}

// Replies into the program: items cut to the program's LENGTH (also 0) with LENGERR and the full length, a
// SET item kept in the task's SET buffer, status codes by the table and by what the command accepts.
TEST_F(FSQueue, RepliesSetTheProgramsAreasAndConditions) {
    uint8_t into[64];
    int16_t length = -1, count = -1;
    const Bytes item40(40, 0x41);
    struct Row {
        const char *what;
        uint32_t function;
        int16_t length;
        Bytes reply;
        uint32_t rc, resp;
        int16_t lengthAfter;
        uint32_t copied;
    };
    // The columns after the reply are the result, the EIB response, the program's length variable
    // and the number of bytes copied. In the first row the length field 02 00 19 gives the full
    // length 25 though just 10 bytes came, so the program gets 10 bytes, length 25 and LENGERR
    // (22). Without that field the size of the data counts, as with 40 bytes into 30. A status the
    // command does not accept, or one outside the table, becomes 54.
    const Row rows[] = {
        {"TD LENGERR with a length field", KOVA_FN_READQ_TD, 10,
         cat({{0x0D, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x19},
              Bytes(10, 0x42)}),
         QMV_CONDITION, 22, 25, 10},
        {"40 bytes into LENGTH 30, no length field", KOVA_FN_READQ_TS, 30,
         cat({{0x0B, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}, item40}), QMV_CONDITION, 22,
         40, 30},
        {"LENGTH 0 copies nothing", KOVA_FN_READQ_TS, 0,
         cat({{0x0B, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}, item40}), QMV_CONDITION, 22,
         40, 0},
        {"a whole item with its count", KOVA_FN_READQ_TS, 64,
         cat({{0x0D, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00}, item40}),
         QMV_OK, 0, 40, 40},
        {"QZERO",
         KOVA_FN_READQ_TD,
         10,
         {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x01, 0x01, 0x00},
         QMV_CONDITION,
         23,
         -1,
         0},
        {"ITEMERR",
         KOVA_FN_READQ_TS,
         10,
         {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x02, 0x04, 0x00},
         QMV_CONDITION,
         26,
         -1,
         0},
        {"DISABLED is not a READQ TS condition",
         KOVA_FN_READQ_TS,
         10,
         {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x02, 0x00, 0x10},
         QMV_CONDITION,
         54,
         -1,
         0},
        {"a code outside the table",
         KOVA_FN_READQ_TD,
         10,
         {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x01, 0x00, 0x03},
         QMV_CONDITION,
         54,
         -1,
         0},
        {"0xFF00",
         KOVA_FN_READQ_TD,
         10,
         {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x01, 0xFF, 0x00},
         QMV_CONDITION,
         54,
         -1,
         0},
        {"a data reply's type field not of 2",
         KOVA_FN_READQ_TS,
         10,
         {0x08, 0x06, 0x0A, 0x08, 0x00, 0x01, 0x02, 0x00},
         COMFS_EMALFORMED,
         0,
         -1,
         0},
        {"a field past the header",
         KOVA_FN_READQ_TS,
         10,
         {0x0A, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x05},
         COMFS_EMALFORMED,
         0,
         -1,
         0},
    };
    for (const Row &r : rows) {
        // The area must be zero before each row because the number of bytes copied is found by
        // scanning to the first zero. That works as the items consist of 0x41 or 0x42.
        std::memset(into, 0, sizeof into);
        // A value of -1 that is still there afterwards means the length was not touched, which the
        // rows with a pure status reply expect.
        length = -1;
        count = -1;
        const bool ts = r.function == KOVA_FN_READQ_TS;
        PincaOptions o = ts ? tsQueue(r.function, {KOVA_BIT_READQ_TS_INTO, KOVA_BIT_READQ_TS_LENGTH,
                                                   KOVA_BIT_READQ_TS_NUMITEMS})
                            : tdQueue(r.function, {KOVA_BIT_READQ_TD_INTO, KOVA_BIT_READQ_TD_LENGTH});
        o.Values.INTO.Ptr = into;
        o.Values.LENGTH.Half = r.length;
        o.Values.LENGTH_2.Ptr = &length;
        o.Values.NUMITEMS.Ptr = &count;
        uint32_t resp = 0;
        uint32_t rc = 0;
        logged([&] { rc = apply(o, r.reply, &resp); });
        EXPECT_EQ(rc, r.rc) << r.what;
        // The response and areas are not part of what a malformed reply promises here, so the
        // zeros and -1 in those rows are placeholders that are not compared.
        if (r.rc == COMFS_EMALFORMED) continue;
        EXPECT_EQ(resp, r.resp) << r.what;
        EXPECT_EQ(length, r.lengthAfter) << r.what;
        uint32_t filled = 0;
        while (filled < sizeof into && into[filled] != 0)
            ++filled;
        EXPECT_EQ(filled, r.copied) << r.what;
        if (ts) {
            // The count field starts at byte 9 of a data reply (type 0x08). If its size is 2 the
            // program gets 4, the value in that row; otherwise the count becomes 0, also for a
            // status reply, while the length variable keeps its -1 there. The size test comes
            // first because status replies have just 9 bytes.
            EXPECT_EQ(count, r.reply.size() > 9 && r.reply[3] == 0x08 && r.reply[9] == 2 ? 4 : 0) << r.what;
        }
    }
    // DELETEQ TD answered DISABLED: not a condition DELETEQ takes.
    PincaOptions del = tdQueue(KOVA_FN_DELETEQ_TD, {});
    uint32_t resp = 0;
    EXPECT_EQ(apply(del, {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x01, 0x00, 0x10}, &resp), QMV_CONDITION);
    EXPECT_EQ(resp, 54u);
    EXPECT_EQ(apply(del, {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x01, 0x40, 0x00}, &resp), QMV_CONDITION);
    EXPECT_EQ(resp, 44u) << "QIDERR";
    // A missing area of the program's the reply must fill.
    PincaOptions noLength = tsQueue(KOVA_FN_READQ_TS, {KOVA_BIT_READQ_TS_INTO, KOVA_BIT_READQ_TS_LENGTH});
    // The 40-byte item fits into LENGTH 64, so the length variable, whose address is not set, is
    // the one thing that can stop this reply.
    noLength.Values.INTO.Ptr = into;
    noLength.Values.LENGTH.Half = 64;
    EXPECT_EQ(apply(noLength,
                    cat({{0x0B, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}, item40}), &resp),
              COMFS_ENO_AREA);
    // A reply of the other queue kind abends the task.
    PincaOptions td = tdQueue(KOVA_FN_READQ_TD, {KOVA_BIT_READQ_TD_INTO, KOVA_BIT_READQ_TD_LENGTH});
    // The areas are given this time, so that the wrong queue type 02 in the reply is what ends the
    // command and not a missing area.
    td.Values.INTO.Ptr = into;
    td.Values.LENGTH_2.Ptr = &length;
    // The abend inside the capture, so that the capture always ends.
    bool abended = false;
    logged([&] {
        abended = kovatest::abends([&] {
            apply(td, {0x09, 0x06, 0x0A, 0x0A, 0x00, 0x03, 0x02, 0x00, 0x00}, &resp);
        });
    });
    EXPECT_TRUE(abended);
    EXPECT_EQ(abendCode(), "A27B");
}

TEST_F(FSQueue, ASetReplyIsKeptInTheTasksSetBuffer) {
    PincaOptions o = tsQueue(KOVA_FN_READQ_TS, {KOVA_BIT_READQ_TS_SET, KOVA_BIT_READQ_TS_LENGTH});
    void *set = nullptr;
    int16_t length = 0;
    // For SET the program passes the address of its pointer, and apply stores the buffer's address
    // there. No INTO area and no maximum length are given, so the full five bytes count.
    o.Values.SET.Ptr = &set;
    o.Values.LENGTH_2.Ptr = &length;
    uint32_t resp = 0;
    const Bytes item = {1, 2, 3, 4, 5};
    ASSERT_EQ(
        apply(o, cat({{0x0B, 0x06, 0x0A, 0x08, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00}, item}), &resp),
        QMV_OK);
    EXPECT_EQ(resp, 0u);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(length, 5);
    // The buffer belongs to the task and not to the test, so it is read but not freed.
    EXPECT_EQ(hex(static_cast<uint8_t *>(set), 5), "01 02 03 04 05");
}

TEST_F(FSQueue, StartAndCancelRequestsCarryTheirFieldsAndTheMirrorReadsThem) {
    uint8_t data[20];
    for (uint8_t i = 0; i < 20; ++i)
        data[i] = uint8_t(0xA0 + i);
    PincaOptions ab = command(KOVA_FN_START, {KOVA_BIT_START_TRANSID});
    std::strcpy(ab.Values.TRANSID.Str, "AB");
    char name[9] = "x";
    int32_t cls = -1;
    // Options that are not given still take a length byte of zero, which keeps the later fields in
    // their places. Without INTERVAL the time field is sent all the same, as six bytes of packed
    // zero ending in 0C.
    EXPECT_EQ(hex(request(ab, 0, nullptr, &cls, name)),
              "16 06 08 02 40 01 00 02 C1 C2 00 00 00 00 00 06 00 00 00 00 00 0C");
    EXPECT_STREQ(name, "AB");
    EXPECT_EQ(cls, COMFS_CLASS_INTERVAL);

    PincaOptions strt =
        command(KOVA_FN_START, {KOVA_BIT_START_TRANSID, KOVA_BIT_START_INTERVAL, KOVA_BIT_START_FROM,
                                KOVA_BIT_START_LENGTH, KOVA_BIT_START_RTRANSID, KOVA_BIT_START_TERMID});
    std::strcpy(strt.Values.TRANSID.Str, "STRT");
    std::strcpy(strt.Values.TERMINAL.Str, "T1");
    // RTRANSID is a raw field of four bytes, so its two zero bytes are sent and counted in the
    // length 04. TERMINAL is a string, and "T1" goes out with length 02.
    std::memcpy(strt.Values.RTRANSID.Raw, "RT\0\0", 4);
    const uint8_t interval[4] = {0x00, 0x10, 0x20, 0x3C};
    std::memcpy(strt.Values.INTERVAL.B4, interval, 4);
    strt.Values.FROM.Ptr = data;
    strt.Values.LENGTH.Half = 20;
    const Bytes message = request(strt, 1);
    // The slice skips the 13-byte block and takes the 30 bytes (0x1E) of the START header. The
    // four-byte interval 00 10 20 3C is widened on the left to six bytes.
    EXPECT_EQ(hex(Bytes(message.begin() + 13, message.begin() + 13 + 30)),
              "1E 06 08 02 40 01 00 04 E2 E3 D9 E3 02 E3 F1 04 D9 E3 00 00 00 00 00 06 00 00 00 10 20 3C")
        << hex(message);
    EXPECT_EQ(message.size(), size_t(13 + 30 + 20)) << "the data behind the header";

    PincaOptions m;
    int32_t noReply = -1;
    std::vector<uint8_t> exact(message);
    // ComFS_FSXform2 is called directly because the test needs its no-reply flag, which decode
    // does not hand out. The assignment inside the call clears m before its address is passed.
    ASSERT_EQ(ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &(m = cleared()), &noReply, &cls),
              QMV_OK);
    EXPECT_EQ(noReply, 0);
    EXPECT_EQ(m.Function, uint32_t(KOVA_FN_START));
    EXPECT_STREQ(m.Values.TRANSID.Str, "STRT");
    EXPECT_STREQ(m.Values.TERMINAL.Str, "T1");
    EXPECT_TRUE(has(m, KOVA_BIT_START_INTERVAL) && !has(m, KOVA_BIT_START_TIME));
    EXPECT_EQ(hex(m.Values.INTERVAL.B4, 4), "00 10 20 3C");
    // These are the ASCII letters RT again, with the zero bytes kept: the translation leaves zeros
    // alone in both directions.
    EXPECT_EQ(hex(m.Values.RTRANSID.Raw, 4), "52 54 00 00");
    // A field of length zero in the request must leave its option unmarked, so the mirror's START
    // does not run with an empty REQID, QUEUE or RTERMID.
    EXPECT_FALSE(has(m, KOVA_BIT_START_REQID) || has(m, KOVA_BIT_START_QUEUE) ||
                 has(m, KOVA_BIT_START_RTERMID));
    ASSERT_EQ(m.Values.LENGTH.Half, 20);
    EXPECT_EQ(std::memcmp(m.Values.FROM.Ptr, data, 20), 0);
    freeAreas(m);

    // NOCHECK PROTECT, no data: no reply wanted, FROM not marked.
    PincaOptions nocheck = ab;
    // FROM is marked but LENGTH is still 0 from the cleared options, so no data follows the header
    // and the mirror has nothing to mark FROM for.
    nocheck.OpMask |= 1u << KOVA_BIT_START_NOCHECK | 1u << KOVA_BIT_START_PROTECT | 1u << KOVA_BIT_START_FROM;
    nocheck.Values.FROM.Ptr = data;
    const Bytes quiet = request(nocheck, 0, nullptr, &cls);
    // The flag byte is 0x20 here, where the START with a reply had 0x40, and the class changes
    // from INTERVAL to NOREPLY.
    EXPECT_EQ(quiet[4], 0x20);
    EXPECT_EQ(cls, COMFS_CLASS_NOREPLY);
    exact.assign(quiet.begin(), quiet.end());
    ASSERT_EQ(ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &(m = cleared()), &noReply, &cls),
              QMV_OK);
    EXPECT_EQ(noReply, 1);
    EXPECT_TRUE(has(m, KOVA_BIT_START_NOCHECK) && has(m, KOVA_BIT_START_PROTECT) &&
                !has(m, KOVA_BIT_START_FROM));

    // A first field of 2: the time type is its last byte (not 0: TIME), TRANSID behind it; the header ends
    // after TRANSID.
    const Bytes timed = {0x0B, 0x06, 0x08, 0x02, 0x40, 0x02, 0x00, 0x01, 0x02, 0xC1, 0xC2};
    ASSERT_EQ(decode(timed, m), QMV_OK);
    EXPECT_STREQ(m.Values.TRANSID.Str, "AB");
    // The time type alone marks nothing: with the header ending after TRANSID at 11 bytes there is
    // no time field, so neither option is set.
    EXPECT_FALSE(has(m, KOVA_BIT_START_INTERVAL) || has(m, KOVA_BIT_START_TIME));
    const Bytes timeField = {0x13, 0x06, 0x08, 0x02, 0x40, 0x01, 0x01, 0x02, 0xC1, 0xC2,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x12, 0x34, 0x5C};
    ASSERT_EQ(decode(timeField, m), QMV_OK);
    EXPECT_TRUE(has(m, KOVA_BIT_START_TIME));
    EXPECT_EQ(hex(m.Values.TIME.B4, 4), "00 12 34 5C") << "a short field padded as a packed number";
    Bytes cut = timeField;
    // The header length drops from 19 to 17 while the bytes stay. The time field begins at offset
    // 15 and claims 3 bytes, which would run to 19, so it must be refused even though the message
    // itself is long enough.
    cut[0] = 0x11;
    uint32_t rc = 0;
    logged([&] { rc = decode(cut, m); });
    EXPECT_EQ(rc, COMFS_EMALFORMED) << "a time field past the header";

    // RTRANSID of 2 bytes: the rest blanks.
    const Bytes rtrans = {0x0E, 0x06, 0x08, 0x02, 0x40, 0x01, 0x00, 0x02, 0xC1, 0xC2, 0x00, 0x02, 0xD9, 0xE3};
    ASSERT_EQ(decode(rtrans, m), QMV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.Values.RTRANSID.Raw), 4), "RT  ");

    // 32767 data bytes are taken, 32768 refused; flag 0x02 is unsupported; a START without TRANSID refused.
    for (const uint32_t n : {32767u, 32768u}) {
        // The extra bytes can simply be appended, because the header's length byte does not count
        // data.
        const Bytes big = cat({request(ab, 0), Bytes(n, 0x5A)});
        logged([&] { rc = decode(big, m); });
        EXPECT_EQ(rc, n == 32767 ? QMV_OK : COMFS_EMALFORMED) << n;
        if (rc == QMV_OK) {
            EXPECT_EQ(m.Values.LENGTH.Half, 32767);
        }
        freeAreas(m);
    }
    Bytes flagged = request(ab, 0);
    flagged[4] |= 0x02;
    // A known layout with an unknown flag gets its own result, so a caller can tell it from a
    // damaged message.
    EXPECT_EQ(decode(flagged, m), COMFS_EUNSUPPORTED);
    logged([&] { rc = decode({0x08, 0x06, 0x08, 0x02, 0x40, 0x01, 0x00, 0x00}, m); });
    EXPECT_EQ(rc, COMFS_EMALFORMED);

    // CANCEL REQID TRANSID, and without REQID: the mirror's REQID is 8 blanks.
    PincaOptions cancel = command(KOVA_FN_CANCEL, {KOVA_BIT_CANCEL_REQID, KOVA_BIT_CANCEL_TRANSID});
    std::memcpy(cancel.Values.REQID.Raw, "RQ000001", 8);
    std::strcpy(cancel.Values.TRANSID.Str, "STRT");
    // CANCEL puts REQID before TRANSID, and the 0x14 header is 7 + 8 + 1 + 4 = 20 bytes. The name
    // handed back is the TRANSID.
    EXPECT_EQ(hex(request(cancel, 0, nullptr, &cls, name)),
              "14 06 08 06 00 00 08 D9 D8 F0 F0 F0 F0 F0 F1 04 E2 E3 D9 E3");
    EXPECT_STREQ(name, "STRT");
    ASSERT_EQ(decode(request(cancel, 0), m), QMV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.Values.REQID.Raw), 8), "RQ000001");
    EXPECT_STREQ(m.Values.TRANSID.Str, "STRT");
    PincaOptions byTran = command(KOVA_FN_CANCEL, {KOVA_BIT_CANCEL_TRANSID});
    std::strcpy(byTran.Values.TRANSID.Str, "STRT");
    ASSERT_EQ(decode(request(byTran, 0), m), QMV_OK);
    // The requester did not mark REQID, but the mirror's command has it marked, with blanks as its
    // value.
    EXPECT_TRUE(has(m, KOVA_BIT_CANCEL_REQID));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.Values.REQID.Raw), 8), "        ");
    EXPECT_EQ(blocks(), 0u);
}

// A START without a reply carries a new id behind its time field, where a reader that knows none stops
// reading; a reshipment's request takes the id it was queued with. A START with a reply carries none.
TEST_F(FSQueue, StartsWithoutAReplyCarryAnIdThatTheirReshipmentKeeps) {
    PincaOptions ab = command(KOVA_FN_START, {KOVA_BIT_START_TRANSID});
    std::strcpy(ab.Values.TRANSID.Str, "AB");
    comfs::StartId id{}, again{};
    // The length 22 is the full size of this request (0x16), so the answer is no because there is
    // no id field, not because the message was cut short.
    EXPECT_FALSE(comfs::startIdOf(request(ab, 0).data(), 22, &id)) << "a START with a reply";
    PincaOptions nocheck = ab;
    nocheck.OpMask |= 1u << KOVA_BIT_START_NOCHECK;
    for (const int32_t attach : {0, 1}) {
        Bytes first = request(nocheck, attach), second = request(nocheck, attach);
        const size_t at = attach != 0 ? 13 : 0;
        // The 17 added bytes are one length byte and a 16-byte id. The header count grows with
        // them to 39; otherwise they would lie behind the header and be taken for START data.
        ASSERT_EQ(first.size(), at + 22 + 17) << hex(first);
        EXPECT_EQ(first[at], 22 + 17) << "in the header";
        EXPECT_EQ(first[at + 22], 16);
        ASSERT_TRUE(comfs::startIdOf(first.data(), uint32_t(first.size()), &id));
        ASSERT_TRUE(comfs::startIdOf(second.data(), uint32_t(second.size()), &again));
        EXPECT_NE(id, again) << "each START its own";
        EXPECT_EQ(std::memcmp(first.data() + at + 23, id.data(), 16), 0);
        ASSERT_TRUE(comfs::setStartIdOf(second.data(), uint32_t(second.size()), id));
        // Two requests of the same command become identical once the second has the first one's
        // id, so the id is the sole difference between them and setStartIdOf changes nothing else.
        EXPECT_EQ(first, second);

        PincaOptions m;
        ASSERT_EQ(decode(first, m), QMV_OK);
        EXPECT_STREQ(m.Values.TRANSID.Str, "AB");
        // FROM stays unmarked, which shows that the mirror did not mistake the id for data.
        EXPECT_TRUE(has(m, KOVA_BIT_START_NOCHECK) && !has(m, KOVA_BIT_START_FROM)) << "no data";
        // An id field of another size, or cut off, is no id.
        Bytes odd = first;
        odd[at + 22] = 15;
        EXPECT_FALSE(comfs::startIdOf(odd.data(), uint32_t(odd.size()), &again));
        EXPECT_FALSE(comfs::startIdOf(first.data(), uint32_t(first.size() - 1), &again));
    }
    EXPECT_EQ(blocks(), 0u);
}

TEST_F(FSQueue, StartAndCancelRepliesCarryTheRequestIdAndConditions) {
    PincaOptions start = command(KOVA_FN_START, {KOVA_BIT_START_TRANSID});
    std::strcpy(start.Values.TRANSID.Str, "STRT");
    // The command got no REQID, so the reply takes the id from the EIB and sends it in EBCDIC.
    // When the START named a REQID itself, as in the next case, the field is sent empty.
    std::memcpy(eib()->EIBREQID, "GEN00042", 8);
    const Bytes generated = reply(start, QMV_OK);
    EXPECT_EQ(hex(generated), "10 06 08 04 00 01 00 08 C7 C5 D5 F0 F0 F0 F4 F2");
    PincaOptions named = start;
    named.OpMask |= 1u << KOVA_BIT_START_REQID;
    EXPECT_EQ(hex(reply(named, QMV_OK)), "08 06 08 04 00 01 00 00");
    const std::pair<uint32_t, const char *> conditions[] = {{28, "08"}, {22, "FF"}, {70, "20"}};
    for (const auto &[resp, status] : conditions) {
        eib()->EIBRESP = resp;
        // A condition reply ends after the status byte, with 7 bytes and no REQID field.
        EXPECT_EQ(hex(reply(start, QMV_CONDITION)), std::string("07 06 08 04 00 01 ") + status) << resp;
    }

    // Blanking the field first proves that the id found after apply came out of the reply and is
    // not the one set above.
    std::memset(eib()->EIBREQID, ' ', 8);
    uint32_t resp = 0;
    EXPECT_EQ(apply(start, generated, &resp), QMV_OK);
    EXPECT_EQ(std::string(eib()->EIBREQID, 8), "GEN00042");
    // Status 01 gives 16 and the unlisted 10 gives 54. A status field of two bytes is not
    // malformed for a START but also ends as 54.
    const std::pair<Bytes, uint32_t> statuses[] = {{{0x07, 0x06, 0x08, 0x04, 0x00, 0x01, 0x10}, 54},
                                                   {{0x07, 0x06, 0x08, 0x04, 0x00, 0x01, 0x01}, 16},
                                                   {{0x08, 0x06, 0x08, 0x04, 0x00, 0x02, 0x00, 0x01}, 54}};
    for (const auto &[bytes, expected] : statuses) {
        EXPECT_EQ(apply(start, bytes, &resp), QMV_CONDITION) << hex(bytes);
        EXPECT_EQ(resp, expected) << hex(bytes);
    }
    uint32_t rc = 0;
    logged([&] { rc = apply(start, {0x07, 0x06, 0x08, 0x04, 0x00, 0x00, 0x00}, &resp); });
    EXPECT_EQ(rc, COMFS_EMALFORMED) << "an empty status field";
    // The REQID field claims 8 bytes and the header 16, but the message stops after 9.
    logged([&] { rc = apply(start, {0x10, 0x06, 0x08, 0x04, 0x00, 0x01, 0x00, 0x08, 0xC7}, &resp); });
    EXPECT_EQ(rc, COMFS_EMALFORMED) << "a REQID past the reply";

    PincaOptions cancel = command(KOVA_FN_CANCEL, {KOVA_BIT_CANCEL_REQID});
    EXPECT_EQ(hex(reply(cancel, QMV_OK)), "07 06 08 08 00 01 00");
    eib()->EIBRESP = 13;
    EXPECT_EQ(hex(reply(cancel, QMV_CONDITION)), "07 06 08 08 00 01 01");
    EXPECT_EQ(apply(cancel, {0x07, 0x06, 0x08, 0x08, 0x00, 0x01, 0x00}, &resp), QMV_OK);
    // The same status byte 01 that gives 16 for a START gives 13 here, so the code must be looked
    // up by command.
    EXPECT_EQ(apply(cancel, {0x07, 0x06, 0x08, 0x08, 0x00, 0x01, 0x01}, &resp), QMV_CONDITION);
    EXPECT_EQ(resp, 13u);
    // CANCEL is stricter than START: a two-byte status field is refused as malformed instead of
    // giving 54.
    logged([&] { rc = apply(cancel, {0x07, 0x06, 0x08, 0x08, 0x00, 0x02, 0x01, 0x00}, &resp); });
    EXPECT_EQ(rc, COMFS_EMALFORMED);
    // A CANCEL reply read for a START abends the task.
    // The abend inside the capture, so that the capture always ends.
    bool abended = false;
    logged([&] {
        // The bytes form a valid CANCEL reply, accepted above; what differs from a START reply is
        // the code 08 in place of 04.
        abended = kovatest::abends([&] { apply(start, {0x07, 0x06, 0x08, 0x08, 0x00, 0x01, 0x00}, &resp); });
    });
    EXPECT_TRUE(abended);
    EXPECT_EQ(abendCode(), "A27B");
    EXPECT_EQ(blocks(), 0u);
}

} // namespace comfs_queue_test
