// Reading dump files: the records of a file's bytes listed as text, one line per record with its fields
// decoded where the record's layout is known, or counted by record id. A file's bytes are outside input: a
// damaged or cut file is listed up to the first record that cannot be read whole.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a listing ended.
enum : uint32_t {
    INFDU_LIST_WHOLE = 0,        // every byte of the file belongs to a record
    INFDU_LIST_SHORT_HEADER = 1, // fewer than the 8 bytes of a record header are left
    INFDU_LIST_SHORT_DATA = 2,   // a record's data runs past the end of the file
    INFDU_LIST_BAD_HEADER = 3,   // a record header no writer makes (id 0, or bits 0-3 of its first word set)
    INFDU_LIST_NO_START = 4,     // the file does not begin with a dump file's first record (listed anyway)
};

struct InfDU_ListResult {
    uint64_t Records; // records listed
    uint64_t Stop;    // offset of the first byte not listed (the file's size for a whole file)
    uint32_t Why;     // INFDU_LIST_*
};

// What InfDU_ListDump lists.
enum : int32_t {
    INFDU_LIST_RECORDS = 0, // every record
    INFDU_LIST_SUMMARY =
        1,                 // a transaction dump's few lines: abend, program, transaction, terminal, user, ...
    INFDU_LIST_COUNTS = 2, // one line per record id
};

// Lists the records of size bytes of a dump file to out: with INFDU_LIST_RECORDS one line per record
// (offset, number from 1, id, name, length, address) and its decoded fields (the EIB field by field, the
// abend information) or its data as hexadecimal with the characters beside it; with INFDU_LIST_SUMMARY the
// abend code, program, transaction, terminal, user, task number, its start, the dump's time and the last
// command with its resource and answer, one line each ("-" for what the file does not hold); with
// INFDU_LIST_COUNTS one line per record id with its count and data bytes. Never reads beyond size.
KOVA_EXPORT InfDU_ListResult InfDU_ListDump(FILE *out, const uint8_t *bytes, size_t size, int32_t summary);

// The name of the dump record id, or null for an id no module of the region writes.
KOVA_EXPORT const char *InfDU_RecordName(uint16_t id);
