// The position of a record in the recovery log, as other records hold it (the unit-of-work control's state
// records, a tid's record chain). Layout only; the log's operations are in damjo.h.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The 12-byte position of a written record: its record sequence number and its 8-byte place in the log.
struct DamJO_RecordHandle {
    uint32_t SequenceNo;
    uint32_t Lsn[2];
};
KOVA_LAYOUT_SIZE(DamJO_RecordHandle, 12);
