// The SNA node's questions while no node is reached: the modes of connections and a mode's session counts
// cannot be had, and say SNA is not set up.
#include "com/sn/comsn.h"

#include "com/dl/comdl.h"

KOVA_EXPORT uint32_t SupOS_SNAModeList(const char *, const char *, void **Modes) {
    *Modes = nullptr;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t SupOS_SNADisplayMode(const char *, const char *, uint16_t *Active, uint16_t *Available,
                                          uint16_t *Maximum, uint16_t *MaxWinners) {
    *Active = *Available = *Maximum = *MaxWinners = 0;
    return COMDL_NOT_INITIALISED;
}
