// The SEND family's options as screen mapping reads them: presence by the option mask, values from the
// command's aggregate.
#pragma once

#include "pin/ca/pinca.h"

#include <cstdint>

namespace terbm {

enum : uint32_t {
    OPT_CONTROL = 1,
    OPT_LENGTH = 2,
    OPT_FROM = 4,
    OPT_MAP = 5,
    OPT_ALARM = 7,
    OPT_CURSOR = 8,
    OPT_CURSOR_VALUE = 9,
    OPT_ERASE = 10,
    OPT_ERASEAUP = 11,
    OPT_FORMFEED = 12,
    OPT_FREEKB = 13,
    OPT_FRSET = 14,
    OPT_PRINT = 15,
    OPT_CTLCHAR = 20,
    OPT_NLEOM = 25,
};

inline bool has(const PincaOptions *o, uint32_t bit) {
    return o != nullptr && (o->OpMask & 1u << bit) != 0;
}

inline const PinCA_ArgEntry *arg(const PincaOptions *o, uint32_t number) {
    if (o == nullptr) return nullptr;
    for (int16_t i = 0; i < o->ListCount && i < int16_t(PINCA_AGMAX); ++i)
        if (o->ArgList[i].Number == number) return &o->ArgList[i];
    return nullptr;
}

} // namespace terbm
