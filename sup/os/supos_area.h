// Whether a program's area can be read or written whole: the check every command handler makes of each area
// it is given before it takes a lock or changes anything, so that a bad area abends the program's task
// (ASRA) instead of faulting in region code.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// 1 when the program's area of Length bytes can be read (Write 0) or written (Write 1) whole, probing its
// first and last byte and one byte a page between; 0 otherwise (a null area of Length above 0 among them).
// A Length of 0 is always usable. Nothing is changed.
KOVA_EXPORT int32_t SupOS_AreaUsable(const void *Area, uint32_t Length, int32_t Write);
// A command handler's check of one area: QMV_OK when SupOS_AreaUsable says it is usable; otherwise the task's
// abend ASRA is stored and QMV_ABEND returned, which the handler gives back before it holds or changes
// anything.
KOVA_EXPORT uint32_t SupOS_CheckArea(const void *Area, uint32_t Length, int32_t Write);
// The same for a field the command writes at its end and leaves alone when the program gives none (a null
// address): QMV_OK for null, else as SupOS_CheckArea with Write 1.
KOVA_EXPORT uint32_t SupOS_CheckReceiving(void *Area, uint32_t Length);
