// The 30-bit random number. rand() gives 31 bits here, not the 15 the number was made of elsewhere, so each
// draw is masked to 15 bits to keep the result below 2^30.
#include "sup/os/supos_random.h"

#include <cstdlib>

KOVA_EXPORT uint32_t SupPR_Random30(void) {
    const uint32_t high = uint32_t(std::rand()) & 0x7FFFu;
    const uint32_t low = uint32_t(std::rand()) & 0x7FFFu;
    return (high << 15) | low;
}
