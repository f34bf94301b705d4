// Screen mapping's data trace of streams (also in libcommon's build of the translation).
#pragma once

#include "ter/bm/terbm_stream.h"

#include <cstdint>

// Screen mapping's event trace records (component 62).
enum : uint32_t {
    TERBM_EVENT_INSTALL = 1,
    TERBM_EVENT_RELEASE = 2,
    TERBM_EVENT_HELD = 6,
    TERBM_EVENT_BEFORE_TRANSLATE = 24,
    TERBM_EVENT_AFTER_TRANSLATE = 25,
    TERBM_EVENT_UNPACK = 26,
};

// A data trace record of event with the stream (in EBCDIC or the ASCII form), its hidden text masked (with
// maskAll every text byte); the first keep bytes (a command and WCC, or an AID and cursor address) as they
// are.
void TerBM_TraceStream(uint32_t event, const uint8_t *stream, uint32_t length, bool ebcdic, bool maskAll,
                       uint32_t keep);
