// SEND TEXT: the program's text broken into lines that fit the screen (at blanks where possible, at
// new-lines always), one SBA per line, a new page when the rows run out, and the end-of-message order.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_options.h"

#include "base/procwords.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

using terbm::has;

namespace {

// One character of text at p: its byte length (0: it cannot be converted), whether it is single-byte, and
// the wide character.
struct Char {
    uint32_t length = 0;
    bool single = false;
    wchar_t wide = 0;
};

// The single-byte case is found by offering mbrlen one byte; the wide value is then simply that
// byte. Other characters are converted from at most 5 bytes, stopping at end. A null byte gives
// length 0, just like a sequence that cannot be converted. p must be below end.
Char charAt(const uint8_t *text, uint32_t p, uint32_t end) {
    Char c;
    std::mbstate_t state{};
    const char *at = reinterpret_cast<const char *>(text + p);
    if (std::mbrlen(at, 1, &state) == 1) {
        c.length = 1;
        c.single = true;
        c.wide = wchar_t(text[p]);
        return c;
    }
    // The one-byte probe may have left half a character in the state, so the conversion starts
    // from a fresh one.
    state = std::mbstate_t{};
    const size_t n = std::mbrtowc(&c.wide, at, std::min<size_t>(5, end - p), &state);
    if (n != size_t(-1) && n != size_t(-2) && n != 0) c.length = uint32_t(n);
    return c;
}

} // namespace

// Counts bytes, plus 2 for the shift-out and shift-in pair around each run of multibyte
// characters: "ab", two 3-byte characters and "c" give 2 + 2 + 6 + 1 = 11. The result is capped at
// 65535.
KOVA_EXPORT uint16_t TerBM_strlenInclSOSI(const char *text) {
    const auto *s = reinterpret_cast<const uint8_t *>(text);
    const uint32_t end = uint32_t(std::strlen(text));
    uint32_t count = 0;
    bool run = false;
    for (uint32_t p = 0; p < end;) {
        const Char c = charAt(s, p, end);
        if (c.length == 0) {
            // An unconvertible byte counts as one and leaves run alone, so a run that continues
            // after it is not charged a second pair.
            ++count, ++p;
        } else if (c.single) {
            ++count, ++p, run = false;
        } else {
            count += c.length + (run ? 0 : 2);
            run = true;
            p += c.length;
        }
    }
    return uint16_t(std::min<uint32_t>(count, 65535));
}

KOVA_EXPORT void TerBM_EraseText(TerBM_TIOA *tioa, const PincaOptions *options, uint16_t) {
    if (TerBM_AppendSBA(tioa, 0) != QMV_OK) return;
    if (has(options, terbm_opt::ERASE)) {
        // An EUA whose stop address equals the current address covers the whole buffer, so all
        // unprotected positions are cleared.
        const uint8_t eua[3] = {TERBM_EUA, TerBM_BinaryToGraphic[0], TerBM_BinaryToGraphic[0]};
        TerBM_Append(tioa, eua, 3);
    }
}

