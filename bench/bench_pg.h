// Bare libpq steps that benchmarks time beside the region's own: a row read for update by key and rewritten
// by its row identity, on a table of (k bytea, d bytea) with prepared statements the caller made.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace benchpg {

// Runs prepared select (one binary key parameter, the row's ctid third in a binary result) and then
// prepared update (data and the row's ctid as text) on the row it locked: the number of steps that failed,
// an update of no row included.
inline int readForUpdateAndRewrite(PGconn *c, const char *select, const char *update, const uint32_t *key,
                                   const char *data, int length) {
    const char *values[2] = {reinterpret_cast<const char *>(key), nullptr};
    int lengths[2] = {4, 0}, formats[2] = {1, 0};
    PGresult *r = PQexecPrepared(c, select, 1, values, lengths, formats, 1);
    int failed = PQntuples(r) != 1;
    // The binary tid (32-bit block, 16-bit offset, most significant first) as its text form.
    uint8_t t[6] = {};
    if (PQntuples(r) == 1 && PQgetlength(r, 0, 2) == 6) std::memcpy(t, PQgetvalue(r, 0, 2), 6);
    PQclear(r);
    char tid[32];
    std::snprintf(tid, sizeof tid, "(%u,%u)", unsigned(t[0]) << 24 | unsigned(t[1]) << 16 | t[2] << 8 | t[3],
                  unsigned(t[4]) << 8 | t[5]);
    values[0] = data;
    values[1] = tid;
    lengths[0] = length;
    formats[0] = 1;
    r = PQexecPrepared(c, update, 2, values, lengths, formats, 0);
    failed += PQresultStatus(r) != PGRES_COMMAND_OK || std::strcmp(PQcmdTuples(r), "1") != 0;
    PQclear(r);
    return failed;
}

} // namespace benchpg
