// Test support for statistics: the records of a statistics file or of a task's statistics buffer.
#pragma once

#include "inf/st/infst.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sttest {

// The file's records in order: false when the file cannot be read or does not end on a whole record.
inline bool fileRecords(const std::string &path, std::vector<InfST_Record> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out->clear();
    size_t at = 0;
    InfST_Record r;
    int32_t got;
    while ((got = InfST_ReadRecord(bytes.data(), bytes.size(), &at, &r)) == 1)
        out->push_back(r);
    return got == 0;
}

// The records of a buffer a production returned: a count word, then the records.
inline std::vector<InfST_Record> bufferRecords(const void *buffer) {
    std::vector<InfST_Record> out;
    if (buffer == nullptr) return out;
    uint32_t count;
    std::memcpy(&count, buffer, sizeof count);
    const char *p = static_cast<const char *>(buffer) + sizeof count;
    for (uint32_t i = 0; i < count; ++i) {
        InfST_Record r{};
        size_t at = 0;
        if (InfST_ReadRecord(p, sizeof r, &at, &r) != 1) break;
        out.push_back(r);
        p += at;
    }
    return out;
}

} // namespace sttest
