// The map compiler: a map-set source (doc/maps.md) into a map-set image at build address 0 and a C header
// of its symbolic maps. The source is the user's: every fault is reported with its line and column.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct TerBM_MapFault {
    uint32_t Line;   // 1-based
    uint32_t Column; // 1-based
    std::string Text;
};

// The image and the header of source (length bytes; its name for the header's comment): true, or false
// with the first fault.
__attribute__((visibility("default"))) bool TerBM_CompileMapSet(const char *source, size_t length,
                                                                const char *sourceName, std::string *image,
                                                                std::string *header, TerBM_MapFault *fault);
