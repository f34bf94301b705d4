// Routing's messages and results (component 28), for its own sources.
#pragma once

#include <cstdint>

namespace comtr {

constexpr int32_t COMPONENT = 28;
// Task storage of routing's own.
constexpr uint32_t STORAGE_OWNER = 28;

constexpr uint32_t MSG_NO_STORAGE = 0x0700E039u; // QMV028014E: transform number
constexpr uint32_t MSG_MALFORMED = 0x0700F03Du;  // QMV028015E: transform number
constexpr uint32_t MSG_CONVERSION = 0x07011045u; // QMV028017E: from and to code sets

} // namespace comtr
