// The eight fixed windows of a diagnostic session and its displayed values: each window's fields, labels
// and initial texts, with the handles kept in the session record.
#include "tas/ed/tased_window.h"

#include "tas/ed/src/tased_build_int.h"
#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ed/tased_screens.h"
#include "tas/ed/tased_session.h"
#include "tas/ed/tased_value.h"
#include "tas/ed/src/tased_ids.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm_window.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>

using namespace tased_ids;

namespace {

using namespace tased;
// Builds the fixed windows of a session from tables of fields and keeps their handles in the
// session record. TasED_CreateWindows calls the creators in turn and stops at the first that
// fails. Each creator makes its window, stores the handle and then adds labels and entry fields
// through makeField, makeFields or TasED_CreateEDFField; a failure is logged and returned as
// TASED_EWINDOW. Slot 0 of a window's handle array holds the window itself, and the slots after it
// hold fields that are written or read later, except in the EIB window, which uses slot 1 for its
// body. The helpers in namespace tased also write and read such fields by handle.
const std::string kBlanks(79, ' ');

uint32_t taskNumber() {
    return TasTA_MyTCA()->TaskNumber;
}

// Logs the message with the number of the current task and returns the code, so a creator can
// report and leave in one statement. The msn tells which step of which window failed.
uint32_t failed(uint32_t msg, uint32_t msn) {
    SupER_Log(SUPER_CSMT, msg, msn, taskNumber());
    return TASED_EWINDOW;
}

// Where a fixed window stands: its screen row, its lines, those shown, its room for fields.
struct Place {
    uint16_t row, lines, shown, room;
};

// The window at place with the fields of its table, its handle in keep[0] and the fields' where the table
// says: QMV_OK, or TASED_EWINDOW logged with msnWindow or msnFields.
template <size_t N>
uint32_t fixedWindow(TasED_TCA *s, Place at, const FieldSpec (&fields)[N], uint32_t *keep, uint32_t msnWindow,
                     uint32_t msnFields) {
    TerBM_Map *w = makeWindow(s, at.row, at.lines, at.shown, at.room);
    if (w == nullptr) return failed(kova::msg::QMV019008E, msnWindow);
    // Stored before the fields are made, so the session knows the window even when one of its
    // fields fails.
    keep[0] = TasED_Word(w);
    if (!makeFields(w, fields, keep)) return failed(kova::msg::QMV019008E, msnFields);
    return QMV_OK;
}

} // namespace

