// The session's window set: the eight fixed windows of the diagnostic screens, created once at set-up, and
// the displayed values (label, value, connector and address) that the value windows are made of.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA_Task;
struct TerBM_Map;
struct TerBM_Field;
struct TasED_EDFField;

enum : uint32_t { TASED_EWINDOW = 0x09A00001u };
// The screen's geometry: the first screen row of each fixed window.
enum : uint16_t {
    TASED_ROW_HEADER = 1,
    TASED_ROW_STATUS = 2,
    TASED_ROW_WS = 2,
    TASED_ROW_EIB_TITLE = 3,
    TASED_ROW_EIB_BODY = 4,
    TASED_ROW_CONDITIONS = 3,
    TASED_ROW_LINE = 17,
    TASED_ROW_MESSAGE = 19,
    TASED_ROW_PF = 20,
};
// The EIB body: 31 rows, 13 shown.
enum : uint16_t { TASED_EIB_ROWS = 31, TASED_EIB_SHOWN = 13 };

// Each makes its window of the session's set with its fields and keeps the handles in the session: 0 or
// TASED_EWINDOW (logged).
KOVA_EXPORT uint32_t TasED_CreateHeaderWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateStatusWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateLineWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateMessageWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateWSWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreatePFWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateEIBWindow(TCA_Task *task);
KOVA_EXPORT uint32_t TasED_CreateConditionWindow(TCA_Task *task);
// The eight in order; the first failure's code.
uint32_t TasED_CreateWindows(TCA_Task *task);
// Deletes the current command's window.
KOVA_EXPORT void TasED_DeleteWindows();

// One displayed value on window at row: label, the value's text, and in hexadecimal mode a connector and
// the value's address; widths (0 leaves a sub-field out) and columns (0 follows the previous one) in that
// order; value attribute block valueAttr (7 bytes). Fills field; 0 or TASED_EWINDOW.
KOVA_EXPORT uint32_t TasED_CreateEDFField(TerBM_Map *window, const char *label, void *value, uint8_t type,
                                          const uint8_t *valueAttr, uint16_t size, uint16_t row,
                                          const uint8_t widths[4], const uint8_t columns[4], TCA_Task *task,
                                          TasED_EDFField *field);

// The command windows of the current command: the name window ("EXEC KOVA" and the name, "NOOP" while
// the command is a no-operation) and one line per argument; 0 or TASED_EWINDOW (pending message 74 when
// the command could not be described).
KOVA_EXPORT uint32_t TasED_CreateCommandWindow();
// Deletes the old windows (deleteOld) and makes new ones (create), scrolled as before: 0 or TASED_EREFRESH.
KOVA_EXPORT uint32_t TasED_RefreshCommandWindow(int32_t deleteOld, int32_t create);
// Applies the typed changes: the name field's no-operation words and argument values (*changed: one of the
// two windows had input). 0 or TASED_EREAD.
KOVA_EXPORT uint32_t TasED_ReadCommandWindow(TCA_Task *task, uint32_t *changed);
// A response name typed into the line window after the command: EIBRESP and EIBRCODE of the session's EIB.
KOVA_EXPORT uint32_t TasED_ReadLineWindow(uint32_t *changed);

// A window or field handle of the session (task-private storage, below 4 GiB).
template <typename T> inline T *TasED_Handle(uint32_t word) {
    return reinterpret_cast<T *>(uintptr_t(word));
}
inline uint32_t TasED_Word(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
