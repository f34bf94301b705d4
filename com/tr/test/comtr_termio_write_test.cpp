// The writer of routed terminal messages on byte tables: a relay's first message with its attach header, the
// terminal's next input, the routed task's outputs and its last message, and what the reader takes back
// from them.
#include "com/tr/test/comtr_region.h"

#include "kon/ti/conti.h"
#include "sto/re/store.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using comtrtest::Bytes;
using comtrtest::ebcdic;

// Joins byte groups in order, so that an expected message can be laid out one record to a line.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The writer is given no terminal: it finds the held one through the task's principal facility.
// The tests set fields of that terminal, the task and the EIB, call written(), and compare bytes
// or pass them to the reader.
class RoutedOutput : public comtrtest::RoutingRegion {
  protected:
    void SetUp() override {
        RoutingRegion::SetUp();
        // Stops here if the base's SetUp failed, since the lines below need the running task.
        if (HasFatalFailure()) return;
        held_ = comtrtest::holdTerminal();
        ASSERT_NE(held_, nullptr);
        // Points into the held terminal, so what a test sets through term_ is what the writer sees
        // by way of PrinFacility.
        term_ = &held_->Entry;
        std::strcpy(term_->Key, "T001");
        std::strcpy(term_->RemoteNetName, "REGIONA");
        term_->IsShippable = 1;
        term_->CanStartATIs = REGTE_CANSTARTATIS_NO;
        task().PrinFacility = &held_->Use;
        std::memcpy(eib().EIBTRMID, "T001", 4);
        // A routed transaction routed on: the attach names the terminal by its net name.
        task().TCA_ComSUBET.BackEnd = 1;
        task().TCA_ComSUBET.Kind = 1;
        // This start type counts as a start by terminal input and gives start code 0; the start
        // code test uses another value to get 1.
        task().ConTI_StartType = CONTI_STARTTYPE_NONE;
        codePage(SupOS_LangInfo());
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            // The task lets go of the terminal and of its routing state before the base teardown.
            task().PrinFacility = nullptr;
            task().TCA_ComSUBET = ComSU_BET{};
            ComTR_Xform24FreeCommArea(term_, COMTR_XFORM_2);
        }
        RoutingRegion::TearDown();
    }
    static TCA_Task &task() { return TasTA_TheTCA->Task; }
    // The terminal holds text as its COMMAREA, as RETURN leaves it.
    void holdCommArea(const std::string &text) {
        // Allocated task-shared, as ComTR_Xform24FreeCommArea expects. The terminal owns the block
        // from here on and must hold none at the call, because its pointer is simply overwritten.
        void *comm = nullptr;
        ASSERT_EQ(StoRE_TaskSharedAllocate(uint32_t(text.size()), nullptr, &comm, 0, 28), QMV_OK);
        std::memcpy(comm, text.data(), text.size());
        term_->NextCommArea = comm;
        term_->NextCommAreaLen = uint16_t(text.size());
    }
    // Returns the message as a copy and frees the writer's block. It expects return code 0, so a
    // case that must fail has to call the writer directly. Empty data is passed as a null pointer
    // with length 0.
    Bytes written(const Bytes &data, uint32_t type, uint16_t xform, uint32_t kind = 0, uint32_t mode = 0) {
        uint8_t *m = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(ComTR_Xform13TermIOData(data.empty() ? nullptr : data.data(), uint16_t(data.size()), "RT01",
                                          type, xform, mode, "RGB", kind, &m, &n),
                  0u);
        if (m == nullptr) return {};
        Bytes out(m, m + n);
        EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
        return out;
    }
    comtrtest::HeldTerminal *held_ = nullptr;
    RegTE_IEntry *term_ = nullptr;
};