namespace tased {

// Each window is 80 columns wide. lines is its full depth and shown the part on the screen, which
// differ only for the EIB body here. Returns nullptr on failure and leaves the logging to the
// caller.
TerBM_Map *makeWindow(TasED_TCA *s, uint16_t row, uint16_t lines, uint16_t shown, uint16_t room,
                      uint32_t marker) {
    TerBM_Map *w = nullptr;
    if (TerBM_CreateWindow(static_cast<TerBM_MapSet *>(s->WindowSet.get()), "", nullptr, nullptr,
                           TasED_Allocate, TasED_Free, lines, 80, shown, 80, 1, row, 0, room, marker, 0,
                           &w) != QMV_OK)
        return nullptr;
    return w;
}

// Returns the new field's handle as a word, or 0 on failure, so callers test for 0. The length of
// the text is passed apart from that of the field, and an empty text is allowed.
uint32_t makeField(TerBM_Map *w, Attr a, TerBM_Just just, uint16_t length, const std::string &text,
                   uint16_t column, uint16_t row, uint8_t aid) {
    const AttrBlock attributes(a);
    TerBM_Field *f = nullptr;
    if (TerBM_CreateField(w, 0, 0, attributes.Bytes, just, length, uint16_t(text.size()),
                          reinterpret_cast<const uint8_t *>(text.data()), column, row, 0, aid, &f) != QMV_OK)
        return 0;
    return TasED_Word(f);
}

bool makeFields(TerBM_Map *w, const FieldSpec *specs, size_t count, uint32_t *keep) {
    for (size_t i = 0; i < count; ++i) {
        const FieldSpec &f = specs[i];
        const uint32_t h = makeField(w, f.attr, f.just, f.length, f.text, f.column, f.row);
        // Stops at the first failure; handles stored up to then remain in keep.
        if (h == 0) return false;
        // A negative slot marks a field that needs no later access, such as a fixed label.
        if (f.keep >= 0) keep[f.keep] = h;
    }
    return true;
}

// length may be at most 79, the size of kBlanks; a larger one would give a shorter text without an
// error.
std::string blank(uint16_t length) {
    return kBlanks.substr(0, length);
}

uint32_t writeField(TerBM_Map *w, uint32_t field, const uint8_t *attributes, const std::string &text) {
    auto *f = TasED_Handle<TerBM_Field>(field);
    // The write call takes a full set of attributes, so the field's present ones are passed back
    // when the caller wants no change.
    uint8_t own[7] = {f->Attribute,     f->ExtDefault[0], f->ExtDefault[1], f->ExtDefault[2],
                      f->ExtDefault[3], f->ExtDefault[4], f->ExtDefault[5]};
    const uint32_t rc =
        TerBM_WriteField(w, f, attributes != nullptr ? attributes : own, uint16_t(text.size()),
                         reinterpret_cast<const uint8_t *>(text.data()));
    // Text longer than the field is cut by the service, and that counts as success here.
    return rc == TERBM_WDATA_TRUNCATED ? QMV_OK : rc;
}

bool readField(TerBM_Map *w, uint32_t field, uint16_t capacity, std::string &text) {
    // The mapping service reads at most two bytes per column of the field.
    const uint16_t room = uint16_t(2 * TasED_Handle<TerBM_Field>(field)->Length);
    if (capacity > room) capacity = room;
    std::string buffer(capacity, '\0');
    // Carries the buffer's size in and the length of the data out. The result is limited to
    // capacity below, so a larger length cannot read past the buffer. When the read fails, text
    // keeps its old content.
    uint16_t length = capacity;
    if (TerBM_ReadField(w, TasED_Handle<TerBM_Field>(field), nullptr, &length,
                        reinterpret_cast<uint8_t *>(buffer.data())) != QMV_OK)
        return false;
    text.assign(buffer.data(), length < capacity ? length : capacity);
    return true;
}

bool modified(uint32_t field) {
    const auto *f = TasED_Handle<TerBM_Field>(field);
    return f != nullptr && f->Modified != 0;
}

} // namespace tased

KOVA_EXPORT uint32_t TasED_CreateHeaderWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    const EIB *eib = task->EIBPtr.get();
    // TasED_TranslateValue may write 160 characters and a zero, hence 161. It stays empty when the
    // task has no EIB.
    char number[161] = "";
    if (eib != nullptr) TasED_TranslateValue(s, eib->EIBTASKN, 4, 10, TASED_FTYPE_PACKED, number);
    // EIBTRNID is four characters without a terminating zero, so the length is given. Without an
    // EIB the field shows four blanks.
    const std::string tran = eib != nullptr ? std::string(eib->EIBTRNID, 4) : std::string(4, ' ');
    // An entry reads row, column, length, attributes, justification, text and the slot for the
    // handle. Columns leave one position between neighbours: column 1 with length 14 is followed
    // by column 16.
    const FieldSpec fields[] = {
        {1, 1, 14, PC, L, TasED_Text(s, 29), -1}, {1, 16, 4, P, L, tran, -1},
        {1, 21, 11, P, L, TasED_Text(s, 28), -1}, {1, 32, 8, P, L, "", 1},
        {1, 41, 14, P, L, TasED_Text(s, 27), -1}, {1, 56, 10, P, R, number, -1},
        {1, 67, 9, P, L, TasED_Text(s, 26), -1},  {1, 77, 3, P, L, " 00", -1},
    };
    // The last number of the place is the room for fields and matches the eight entries above; a
    // new entry needs it raised.
    return fixedWindow(s, {TASED_ROW_HEADER, 1, 1, 8}, fields, s->HeaderWindow, 1, 2);
}

KOVA_EXPORT uint32_t TasED_CreateStatusWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__, false);
    const FieldSpec fields[] = {{1, 1, 10, P, L, TasED_Text(s, 25), -1},
                                {1, 12, 68, PB, L, TasED_Text(s, 46), 1}};
    return fixedWindow(s, {TASED_ROW_STATUS, 1, 1, 2}, fields, s->StatusWindow, 99, 100);
}

