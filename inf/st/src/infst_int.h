// Statistics recording's own parts: the producer table of a process (in TCAPerm) and its tokens, the
// process's native destination of the running production, and the record writer's file output.
#pragma once

#include "inf/st/infst.h"

#include <cstdint>

namespace infst {

constexpr uint32_t COMPONENT = 51;

typedef uint32_t (*Producer)(uint32_t Title, uint32_t Format, const char *Key, uint32_t OutputType);

// A row of the producer table: producer tokens (0 none) of the three formats, the record id and the title.
struct ProducerRow {
    uint32_t Summary, AllDetails, OneDetail;
    uint32_t RecordId; // category << 16
    uint32_t Title;
};
static_assert(sizeof(ProducerRow) == 20);
constexpr uint32_t PRODUCER_TABLE_LENGTH = INFST_CATEGORIES * sizeof(ProducerRow);

// The calling process's table (null without a task control area), and the producer of a token (null for 0
// or a token this build does not know).
ProducerRow *producerTable();
Producer producerOf(uint32_t token);

// The running production's destination in this process (one task per process), or null.
extern InfST_Destination *running;

// Writes all of length bytes to fd, retrying transient errors: QMV_OK, INFST_EWRITE or QMV_ABEND (AKCS).
uint32_t writeAll(int fd, const void *data, uint32_t length, uint32_t *written);

} // namespace infst