TEST_F(RoutedOutput, FirstMessageOfARelay) {
    std::strcpy(term_->OperatorId, "OPA");
    std::strcpy(task().TCACache.User.UserId, "KOVAUSR");
    eib().EIBAID = 0x7D;
    eib().EIBCPOSN = 0x0102;
    const uint16_t before = blocks();
    const Bytes m = written(Bytes{0x7D, 0x40, 0x40, 'H', 'I'}, 1, COMTR_XFORM_1);
    EXPECT_EQ(blocks(), before);
    // The attach takes 32 bytes: 20 fixed ones here, the net name padded to 8 and the terminal's
    // 4. In the last record the data follows two zero bytes, so its length is 3 + 2 + 5 = 10, the
    // 0x0A.
    const Bytes expected = cat({
        {0x20, 0x85, 0x02, 0x02, 0x00, 0x02, 0x00, 0x00, 0x04, 0xD9,
         0xE3, 0xF0, 0xF1, 0x00, 0x04, 0xC3, 0xE2, 0xD9, 0xD9, 0x0C},
        ebcdic("REGIONA", 8),
        ebcdic("T001", 4),
        {0x06, 0x43, 0x80, 0x00, 0x03, 0x00},
        {0x01, 0x00, 0x04, 0x00},             // started by terminal input
        {0x02, 0x00, 0x06, 0x00, 0x00, 0x00}, // state A as set up
        {0x10, 0x03, 0x7D},
        {0x11, 0x04, 0x01, 0x02},
        {0x14, 0x03, 0x00},
        {0x16, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0},
        cat({{0x1C, 0x05}, ebcdic("OPA", 3)}),
        {0x1F, 0x03, 0x00},
        cat({{0x20, 0x0B, 0x07}, ebcdic("KOVAUSR", 8)}),
        {0x21, 0x06, 0, 0, 0, 0},
        {0x22, 0x04, 0x00, 0x00},
        {0x23, 0x03, 0x00},
        {0x24, 0x04, 0x00, 0x00},
        {0x25, 0x06, 0, 0, 0, 0},
        {0x04, 0x00, 0x0A, 0x00, 0x00, 0x7D, 0x40, 0x40, 'H', 'I'},
    });
    EXPECT_EQ(m, expected);
    // Writing the first message also marks the terminal's routing fields as set.
    EXPECT_EQ(term_->RoutingFieldsSet, 1);
    EXPECT_EQ(ComTR_Xform24Classify(m.data(), uint32_t(m.size())), uint32_t(COMTR_KIND_START));

    // The next input of the relay: no attach, no optional records, flags without the reset.
    const Bytes next = written({}, 2, COMTR_XFORM_1, 0, 2);
    // Flags 0x01 here against 0x03 in the first message; the missing 0x02 is the reset. Without
    // input the data record is 04 00 05 FF E0, which the reader takes as no data.
    EXPECT_EQ(next, Bytes({0x06, 0x43, 0x80, 0x00, 0x01, 0x00, 0x10, 0x03, 0x7D, 0x11, 0x04,
                           0x01, 0x02, 0x14, 0x03, 0x01, 0x04, 0x00, 0x05, 0xFF, 0xE0}));
    EXPECT_EQ(ComTR_Xform24Classify(next.data(), uint32_t(next.size())), uint32_t(COMTR_KIND_TERMIO));

    // A task that holds no connection use and is not routed on names no LU.
    task().TCA_ComSUBET.BackEnd = 0;
    uint8_t *none = nullptr;
    uint32_t n = 0;
    // Called directly, as written() would report the return code. The refusal must leave the
    // message pointer null and no storage behind.
    EXPECT_EQ(ComTR_Xform13TermIOData(nullptr, 0, "RT01", 0, COMTR_XFORM_1, 0, "RGB", 0, &none, &n),
              uint32_t(COMTR_RC_NO_LU));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(blocks(), before);
}

