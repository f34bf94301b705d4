// The streams of write control, SEND TEXT and messages on a real emulator: s3270 (model 3279-2, code page
// 037) connected to the replay server, which sends each stream as TerBM_Translate makes it and hands back
// what the emulator's keys send.
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/test/terbm_emulator.h"
#include "ter/bm/test/terbm_region.h"
#include "test/support/tn3270replay.h"

#include <gtest/gtest.h>

#include <thread>

using namespace terbmtest;
using kovatest::Tn3270Replay;

namespace {

using ms = std::chrono::milliseconds;

class OnEmulator : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        if (HasFatalFailure()) return;
        screen_.connect();
    }
    // Sends the TIOA's stream.
    void show() { ASSERT_TRUE(screen_.show(data(tioa_))); }
    std::string waitLine(int row, const std::string &text, int column) {
        return screen_.waitLine(row, text, column);
    }
    std::string press(const std::string &action) { return screen_.press(action); }
    std::string cursor() { return screen_.cursor(); }

    Emulator screen_;
    Tn3270Replay &server_ = screen_.server();
    Emulator &emulator_ = screen_;
};

TEST_F(OnEmulator, SendControlSendTextAndTheKeysComeBackInTheASCIIForm) {
    // SEND CONTROL ERASE FREEKB CURSOR(81).
    auto opts = std::make_unique<PincaOptions>();
    opts->OpMask = 1u << terbm_opt::CONTROL | 1u << terbm_opt::ERASE | 1u << terbm_opt::FREEKB |
                   1u << terbm_opt::CURSOR | 1u << terbm_opt::CURSOR_VALUE;
    opts->ArgList[0].Number = terbm_opt::CURSOR;
    opts->ArgList[0].Value = 81;
    opts->ListCount = 1;
    TerBM_Control control{};
    TerBM_OptionsToControl(opts.get(), &control);
    ASSERT_EQ(TerBM_ControlString(tioa_, opts.get(), &control, 80, 1920), QMV_OK);
    EXPECT_EQ(data(tioa_), "\x35\x32\x11\x41\x4A\x13");
    show();
    for (int i = 0; i < 200 && cursor() != "1 1"; ++i)
        std::this_thread::sleep_for(ms(20));
    EXPECT_EQ(cursor(), "1 1");

    // SEND TEXT "ABC DEF".
    const char *text = "ABC DEF";
    auto send = std::make_unique<PincaOptions>();
    send->OpMask = 1u << terbm_opt::FROM;
    send->ArgList[0].Number = terbm_opt::FROM;
    send->ArgList[0].Area = const_cast<char *>(text);
    send->ListCount = 1;
    control = TerBM_Control{};
    ASSERT_EQ(TerBM_SendText(tioa_, send.get(), &control, 80, 0, 1920), QMV_OK);
    EXPECT_EQ(data(tioa_), std::string("1 \x11  \x13\x11   ABC DEF\x11 H\x19", 21));
    show();
    EXPECT_EQ(waitLine(0, "ABC DEF", 1).substr(0, 8), " ABC DEF"); // from column 2
    EXPECT_EQ(cursor(), "0 0");

    // An unprotected field at 80 with the cursor in it; "abc" typed and ENTER.
    ASSERT_TRUE(server_.sendScreen(std::string("5B\x11"
                                               "A&\x1D \x13",
                                               8)));
    for (int i = 0; i < 200 && cursor() != "1 1"; ++i)
        std::this_thread::sleep_for(ms(20));
    std::string said, status;
    ASSERT_TRUE(emulator_.run("String(\"abc\")", &said, &status)) << said << status;
    const std::string record = press("Enter()");
    EXPECT_EQ(record, "\x7D\xC1\xD4\x11\xC1\xD1\x81\x82\x83");
    std::string ascii = fromEBCDIC(record);
    EXPECT_EQ(ascii, std::string("'AM\x11"
                                 "AJabc",
                                 9));
    entry_->UCTranFlag = 1;
    ASSERT_EQ(TerBM_Write(nullptr, ascii.data(), uint16_t(ascii.size())), QMV_OK);
    EXPECT_EQ(eib().EIBAID, '\'');
    EXPECT_EQ(eib().EIBCPOSN, 84);
    EXPECT_EQ(data(tioa_), std::string("\x11"
                                       "AJABC",
                                       6));

    // CLEAR: the AID alone, a short read, and the screen image goes.
    void *image = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(TERBM_SCREEN_IMAGE, nullptr, &image, 0, 62), QMV_OK);
    entry_->ScreenImage = image;
    ascii = fromEBCDIC(press("Clear()"));
    EXPECT_EQ(ascii, "_");
    uint8_t *p = reinterpret_cast<uint8_t *>(ascii.data());
    uint16_t n = 1;
    EXPECT_EQ(TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task), TERBM_WSHORT_READ);
    ASSERT_EQ(TerBM_Write(nullptr, ascii.data(), 1), QMV_OK);
    EXPECT_FALSE(entry_->ScreenImage);

    // A 60-column message on a last-line terminal: row 24 from column 2, protected.
    entry_->ERRLastLine = 1;
    const std::string message(60, 'M');
    ASSERT_EQ(TerBM_ConstructMessage(message.c_str(), nullptr), QMV_OK);
    show();
    const std::string last = waitLine(23, message, 1);
    EXPECT_EQ(last.substr(0, 61), " " + message);
    // The message field refuses typing: the cursor goes to the unprotected field after it.
    ASSERT_TRUE(emulator_.run("MoveCursor(23,5)"));
    EXPECT_FALSE(emulator_.run("String(\"x\")", nullptr, &status));
    EXPECT_EQ(waitLine(23, message, 1).substr(0, 61), " " + message);
}

} // namespace
