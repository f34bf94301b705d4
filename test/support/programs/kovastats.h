/* The statistics record as the region's statistics writer hands it to a record sink, for C programs of
 * real-region tests that catch the records one request produces in their own server. */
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

typedef uint32_t (*StatSink)(const StatRecord *record, uint32_t length);
extern StatSink InfST_SetWriteSink(StatSink sink);

#endif
