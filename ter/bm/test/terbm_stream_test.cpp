// The stream builders in a terminal's TIOA (write control, SEND TEXT, messages), the TIOA's growth and
// bound, and the walks over input (AID and cursor) and output (field starts and inserted addresses).
#include "ter/bm/test/terbm_region.h"
#include "ter/bm/src/terbm_options.h"

#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/er/super_data.h"

#include <gtest/gtest.h>

#include <vector>

using namespace terbmtest;

namespace {

// Drives the stream builders and walks against one test terminal and compares the bytes they leave
// behind. Where options matter, a test fills a record through options(), adds operands with
// value() and area(), turns it into a TerBM_Control and calls the builder. Expected strings are in
// the ASCII form, where an address is two characters of six bits each: AJ is 1 * 64 + 17 = 81. The
// base fixture's tioa_ and entry_ hold the terminal's state, so the steps inside a test build on
// each other and their order matters. Refusals that abend are identified through abend(), which
// reads the latest code from the TCA.
class Streams : public TerminalTest {
  protected:
    // Options with the given bits and, for FROM/LENGTH/CURSOR, their values.
    PincaOptions &options(std::initializer_list<uint32_t> bits) {
        // Each call replaces the record, so a reference returned earlier dangles from here on, and
        // value() and area() must come after the options() call they belong to.
        opts_ = std::make_unique<PincaOptions>();
        for (uint32_t b : bits)
            opts_->OpMask |= 1u << b;
        return *opts_;
    }
    void value(uint32_t number, int64_t v) {
        // An entry does not set its bit in OpMask; the option has to be named in options() as
        // well.
        PinCA_ArgEntry &e = opts_->ArgList[opts_->ListCount++];
        e.Number = number;
        e.Value = v;
    }
    void area(uint32_t number, const void *p) {
        PinCA_ArgEntry &e = opts_->ArgList[opts_->ListCount++];
        e.Number = number;
        // Only the pointer is stored, so the text must outlive every call that uses the record.
        e.Area = const_cast<void *>(p);
    }
    std::string abend() {
        char code[6] = {};
        SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend);
        return code;
    }
    std::unique_ptr<PincaOptions> opts_;
};

TEST_F(Streams, ReallocRoundsUpInStepsOf256AndTheDataStopsAt65280) {
    TerBM_TIOA t{};
    // Sizes go up to the next multiple of 256, and a request for 0 still yields one full step. 257
    // is the first length that needs a second step.
    for (auto [wanted, size] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 256}, {256, 256}, {257, 512}}) {
        ASSERT_EQ(TerBM_ReallocTIOA(&t, wanted), QMV_OK);
        EXPECT_EQ(t.AllocatedLength, size) << wanted;
    }
    std::vector<uint8_t> big(65280, 'x');
    ASSERT_EQ(TerBM_WriteTIOA(&t, "ab", 2, TERBM_REPLACE), QMV_OK);
    // 2 + 65278 = 65280 = 255 * 256, the largest multiple of 256 that a 16-bit length can hold;
    // the next step would be 65536.
    ASSERT_EQ(TerBM_WriteTIOA(&t, big.data(), 65278, TERBM_APPEND), QMV_OK);
    EXPECT_EQ(t.DataLength, 65280);
    // One byte more would not fit the 16-bit lengths: A62F, the area as it was.
    EXPECT_EQ(TerBM_WriteTIOA(&t, "y", 1, TERBM_APPEND), QMV_ABEND);
    EXPECT_EQ(abend(), "A62F");
    EXPECT_EQ(t.DataLength, 65280);
    EXPECT_EQ(t.AllocatedLength, 65280);
    // The two bytes written first, followed by the first appended one, show that growing the area
    // kept its old contents.
    EXPECT_EQ(std::memcmp(t.Data.get(), "abx", 3), 0);
    // A null source with a non-zero length is refused with a different code from the one for
    // overflow.
    EXPECT_EQ(TerBM_WriteTIOA(&t, nullptr, 1, TERBM_REPLACE), QMV_ABEND);
    EXPECT_EQ(abend(), "ASRA");
    // This TIOA is a local that hangs on no terminal entry, so its data has to be freed by hand.
    StoRE_TaskSHFree(t.Data.get());
}

