// The process's in-memory ring: records lie back to back, byte-wise wrapped, so a record that does not fit
// before the end continues at the ring's start. The copy of one record is at most two block copies under the
// ring mutex; a ring is never smaller than the largest record.
#include "inf/tr/src/inftr_int.h"

#include <algorithm>

void InfTR_WriteTraceToBuffer(const InfTR_Record *record) {
    InfTR_ProcessTraceArea *process = InfTR_CachePtr;
    if (process == nullptr) return;
    InfTR_RingBuffer &ring = process->Ring;
    uint8_t *bytes = InfTR_RingBytes(&ring);
    const auto *source = reinterpret_cast<const uint8_t *>(record);
    const uint32_t n = INFTR_HEADER_SIZE + record->TraceHeader.DataLength;
    drav_MutexLock(&process->RingMutex);
    const uint32_t first = std::min(n, ring.SpaceToEnd);
    const uint32_t rest = n - first;
    if (first > 0) {
        std::memcpy(bytes + ring.WriteOffset, source, first);
        ring.WriteOffset += first;
        ring.SpaceToEnd -= first;
    }
    if (rest > 0) {
        std::memcpy(bytes, source + first, rest);
        ring.WriteOffset = rest;
        ring.SpaceToEnd = ring.Size - rest;
    }
    drav_MutexUnlock(&process->RingMutex);
}
