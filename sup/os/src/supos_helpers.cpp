// Stack helpers of the debugging heap and the 30-bit random number. rand() gives 31 bits here, not the 15 the
// number was made of elsewhere, so each draw is masked to 15 bits to keep the result below 2^30.
#include "sup/os/supos_helpers.h"

#include <cstdlib>

KOVA_EXPORT void SupOS_StackWalkStub(void *, void *) {}

KOVA_EXPORT __attribute__((noinline)) void *SupOS_GetStackPosition(void) {
    // The return-address slot lies just above the frame address on x86-64.
    return static_cast<char *>(__builtin_frame_address(0)) + sizeof(void *);
}

KOVA_EXPORT uint32_t SupPR_Random30(void) {
    const uint32_t high = uint32_t(std::rand()) & 0x7FFFu;
    const uint32_t low = uint32_t(std::rand()) & 0x7FFFu;
    return (high << 15) | low;
}