TEST_F(Streams, SendControlHeads) {
    TerBM_Control c{};
    PincaOptions &o = options({terbm_opt::CONTROL, terbm_opt::ERASE, terbm_opt::FREEKB, terbm_opt::CURSOR,
                               terbm_opt::CURSOR_VALUE});
    value(terbm_opt::CURSOR, 81);
    TerBM_OptionsToControl(&o, &c);
    ASSERT_EQ(TerBM_ControlString(tioa_, &o, &c, 80, 1920), QMV_OK);
    // Erase/write, the WCC, then SBA(81) and insert cursor. The WCC character 2 carries the
    // keyboard-restore bit 0x02 from FREEKB, and AJ is the cursor address 81.
    EXPECT_EQ(data(tioa_), "\x35\x32\x11\x41\x4A\x13");

    struct Case {
        std::initializer_list<uint32_t> bits;
        uint16_t width;
        std::string head;
    };
    // The WCC's format bits follow the width: 0x30 for 80 columns, 0x20 (a minus sign) for 64,
    // 0x10 (an ampersand) for 40 and none for 132. ERASEAUP adds SBA(0) and an erase-unprotected
    // order up to address 0, which wraps round the whole screen. CURSOR without a value means
    // address 0, and with FORMFEED a second SBA(0) follows the insert cursor, so that the form
    // feed stands at the first position.
    const Case cases[] = {
        {{terbm_opt::CONTROL}, 80, "10"},  // only the format bits 0x30
        {{}, 80, "13"},                    // plain SEND: 0x33
        {{terbm_opt::CONTROL}, 132, "1 "}, // no format bits
        {{terbm_opt::CONTROL, terbm_opt::ALARM, terbm_opt::NLEOM}, 64, "1-"},
        {{terbm_opt::CONTROL, terbm_opt::ERASE, terbm_opt::ERASEAUP}, 40, std::string("5&\x11  \x12  ", 8)},
        {{terbm_opt::CONTROL, terbm_opt::FORMFEED, terbm_opt::CURSOR},
         80,
         std::string("10\x11  \x13\x11  \x0C", 10)},
    };
    for (const Case &k : cases) {
        PincaOptions &p = options(k.bits);
        TerBM_OptionsToControl(&p, &c);
        ASSERT_EQ(TerBM_ControlString(tioa_, &p, &c, k.width, 1920), QMV_OK);
        EXPECT_EQ(data(tioa_), k.head) << k.width;
    }
    // CTLCHAR goes in as it stands.
    PincaOptions &p = options({terbm_opt::CTLCHAR});
    // 0xC3 is outside the 7-bit range, so finding it unchanged in the stream shows that it was not
    // sent through the graphic table and that no format bits were added.
    value(terbm_opt::CTLCHAR, 0xC3);
    TerBM_OptionsToControl(&p, &c);
    ASSERT_EQ(TerBM_ControlString(tioa_, &p, &c, 80, 1920), QMV_OK);
    EXPECT_EQ(data(tioa_), "1\xC3");
    // The cursor must lie on the screen.
    c = TerBM_Control{};
    c.Flags = TERBM_CONTROL_CURSOR;
    c.Cursor = 1919;
    // Without an options record the control block alone decides. A screen of 1920 positions has
    // addresses 0 to 1919, so 1919 passes and 1920 abends.
    EXPECT_EQ(TerBM_ControlString(tioa_, nullptr, &c, 80, 1920), QMV_OK);
    c.Cursor = 1920;
    EXPECT_EQ(TerBM_ControlString(tioa_, nullptr, &c, 80, 1920), QMV_ABEND);
    EXPECT_EQ(abend(), "ABMB");
}

