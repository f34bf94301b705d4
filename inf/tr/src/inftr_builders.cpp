// The builders the region library calls itself: API command text, the ENTER command's user record, logged
// messages, exception data, mid-function text, hexadecimal data, and the InfTR error record that stands for a
// record that could not be built. Like the hook builders they work in the calling thread's own buffer.
#include "inf/tr/src/inftr_int.h"

#include "pin/ca/pinca.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

using inftr::finishRecord;
using inftr::put16;
using inftr::put32;

// API command and user records are also made for user trace alone.
bool userTraceOn() {
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    return m != nullptr && p != nullptr && m->TraceFlagUser == 1 && p->UserTraceFlag == 1;
}

void execRecord(uint32_t cls, uint32_t length, const void *data) {
    if (!inftr::recordsGo() && !userTraceOn()) return;
    InfTR_Record *record = inftr::recordFor(KOVA_COMP_TR, cls);
    if (record == nullptr) return;
    const uint32_t kept = data != nullptr ? std::min<uint32_t>(length, INFTR_MAXSIZE_DATA) : 0;
    if (kept > 0) std::memcpy(record->Data, data, kept);
    finishRecord(record, KOVA_COMP_TR, cls, kept);
}

// A 32-bit word and at most 4,032 bytes of the caller's data.
void wordAndData(uint16_t component, uint32_t cls, uint32_t word, uint32_t length, const void *data) {
    if (!inftr::recordsGo()) return;
    InfTR_Record *record = inftr::recordFor(component, cls);
    if (record == nullptr) return;
    put32(record->Data, word);
    const uint32_t kept = data != nullptr ? std::min<uint32_t>(length, inftr::EVENT_DATA_MAX) : 0;
    if (kept > 0) std::memcpy(record->Data + 4, data, kept);
    finishRecord(record, component, cls, 4 + kept);
}

// One hexadecimal record: the chunk at offset of the caller's data (identified by its address) from source.
bool hexRecord(uint16_t component, const char *name, uint32_t word, const void *data, const uint8_t *source,
               uint32_t offset, uint32_t chunk, uint32_t flag) {
    InfTR_Record *record = inftr::recordFor(component, INFTR_CLASS_HEX);
    if (record == nullptr) return false;
    inftr::putWordAndName(record, word, name, inftr::NAME_FIELD - 1);
    put16(record->Data + 36, flag != 0 ? 1 : 0);
    put16(record->Data + 38, 0);
    // An identifying value only: the low 32 bits of the address.
    put32(record->Data + 40, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    put32(record->Data + 44, offset);
    put16(record->Data + 48, static_cast<uint16_t>(chunk));
    std::memcpy(record->Data + inftr::HEX_DATA, source + offset, chunk);
    record->Data[inftr::HEX_DATA + chunk] = 0;
    finishRecord(record, component, INFTR_CLASS_HEX, inftr::HEX_DATA + chunk + 1);
    return true;
}

} // namespace

void InfTR_TraceExecEntry(uint32_t length, const void *data) {
    execRecord(INFTR_CLASS_EXEC_ENTRY, length, data);
}

void InfTR_TraceExecExit(uint32_t length, const void *data) {
    execRecord(INFTR_CLASS_EXEC_EXIT, length, data);
}

void InfTR_TraceUser(const PincaOptions *options) {
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    if (options == nullptr || !userTraceOn() || m->TraceFlagMaster != 1) return;
    InfTR_Record *record = inftr::recordFor(KOVA_COMP_TR, INFTR_CLASS_USER);
    if (record == nullptr) return;
    std::memset(record->Data, 0, 20);
    if (options->OpMask & PINCA_ENTER_TRACEID)
        put32(record->Data, static_cast<uint32_t>(int32_t(options->Values.TRACEID.Half)));
    if ((options->OpMask & PINCA_ENTER_FROM) && options->Values.FROM.Ptr != nullptr)
        std::memcpy(record->Data + 4, options->Values.FROM.Ptr, 8);
    if (options->OpMask & PINCA_ENTER_RESOURCE)
        std::memcpy(record->Data + 12, options->Values.RESOURCE.Str, 8);
    finishRecord(record, KOVA_COMP_TR, INFTR_CLASS_USER, 20);
}

