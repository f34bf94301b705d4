// Binary parameters and results of the client's statements: integers travel big-endian, texts and byte
// strings as their bytes.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

namespace jorv {

// Shifts rather than memory copies set the byte order, so packing and unpacking work alike on any
// host.
inline std::string be32(int32_t v) {
    uint32_t u = uint32_t(v);
    return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

inline std::string be64(int64_t v) {
    char out[8];
    for (int i = 0; i < 8; ++i)
        out[i] = char(uint64_t(v) >> (8 * (7 - i)));
    return std::string(out, 8);
}

inline int64_t intAt(const PGresult *res, int row, int col) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(PQgetvalue(res, row, col));
    int n = PQgetlength(res, row, col);
    // A null has length 0, so the loop is skipped and 0 comes back.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    // The width picks the sign extension: bytes FF FE make v 65534, which int16_t turns into -2.
    if (n == 4) return int32_t(uint32_t(v));
    if (n == 2) return int16_t(uint16_t(v));
    return int64_t(v);
}

inline std::string bytesAt(const PGresult *res, int row, int col) {
    return std::string(PQgetvalue(res, row, col), size_t(PQgetlength(res, row, col)));
}

// Needs a binary result: the text form "f" is a nonzero byte and would read as true.
inline bool boolAt(const PGresult *res, int row, int col) {
    return PQgetlength(res, row, col) == 1 && PQgetvalue(res, row, col)[0] != 0;
}

} // namespace jorv
