// Byte-order helpers of the locale helpers: half-word exchange in 4-byte elements and byte exchange in
// 2-byte elements, in place. Nothing in the region library calls them yet. Internal to sup/os.
#pragma once

#include <cstdint>

// Exchanges the two 2-byte halves of each of count 4-byte elements (bytes 0 and 2, then 1 and 3).
void SupOS_SwapByteArray(uint32_t *array, uint32_t count);
// Exchanges the two bytes of each of count 2-byte elements.
void SupOS_SwapByteArray(uint16_t *array, uint32_t count);
