// The mutation of the bounded fuzz runs: one to four edits of a seed (cut, overwrite a byte, insert a
// control byte, insert a run of up to seven bytes).
#pragma once

#include <random>
#include <string>

namespace kovatest {

inline std::string mutate(const std::string &seed, std::mt19937 &random) {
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
            s.insert(random() % (s.size() + 1), 1, char(random() % 0x40));
            break; // an order or control
        default:
            s.insert(random() % (s.size() + 1), std::string(random() % 8, char(random())));
            break;
        }
    }
    return s;
}

} // namespace kovatest
