// The SEND family's options as screen mapping reads them: presence by the option mask, values from the
// command's aggregate.
#pragma once

#include "pin/ca/pinca.h"

#include <cstdint>

namespace terbm_opt {
enum : uint32_t {
    CONTROL = 1,
    LENGTH = 2,
    FROM = 4,
    MAP = 5,
    ALARM = 7,
    CURSOR = 8,
    CURSOR_VALUE = 9,
    ERASE = 10,
    ERASEAUP = 11,
    FORMFEED = 12,
    FREEKB = 13,
    FRSET = 14,
    PRINT = 15,
    CTLCHAR = 20,
    NLEOM = 25,
};
} // namespace terbm_opt

namespace terbm {
using namespace terbm_opt;

inline bool has(const PincaOptions *o, uint32_t bit) {
    return o != nullptr && (o->OpMask & 1u << bit) != 0;
}

// The value of option number: the aggregate's entry, else (a command decoded into the value area) the value
// the decoder stored for it, in the calling thread's entry of that option, which the next such call reuses.
inline const PinCA_ArgEntry *arg(const PincaOptions *o, uint32_t number) {
    if (o == nullptr) return nullptr;
    for (int16_t i = 0; i < o->ListCount && i < int16_t(PINCA_AGMAX); ++i)
        if (o->ArgList[i].Number == number) return &o->ArgList[i];
    if (number >= 32 || !has(o, number)) return nullptr;
    static thread_local PinCA_ArgEntry values[32];
    PinCA_ArgEntry &value = values[number];
    value = PinCA_ArgEntry{};
    value.Number = number;
    switch (number) {
    case FROM:
        value.Area = o->Values.FROM.Ptr;
        return &value;
    case LENGTH:
        value.Value16 = o->Values.LENGTH.Half;
        return &value;
    case CURSOR:
        value.Value16 = o->Values.CURSOR.Half;
        return &value;
    case CTLCHAR:
        value.Value = o->Values.CTLCHAR.Byte;
        return &value;
    default:
        return nullptr;
    }
}

} // namespace terbm