void InfTR_TraceError(uint16_t component, uint32_t messageId, uint32_t msn) {
    if (!inftr::recordsGo()) return;
    InfTR_Record *record = inftr::recordFor(component, INFTR_CLASS_ERROR);
    if (record == nullptr) return;
    // The message id most significant byte first, as formatters show it.
    for (int i = 0; i < 4; ++i)
        record->Data[i] = static_cast<uint8_t>(messageId >> (24 - 8 * i));
    put32(record->Data + 4, msn);
    finishRecord(record, component, INFTR_CLASS_ERROR, 8);
}

void InfTR_TraceException(uint16_t component, uint32_t word, uint32_t length, const void *data) {
    wordAndData(component, INFTR_CLASS_EXCEPTION, word, length, data);
}

InfTR_Record *InfTR_MidArgs(const char *format, ...) {
    if (!inftr::recordsGo()) return nullptr;
    InfTR_Record *record = inftr::threadRecord();
    if (record == nullptr) return nullptr;
    va_list ap;
    va_start(ap, format);
    const uint32_t length = inftr::formatText(reinterpret_cast<char *>(record->Data + inftr::MID_TEXT),
                                              INFTR_MAXSIZE_DATA - inftr::MID_TEXT, format, ap);
    va_end(ap);
    if (length > inftr::MID_TEXT_MAX) {
        std::fprintf(stderr, "Len=%d FormatString=<%s>\n", int(length), format ? format : "");
        std::fflush(stderr);
        SUPER_FAIL("length <= inftr::MID_TEXT_MAX", KOVA_COMP_TR, 202, "A57A", SUPER_HALT_TASK,
                   "Formatted entry args, exceeded buffer allocation");
        return nullptr;
    }
    put16(record->Data + inftr::MID_LENGTH, static_cast<uint16_t>(length));
    record->Data[inftr::MID_TEXT + length + 1] = 0; // the byte after the terminator is part of the record
    return record;
}

void InfTR_TraceMid(uint16_t component, const char *name, uint32_t word, InfTR_Record *record) {
    if (record == nullptr) {
        InfTR_TraceInfTRError(0, INFTR_CLASS_MID);
        return;
    }
    uint16_t length = 0;
    std::memcpy(&length, record->Data + inftr::MID_LENGTH, 2);
    inftr::putWordAndName(record, word, name, inftr::NAME_FIELD - 1);
    finishRecord(record, component, INFTR_CLASS_MID, inftr::MID_TEXT + 2u + length);
}

void InfTR_TraceHex(uint16_t component, const char *name, uint32_t word, const void *data, uint32_t length,
                    uint32_t flag) {
    if (!inftr::recordsGo() || data == nullptr) return;
    const auto *source = static_cast<const uint8_t *>(data);
    void *copy = nullptr;
    if (length > inftr::HEX_CHUNK) {
        // Several records: take the data as it is now, not as it may be while later chunks are written.
        copy = drav_trace_Malloc(length, __FILE__, __LINE__);
        if (copy == nullptr) {
            InfTR_TraceInfTRError(0, INFTR_CLASS_HEX);
            return;
        }
        std::memcpy(copy, data, length);
        source = static_cast<const uint8_t *>(copy);
    }
    for (uint32_t offset = 0; offset < length; offset += inftr::HEX_CHUNK) {
        const uint32_t chunk = std::min<uint32_t>(inftr::HEX_CHUNK, length - offset);
        if (!hexRecord(component, name, word, data, source, offset, chunk, flag)) break;
    }
    if (copy != nullptr) drav_trace_Free(copy);
}

void InfTR_TraceInfTRError(uint16_t component, uint32_t cls) {
    const InfTR_ProcessTraceArea *process = InfTR_CachePtr;
    if (InfTR_TracePtr == nullptr || process == nullptr || inftr::threadEnded()) return;
    // Its own small record: the thread's buffer is what could not be had. Only the header is written; it
    // carries the magic and the thread like every record, so that readers find and place it.
    struct {
        InfTR_TraceHeader header;
        uint8_t data[8];
    } error = {};
    error.header.Magic = INFTR_RECORD_MAGIC;
    error.header.ProcessId = static_cast<uint32_t>(process->ProcessId);
    error.header.ThreadId = drav_ThreadSelf();
    std::memcpy(error.header.TranId, process->TranId, sizeof process->TranId);
    error.header.Component = component;
    put32(error.data + 4, cls);
    InfTR_SysTrcgen(reinterpret_cast<InfTR_Record *>(&error));
}