TEST_F(Streams, SendTextBreaksLinesAndPages) {
    TerBM_Control c{};
    const char *text = "ABC DEF";
    PincaOptions &o = options({terbm_opt::FROM});
    area(terbm_opt::FROM, text);
    TerBM_OptionsToControl(&o, &c);
    c.Command = 0;
    ASSERT_EQ(TerBM_SendText(tioa_, &o, &c, 80, 0, 1920), QMV_OK);
    // After SBA(0), insert cursor and SBA(0) comes one blank and then the text, so the line takes
    // 1 + 7 = 8 positions. The closing SBA is therefore address 8 (blank, H), followed by the
    // end-of-message byte 0x19.
    EXPECT_EQ(data(tioa_), std::string("1 \x11  \x13\x11   ABC DEF\x11 H\x19", 21));

    // A word longer than the line is cut at width - 2; the second line starts with the rest.
    const std::string word(12, 'w');
    PincaOptions &w = options({terbm_opt::FROM, terbm_opt::NLEOM});
    area(terbm_opt::FROM, word.c_str());
    ASSERT_EQ(TerBM_SendText(tioa_, &w, &c, 10, 0, 40), QMV_OK);
    // Width 10 leaves 8 characters after the leading blank. The second row starts at address 10
    // (blank, [) with the remaining 4, and the text ends at 10 + 1 + 4 = 15 (blank, !). NLEOM adds
    // the newline before the end-of-message byte.
    EXPECT_EQ(data(tioa_), std::string("1 \x11  \x13\x11   wwwwwwww\x11 [ wwww\x11 !\x0A\x19", 31));

    // Five lines on a 4-row screen: the fifth starts a new page at row 1, erased with ERASE.
    const char *lines = "a\nb\nc\nd\ne";
    PincaOptions &p = options({terbm_opt::FROM, terbm_opt::ERASE});
    area(terbm_opt::FROM, lines);
    TerBM_OptionsToControl(&p, &c);
    ASSERT_EQ(TerBM_SendText(tioa_, &p, &c, 10, 0, 40), QMV_OK);
    const std::string s = data(tioa_);
    // The new page opens with SBA(0) and an erase up to address 0, which covers the whole screen
    // because start and stop are equal; then the text starts again at address 0 with its leading
    // blank.
    EXPECT_NE(s.find(std::string("\x11  \x12  \x11   e", 11)), std::string::npos) << s;

    // A double-byte run costs its shift-out and shift-in once.
    EXPECT_EQ(TerBM_strlenInclSOSI("AB\xc3\xa9\xc3\xa9"), 8);
    EXPECT_EQ(TerBM_strlenInclSOSI("\xc3\xa9"
                                   "a\xc3\xa9"),
              9);

    // A control byte ends the text unless every byte passes.
    const char *tab = "ab\tcd";
    PincaOptions &t = options({terbm_opt::FROM});
    area(terbm_opt::FROM, tab);
    ASSERT_EQ(TerBM_SendText(tioa_, &t, &c, 80, 0, 1920), QMV_OK);
    // The SBA comes straight after ab, so the tab and everything behind it were dropped without an
    // error.
    EXPECT_NE(data(tioa_).find(" ab\x11"), std::string::npos);
    // The variable takes effect on the very next call, so it is looked up while sending and not
    // remembered from the call before. It is removed again at once because it applies to the whole
    // process.
    setenv("KOVA_SEND_TEXT_PASS_ALL", "1", 1);
    ASSERT_EQ(TerBM_SendText(tioa_, &t, &c, 80, 0, 1920), QMV_OK);
    unsetenv("KOVA_SEND_TEXT_PASS_ALL");
    EXPECT_NE(data(tioa_).find(" ab\tcd"), std::string::npos);
}

