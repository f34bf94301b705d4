// The reader of routed terminal messages on byte tables, on both sides: the status record's terminal I/O,
// the terminal data, TCTUA and COMMAREA records, the terminal's routing fields and flags, the task's EIB,
// refused messages, the converters of a partner of another code set, and damaged messages read within
// their bytes.
#include "com/tr/test/comtr_region.h"

#include "sto/re/store.h"
#include "ter/bm/terbm_stream.h"
#include "test/support/fuzzmutate.h"
#include "test/support/kovatest.h"

#include <cstring>
#include <random>
#include <string>

namespace {

using comtrtest::Bytes;

// A routed message of type 0: the routing header with flags, then the records.
Bytes message(std::initializer_list<Bytes> records, uint8_t flags = 0x01) {
    // The flags sit at offset 4 and the first record starts at offset 6; the refused cases rely on
    // both.
    Bytes m = {0x06, 0x43, 0x80, 0x00, flags, 0x00};
    for (const Bytes &r : records)
        m.insert(m.end(), r.begin(), r.end());
    return m;
}
// A record of id with data, its length form by its id.
Bytes record(uint8_t id, const Bytes &data) {
    Bytes r = {id};
    // Ids 0x10 to 0x80 have one length byte that counts itself and the id: 0x10 with data 7D
    // becomes 10 03 7D. The other ids have two, high byte first, and count three head bytes: 0x04
    // with seven data bytes starts 04 00 0A.
    if (id >= 0x10 && id <= 0x80) {
        r.push_back(uint8_t(data.size() + 2));
    } else {
        r.push_back(uint8_t((data.size() + 3) >> 8));
        r.push_back(uint8_t(data.size() + 3));
    }
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// Builds the eight-byte status of an output: control is data byte 1, d3 byte 3 and d4 byte 4. With
// the head the record is 11 bytes long.
Bytes statusRecord(uint8_t control, uint8_t d3 = 0x00, uint8_t d4 = 0x41) {
    return record(0x01, {0x00, control, 0x00, d3, d4, 0x00, 0x00, 0x00});
}

// Runs the reader against term_, an entry of the fixture's own with a 16-byte TCTUA. What a
// message leaves behind is then found in three places: the Read that read() returns, the fields of
// term_, and the task's EIB and routing area.
class RoutedInput : public comtrtest::RoutingRegion {
  protected:
    void SetUp() override {
        RoutingRegion::SetUp();
        // A fatal failure in the base's SetUp ends only that function, so without this check the
        // code below would run on a region that was not set up.
        if (HasFatalFailure()) return;
        void *area = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(16, nullptr, 28, &area), QMV_OK);
        std::memset(area, 0, 16);
        term_.UserArea = area;
        term_.TCTUALen = 16;
        std::strcpy(term_.Key, "T001");
        // A partner of this region's code set: its areas need no conversion exit.
        codePage(SupOS_LangInfo());
    }
    void TearDown() override {
        // Without a TCA there is no task whose storage could be freed. With one, the COMMAREA, the
        // saved screen and the converters are released ahead of the base teardown.
        if (TasTA_TheTCA != nullptr) {
            ComTR_Xform24FreeCommArea(&term_, COMTR_XFORM_2);
            if (term_.ScreenImage) StoRE_TaskSHFree(term_.ScreenImage.get());
            ComTR_XformEndIConv();
        }
        RoutingRegion::TearDown();
    }
    // A saved screen on the terminal.
    void giveScreen() {
        // The content of the 64 bytes is left unset, since the tests look only at whether the
        // terminal still has a screen.
        void *screen = nullptr;
        ASSERT_EQ(StoRE_TaskSharedAllocate(64, nullptr, &screen, 0, 28), QMV_OK);
        term_.ScreenImage = screen;
    }
    // A reference into the running task, so a test can reset a mark here and see whether the
    // reader sets it again.
    static ComTR_TaskArea &routing() { return TasTA_TheTCA->Task.TCA_ComSUBET.Routing; }

    // The outcome of one read.
    struct Read {
        uint32_t rc;
        Bytes data;
        std::string next;
        uint8_t immediate;
        uint32_t io, input, asis;
    };
    // Calls the reader once and gathers its outputs. The terminal data comes back in task storage
    // that the caller owns, so it is copied and freed here; the block counts in the tests depend
    // on that.
    Read read(const Bytes &m, uint16_t xform) {
        Read r{};
        uint8_t *data = nullptr;
        uint16_t n = 0;
        // The question mark would survive if the reader left the buffer alone, so an empty next
        // shows that the reader itself wrote the terminator.
        char next[COMTR_NEXT_TRAN_MAX + 1] = "?";
        // The checks expect 0 or 1 from a status record, so a 7 afterwards means that the reader
        // did not write this output.
        r.asis = 7;
        r.rc = ComTR_Xform24TermIOData(m.data(), int32_t(m.size()), xform, "RGB", &term_, &data, &n, next,
                                       &r.immediate, &r.io, &r.input, &r.asis);
        if (data != nullptr) {
            r.data.assign(data, data + n);
            EXPECT_EQ(StoTA_Deallocate(data), QMV_OK);
        }
        r.next = next;
        return r;
    }
    RegTE_IEntry term_{};
};

TEST_F(RoutedInput, StatusRecordGivesTheTerminalIO) {
    const Bytes data = record(0x04, {0x31, 0xC3, 0x11, 0x40, 0x40, 'H', 'I'});
    // The control byte decides the operation. 0x05 is a send and 0x85 adds the erase, which turns
    // the first byte from '1' into '5'. 0x10 alone receives, 0x10 with 0x01 converses, and 0x14
    // reads the buffer only if d3 has 0x80. With d4 at 0x40 instead of 0x41 the second byte loses
    // its top bit: 0xC3 becomes 0x43.
    const struct {
        const char *what;
        Bytes status;
        uint32_t io;
        uint8_t first, second;
    } cases[] = {
        {"send, WCC asked", statusRecord(0x05, 0, 0x40), COMTR_IO_SEND, '1', 0x43},
        {"send", statusRecord(0x05), COMTR_IO_SEND, '1', 0xC3},
        {"erase/write", statusRecord(0x85, 0, 0x40), COMTR_IO_SEND, '5', 0x43},
        {"converse", statusRecord(0x17), COMTR_IO_CONVERSE, '1', 0xC3},
        {"send and receive bits", statusRecord(0x11), COMTR_IO_CONVERSE, '1', 0xC3},
        {"receive", statusRecord(0x10), COMTR_IO_RECEIVE, '6', 0xC3},
        {"read buffer", statusRecord(0x14, 0x80), COMTR_IO_READBUFFER, '2', 0xC3},
        {"0x14 without the read-buffer bit", statusRecord(0x14), COMTR_IO_RECEIVE, '6', 0xC3},
        {"last output of a mark", statusRecord(0x00), COMTR_IO_SEND, '1', 0xC3},
    };
    for (const auto &c : cases) {
        const Read r = read(message({c.status, data}), COMTR_XFORM_4);
        ASSERT_EQ(r.rc, 0u) << c.what;
        EXPECT_EQ(r.io, c.io) << c.what;
        // Fatal, because the next checks index the data; the size also shows that the first two
        // bytes are replaced in place and none are added.
        ASSERT_EQ(r.data.size(), 7u) << c.what;
        EXPECT_EQ(r.data[0], c.first) << c.what;
        EXPECT_EQ(r.data[1], c.second) << c.what;
        EXPECT_EQ(r.asis, 0u) << c.what;
    }
    // Bit 0x02 of d3 is what raises asis; the cases above leave it clear and get 0.
    EXPECT_EQ(read(message({statusRecord(0x10, 0x02)}), COMTR_XFORM_4).asis, 1u);
    EXPECT_EQ(read(message({data}), COMTR_XFORM_4).asis, 7u) << "written by a status record only";
    // An erase/write gives up the saved screen once every record was read.
    giveScreen();
    ASSERT_EQ(read(message({statusRecord(0x85), data}), COMTR_XFORM_4).rc, 0u);
    EXPECT_FALSE(term_.ScreenImage);
    giveScreen();
    // ... but a refused message puts it back.
    EXPECT_EQ(read(message({statusRecord(0x85), record(0x02, {1, 2, 3, 4})}), COMTR_XFORM_4).rc,
              COMTR_RC_MALFORMED);
    EXPECT_TRUE(term_.ScreenImage);
}

TEST_F(RoutedInput, TerminalDataRecords) {
    // FF E0 alone stands for no data, but with more behind it is data whose first byte is
    // replaced: by '1' under transform 4, by 0x00 under transform 2. Transform 2 drops its two
    // leading bytes before that test, so 00 00 FF E0 41 shrinks to FF E0 41 and comes out as 00 E0
    // 41.
    const struct {
        const char *what;
        uint16_t xform;
        Bytes data;
        Bytes out;
    } cases[] = {
        {"no data", COMTR_XFORM_4, {0xFF, 0xE0}, {}},
        {"0xFF 0xE0 and more", COMTR_XFORM_4, {0xFF, 0xE0, 0x41}, {'1', 0xE0, 0x41}},
        {"transform 2 drops two bytes", COMTR_XFORM_2, {0x00, 0x00, 0x7D, 0x40, 0x40}, {0x7D, 0x40, 0x40}},
        {"transform 2, no data", COMTR_XFORM_2, {0x00, 0x00, 0xFF, 0xE0}, {}},
        {"transform 2, 0xFF 0xE0 and more",
         COMTR_XFORM_2,
         {0x00, 0x00, 0xFF, 0xE0, 0x41},
         {0x00, 0xE0, 0x41}},
        {"transform 2, two bytes only", COMTR_XFORM_2, {0x00, 0x00}, {}},
    };
    for (const auto &c : cases) {
        // Counted anew for each case. As read() frees the data it is given, an equal count
        // afterwards means the reader kept no working storage.
        const uint16_t before = blocks();
        const Read r = read(message({record(0x04, c.data)}), c.xform);
        ASSERT_EQ(r.rc, 0u) << c.what;
        EXPECT_EQ(r.data, c.out) << c.what;
        EXPECT_EQ(blocks(), before) << c.what;
    }
}

TEST_F(RoutedInput, TctuaCommAreaAndNextTransaction) {
    // A TCTUA of exactly TCTUALen bytes is copied; one byte more is refused before anything is copied.
    Bytes tctua(16, 0xAB);
    ASSERT_EQ(read(message({record(0x03, tctua)}), COMTR_XFORM_2).rc, 0u);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(term_.UserArea.get()),
                    static_cast<uint8_t *>(term_.UserArea.get()) + 16),
              tctua);
    // One byte more than the 16 of TCTUALen, and of another value, so that even a partial copy
    // would show in the first byte.
    tctua.assign(17, 0xCD);
    EXPECT_EQ(read(message({record(0x03, tctua)}), COMTR_XFORM_2).rc, uint32_t(COMTR_RC_TCTUA));
    EXPECT_EQ(static_cast<uint8_t *>(term_.UserArea.get())[0], 0xAB);

    // A COMMAREA record is held task-shared on the terminal, replacing what it held.
    routing().CommAreaReceived = 0;
    ASSERT_EQ(read(message({record(0x05, {1, 2, 3})}), COMTR_XFORM_2).rc, 0u);
    ASSERT_TRUE(term_.NextCommArea);
    EXPECT_EQ(term_.NextCommAreaLen, 3);
    EXPECT_EQ(routing().CommAreaReceived, 1u);
    ASSERT_EQ(read(message({record(0x05, {9, 8, 7, 6, 5})}), COMTR_XFORM_4).rc, 0u);
    EXPECT_EQ(term_.NextCommAreaLen, 5);
    EXPECT_EQ(static_cast<uint8_t *>(term_.NextCommArea.get())[0], 9);
    // One without data leaves none and does not mark the task.
    routing().CommAreaReceived = 0;
    // The record is its head alone, 05 00 03. It still releases the five bytes held from the read
    // before.
    ASSERT_EQ(read(message({record(0x05, {})}), COMTR_XFORM_2).rc, 0u);
    EXPECT_FALSE(term_.NextCommArea);
    EXPECT_EQ(term_.NextCommAreaLen, 0);
    EXPECT_EQ(routing().CommAreaReceived, 0u);

    // The next transaction and IMMEDIATE: transform 4 only.
    const Bytes last = message({record(0x1E, {0xD9, 0xE3, 0xF0, 0xF2}), record(0x36, {0x02})});
    Read r = read(last, COMTR_XFORM_4);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.next, "RT02");
    EXPECT_EQ(r.immediate, 1);
    // The same bytes under the other transform: both records are passed over without an error, and
    // the outputs come back empty and 0.
    r = read(last, COMTR_XFORM_2);
    EXPECT_EQ(r.next, "");
    EXPECT_EQ(r.immediate, 0);
    // An attach header names the next transaction too.
    Bytes first = {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xD9, 0xE3,
                   0xF0, 0xF1, 0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C, 0xD9, 0xC5,
                   0xC7, 0xC9, 0xD6, 0xD5, 0xC1, 0x40, 0xE3, 0xF0, 0xF0, 0xF1};
    // The 32 attach bytes stand ahead of the routing header, so the reader has to step over them
    // to find the records. The name in them, D9 E3 F0 F1, gives RT01.
    const Bytes rest = message({record(0x01, {0x00})});
    first.insert(first.end(), rest.begin(), rest.end());
    r = read(first, COMTR_XFORM_2);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.next, "RT01");
}

