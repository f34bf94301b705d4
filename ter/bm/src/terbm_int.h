// Screen mapping's own helpers: the abends with their messages, and the terminal entry of a facility.
#pragma once

#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"

#include <cstdint>

struct RegTE_IEntry;

constexpr uint32_t TERBM_COMPONENT = 62;

// Stores abend code with its symptom record (message id, diagnosis; SUPER_DIAG_FORMATTED keeps a
// SupER_FormatDiag text): QMV_ABEND. The caller logs the message.
uint32_t TerBM_Abend(const char *code, uint32_t id, uint32_t msn, const char *diagnosis);
// A62F with its symptom record and message: QMV_ABEND.
uint32_t TerBM_StorageAbend(const char *diagnosis);
// ABMB for a cursor at or past the screen's end: QMV_ABEND.
uint32_t TerBM_CursorAbend(int32_t cursor, uint32_t screenSize);
// The terminal entry of facility (a use control), or of the task's principal facility when it is null.
RegTE_IEntry *TerBM_FacilityEntry(void *facility);
// Appends SBA to position.
uint32_t TerBM_AppendSBA(TerBM_TIOA *tioa, uint16_t position);
// Appends bytes, or fails the task on a result other than QMV_OK/QMV_ABEND.
uint32_t TerBM_Append(TerBM_TIOA *tioa, const void *bytes, uint16_t length);
uint8_t TerBM_FormatBits(uint16_t width);
// A program-symbols terminal's outbound stream in tioa with an address before every field order, its field
// starts marked in the entry's screen image: QMV_OK, or QMV_ABEND.
uint32_t TerBM_Normalise(RegTE_IEntry *entry, TerBM_TIOA *tioa);
