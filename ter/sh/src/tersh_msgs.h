// The terminal shell's catalogue messages of install, control and its life cycle (component 11).
#pragma once

#include <cstdint>

namespace tersh {

enum : uint32_t {
    TEXT_DESCRIPTION = 0x22C10000u, // catalogue text 16: an autoinstalled terminal's description
};

} // namespace tersh