KOVA_EXPORT uint32_t TasED_CreateLineWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    // The one-column field at column 35 stands directly behind the entry field, as 14 + 20 + 1 is
    // 35. Its handle is not kept because nothing is written there.
    const FieldSpec fields[] = {
        {1, 1, 8, P0, L, TasED_Text(s, 48), 1}, {1, 10, 5, P, R, blank(5), 2},
        {1, 42, 20, P, L, blank(20), 3},        {2, 1, 12, P0, L, TasED_Text(s, 51), 4},
        {2, 14, 20, UB, L, blank(20), 5},       {2, 35, 1, S, L, blank(1), -1},
        {2, 42, 20, P, L, blank(20), 6},
    };
    return fixedWindow(s, {TASED_ROW_LINE, 2, 2, 7}, fields, s->LineWindow, 101, 102);
}

KOVA_EXPORT uint32_t TasED_CreateMessageWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    // A message left from before must not carry over into the new window.
    s->PendingMessage = 0;
    const FieldSpec fields[] = {
        {1, 1, 60, P, L, TasED_Text(s, 54), 1},
        {1, 62, 10, P, L, TasED_Text(s, 55), 2},
        {1, 73, 6, U, L, blank(6), 3},
        {1, 80, 0, P, L, "", 4},
    };
    return fixedWindow(s, {TASED_ROW_MESSAGE, 1, 1, 4}, fields, s->MessageWindow, 103, 104);
}

KOVA_EXPORT uint32_t TasED_CreateWSWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    TerBM_Map *w = makeWindow(s, TASED_ROW_WS, 17, 17, 147);
    if (w == nullptr) return failed(kova::msg::QMV019008E, 4);
    s->WSWindow[0] = TasED_Word(w);
    const FieldSpec head[] = {{1, 1, 12, P, L, TasED_Text(s, 60), 1},
                              {1, 15, 8, UC0, L, blank(8), 2},
                              {1, 39, 40, P, L, blank(40), 3}};
    if (!makeFields(w, head, s->WSWindow)) return failed(kova::msg::QMV019008E, 6);
    const struct {
        uint16_t column, length;
        Attr attr;
    } cells[] = {{1, 8, P0},  {12, 6, P0}, {21, 8, P0},  {30, 8, P0}, {39, 8, P0},
                 {48, 8, P0}, {57, 1, S},  {59, 16, P0}, {76, 1, S}};
    for (uint16_t row = 0; row < 16; ++row) {
        int kept = 0;
        for (const auto &c : cells) {
            const uint32_t h =
                makeField(w, c.attr, R, c.length, blank(c.length), c.column, uint16_t(row + 2));
            if (h == 0) return failed(kova::msg::QMV019008E, 7);
            // The separator cells are recognised by their attribute byte and not kept, so the
            // seven data cells of a row get slots 0 to 6 without gaps. The cell at column 59
            // therefore lies in slot 6, not 7.
            if (c.attr.Byte0 != S.Byte0) s->WSRows[row][kept++] = h;
        }
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_CreatePFWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__, false);
    // Room for 27 fields: three on the first line, then a label and a legend for each of twelve
    // keys.
    TerBM_Map *w = makeWindow(s, TASED_ROW_PF, 5, 5, 27);
    if (w == nullptr) return failed(kova::msg::QMV019008E, 123);
    s->PFWindow[0] = TasED_Word(w);
    if (makeField(w, P, L, 9, TasED_Text(s, 70), 1, 1) == 0) return failed(kova::msg::QMV019008E, 108);
    const uint32_t enter = makeField(w, P, L, 40, blank(40), 11, 1);
    if (enter == 0 || makeField(w, S, L, 1, blank(1), 52, 1) == 0) return failed(kova::msg::QMV019008E, 108);
    s->PFWindow[1] = enter;
    // The key codes of PF1 to PF12 in order; PF10, PF11 and PF12 are ':', '#' and '@'. Label and
    // legend of a key carry the same code.
    static const uint8_t kAids[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', ':', '#', '@'};
    static const uint16_t kLabelColumn[3] = {1, 27, 53}, kLegendColumn[3] = {7, 33, 59};
    for (int key = 0; key < 12; ++key) {
        // Three keys to a line: PF5 has key 4, so it stands on row 2 + 1 = 3 in the middle group,
        // with its label at column 27 and its legend at 33.
        const uint16_t row = uint16_t(2 + key / 3), at = uint16_t(key % 3);
        // A legend of 19 ends just before the next label, as 7 + 19 + 1 is 27. The last group has
        // 21, and PF12, the last field of the window, one less.
        const uint16_t width = key == 11 ? 20 : at == 2 ? 21 : 19;
        char label[6];
        // Both formats give five characters, "PF9 :" and "PF10:", which with the zero fill the six
        // bytes.
        std::snprintf(label, sizeof label, key < 9 ? "PF%d :" : "PF%d:", key + 1);
        if (makeField(w, P, L, 5, label, kLabelColumn[at], row, kAids[key]) == 0)
            return failed(kova::msg::QMV019008E, 108);
        const uint32_t legend = makeField(w, P, L, width, blank(width), kLegendColumn[at], row, kAids[key]);
        if (legend == 0) return failed(kova::msg::QMV019008E, 108);
        // Slots 0 and 1 are the window and the legend of the Enter line, so PF1 is in slot 2 and
        // PF12 in slot 13.
        s->PFWindow[2 + key] = legend;
    }
    return QMV_OK;
}

