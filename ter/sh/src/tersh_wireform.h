// The offsets of the wire form of terminal details, which its packer and its unpacker share.
#pragma once

#include "ter/sh/tersh_wire.h"

#include <cstdint>

enum : uint32_t {
    TERSH_WIRE_NAMES = 4, // TranId to StringBinding, as in the region form
    TERSH_WIRE_NAMES_END = 323,
    TERSH_WIRE_IS_PRINTER = 328,
    TERSH_WIRE_PROTOCOL = 332,
    TERSH_WIRE_REQID = 336,
    TERSH_WIRE_IDS = 344, // SysId, ATIStart and RequestTranId
    TERSH_WIRE_SPARE = 360,
    TERSH_WIRE_FIXED_LENGTH = 364,
    TERSH_WIRE_FLAGS = 368,
    TERSH_WIRE_V1_FIXED = 364,
};
