// The mutation of the bounded fuzz runs: one to four edits of a seed (cut, overwrite a byte, insert a
// control byte, insert a run of up to seven bytes); with pointerWords, the third kind aims an aligned 32-bit
// word somewhere in or near the input instead (for images that hold offsets).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace kovatest {

inline std::string mutate(const std::string &seed, std::mt19937 &random, bool pointerWords = false) {
    std::string s = seed;
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (random() % 4) {
        case 0:
            s.resize(random() % (s.size() + 1));
            break;
        case 1:
            if (!s.empty()) s[random() % s.size()] = char(random());
            break;
        case 2:
            if (!pointerWords) {
                s.insert(random() % (s.size() + 1), 1, char(random() % 0x40)); // an order or control
            } else if (s.size() >= 8) {
                const uint32_t word = uint32_t(random() % (s.size() + 200));
                std::memcpy(s.data() + ((random() % (s.size() - 4)) & ~size_t(3)), &word, sizeof word);
            }
            break;
        default:
            s.insert(random() % (s.size() + 1), std::string(random() % 8, char(random())));
            break;
        }
    }
    return s;
}

} // namespace kovatest