TEST_F(RoutedInput, RoutingFieldsFlagsAndTheEIB) {
    const Bytes m =
        message({record(0x02, {7, 8}), record(0x16, {1, 2, 3, 4, 5, 6, 7, 8}), record(0x1F, {0x04}),
                 record(0x22, {0x78, 0x80}), record(0x23, {0x04}), record(0x25, {0x01, 0x02, 0x03, 0x04}),
                 record(0x1C, {0xC1, 0xC2, 0xC3}), record(0x20, Bytes(9, 0x40)), record(0x21, Bytes(4, 0)),
                 record(0x24, Bytes(2, 0)), record(0x10, {0x7D}), record(0x11, {0x01, 0x02}),
                 record(0x14, {0x01}), record(0x01, {0x01})});
    // Cleared first, so that the 1 checked below can only come from this read, which reports it to
    // the caller and in the task alike.
    routing().InitialInput = 0;
    const Read r = read(m, COMTR_XFORM_2);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(term_.RoutingFieldsSet, 1);
    EXPECT_EQ(term_.RoutedStateALen, 2);
    EXPECT_EQ(Bytes(term_.RoutedStateA, term_.RoutedStateA + 2), Bytes({7, 8}));
    EXPECT_EQ(Bytes(term_.RoutedStateB, term_.RoutedStateB + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(term_.RoutedATI, 0x04);
    EXPECT_EQ(term_.CanStartATIs, uint32_t(REGTE_CANSTARTATIS_YES));
    // Records 0x22 and 0x23 carry six set bits between them, four in 0x78, one in 0x80 and one in
    // 0x04, and the six flags from here on are expected to be on.
    EXPECT_EQ(term_.Validation, 1u);
    EXPECT_EQ(term_.Foreground, 1u);
    EXPECT_EQ(term_.Highlight, 1u);
    EXPECT_EQ(term_.ProgramSymbols, 1u);
    EXPECT_EQ(term_.Outline, 1u);
    EXPECT_EQ(term_.Katakana, 1u);
    EXPECT_EQ(Bytes(term_.CharacterSetId, term_.CharacterSetId + 4), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(eib().EIBAID, 0x7D);
    // The cursor comes high byte first: 01 02 is position 0x0102, whatever the byte order of the
    // machine.
    EXPECT_EQ(eib().EIBCPOSN, 0x0102);
    EXPECT_EQ(r.input, 1u);
    EXPECT_EQ(routing().InitialInput, 1u);
    // Record 31 without bit 0x04; the AID and cursor are transform 2's alone.
    eib().EIBAID = 0;
    ASSERT_EQ(
        read(message({record(0x1F, {0x00}), record(0x10, {0x6D}), record(0x11, {9, 9})}), COMTR_XFORM_4).rc,
        0u);
    EXPECT_EQ(term_.CanStartATIs, uint32_t(REGTE_CANSTARTATIS_NO));
    EXPECT_EQ(eib().EIBAID, 0);
    // Still the cursor of the first read; the 9, 9 sent under transform 4 would have made it
    // 0x0909.
    EXPECT_EQ(eib().EIBCPOSN, 0x0102);
    // CLEAR releases the saved screen at once.
    giveScreen();
    // 0x5F is CLEAR as a partner of this region's code set sends it; in EBCDIC the same AID is
    // 0x6D. No erase/write is needed for the release.
    ASSERT_EQ(read(message({record(0x10, {0x5F})}), COMTR_XFORM_2).rc, 0u);
    EXPECT_FALSE(term_.ScreenImage);
}

TEST_F(RoutedInput, RefusedMessages) {
    Bytes shortRecord = message({});
    // Length 1 is less than the two bytes of the record's own head, so stepping on by it would
    // land inside that head.
    shortRecord.insert(shortRecord.end(), {0x10, 0x01});
    Bytes shortLong = message({});
    // The same fault in the long form: the length says 2 where the head alone takes 3.
    shortLong.insert(shortLong.end(), {0x04, 0x00, 0x02});
    Bytes past = message({record(0x04, {0x31, 0xC3})});
    // The record still claims five bytes while four are left in the message.
    past.pop_back();
    Bytes cutHead = message({});
    // The message ends between the two length bytes, so the length itself cannot be read.
    cutHead.insert(cutHead.end(), {0x04, 0x00});
    const struct {
        const char *what;
        Bytes m;
        uint32_t rc;
    } cases[] = {
        {"header 0x43 0x81", {0x06, 0x43, 0x81, 0x00, 0x00, 0x00}, COMTR_RC_MALFORMED},
        {"header 0x42", {0x06, 0x42, 0x80, 0x00, 0x00, 0x00}, COMTR_RC_MALFORMED},
        {"five bytes", {0x06, 0x43, 0x80, 0x00, 0x00}, COMTR_RC_MALFORMED},
        {"empty", {}, COMTR_RC_MALFORMED},
        {"flag 0x10", message({}, 0x10), COMTR_RC_MALFORMED},
        {"state A of 4", message({record(0x02, {1, 2, 3, 4})}), COMTR_RC_MALFORMED},
        {"state B of 9", message({record(0x16, Bytes(9, 1))}), COMTR_RC_MALFORMED},
        {"ATI of 2", message({record(0x1F, {1, 2})}), COMTR_RC_MALFORMED},
        {"character set of 5", message({record(0x25, Bytes(5, 1))}), COMTR_RC_MALFORMED},
        {"a record shorter than its head", shortRecord, COMTR_RC_MALFORMED},
        {"a long record shorter than its head", shortLong, COMTR_RC_MALFORMED},
        {"a record past the end", past, COMTR_RC_MALFORMED},
        {"a head past the end", cutHead, COMTR_RC_MALFORMED},
    };
    // The refusals write to stderr. The lines of all cases are gathered, and each of the two
    // message numbers must turn up at least once; which case wrote which is not checked.
    testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        const uint16_t before = blocks();
        EXPECT_EQ(read(c.m, COMTR_XFORM_4).rc, c.rc) << c.what;
        // A refusal must give back whatever was allocated before the bad record was met.
        EXPECT_EQ(blocks(), before) << c.what;
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("QMV028015E"), std::string::npos) << lines;
    EXPECT_NE(lines.find("QMV028002E"), std::string::npos) << lines;
    // Records the reader does not use are skipped by their length.
    const Read r =
        read(message({record(0x1C, {1, 2, 3}), record(0x20, Bytes(9, 0)), record(0x21, Bytes(4, 0)),
                      record(0x24, {0, 0}), record(0x06, {1, 2, 3, 4}), record(0x04, {0x31, 0xC3})}),
             COMTR_XFORM_4);
    EXPECT_EQ(r.rc, 0u);
    // The terminal data stands last, behind skipped records of both length forms. Its two bytes
    // arrive only if each of those was stepped over by its exact length.
    EXPECT_EQ(r.data.size(), 2u);
    // A transform that these calls do not serve ends in an abend and not in a return code;
    // transforms 2 and 4 are the ones the tests free a COMMAREA with.
    EXPECT_TRUE(kovatest::abends([&] { ComTR_Xform24FreeCommArea(&term_, COMTR_XFORM_3); }));
    EXPECT_TRUE(kovatest::abends([] { ComTR_XformGetIConv(5); }));
}

TEST_F(RoutedInput, APartnerOfAnotherCodeSet) {
    const std::string local = SupOS_LangInfo();
    // Equal names: no converter, no translation.
    codePage(local.c_str());
    ASSERT_EQ(ComTR_XformInitIConv("RGB", COMTR_XFORM_2), 0u);
    EXPECT_EQ(ComTR_XformGetIConv(COMTR_XFORM_2), SUPOS_ICNV_INVALID);
    EXPECT_EQ(ComTR_XformXlatReq(COMTR_XFORM_2), 0);
    // An EBCDIC partner: converters opened, the AID through the table.
    codePage("Xelm-037");
    ASSERT_EQ(ComTR_XformInitIConv("RGB", COMTR_XFORM_2), 0u);
    // Kept for comparison: initialising again with the same names must give back this very
    // converter, even when asked through transform 3, because 2 and 3 share a slot.
    void *toLocal = ComTR_XformGetIConv(COMTR_XFORM_2);
    ASSERT_NE(toLocal, SUPOS_ICNV_INVALID);
    EXPECT_NE(ComTR_XformGetIConv(COMTR_XFORM_3), SUPOS_ICNV_INVALID);
    EXPECT_EQ(ComTR_XformGetIConv(COMTR_XFORM_1), SUPOS_ICNV_INVALID) << "slot A is the relay's";
    EXPECT_EQ(ComTR_XformWhatCharSets(toLocal), uint32_t(COMTR_CHARSET_EBCDIC));
    EXPECT_EQ(ComTR_XformWhatCharSets(ComTR_XformGetIConv(COMTR_XFORM_3)), uint32_t(COMTR_CHARSET_EBCDIC));
    EXPECT_EQ(ComTR_XformXlatReq(COMTR_XFORM_2), 1);
    EXPECT_STREQ(ComTR_XformGetRemCodePage(COMTR_XFORM_3), "Xelm-037");
    // C8 C9 is HI in EBCDIC. The two zero bytes in front are dropped as in the untranslated case,
    // and the AID goes through the table in record 0x10.
    Read r = read(message({record(0x10, {0x7D}),
                           record(0x04, {0x00, 0x00, 0x7D, 0x40, 0x40, 0x11, 0x40, 0x40, 0xC8, 0xC9})}),
                  COMTR_XFORM_2);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(eib().EIBAID, TerBM_EBCDICToASCII[0x7D]);
    ASSERT_FALSE(r.data.empty());
    EXPECT_NE(std::string(r.data.begin(), r.data.end()).find("HI"), std::string::npos);
    // A COMMAREA between code sets goes through the conversion program, which this region lacks: A30C.
    testing::internal::CaptureStderr();
    // The abend is handed back as the return code, so read() comes back normally and the abend
    // code is then looked up in the TCA.
    EXPECT_EQ(read(message({record(0x05, {1, 2})}), COMTR_XFORM_2).rc, uint32_t(QMV_ABEND));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KJWTRUC"), std::string::npos);
    char code[8];
    EXPECT_STREQ(SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend), "A30C");
    // The same names again change nothing; another name closes the slot's converters and opens new ones.
    ASSERT_EQ(ComTR_XformInitIConv("RGB", COMTR_XFORM_3), 0u);
    EXPECT_EQ(ComTR_XformGetIConv(COMTR_XFORM_2), toLocal);
    codePage(local.c_str());
    ASSERT_EQ(ComTR_XformInitIConv("RGB", COMTR_XFORM_2), 0u);
    // Going back to equal names closes the converters and leaves the slot empty, as at the start
    // of the test.
    EXPECT_EQ(ComTR_XformGetIConv(COMTR_XFORM_2), SUPOS_ICNV_INVALID);
}

TEST_F(RoutedInput, DamagedMessagesAreReadWithinTheirBytes) {
    Bytes first = {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xD9, 0xE3,
                   0xF0, 0xF1, 0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C, 0xD9, 0xC5,
                   0xC7, 0xC9, 0xD6, 0xD5, 0xC1, 0x40, 0xE3, 0xF0, 0xF0, 0xF1};
    // Holds most of the record ids the reader acts on, each with a length it accepts, so that a
    // small mutation lands near a real limit.
    const Bytes body =
        message({record(0x01, {0x05}), record(0x02, {0, 0, 0}), record(0x03, Bytes(8, 1)),
                 record(0x10, {0x7D}), record(0x11, {0, 0}), record(0x14, {0}), record(0x16, Bytes(8, 0)),
                 record(0x1F, {4}), record(0x22, {0, 0}), record(0x25, Bytes(4, 0)),
                 record(0x04, {0, 0, 0x7D, 0x40, 0x40, 'A'}), record(0x05, {1, 2, 3})});
    first.insert(first.end(), body.begin(), body.end());
    const std::vector<Bytes> seeds = {
        first,
        message({statusRecord(0x85), record(0x1E, {0xD9, 0xE3, 0xF0, 0xF2}), record(0x36, {0x02}),
                 record(0x02, {0, 0, 0}), record(0x04, {0x35, 0xC3, 0x11, 0x40, 0x40, 'H', 'I'}),
                 record(0x05, {9})}),
    };
    // A fixed seed makes the sequence the same on each run, so the round number in a failure is
    // enough to repeat it.
    std::mt19937 random(20261231u);
    const uint16_t before = blocks();
    testing::internal::CaptureStderr(); // the refusals' lines
    for (int round = 0; round < 10000; ++round) {
        const uint16_t xform = round % 2 == 0 ? COMTR_XFORM_2 : COMTR_XFORM_4;
        // Dividing by 2 first pairs each seed with both transforms: rounds 0 and 1 use the first
        // seed under transforms 2 and 4, rounds 2 and 3 the second seed likewise.
        const Bytes &seed = seeds[size_t(round / 2) % seeds.size()];
        const std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Exactly its own size, so that a read past it is the sanitizer's.
        const Bytes in(mutated.begin(), mutated.end());
        bool abended = false;
        Read r{};
        abended = kovatest::abends([&] { r = read(in, xform); });
        // A damaged message may be refused by return code or, if the damage does no harm, be read;
        // it must not abend the task. The return code is therefore not checked.
        ASSERT_FALSE(abended) << round;
        // The buffer has one byte more than this for the terminator.
        ASSERT_LE(r.next.size(), size_t(COMTR_NEXT_TRAN_MAX));
        ASSERT_LE(term_.RoutedStateALen, 3);
    }
    testing::internal::GetCapturedStderr();
    // The last COMMAREA that was accepted is still held by the terminal. It has to go before the
    // count, or it would look like a leak.
    ComTR_Xform24FreeCommArea(&term_, COMTR_XFORM_2);
    EXPECT_EQ(blocks(), before) << "nothing left in task storage";
}

} // namespace
