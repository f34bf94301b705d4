// Internal to the extended converter: the last step of converting into host double-byte data without shift
// bytes, apart so that it can be checked on its own.
#pragma once

#include <cstdint>

namespace supos {

// Copies the produced bytes of work to target without a leading SO and, after it, a trailing SI, never
// more than targetLength bytes; *outputLength takes the bytes copied. Returns rc, or the target-full code
// when the output had to be cut.
uint32_t dropShifts(const uint8_t *work, uint32_t produced, char *target, uint16_t targetLength,
                    uint16_t *outputLength, uint32_t rc);

} // namespace supos
