// The window of private pools: below 4 GiB, so that task descriptors, heap links and dump records hold their
// addresses in 32-bit words, and clear of the shared pools, which end below 2 GiB. AddressSanitizer keeps
// its shadow from 0x7FFF8000 up, so a build with it takes the space below the shared pools' default bases
// and below the kernel's 32-bit mappings (from 1 GiB up) instead.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t STOMA_PRIVATE_WINDOW_LOW = 0x10000000u, STOMA_PRIVATE_WINDOW_HIGH = 0x40000000u;
#else
constexpr uintptr_t STOMA_PRIVATE_WINDOW_LOW = 0x80000000u, STOMA_PRIVATE_WINDOW_HIGH = 0xF0000000u;
#endif
