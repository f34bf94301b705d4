// The per-thread record buffer: one 4,096-byte record per tracing thread, made on its first record and kept
// in the record slot until InfTR_ThreadExit frees it and leaves the slot all ones. The header's magic,
// process and thread ids are set once; every later record only refreshes the transaction id, and the nesting
// depth carries over from record to record.
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>

namespace inftr {

uint32_t RecordSlot = 0;
uint32_t AuxSlot = 0;

namespace {

// Logging the failure may itself trace (message logging writes a record of each message): that nested attempt
// must not report again.
thread_local bool reportingNoMemory = false;

void reportNoMemory() {
    if (reportingNoMemory) return;
    reportingNoMemory = true;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049010E, 903);
    reportingNoMemory = false;
}

InfTR_Record *newRecord(const InfTR_ProcessTraceArea *process) {
    auto *record = static_cast<InfTR_Record *>(drav_trace_Malloc(sizeof(InfTR_Record), __FILE__, __LINE__));
    if (record == nullptr) return nullptr;
    if (drav_ThreadSetData(RecordSlot, record, 0) != DRAV_OK) {
        drav_trace_Free(record);
        return nullptr;
    }
    std::memset(record, 0, sizeof *record);
    record->TraceHeader.Magic = INFTR_RECORD_MAGIC;
    record->TraceHeader.ProcessId = static_cast<uint32_t>(process->ProcessId);
    record->TraceHeader.ThreadId = drav_ThreadSelf();
    return record;
}

} // namespace

InfTR_Record *threadRecord() {
    const InfTR_ProcessTraceArea *process = InfTR_CachePtr;
    if (process == nullptr) return nullptr;
    void *slot = drav_ThreadGetData(RecordSlot);
    if (slot == slotEnded()) return nullptr;
    auto *record = static_cast<InfTR_Record *>(slot);
    if (record == nullptr && (record = newRecord(process)) == nullptr) {
        reportNoMemory();
        return nullptr;
    }
    std::memcpy(record->TraceHeader.TranId, process->TranId, sizeof process->TranId);
    return record;
}

bool threadEnded() {
    return InfTR_CachePtr != nullptr && drav_ThreadGetData(RecordSlot) == slotEnded();
}

uint32_t formatText(char *text, size_t room, const char *format, va_list ap) {
    const int n = std::vsnprintf(text, room, format != nullptr ? format : "", ap);
    if (n >= 0) return static_cast<uint32_t>(n);
    text[0] = 0;
    return 0;
}

InfTR_Record *recordFor(uint16_t component, uint32_t cls) {
    InfTR_Record *record = threadRecord();
    if (record == nullptr) InfTR_TraceInfTRError(component, cls);
    return record;
}

void finishRecord(InfTR_Record *record, uint16_t component, uint32_t cls, uint32_t length) {
    record->TraceHeader.Component = component;
    record->TraceHeader.Class = cls;
    record->TraceHeader.DataLength = static_cast<uint16_t>(length);
    InfTR_SysTrcgen(record);
}

} // namespace inftr