TEST_F(RoutedOutput, StartCodesFeaturesTctuaAndCommArea) {
    void *area = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(4, nullptr, 28, &area), QMV_OK);
    std::memcpy(area, "\x01\x02\x03\x04", 4);
    term_->UserArea = area;
    term_->TCTUALen = 4;
    holdCommArea("abc");
    term_->Validation = term_->Outline = term_->Katakana = 1;
    term_->CanStartATIs = REGTE_CANSTARTATIS_YES;
    // With this set the start code is 5 instead of 0, and the flags lack the reset even though the
    // message has an attach.
    task().ReturnTransId = 1;
    Bytes m = written({}, 0, COMTR_XFORM_1);
    // 32 bytes of attach and 6 of routing header come before the first record.
    const Bytes afterHeader(m.begin() + 32 + 6, m.end());
    EXPECT_EQ(m[32 + 4], 0x01) << "no reset";
    EXPECT_EQ(Bytes(afterHeader.begin(), afterHeader.begin() + 4), Bytes({0x01, 0x00, 0x04, 0x05}));
    // Looks for the bytes anywhere in the message, so the patterns begin with a record's id and
    // length to keep chance matches out.
    auto find = [](const Bytes &b, const Bytes &what) {
        return std::search(b.begin(), b.end(), what.begin(), what.end()) != b.end();
    };
    EXPECT_TRUE(find(afterHeader, {0x03, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_TRUE(find(afterHeader, {0x22, 0x04, 0x88, 0x80}));
    EXPECT_TRUE(find(afterHeader, {0x23, 0x03, 0x04}));
    EXPECT_TRUE(find(afterHeader, {0x1F, 0x03, 0x04}));
    // Five bytes of an empty data record, then six of the COMMAREA record, 3 of head and 3 of
    // text, which is therefore the last one.
    EXPECT_EQ(Bytes(m.end() - 11, m.end()),
              Bytes({0x04, 0x00, 0x05, 0xFF, 0xE0, 0x05, 0x00, 0x06, 'a', 'b', 'c'}));
    // A task started otherwise than by terminal input sends start code 1 and no AID.
    task().ReturnTransId = 0;
    task().ConTI_StartType = CONTI_STARTTYPE_NONE + 1;
    m = written({}, 0, COMTR_XFORM_1);
    EXPECT_EQ(m[32 + 6 + 3], 0x01);
    // The search starts behind the attach, whose bytes are no records.
    EXPECT_FALSE(find(Bytes(m.begin() + 32, m.end()), {0x10, 0x03})) << comtrtest::hex(m);
    task().ConTI_StartType = CONTI_STARTTYPE_NONE;
    // A terminal without TCTUA and COMMAREA sends neither record.
    term_->TCTUALen = 0;
    ComTR_Xform24FreeCommArea(term_, COMTR_XFORM_2);
    m = written({}, 0, COMTR_XFORM_1);
    EXPECT_FALSE(find(m, {0x03, 0x00, 0x07, 0x01, 0x02})) << comtrtest::hex(m);
    // The message now ends with the data record, so no COMMAREA record follows it.
    EXPECT_EQ(Bytes(m.end() - 5, m.end()), Bytes({0x04, 0x00, 0x05, 0xFF, 0xE0}));
}

TEST_F(RoutedOutput, OutputsAndTheLastMessageAsTheTerminalOwnerReadsThem) {
    const Bytes erase = {0x35, 0xC3, 0x11, 0x40, 0x40, 'W', 'O', 'R', 'L', 'D'};
    const Bytes plain = {0x31, 0xC3, 'X'};
    // Kind 0 sends, 1 receives, 2 converses and 3 is the last output. A first byte of '5' (0x35)
    // adds 0x80 to the control byte: 0x05 becomes 0x85, and a converse 0x97. A converse whose data
    // is just '2' (0x32) turns into a read buffer and sends nothing.
    const struct {
        const char *what;
        Bytes data;
        uint32_t kind;
        uint8_t control, readBuffer;
        uint32_t io;
        bool sent;
    } cases[] = {
        {"send with erase", erase, 0, 0x85, 0x00, COMTR_IO_SEND, true},
        {"send", plain, 0, 0x05, 0x00, COMTR_IO_SEND, true},
        {"receive only", {}, 1, 0x10, 0x00, COMTR_IO_RECEIVE, false},
        {"converse with erase", erase, 2, 0x97, 0x00, COMTR_IO_CONVERSE, true},
        {"converse of a read buffer", {0x32}, 2, 0x14, 0x80, COMTR_IO_READBUFFER, false},
        {"last output", plain, 3, 0x05, 0x00, COMTR_IO_SEND, true},
    };
    for (const auto &c : cases) {
        const Bytes m = written(c.data, 2, COMTR_XFORM_3, c.kind);
        // Six bytes of routing header and eleven of status record, which the next check compares
        // as one block.
        ASSERT_GE(m.size(), 17u) << c.what;
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 17),
                  Bytes({0x06, 0x43, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0B, 0x00, c.control, 0x00,
                         c.readBuffer, 0x41, 0x00, 0x00, 0x00}))
            << c.what;
        // A zeroed entry plays the terminal owner's side, so that nothing the reader stores can
        // come from the writer's terminal.
        RegTE_IEntry real{};
        uint8_t *data = nullptr;
        uint16_t n = 0;
        uint32_t io = 99;
        uint8_t immediate = 0;
        ASSERT_EQ(ComTR_Xform24TermIOData(m.data(), int32_t(m.size()), COMTR_XFORM_4, "RGB", &real, &data, &n,
                                          nullptr, &immediate, &io, nullptr, nullptr),
                  0u)
            << c.what;
        EXPECT_EQ(io, c.io) << c.what;
        EXPECT_EQ(n != 0, c.sent) << c.what;
        if (c.sent) {
            // The first two bytes are checked apart, because the reader rebuilds them from the
            // status record; the rest has to arrive unchanged.
            EXPECT_EQ(Bytes(data + 2, data + n), Bytes(c.data.begin() + 2, c.data.end())) << c.what;
            EXPECT_EQ(data[0], c.control & 0x80 ? '5' : '1') << c.what;
            EXPECT_EQ(data[1], 0xC3) << c.what;
        }
        if (data != nullptr) StoTA_Deallocate(data);
    }
    // The last message names the next transaction, IMMEDIATE and the COMMAREA, which the reader takes.
    std::strcpy(term_->NextTransId, "RT02");
    term_->NextImmediate = 1;
    holdCommArea("0123456789");
    // With the mark at -1 the control byte, at offset 10, is 0x00 and not 0x05, and the data keeps
    // its two leading bytes: 2 + 3 = 5.
    task().TCA_ComSUBET.Routing.OutputMark = -1;
    const Bytes last = written(plain, 3, COMTR_XFORM_3, 3);
    EXPECT_EQ(last[10], 0x00) << "the mark's last output";
    RegTE_IEntry real{};
    uint8_t *data = nullptr;
    uint16_t n = 0;
    uint8_t immediate = 0;
    char next[COMTR_NEXT_TRAN_MAX + 1];
    ASSERT_EQ(ComTR_Xform24TermIOData(last.data(), int32_t(last.size()), COMTR_XFORM_4, "RGB", &real, &data,
                                      &n, next, &immediate, nullptr, nullptr, nullptr),
              0u);
    EXPECT_STREQ(next, "RT02");
    EXPECT_EQ(immediate, 1);
    // Fatal, because the next line reads ten bytes from the address.
    ASSERT_EQ(real.NextCommAreaLen, 10);
    EXPECT_EQ(std::string(static_cast<char *>(real.NextCommArea.get()), 10), "0123456789");
    EXPECT_EQ(n, 5u) << "the mark's two leading bytes go with the data";
    if (data != nullptr) StoTA_Deallocate(data);
    // This COMMAREA belongs to the local entry; TearDown frees only the one of term_.
    ComTR_Xform24FreeCommArea(&real, COMTR_XFORM_4);
    task().TCA_ComSUBET.Routing.OutputMark = 0;
    // A last message without a next transaction has record 0x36 but no 0x1E.
    term_->NextTransId[0] = '\0';
    term_->NextImmediate = 0;
    const Bytes plainLast = written({}, 3, COMTR_XFORM_3, 3);
    // Offset 17 is the first byte behind the status record, so finding 0x36 there shows that no
    // 0x1E was written ahead of it.
    EXPECT_EQ(Bytes(plainLast.begin() + 17, plainLast.begin() + 20), Bytes({0x36, 0x03, 0x00}));
}

TEST_F(RoutedOutput, InquiryOfTheCharacterSetIsARoutedTasks) {
    const uint8_t id[4] = {0x01, 0x02, 0x03, 0x04};
    // The nines show that the call writes both bytes of each pair.
    uint8_t chars[2] = {9, 9}, codes[2] = {9, 9};
    // The id is two pairs, and each call copies the pair it is pointed at: the first gives 01 02,
    // and id + 2 gives 03 04.
    ComTR_XformGetCGC(id, chars);
    ComTR_XformGetCGC(id + 2, codes);
    EXPECT_EQ(Bytes(chars, chars + 2), Bytes({0x01, 0x02}));
    EXPECT_EQ(Bytes(codes, codes + 2), Bytes({0x03, 0x04}));
    task().TCA_ComSUBET.Kind = 2; // a mirror
    // chars still holds 01 02, so the zeros are written by the call: a task that is not a routed
    // one gets no character set.
    ComTR_XformGetCGC(id, chars);
    EXPECT_EQ(Bytes(chars, chars + 2), Bytes({0, 0}));
}

} // namespace
