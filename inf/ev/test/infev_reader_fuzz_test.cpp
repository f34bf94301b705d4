// The monitoring record reader on damaged input: random cuts, flipped bytes and forged lengths of a sound
// file never read outside it, and every record it returns lies inside its frame.
#include "inf/ev/infev_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Builds a small valid record file, damages a copy in each round and walks it with NextRecord,
// checking position, progress and record bounds. An entry is a 12-byte head (id, value length,
// type in the upper half) and its value; a frame puts a two-byte big-endian length and a 12-byte
// header before the entries.
std::string entry(uint32_t id, uint32_t type, const std::string &value) {
    std::string e(12, '\0');
    const uint32_t head[3] = {id, uint32_t(value.size()), type << 16};
    std::memcpy(e.data(), head, 12);
    return e + value;
}

std::string frame(const std::string &body) {
    std::string r(12, '\0');
    // Counts the header and entries but not the two-byte prefix: entries of 20, 16 and 24 bytes
    // give 72, which takes 74 bytes in the file.
    const uint32_t length = uint32_t(12 + body.size());
    std::memcpy(r.data(), &length, 4);
    std::memcpy(r.data() + 4, "QMV50TDQ", 8);
    r += body;
    return std::string{char(r.size() >> 8), char(r.size() & 0xFF)} + r;
}

std::string soundFile() {
    std::string f;
    for (int i = 0; i < 3; ++i)
        f += frame(entry(89, 5, "USER    ") + entry(1, 5, "TRAN") + entry(36, 1, std::string(12, char(i))));
    return f;
}

TEST(MonFuzz, DamagedFilesAreReadWithinTheirBoundsAndTheReadEnds) {
    const std::string sound = soundFile();
    ASSERT_EQ(infev::Records(sound).size(), 3u);
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(93);
    for (int round = 0; round < 100000; ++round) {
        std::string f = sound;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 3) {
            case 0:
                f.resize(random() % (f.size() + 1));
                break;
            case 1:
                if (!f.empty()) f[random() % f.size()] = char(random());
                break;
            default:
                if (f.size() >= 4) {
                    const uint32_t forged = random() % 2 ? 0xFFFFFFFFu : uint32_t(random() % 70000);
                    // Offsets end at size - 4, so the four forged bytes never run past the string.
                    std::memcpy(f.data() + random() % (f.size() - 3), &forged, 4);
                }
            }
        }
        size_t at = 0, reads = 0;
        infev::Record r;
        std::string why;
        for (infev::Read got; (got = infev::NextRecord(f, &at, &r, &why)) != infev::Read::End &&
                              got != infev::Read::Truncated;) {
            ASSERT_LE(at, f.size());
            // A reader that stopped advancing would fail here instead of looping forever.
            ASSERT_LT(++reads, f.size() + 1) << "every read moves on";
            if (got != infev::Read::Record) continue;
            size_t inside = 12;
            for (const infev::Entry &entry : r.Entries)
                inside += 12 + entry.Value.size();
            // Header plus entries must fill the record exactly, as in the sound one: 12 + 20 + 16
            // + 24 = 72.
            ASSERT_EQ(inside, r.Length);
            ASSERT_LE(r.Offset + 2 + r.Length, f.size());
        }
    }
}

} // namespace
