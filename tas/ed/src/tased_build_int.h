// Building the session's windows: attribute blocks, windows and fields made from tables of one shape.
#pragma once

#include "ter/bm/terbm_window.h"

#include <cstdint>
#include <string>

struct TasED_TCA;

namespace tased {

// An attribute block: the 3270 attribute byte and the SO/SI byte.
struct Attr {
    uint8_t Byte0, SoSi;
};
constexpr Attr P{0x20, 1}, P0{0x20, 0}, PB{0x28, 1}, PC{0xA0, 1}, U{0x00, 1}, U0{0x00, 0}, UB{0x08, 0},
    UC{0x80, 1}, UC0{0x80, 0}, S{0x30, 0}, HIDDEN_P{0x2C, 1}, HIDDEN_S{0x3C, 0}, PI0{0x28, 0};
constexpr TerBM_Just L{TERBM_JUST_LEFT | TERBM_JUST_BLANK, 0}, R{TERBM_JUST_RIGHT | TERBM_JUST_ZERO, 0},
    RB{TERBM_JUST_RIGHT | TERBM_JUST_BLANK, 0};
constexpr uint8_t ENTER = '\'';

// The seven-byte form TerBM takes.
struct AttrBlock {
    uint8_t Bytes[7];
    explicit AttrBlock(Attr a) : Bytes{a.Byte0, 0, 0, 0, 0, 0, a.SoSi} {}
};

// One field of a window table: text (empty: the field's length of blanks) at column of row; keep is the
// slot of the handle in the caller's handle array (-1: not kept).
struct FieldSpec {
    uint16_t row, column, length;
    Attr attr;
    TerBM_Just just;
    std::string text;
    int keep;
};

// A window of the session's set at screen row: lines high, shown of them, room fields; null on failure.
TerBM_Map *makeWindow(TasED_TCA *s, uint16_t row, uint16_t lines, uint16_t shown, uint16_t room,
                      uint32_t marker = 0);
// One field; its handle or 0.
uint32_t makeField(TerBM_Map *w, Attr a, TerBM_Just just, uint16_t length, const std::string &text,
                   uint16_t column, uint16_t row, uint8_t aid = ENTER);
// Every field of the table, handles kept in keep[] at each row's slot: true, or false at the first failure.
bool makeFields(TerBM_Map *w, const FieldSpec *specs, size_t count, uint32_t *keep);
template <size_t N> bool makeFields(TerBM_Map *w, const FieldSpec (&specs)[N], uint32_t *keep) {
    return makeFields(w, specs, N, keep);
}
std::string blank(uint16_t length);
// Writes text into a field with attributes (null: the field's own); a cut text is no failure.
uint32_t writeField(TerBM_Map *w, uint32_t field, const uint8_t *attributes, const std::string &text);
// Reads a field's input (at most capacity bytes) into text: true, or false when it could not be read.
bool readField(TerBM_Map *w, uint32_t field, uint16_t capacity, std::string &text);
// Whether a field's modified indicator is set.
bool modified(uint32_t field);

} // namespace tased
