// Translation of a session's screens and the gateway's own screens.
#include "com/tn/comtn_screen.h"

#include "ter/bm/terbm_iconv.h"
#include "ter/bm/terbm_stream.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

// The commands are the EBCDIC bytes that outbound() meets after translation, where the ASCII form
// has '1', '5' and '='. The WCC and attribute values are six-bit numbers and go through graphic()
// before they enter a screen.
enum : uint8_t {
    CMD_WRITE = 0xF1,
    CMD_ERASE_WRITE = 0xF5,
    CMD_ERASE_WRITE_ALTERNATE = 0x7E,
    WCC_RESTORE = 0x02,   // unlock the keyboard
    WCC_RESET_MDT = 0x01, // clear the fields' modified flags
    ATTR_UNPROTECTED = 0x00,
    ATTR_ASKIP = 0x30,
};

// The translator works on a copy and may hand back another heap buffer through p. So s changes
// only on success, and p is freed only when it no longer points at the copy.
bool translate(std::string *s, int32_t hasCommand, int32_t fromEBCDIC, void *handle) {
    // The translator counts in 16 bits; a longer string is refused here because the cast below
    // would cut its length.
    if (s->size() > 0xFFFF) return false;
    std::vector<uint8_t> copy(s->begin(), s->end());
    uint8_t *p = copy.data();
    uint16_t n = uint16_t(copy.size());
    if (n == 0) return true;
    if (TerBM_Translate(&p, &n, hasCommand, fromEBCDIC ? 0 : 1, fromEBCDIC, TerBM_HeapAlloc, TerBM_HeapFree,
                        TerBM_IconvConvert, handle, 1, nullptr) != 0)
        return false;
    s->assign(reinterpret_cast<const char *>(p), n);
    if (p != copy.data()) std::free(p);
    return true;
}

char graphic(uint32_t sixBits) {
    return char(TerBM_BinaryToGraphic[sixBits & 0x3F]);
}
// A buffer address of the ASCII form: 12 bits as two code-table characters.
std::string address(int at) {
    return {graphic(uint32_t(at) >> 6), graphic(uint32_t(at))};
}

} // namespace

ComTN_Codes::ComTN_Codes()
    : toHost_(iconv_open("IBM037", "UTF-8")), fromHost_(iconv_open("UTF-8", "IBM037")) {}

// iconv_open reports failure as -1, not as null, and that value must not be passed to iconv_close.
ComTN_Codes::~ComTN_Codes() {
    if (toHost_ != reinterpret_cast<void *>(-1)) iconv_close(static_cast<iconv_t>(toHost_));
    if (fromHost_ != reinterpret_cast<void *>(-1)) iconv_close(static_cast<iconv_t>(fromHost_));
}

bool ComTN_Codes::ok() const {
    return toHost_ != reinterpret_cast<void *>(-1) && fromHost_ != reinterpret_cast<void *>(-1);
}

bool ComTN_Codes::outbound(const std::string &asciiForm, bool alternate, std::string *ebcdic) const {
    *ebcdic = asciiForm;
    if (!translate(ebcdic, 1, 0, toHost_)) return false;
    if (ebcdic->size() < 2) return true;
    // The translation copies the WCC as it stands; an emulator reads it as a 3270 code-table character.
    const uint8_t command = uint8_t((*ebcdic)[0]);
    if (command == CMD_WRITE || command == CMD_ERASE_WRITE || command == CMD_ERASE_WRITE_ALTERNATE)
        (*ebcdic)[1] = char(TerBM_ASCIIToEBCDIC[uint8_t((*ebcdic)[1])]);
    // The larger screen exists only after an Erase/Write Alternate.
    if (alternate && command == CMD_ERASE_WRITE) (*ebcdic)[0] = char(CMD_ERASE_WRITE_ALTERNATE);
    return true;
}

bool ComTN_Codes::inbound(const std::string &ebcdic, std::string *asciiForm) const {
    *asciiForm = ebcdic;
    return translate(asciiForm, 0, 1, fromHost_);
}

std::string ComTN_TranIdOf(const std::string &asciiForm) {
    std::string id;
    size_t i = asciiForm.size() >= 3 ? 3 : asciiForm.size(); // the AID and the cursor address
    while (i < asciiForm.size() && id.size() < 4) {
        const unsigned char c = static_cast<unsigned char>(asciiForm[i]);
        // The order and its two address bytes are skipped together, since address characters are
        // often letters and would be taken for the id. Once the id has begun, the next field ends
        // it: "ce", SBA, "da" gives "CE".
        if (c == TERBM_SBA) {
            if (!id.empty()) break;
            i += 3;
            continue;
        }
        if (c <= ' ' || c >= 0x7F) {
            if (!id.empty()) break;
            ++i;
            continue;
        }
        id.push_back(char(std::toupper(c)));
        ++i;
    }
    return id;
}

std::string ComTN_ClearScreen() {
    return std::string("5") + graphic(WCC_RESTORE | WCC_RESET_MDT);
}

// True for the three write commands when their WCC has the restore bit: ComTN_ClearScreen() sends
// 2 | 1 = 3, and 3 & 2 is not 0. Session::write() relies on this to keep keyboardFree_.
bool ComTN_UnlocksKeyboard(const std::string &asciiForm) {
    if (asciiForm.size() < 2) return false;
    const char command = asciiForm[0];
    const uint8_t wcc = uint8_t(asciiForm[1]);
    return (command == '1' || command == '5' || command == '=') && wcc < 0x80 &&
           (TerBM_GraphicToBinary[wcc] & WCC_RESTORE) != 0;
}

// A plain Write without WCC_RESET_MDT, so the text on the screen and the fields' modified flags
// stay as they are.
std::string ComTN_UnlockKeyboard() {
    return std::string("1") + graphic(WCC_RESTORE);
}

std::string ComTN_TextScreen(const std::vector<std::string> &rows) {
    constexpr int columns = 80;
    std::string s = ComTN_ClearScreen();
    // Rows 0 to 22 are text; further ones are dropped, because the last line holds the input field
    // and the cursor.
    for (size_t i = 0; i < rows.size() && i < 23; ++i) {
        s += char(TERBM_SBA) + address(int(i) * columns) + char(TERBM_SF) + graphic(ATTR_ASKIP);
        // The field's attribute takes the first column, which leaves 79 for text. Control
        // characters become blanks so that none is read as a 3270 order.
        for (char c : rows[i].substr(0, size_t(columns - 1)))
            s += (static_cast<unsigned char>(c) < ' ' ? ' ' : c);
    }
    s +=
        char(TERBM_SBA) + address(23 * columns) + char(TERBM_SF) + graphic(ATTR_UNPROTECTED) + char(TERBM_IC);
    return s;
}

std::string ComTN_MessageScreen(const std::string &text, int lines, int columns) {
    // An unusable size falls back to 24 by 80, both values together, so the last line's address
    // stays within the screen.
    if (lines < 2 || columns < 2 || lines * columns > int(TERBM_SCREEN_IMAGE)) lines = 24, columns = 80;
    std::string s = ComTN_ClearScreen();
    s += char(TERBM_SBA) + address(0) + char(TERBM_SF) + graphic(ATTR_UNPROTECTED) + char(TERBM_IC);
    s += char(TERBM_SBA) + address((lines - 1) * columns) + char(TERBM_SF) + graphic(ATTR_ASKIP);
    for (char c : text.substr(0, size_t(columns - 1)))
        s += (static_cast<unsigned char>(c) < ' ' ? ' ' : c);
    return s;
}
