// Internals shared by the trace sources: the two thread data slots, the calling thread's record buffer, the
// field helpers of the record layouts, the message ids trace logs, and the start-up option string.
// A thread's record slot holds 0 (no buffer yet), its buffer, or all ones once the thread ended its trace.
#pragma once

#include "inf/tr/inftr.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct RegRE_IEntry;

namespace inftr {

// The record slot and the aux-file slot; valid once InfTR_CachePtr is set.
extern uint32_t RecordSlot;
extern uint32_t AuxSlot;

// A slot value that says the thread has ended its trace (pointers are 64-bit: never compare with 0xFFFFFFFF).
inline void *slotEnded() {
    return reinterpret_cast<void *>(~uintptr_t(0));
}

// Whether builders make records now: trace started in this process and the master area sends records to the
// ring or to files.
inline bool recordsGo() {
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    return m != nullptr && InfTR_CachePtr != nullptr && (m->TraceFlagBuffer == 1 || m->TraceFlagAux == 1);
}

// The calling thread's record buffer, its transaction id refreshed, or null: no process trace, the thread has
// ended its trace, or no memory for a first buffer (reported, message 0x0C409029). No InfTR error record is
// made here: the builder makes it.
InfTR_Record *threadRecord();
// Whether the calling thread has ended its trace (InfTR_ThreadExit).
bool threadEnded();
// Formats into text (room bytes, terminated); returns the length the whole text has, 0 (empty text) for a
// format the C library refuses.
uint32_t formatText(char *text, size_t room, const char *format, va_list ap);
// threadRecord for a builder of class cls: without a record the InfTR error record is made and null returned.
InfTR_Record *recordFor(uint16_t component, uint32_t cls);
// Sets the header's component, class and data length and hands the record to trace generation.
void finishRecord(InfTR_Record *record, uint16_t component, uint32_t cls, uint32_t length);

// Byte offsets of the data layouts.
constexpr uint32_t ENTRY_NAME = 1;        // entry: name field after the size byte at 0
constexpr uint32_t ENTRY_LENGTH = 32;     // entry: text length modulo 256
constexpr uint32_t ENTRY_TEXT = 33;       // entry: text and its zero
constexpr uint32_t ENTRY_TEXT_MAX = 4006; // INFTR_MAXSIZE_DATA - ENTRY_TEXT - 1
constexpr uint32_t EXIT_NAME = 5; // exits, mid and hex: name field after the word at 0 and the size byte at 4
constexpr uint32_t EXIT_VALUE = 36; // error and typed exits: code, or value size then value at 40
constexpr uint32_t MID_LENGTH = 36;
constexpr uint32_t MID_TEXT = 38;
constexpr uint32_t MID_TEXT_MAX = 4000;
constexpr uint32_t HEX_CHUNK = 2048;
constexpr uint32_t HEX_DATA = 50;
constexpr uint32_t NAME_FIELD = 31;       // the size byte's value and the name field's width
constexpr uint32_t EVENT_DATA_MAX = 4032; // event and exception data after their 4-byte word

inline void put16(uint8_t *at, uint16_t value) {
    std::memcpy(at, &value, 2);
}
inline void put32(uint8_t *at, uint32_t value) {
    std::memcpy(at, &value, 4);
}
// A 31-byte name field holding at most max characters of name, zero-filled.
inline void putName(uint8_t *field, const char *name, size_t max) {
    std::memset(field, 0, NAME_FIELD);
    if (name != nullptr) std::memcpy(field, name, strnlen(name, max));
}

// The 32-bit word, the size byte and the name field (at most max characters) that open the exit, mid-function
// and hexadecimal layouts.
inline void putWordAndName(InfTR_Record *record, uint32_t word, const char *name, size_t max) {
    put32(record->Data, word);
    record->Data[4] = NAME_FIELD;
    putName(record->Data + EXIT_NAME, name, max);
}

// The default system trace directory (the region directory's dumps/dir1) or user trace directory into out
// (256 bytes).
void defaultDirectory(char *out, bool system);
// The option string of region start-up: the region definition's settings (def may be null: all off), then
// KOVATRACE and KOVAEXTERNALTRACE. An option whose definition value is empty is left out. out holds size
// bytes; environment text that does not fit is left out whole (reported).
void startOptions(const RegRE_IEntry *def, char *out, size_t size);

// The master area at the head of the task-shared pool when this process has that pool and a region control
// area, else null.
InfTR_MasterTraceArea *taskSharedHead();
// The region's master area as the region control area records it, or null.
InfTR_MasterTraceArea *regionMaster();

// The hooks' levels (src/inftr_select.cpp). createRegionLevels: the main region process makes the mapping of
// the region master's levels, once, before any setting is applied. useLevels: points this process's hooks at
// its process type's row of master's levels (mapping the region's on first use). removeRegionLevels: region
// end removes the mapping's name (whichever process made it).
void createRegionLevels(const InfTR_MasterTraceArea *master);
void useLevels(const InfTR_MasterTraceArea *master, uint32_t processType);
void removeRegionLevels();

} // namespace inftr