namespace {

// Describes one displayed EIB field: where it lies in the block, how it is shown, and whether the
// user may overtype it.
struct EIBRow {
    const char *name;
    uint16_t offset;
    uint8_t type;
    uint16_t size, row;
    bool editable;
};
// Fields of this type show as X'..' even when the session's own hexadecimal display is off.
constexpr uint8_t CHAR_HEX = TASED_FTYPE_CHAR | TASED_FTYPE_HEX;
constexpr EIBRow kEIBRows[29] = {
    {"EIBTIME", 0, TASED_FTYPE_PACKED, 4, 1, true},
    {"EIBDATE", 4, TASED_FTYPE_PACKED, 4, 2, true},
    {"EIBTRNID", 8, TASED_FTYPE_CHAR, 4, 3, true},
    {"EIBTASKN", 12, TASED_FTYPE_PACKED, 4, 4, false},
    {"EIBTRMID", 16, TASED_FTYPE_CHAR, 4, 5, true},
    {"EIBCPOSN", 22, TASED_FTYPE_BINARY, 2, 7, true},
    {"EIBCALEN", 24, TASED_FTYPE_BINARY, 2, 8, true},
    {"EIBAID", 26, CHAR_HEX, 1, 9, true},
    {"EIBFN", 27, CHAR_HEX, 2, 10, false},
    {"EIBRCODE", 29, CHAR_HEX, 6, 11, false},
    {"EIBDS", 35, TASED_FTYPE_CHAR, 8, 12, true},
    {"EIBREQID", 43, TASED_FTYPE_CHAR, 8, 13, true},
    {"EIBRSRCE", 51, TASED_FTYPE_CHAR, 8, 14, false},
    {"EIBSYNC", 59, CHAR_HEX, 1, 15, false},
    {"EIBFREE", 60, CHAR_HEX, 1, 16, false},
    {"EIBRECV", 61, CHAR_HEX, 1, 17, false},
    {"EIBATT", 63, CHAR_HEX, 1, 19, true},
    {"EIBEOC", 64, CHAR_HEX, 1, 20, true},
    {"EIBFMH", 65, CHAR_HEX, 1, 21, true},
    {"EIBCOMPL", 66, CHAR_HEX, 1, 22, true},
    {"EIBSIG", 67, CHAR_HEX, 1, 23, true},
    {"EIBCONF", 68, CHAR_HEX, 1, 24, true},
    {"EIBERR", 69, CHAR_HEX, 1, 25, true},
    {"EIBERRCD", 70, CHAR_HEX, 4, 26, true},
    {"EIBSYNRB", 74, CHAR_HEX, 1, 27, false},
    {"EIBNODAT", 75, CHAR_HEX, 1, 28, true},
    {"EIBRESP", 76, TASED_FTYPE_BINARY, 4, 29, true},
    {"EIBRESP2", 80, TASED_FTYPE_BINARY, 4, 30, true},
    {"EIBRLDBK", 84, CHAR_HEX, 1, 31, true},
};

} // namespace