TEST_F(Streams, MessagesOnTheLastLineAreProtectedFields) {
    const std::string text(60, 'm');
    ASSERT_EQ(TerBM_ConstructMessage(text.c_str(), nullptr), QMV_OK);
    EXPECT_EQ(data(tioa_), "13" + text);
    // From here the message goes to row 24, whose first address is 23 * 80 = 1840.
    // Repeat-to-address stops short of its end address, so the blanks fill 1840 to 1918 and leave
    // 1919 for the closing field. The attribute sits at 1840, which puts the 60 characters at 1841
    // to 1900.
    entry_->ERRLastLine = 1;
    ASSERT_EQ(TerBM_ConstructMessage(text.c_str(), nullptr), QMV_OK);
    // SBA(1840) RA(1919, " ") SBA(1840) SF(protected) text SBA(1919) SF(unprotected)
    EXPECT_EQ(data(tioa_),
              std::string("13\x11*0\x14)\" \x11*0\x1D-", 14) + text + std::string("\x11)\"\x1D ", 5));
    entry_->ExtDS = 1;
    entry_->Foreground = entry_->Highlight = 1;
    entry_->ERRColor = '2';
    entry_->ERRHilight = '2';
    entry_->ERRIntensify = 1;
    ASSERT_EQ(TerBM_ConstructMessage(text.c_str(), nullptr), QMV_OK);
    // With the extended attributes on, the field starts with an SFE of three pairs: 0x42 for
    // colour, 0x41 for highlighting and 0xC0 for the field attribute. Its value Y is 0x28,
    // protected (0x20) plus intensified (0x08).
    EXPECT_NE(data(tioa_).find(std::string("\x10\x03\x42"
                                           "2\x41"
                                           "2\xC0Y",
                                           8)),
              std::string::npos)
        << data(tioa_);
}

TEST_F(Streams, GetAIDTakesTheAIDAndCursorAndUpperCasesTheRest) {
    const std::string in("'AM\x11"
                         "AJabc",
                         9);
    std::vector<uint8_t> buffer(in.begin(), in.end());
    uint8_t *p = buffer.data();
    uint16_t n = uint16_t(buffer.size());
    // Through TerBM_Write with the terminal's upper-case flag: the TIOA holds "SBA ABC".
    entry_->UCTranFlag = 1;
    ASSERT_EQ(TerBM_Write(nullptr, p, n), QMV_OK);
    // The first three bytes leave the stream: the AID goes to EIBAID and AM, 1 * 64 + 20 = 84, to
    // EIBCPOSN. The other six stay in the TIOA, with the SBA and its address ahead of the
    // upper-cased text.
    EXPECT_EQ(eib().EIBAID, '\'');
    EXPECT_EQ(eib().EIBCPOSN, 84);
    EXPECT_EQ(data(tioa_), std::string("\x11"
                                       "AJABC",
                                       6));
    // Three bytes: AID and cursor, nothing left.
    n = 3;
    ASSERT_EQ(TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task), QMV_OK);
    EXPECT_EQ(n, 0);
    // CLEAR alone: a short read, and the screen image goes.
    void *image = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(TERBM_SCREEN_IMAGE, nullptr, &image, 0, 62), QMV_OK);
    entry_->ScreenImage = image;
    const uint8_t clear = '_';
    // TerBM_Write accepts a lone AID as a normal, empty input, whereas TerBM_GetAID called
    // directly below reports the same length as a short read and leaves n at 1.
    ASSERT_EQ(TerBM_Write(nullptr, &clear, 1), QMV_OK);
    EXPECT_EQ(eib().EIBAID, '_');
    EXPECT_FALSE(entry_->ScreenImage);
    EXPECT_EQ(tioa_->DataLength, 0);
    // A fresh pointer is needed because p was passed by address to TerBM_GetAID, which may move
    // it.
    uint8_t *q = buffer.data();
    n = 1;
    EXPECT_EQ(TerBM_GetAID(&q, &n, 80, 0, &TasTA_TheTCA->Task), TERBM_WSHORT_READ);
    EXPECT_EQ(n, 1);
    // Another task's terminal area is not ours.
    tioa_->Owner = 8;
    // The process type is switched for this one lookup and put back at the end. The checks in
    // between are EXPECTs, so the restore is reached even when one fails.
    TasTA_TheTCA->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
    TerBM_TIOA *found = nullptr;
    EXPECT_EQ(TerBM_GetTIOA(nullptr, &found), TERBM_ENOT_ATTACHED);
    EXPECT_EQ(found, nullptr);
    TasTA_TheTCA->ProcessType = SUPPR_PROCESSTYPE_MAIN;
}