// Builds the stream in the area: command and WCC, cursor, one addressed line per pass of the outer
// loop, then the end-of-message order. The first write replaces what the area held and later ones
// append, so a failure midway leaves a partial stream behind.
KOVA_EXPORT uint32_t TerBM_SendText(TerBM_TIOA *tioa, const PincaOptions *options,
                                    const TerBM_Control *control, uint16_t width, int32_t printer,
                                    uint16_t screenSize) {
    if (tioa == nullptr) SUPER_ABEND_TASK("(TIOA != NULL)", TERBM_COMPONENT, 6230, "TIOA pointer NULL");
    if (width == 0) SUPER_ABEND_TASK("(Width != 0)", TERBM_COMPONENT, 6231, "Width 0");
    const uint8_t format = printer ? TerBM_FormatBits(width) : 0;
    // A command of 0 becomes '1', a plain Write. The WCC is masked to six bits because it indexes
    // the 64 graphic characters.
    const uint8_t head[2] = {control->Command != 0 ? control->Command : uint8_t('1'),
                             TerBM_BinaryToGraphic[(control->WCC | format) & 0x3F]};
    uint32_t rc = TerBM_WriteTIOA(tioa, head, 2, TERBM_REPLACE);
    if (rc != QMV_OK) return rc;
    const bool cursor = (control->Flags & TERBM_CONTROL_CURSOR) != 0;
    if (cursor && control->Cursor >= screenSize) return TerBM_CursorAbend(control->Cursor, screenSize);
    if ((rc = TerBM_AppendSBA(tioa, cursor ? control->Cursor : 0)) != QMV_OK) return rc;
    if ((rc = TerBM_InsertCursor(tioa)) != QMV_OK) return rc;

    // Both results may point to arg's per-thread entries; each option number has its own, so the
    // second call leaves the first result valid.
    const PinCA_ArgEntry *from = terbm::arg(options, terbm_opt::FROM);
    const PinCA_ArgEntry *given = terbm::arg(options, terbm_opt::LENGTH);
    const auto *text = static_cast<const uint8_t *>(from != nullptr ? from->Area : nullptr);
    uint32_t length = 0;
    if (has(options, terbm_opt::LENGTH) && given != nullptr)
        length = given->Value16 > 0 ? uint32_t(given->Value16) : 0;
    else if (text != nullptr)
        length = uint32_t(std::strlen(reinterpret_cast<const char *>(text)));
    // A null text with length 0 goes on and sends an empty message.
    if (text == nullptr && length != 0) return TerBM_NullBuffer();

    const bool passAll = std::getenv("KOVA_SEND_TEXT_PASS_ALL") != nullptr;
    bool suppressSOSI = false, printerComp = false;
    if (TCA *tca = TasTA_TheTCA; tca != nullptr) {
        if (auto *tran = static_cast<RegTR_IEntry *>(tca->Task.TranDef.get()))
            printerComp = tran->PrinterComp != 0;
        if (auto *details = static_cast<TerSH_TerminalDetails *>(tca->Task.TermDetailsArg.get()))
            suppressSOSI = (details->Flags & TERSH_DETAILS_NO_SOSI) != 0;
    }
    const uint32_t rows = std::max<uint32_t>(screenSize / width, 1);

    uint32_t pos = 0, row = 0, lastLength = 0, lastSOSI = 0;
    bool ended = false;
    while (pos < length && !ended) {
        const uint32_t lineStart = pos;
        // The first column is set aside for the blank written before the text: a width of 80
        // leaves 79.
        int32_t budget = int32_t(width) - 1;
        uint32_t sosi = 0;
        bool run = false, overflow = false, newline = false;
        int64_t breakAt = -1;
        uint32_t lineEnd = 0, next = 0;
        uint32_t previousStart = lineStart, lastStart = lineStart; // the last two characters' starts
        while (pos < length) {
            const uint32_t at = pos;
            const Char c = charAt(text, pos, length);
            uint32_t extra = 0;
            if (c.length == 1 && c.single) {
                const uint8_t b = text[pos];
                run = false;
                if (b == '\n') {
                    newline = true;
                    lineEnd = pos;
                    next = pos + 1;
                    break;
                }
                if (!(passAll || std::isprint(b))) {
                    ended = true;
                    lineEnd = pos;
                    break;
                }
                // A budget of 0 still allows a break here: at width 80 a 79-character word fills
                // the line, and the blank after it becomes the break instead of the word being
                // split.
                if (b == ' ' && budget >= 0) breakAt = pos;
            } else {
                if (c.length == 0) {
                    ended = true;
                    lineEnd = pos;
                    break;
                }
                // The shift pair takes two columns, charged to the first character of a run.
                if (!run && !suppressSOSI) extra = 2;
                run = true;
                if (std::iswspace(wint_t(c.wide)) && budget - int32_t(extra) >= 0) breakAt = pos;
            }
            budget -= int32_t(extra + c.length);
            sosi += extra;
            previousStart = lastStart;
            lastStart = at;
            pos += c.length;
            if (budget < 0) {
                pos = at; // give the character back
                sosi -= extra;
                overflow = true;
                break;
            }
        }
        if (newline || ended) {
            // the line ends before the new-line or the character that is not sent
        } else if (!overflow) {
            lineEnd = pos;
            next = pos;
        } else if (breakAt < 0) {
            // With no blank to break at, the character before the overflowing one moves to the
            // next line too, so at width 80 a long word leaves 78 characters here. If that would
            // empty the line, the cut falls before the overflowing character instead.
            lineEnd = previousStart > lineStart ? previousStart : lastStart;
            next = lineEnd;
        } else {
            lineEnd = uint32_t(breakAt);
            next = uint32_t(breakAt) + 1;
        }
        // At width 1 the budget is 0 and a first letter overflows at once; without the step
        // forward the loop would stay on it forever.
        if (next <= lineStart && !ended)
            next = lineEnd > lineStart ? lineEnd : lineStart + 1; // always progress
        if (row >= rows) {
            TerBM_EraseText(tioa, options, width);
            row = 1;
        } else {
            ++row;
        }
        if ((rc = TerBM_AppendSBA(tioa, uint16_t((row - 1) * width))) != QMV_OK) return rc;
        if (!(printer && printerComp)) {
            const uint8_t blank = ' ';
            if ((rc = TerBM_Append(tioa, &blank, 1)) != QMV_OK) return rc;
        }
        if ((rc = TerBM_Append(tioa, text + lineStart, uint16_t(lineEnd - lineStart))) != QMV_OK) return rc;
        lastLength = lineEnd - lineStart;
        lastSOSI = sosi;
        // When the text ended early, next may still be 0; the outer loop then stops because of
        // ended, not because of pos.
        pos = next;
    }
    // An empty text placed no row: it counts as row 1, which gives column 2 and address 1.
    uint32_t endRow = std::max<uint32_t>(row, 1);
    // One column for the leading blank and one to step past the text, counted from 1: 10
    // characters in row 1 give column 12, which is address 11.
    uint32_t column = lastLength + lastSOSI + 2;
    if (column >= width) {
        ++endRow;
        // At width 80, last lines of 78 and of 79 characters both lead to column 1 of the next
        // row; past the last row the address wraps to the first.
        column = column == width ? 1 : column - width;
        if (endRow > rows) endRow -= rows;
    }
    // 4095 is the highest address that two 6-bit characters can carry.
    const uint32_t end = std::min<uint32_t>((endRow - 1) * width + column - 1, 4095);
    if ((rc = TerBM_AppendSBA(tioa, uint16_t(end))) != QMV_OK) return rc;
    const uint8_t nlem[2] = {TERBM_NL, TERBM_EM};
    if (has(options, terbm_opt::NLEOM))
        rc = TerBM_Append(tioa, nlem, 2);
    else
        rc = TerBM_Append(tioa, nlem + 1, 1);
    if (rc != QMV_OK) return rc;
    if (has(options, terbm_opt::FORMFEED)) {
        if ((rc = TerBM_AppendSBA(tioa, 0)) != QMV_OK) return rc;
        const uint8_t ff = TERBM_FF;
        if ((rc = TerBM_Append(tioa, &ff, 1)) != QMV_OK) return rc;
    }
    return QMV_OK;
}