KOVA_EXPORT uint32_t TasED_CreateEIBWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    TerBM_Map *title = makeWindow(s, TASED_ROW_EIB_TITLE, 1, 1, 4);
    if (title == nullptr) return failed(kova::msg::QMV019008E, 48);
    s->EIBWindow[0] = TasED_Word(title);
    // Room for 116 fields: 29 entries with four fields each.
    TerBM_Map *body = makeWindow(s, TASED_ROW_EIB_BODY, TASED_EIB_ROWS, TASED_EIB_SHOWN, 116, 1);
    if (body == nullptr) return failed(kova::msg::QMV019008E, 24);
    s->EIBWindow[1] = TasED_Word(body);
    // Label, value, a short text and the address. Each column follows from the one before: 5 + 14
    // + 1 is 20, 20 + 43 + 1 is 64, and 64 + 4 + 1 is 69. The 11 columns of the address hold X' ',
    // with eight digits inside.
    static const uint8_t kWidths[4] = {14, 43, 4, 11}, kColumns[4] = {5, 20, 64, 69};
    auto *live = reinterpret_cast<uint8_t *>(task->EIBPtr.get());
    for (size_t i = 0; i < std::size(kEIBRows); ++i) {
        const EIBRow &r = kEIBRows[i];
        char label[15];
        // Thirteen characters, the equals sign and the zero fill the 15 bytes exactly.
        std::snprintf(label, sizeof label, "%-13s=", r.name);
        const Attr a = r.editable ? U0 : P0;
        const uint8_t attributes[7] = {a.Byte0, 0, 0, 0, 0, 0, a.SoSi};
        TasED_EDFField &f = s->EIBFields[1 + i];
        f.BaseType = r.type;
        // Shows the task's real EIB when there is one, and otherwise the session's image of it.
        uint8_t *value = live != nullptr ? live + r.offset : s->EIBImage + r.offset;
        if (TasED_CreateEDFField(body, label, value, r.type, attributes, r.size, r.row, kWidths, kColumns,
                                 task, &f) != QMV_OK)
            return failed(kova::msg::QMV019008E, 25);
        // Must come after TasED_CreateEDFField, which sets the field's value pointer to the
        // storage it displayed. From here on the field refers to the session's image, while the
        // screen still shows the address of the live EIB.
        f.setValue(s->EIBImage + r.offset);
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasED_CreateConditionWindow(TCA_Task *task) {
    TasED_TCA *s = TasED_SessionFor(task, __func__);
    // Room for 22 fields: label, input and closing field on seven rows, and the extra text on the
    // first.
    TerBM_Map *w = makeWindow(s, TASED_ROW_CONDITIONS, 14, 14, 22);
    if (w == nullptr) return failed(kova::msg::QMV019008E, 27);
    s->ConditionWindow[0] = TasED_Word(w);
    const struct {
        uint16_t row, column, length;
        Attr attr;
        TerBM_Just just;
        std::string text;
    } labels[] = {
        {2, 6, 30, P, L, TasED_Text(s, 64)}, {4, 6, 40, P, L, TasED_Text(s, 65)},
        {5, 6, 40, P, L, TasED_Text(s, 66)}, {6, 6, 40, P, L, TasED_Text(s, 67)},
        {7, 6, 40, P, L, TasED_Text(s, 68)}, {8, 6, 40, P, L, TasED_Text(s, 69)},
        {9, 6, 40, P, L, TasED_Text(s, 58)},
    };
    // The input of each label's row: column, length, attributes, justification.
    const struct {
        uint16_t length;
        Attr attr;
        TerBM_Just just;
    } inputs[] = {{12, UC, L}, {5, U, RB}, {12, U, L}, {6, U, L}, {6, U, L}, {6, U, L}, {6, U, L}};
    // labels and inputs are matched by index, so an entry added to one needs its partner at the
    // same place in the other.
    for (size_t i = 0; i < std::size(labels); ++i) {
        const auto &l = labels[i];
        if (makeField(w, l.attr, l.just, l.length, l.text, l.column, l.row) == 0)
            return failed(kova::msg::QMV019009E, 28);
        // The first label is 30 long instead of 40, which leaves room for this text: 6 + 30 + 1 is
        // 37, and 37 + 9 + 1 is 47, the column of the inputs.
        if (i == 0 && makeField(w, P, L, 9, "EXEC KOVA", 37, l.row) == 0)
            return failed(kova::msg::QMV019009E, 28);
        const auto &in = inputs[i];
        const uint32_t h = makeField(w, in.attr, in.just, in.length, blank(in.length), 47, l.row);
        // Ends the input directly behind its last position: length 12 at column 47 puts this field
        // at column 60.
        if (h == 0 || makeField(w, S, L, 1, blank(1), uint16_t(47 + in.length + 1), l.row) == 0)
            return failed(kova::msg::QMV019009E, 28);
        s->ConditionWindow[1 + i] = h;
    }
    return QMV_OK;
}

uint32_t TasED_CreateWindows(TCA_Task *task) {
    uint32_t (*const creators[])(TCA_Task *) = {
        TasED_CreateHeaderWindow,  TasED_CreateStatusWindow,    TasED_CreateLineWindow,
        TasED_CreateMessageWindow, TasED_CreateWSWindow,        TasED_CreatePFWindow,
        TasED_CreateEIBWindow,     TasED_CreateConditionWindow,
    };
    // Windows made before a failure are not removed here.
    for (auto *create : creators)
        if (const uint32_t rc = create(task); rc != QMV_OK) return rc;
    return QMV_OK;
}

KOVA_EXPORT void TasED_DeleteWindows() {
    TasED_RefreshCommandWindow(1, 0);
}

KOVA_EXPORT uint32_t TasED_CreateEDFField(TerBM_Map *window, const char *label, void *value, uint8_t type,
                                          const uint8_t *valueAttr, uint16_t size, uint16_t row,
                                          const uint8_t widths[4], const uint8_t columns[4], TCA_Task *task,
                                          TasED_EDFField *field) {
    if (task == nullptr)
        SUPER_FAIL("(TasTA_TCATask != NULL)", COMP_ED, 32, "A57A", SUPER_HALT_TASK, "%s",
                   "TasED_CreateEDFField: TasTA_TCATask pointer NULL");
    TasED_TCA *s = TasED_Session();
    // The session's hexadecimal display overrides the type asked for. The result is kept in the
    // field, while BaseType, set by the caller, still has the type without it.
    if (s != nullptr && (s->Flags & TASED_FLAG_HEX)) type |= TASED_FTYPE_HEX;
    field->Type = type;
    std::string texts[4];
    texts[0] = label;
    if (widths[1] != 0) {
        char out[161] = "";
        if (TasED_TranslateValue(s, value, size, widths[1], field->Type, out) != QMV_OK) {
            // A value that has no plain form, such as a packed field with bad digits, is shown in
            // hexadecimal instead. The bit stays in the field's type, so the type matches what is
            // on the screen.
            field->Type |= TASED_FTYPE_HEX;
            out[0] = '\0';
            TasED_TranslateValue(s, value, size, widths[1], field->Type, out);
        }
        texts[1] = out;
    }
    if (widths[2] != 0) texts[2] = TasED_Text(s, 24);
    if (widths[3] != 0) {
        char out[161] = "";
        const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(value));
        // The address itself is the value here, so a pointer to the local copy is passed. The
        // pointer type reads four bytes whatever size says.
        TasED_TranslateValue(s, &address, size, widths[3], TASED_FTYPE_POINTER | TASED_FTYPE_HEX, out);
        texts[3] = out;
    }
    const bool hex = (field->Type & TASED_FTYPE_HEX) != 0;
    // The last two columns are visible only in hexadecimal display but are created in both cases.
    // The entry for the value is empty because valueAttr is used for it.
    const Attr attrs[4] = {S, {}, hex ? P : HIDDEN_P, hex ? S : HIDDEN_S};
    uint16_t column = 1;
    for (int i = 0; i < 4; ++i) {
        field->Handles[i] = 0;
        // A width of 0 leaves the column out; its handle stays 0.
        if (widths[i] == 0) continue;
        // A given column is used only if it does not overlap what is already placed. With 0 or a
        // lower column the field goes one position behind the previous one: column 5 and width 14
        // lead to column 20.
        if (columns[i] != 0 && columns[i] >= column) column = columns[i];
        const uint8_t plain[7] = {attrs[i].Byte0, 0, 0, 0, 0, 0, attrs[i].SoSi};
        TerBM_Field *f = nullptr;
        if (TerBM_CreateField(window, 0, 0, i == 1 ? valueAttr : plain, L, widths[i],
                              uint16_t(texts[i].size()), reinterpret_cast<const uint8_t *>(texts[i].data()),
                              column, row, 0, ENTER, &f) != QMV_OK) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV019009E, 20, taskNumber());
            return TASED_EWINDOW;
        }
        field->Handles[i] = TasED_Word(f);
        column = uint16_t(column + widths[i] + 1);
    }
    // Value and length are set once all parts exist; after a failure above the field has its type
    // and perhaps some handles, but not these.
    field->setValue(value);
    field->Length = size;
    return QMV_OK;
}
