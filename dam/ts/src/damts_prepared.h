// Temporary storage's entry in a prepared record: its layout, and the reader that takes an entry only as a
// live unit of work's prepare could have written it (the log is a file a user can damage).
#pragma once

#include "reg/ts/regts.h"

#include <cstdint>

namespace damts {

// One queue of the entry; the entry is the version word, the count of queues, then the queues.
struct PreparedQueue {
    char Key[REGTS_KEY_MAX + 1];
    char RemoteSysId[5];
    char RemoteName[10];
    uint8_t Reserved_25[3];
    uint32_t RSLKey;
    uint32_t RecoverFlag;
    uint32_t DynamicEntry;
    uint32_t StorageType;
    uint32_t ModuleId;
    uint32_t Action;
    uint16_t RealItemCount;
    uint16_t ItemCount;
    uint16_t NextAuxItem;
    uint16_t DeletedInUnit;
    int32_t LastUsed[2];
};
static_assert(sizeof(PreparedQueue) == 68, "the prepared record's layout");
constexpr uint32_t PREPARED_VERSION = 1;
constexpr uint32_t PREPARED_HEAD = 8; // version and count

// The count of queues of the entry of length bytes at data into *queues: false, and nothing read past
// length, when its head or any of its queues is not one a live unit of work's prepare writes.
bool ReadPrepared(const void *data, uint32_t length, uint32_t *queues);

// Queue i of an entry ReadPrepared took.
PreparedQueue PreparedQueueAt(const void *data, uint32_t i);

} // namespace damts
