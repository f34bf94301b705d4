// Trace generation: completes every record a builder filled (nesting depth, padding, format id, time stamps)
// and routes it by class to the process's ring and the trace files, as the master area's flags say at that
// moment. The depth lives in the thread's reused record buffer, so entries count up and exits count down.
#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_clock.h"

#include <atomic>
#include <ctime>

namespace {

uint16_t formatId(uint32_t cls) {
    switch (cls) {
    case INFTR_CLASS_ERROR:
    case INFTR_CLASS_EXCEPTION:
        return 1415;
    case 32:
        return 1416;
    case INFTR_CLASS_ENTRY:
    case INFTR_CLASS_ENTRY_FINE:
        return 1413;
    case INFTR_CLASS_ERROR_EXIT:
    case INFTR_CLASS_TYPED_EXIT:
    case INFTR_CLASS_VOID_EXIT:
    case 2048:
        return 1414;
    case INFTR_CLASS_USER:
        return 1412;
    case INFTR_CLASS_EXEC_ENTRY:
        return 1410;
    case INFTR_CLASS_EXEC_EXIT:
        return 1411;
    default:
        return 1409;
    }
}

bool isExit(uint32_t cls) {
    return cls == INFTR_CLASS_ERROR_EXIT || cls == INFTR_CLASS_TYPED_EXIT || cls == INFTR_CLASS_VOID_EXIT;
}

// The hour of the last time-zone refresh; threads race on it harmlessly (a race only repeats a refresh).
std::atomic<int64_t> timeZoneHour{-1};

void stamp(InfTR_TraceHeader &h) {
    SupOS_ClockTimeNs(&h.Seconds, &h.NanoSeconds);
    timespec counter = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &counter);
    const uint64_t ticks = uint64_t(counter.tv_sec) * 1000000000u + uint64_t(counter.tv_nsec);
    h.CounterHigh = static_cast<uint32_t>(ticks >> 32);
    h.CounterLow = static_cast<uint32_t>(ticks);
    const int64_t hour = h.Seconds / 3600;
    if (hour > timeZoneHour.load(std::memory_order_relaxed)) {
        tzset();
        timeZoneHour.store(hour, std::memory_order_relaxed);
    }
    // glibc keeps the offset in a long: it always fits 32 bits.
    h.TimeZone = static_cast<int32_t>(timezone);
    h.Daylight = static_cast<int32_t>(daylight);
}

void route(InfTR_Record *record) {
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (m == nullptr || p == nullptr) return;
    const uint32_t cls = record->TraceHeader.Class;
    bool general = true;
    if (cls == INFTR_CLASS_USER) {
        InfTR_WriteTraceToUserFile(record);
        general = m->TraceFlagSystem == 1;
    } else if (cls == INFTR_CLASS_EXEC_ENTRY || cls == INFTR_CLASS_EXEC_EXIT) {
        if (m->TraceFlagUser == 1 && p->UserTraceFlag == 1) InfTR_WriteTraceToUserFile(record);
        general = m->TraceFlagSystem == 1;
    }
    if (!general) return;
    if (m->TraceFlagBuffer == 1) InfTR_WriteTraceToBuffer(record);
    if (m->TraceFlagAux == 1) InfTR_WriteTraceToAuxFile(record);
}

} // namespace

void InfTR_SysTrcgen(InfTR_Record *record) {
    InfTR_TraceHeader &h = record->TraceHeader;
    // Checked before padding, which would otherwise write past the record.
    if (h.DataLength > INFTR_MAXSIZE_DATA) {
        SUPER_FAIL("(TraceRecPtr->TraceHeader.DataLength <= INFTR_MAXSIZE_DATA)", KOVA_COMP_TR, 351, "A57A",
                   SUPER_HALT_TASK, "Trace data length %d > %d bytes", int(h.DataLength),
                   int(INFTR_MAXSIZE_DATA));
        return;
    }
    const uint32_t cls = h.Class;
    if ((cls == INFTR_CLASS_ENTRY || cls == INFTR_CLASS_ENTRY_FINE) && h.Depth < UINT16_MAX) ++h.Depth;
    uint32_t length = h.DataLength;
    while (length % 4 != 0)
        record->Data[length++] = 0;
    h.DataLength = static_cast<uint16_t>(length);
    h.FormatId = formatId(cls);
    stamp(h);
    route(record);
    if (isExit(cls) && h.Depth > 0) --h.Depth;
}
