/* The statistics record as a statistics buffer (COLLECT STATISTICS) or the statistics file holds it, for C
 * programs of real-region tests. */
#ifndef KOVASTATS_H
#define KOVASTATS_H

#include <stdint.h>

typedef struct {
    uint32_t Id, Label, Value;
} StatItem;

typedef struct {
    uint32_t RecordType, Title;
    char Key[12];
    uint8_t Zero, Reserved;
    uint16_t ItemCount;
    StatItem Items[40];
} StatRecord;

#endif
