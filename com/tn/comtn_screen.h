// The 3270 screens of a TN3270 session: the region's ASCII form to the emulator's EBCDIC and back (orders,
// addresses and attributes through the screen-mapping tables, text through iconv between UTF-8 and IBM037),
// the transaction id an input names, and the gateway's own screens (a cleared screen, a message on the last
// line). Outside input (an inbound record) is only read within its length.
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <string>
#include <vector>

class ComTN_Codes {
  public:
    ComTN_Codes();
    ~ComTN_Codes();
    ComTN_Codes(const ComTN_Codes &) = delete;
    ComTN_Codes &operator=(const ComTN_Codes &) = delete;
    bool ok() const;
    // An outbound stream of the ASCII form as the emulator takes it: false when it does not translate.
    // alternate: the terminal's size is its model's alternate one, so an Erase/Write goes as Erase/Write
    // Alternate.
    bool outbound(const std::string &asciiForm, bool alternate, std::string *ebcdic) const;
    // An inbound record in the ASCII form: false when it does not translate.
    bool inbound(const std::string &ebcdic, std::string *asciiForm) const;

  private:
    void *toHost_, *fromHost_;
};

// AIDs of the ASCII form.
enum : char {
    COMTN_AID_ENTER = '\'',
    COMTN_AID_CLEAR = '_',
    COMTN_AID_PA1 = '%',
    COMTN_AID_PA2 = '>',
    COMTN_AID_PA3 = ','
};
inline bool ComTN_IsShortRead(char aid) {
    return aid == COMTN_AID_CLEAR || aid == COMTN_AID_PA1 || aid == COMTN_AID_PA2 || aid == COMTN_AID_PA3;
}

// The transaction id an inbound record of the ASCII form names: the first word of its text (after the AID,
// the cursor address and any buffer address), at most 4 characters, upper-cased; empty when none.
std::string ComTN_TranIdOf(const std::string &asciiForm);
// A cleared screen with the keyboard unlocked (ASCII form).
std::string ComTN_ClearScreen();
// A screen that shows text (cut to the line) on the last of lines lines of columns, with an input field at
// the top where the cursor stands (ASCII form).
std::string ComTN_MessageScreen(const std::string &text, int lines, int columns);
// A screen of 24 x 80 that shows rows (each cut to the line, at most 23) from the first line on, with the
// keyboard unlocked so that any key can be pressed (ASCII form).
std::string ComTN_TextScreen(const std::vector<std::string> &rows);
// Whether an outbound stream of the ASCII form unlocks the keyboard itself (a write whose WCC restores it).
bool ComTN_UnlocksKeyboard(const std::string &asciiForm);
// A Write that only unlocks the keyboard (ASCII form).
std::string ComTN_UnlockKeyboard();