TEST_F(Streams, TheFieldWalkMarksFieldsAndGivesEachItsAddress) {
    std::vector<uint8_t> image(TERBM_SCREEN_IMAGE, 9);
    struct Case {
        std::string in, out;
        uint32_t rc;
        std::vector<std::pair<uint32_t, uint8_t>> marks;
    };
    // Mark 16 is a field start, 20 a field start whose SFE selects character set 8, and 0 a text
    // position. An SBA is inserted only before a field order that has none: in the third case the
    // first field is at 0 and AB takes 1 and 2, so the second gets address 3 (blank, C). A cut
    // order is dropped from the end, leaving just the two head bytes. In the last case the shifts
    // count too: 2 + 1 + 4 + 1 = 8.
    const Case cases[] = {
        {std::string("5C\x1D"
                     "0text",
                     8),
         std::string("5C\x11  \x1D"
                     "0text",
                     11),
         QMV_OK,
         {{0, 16}, {1, 0}}},
        {std::string("1C\x11 J\x1D"
                     "0",
                     7),
         std::string("1C\x11 J\x1D"
                     "0",
                     7),
         QMV_OK,
         {{17, 16}}},
        {std::string("5C\x10\x01\x43"
                     "8AB\x10\x01\x43"
                     "0",
                     12),
         std::string("5C\x11  \x10\x01\x43"
                     "8AB\x11 C\x10\x01\x43"
                     "0",
                     18),
         QMV_OK,
         {{0, 20}, {3, 16}}},
        {std::string("1C\x01", 3), std::string("1C", 2), TERBM_EINCOMPLETE_ORDER, {}},
        {std::string("5C\x11 ", 4), std::string("5C", 2), TERBM_EINCOMPLETE_ORDER, {}},
        {std::string("5CAB\xc3\xa9\xc3\xa9\x1D"
                     "0",
                     10),
         std::string("5CAB\xc3\xa9\xc3\xa9\x11 H\x1D"
                     "0",
                     13),
         QMV_OK,
         {{8, 16}}},
    };
    for (const Case &c : cases) {
        // The filler 9 is none of the expected marks, so a position the walk skipped cannot pass
        // on a value left by the case before.
        std::fill(image.begin(), image.end(), 9);
        void *block = nullptr;
        ASSERT_EQ(TerBM_Alloc(uint32_t(c.in.size()), &block), QMV_OK);
        std::memcpy(block, c.in.data(), c.in.size());
        uint8_t *p = static_cast<uint8_t *>(block);
        uint16_t n = uint16_t(c.in.size());
        EXPECT_EQ(TerBM_ParseTIOA(&p, &n, image.data(), TerBM_Alloc, TerBM_Free, 1), c.rc) << c.out;
        EXPECT_EQ(bytes(p, n), c.out);
        for (auto [at, value] : c.marks)
            EXPECT_EQ(image[at], value) << at << " in " << c.out;
        // The walk may replace the block through the allocator it is given, for instance when 8
        // bytes grow to 11, so the pointer it hands back is freed and not the original one.
        TerBM_Free(p);
    }
}

