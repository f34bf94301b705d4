// Reading a monitoring queue file: records framed by a 2-byte big-endian length, each a length word, the
// signature "QMV50TDQ" and the field entries. Every length is checked against what the file holds, so a
// damaged or truncated file gives an error for the record, never a read outside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace infev {

struct Entry {
    uint32_t Id = 0, Length = 0, Type = 0; // Type: the field type << 16 (0xA0000 user data)
    std::string Value;
    uint32_t Word(int i) const {
        uint32_t w = 0;
        if (i >= 0 && Value.size() >= size_t(4 * i + 4)) std::memcpy(&w, Value.data() + 4 * i, 4);
        return w;
    }
};

struct Record {
    size_t Offset = 0; // of its frame in the file
    uint32_t Length = 0;
    std::vector<Entry> Entries;
    const Entry *Field(uint32_t id) const {
        for (const Entry &e : Entries)
            if (e.Id == id) return &e;
        return nullptr;
    }
    // A string field's characters, "" when the record does not carry it.
    std::string Text(uint32_t id) const {
        const Entry *e = Field(id);
        return e == nullptr ? "" : e->Value;
    }
};

enum class Read { Record, End, Damaged, Truncated };

// The record whose frame starts at *at: Record (and *at past it), End at the end of the data, Truncated when
// the frame runs past the end (nothing after it can be read), Damaged when the frame holds no sound record
// (*at past the frame; *why says what is wrong).
inline Read NextRecord(const std::string &file, size_t *at, Record *out, std::string *why) {
    const size_t size = file.size();
    if (*at >= size) return Read::End;
    const size_t start = *at;
    if (size - start < 2) {
        *why = "a record's length is cut off";
        return Read::Truncated;
    }
    const size_t n = (size_t(uint8_t(file[start])) << 8) | uint8_t(file[start + 1]);
    if (n > size - start - 2) {
        *why = "a record runs past the end of the file";
        return Read::Truncated;
    }
    *at = start + 2 + n;
    const char *r = file.data() + start + 2;
    *out = Record{};
    out->Offset = start;
    if (n < 12 || std::memcmp(r + 4, "QMV50TDQ", 8) != 0) {
        *why = "a record does not carry the monitoring signature";
        return Read::Damaged;
    }
    std::memcpy(&out->Length, r, 4);
    if (out->Length != n) {
        *why = "a record's length word differs from its length in the file";
        return Read::Damaged;
    }
    for (size_t p = 12; p < n;) {
        if (n - p < 12) {
            *why = "a field entry is cut off";
            return Read::Damaged;
        }
        Entry e;
        std::memcpy(&e.Id, r + p, 4);
        std::memcpy(&e.Length, r + p + 4, 4);
        std::memcpy(&e.Type, r + p + 8, 4);
        if (e.Length > n - p - 12) {
            *why = "a field entry runs past the end of its record";
            return Read::Damaged;
        }
        e.Value.assign(r + p + 12, e.Length);
        p += 12 + e.Length;
        out->Entries.push_back(std::move(e));
    }
    return Read::Record;
}

// Every sound record of the file.
inline std::vector<Record> Records(const std::string &file) {
    std::vector<Record> all;
    size_t at = 0;
    Record r;
    std::string why;
    for (Read got; (got = NextRecord(file, &at, &r, &why)) != Read::End && got != Read::Truncated;)
        if (got == Read::Record) all.push_back(std::move(r));
    return all;
}

} // namespace infev