TEST_F(Streams, PendingOutputIsHandedOutOnceAndReleaseFreesEveryBuffer) {
    EXPECT_EQ(std::memcmp(tioa_->Tag, "QMV62TIO", 8), 0);
    void *out = nullptr;
    uint16_t n = 9;
    // Input is not pending output, unless INPUTMSG left it for the next transaction.
    ASSERT_EQ(TerBM_WriteTIOA(tioa_, "in", 2, TERBM_REPLACE), QMV_OK);
    // The same two bytes of input count as pending or not by this level alone: 0 hides them, -1
    // releases them.
    TasTA_TheTCA->Task.TasPR.InputMsgLevel = 0;
    ASSERT_EQ(TerBM_GetPendingData(nullptr, &out, &n), QMV_OK);
    EXPECT_EQ(n, 0);
    TasTA_TheTCA->Task.TasPR.InputMsgLevel = -1;
    ASSERT_EQ(TerBM_GetPendingData(nullptr, &out, &n), QMV_OK);
    EXPECT_EQ(n, 2);
    // Output: handed out once; with program symbols every field order gets its address first.
    tioa_->State = TERBM_STATE_OUTPUT;
    entry_->ProgramSymbols = 1;
    ASSERT_EQ(TerBM_WriteTIOA(tioa_,
                              "5C\x1D"
                              "0x",
                              5, TERBM_REPLACE),
              QMV_OK);
    ASSERT_EQ(TerBM_GetPendingData(nullptr, &out, &n), QMV_OK);
    EXPECT_EQ(bytes(static_cast<uint8_t *>(out), n), std::string("5C\x11  \x1D"
                                                                 "0x",
                                                                 8));
    EXPECT_EQ(tioa_->DataLength, 0);
    ASSERT_TRUE(entry_->ScreenImage);
    EXPECT_EQ(static_cast<uint8_t *>(entry_->ScreenImage.get())[0], TERBM_IMAGE_SBCS);
    // Asking again succeeds with length 0, so a caller has to look at the length and not at the
    // return code.
    ASSERT_EQ(TerBM_GetPendingData(nullptr, &out, &n), QMV_OK);
    EXPECT_EQ(n, 0);
    // Read copies the held data in the wanted state only.
    ASSERT_EQ(TerBM_WriteTIOA(tioa_, "abc", 3, TERBM_REPLACE), QMV_OK);
    // A read for the wrong state must leave the data in place, since the next read still gets abc;
    // only the matching read empties the area.
    EXPECT_EQ(TerBM_Read(nullptr, &out, &n, TERBM_STATE_INPUT), TERBM_WNO_DATA);
    ASSERT_EQ(TerBM_Read(nullptr, &out, &n, TERBM_STATE_OUTPUT), QMV_OK);
    EXPECT_EQ(bytes(static_cast<uint8_t *>(out), n), "abc");
    EXPECT_EQ(tioa_->DataLength, 0);
    // The copy made by TerBM_Read belongs to the caller.
    TerBM_Free(out);
    // The user's buffer saved by the diagnostic facility goes with the area.
    void *saved = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(256, nullptr, &saved, 0, 62), QMV_OK);
    // The buffer is handed over to the area here, so the test does not free it itself.
    tioa_->SavedUser.Data = saved;
    tioa_->UserSaved = 1;
    ASSERT_EQ(TerBM_Release("T001", entry_), QMV_OK);
    EXPECT_FALSE(entry_->TIOA);
    EXPECT_FALSE(entry_->ScreenImage);
}

TEST_F(Streams, TheSelfCheckFindsADamagedArea) {
    EXPECT_EQ(TerBM_Introspect(0), QMV_OK);
    // Index 3 is the 6 in QMV62TIO, so one wrong byte in the tag is enough to fail the check.
    tioa_->Tag[3] = 'X';
    EXPECT_EQ(TerBM_Introspect(0), 0x05200001u);
    tioa_->Tag[3] = '6';
    TasTA_TheTCA->Task.PrinFacility = nullptr; // a task without a terminal passes
    EXPECT_EQ(TerBM_Introspect(0), QMV_OK);
    TasTA_TheTCA->Task.PrinFacility = use_;
    // A terminal entry without an area gives the same code as a damaged one, unlike a task without
    // a terminal, which passes.
    entry_->TIOA = nullptr;
    EXPECT_EQ(TerBM_Introspect(0), 0x05200001u);
    EXPECT_EQ(TerBM_DumpTIOA("T001", entry_), QMV_OK); // nothing to write
    // The area itself was never freed, so the entry gets its pointer back.
    entry_->TIOA = tioa_;
}

} // namespace
