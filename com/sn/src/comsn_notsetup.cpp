// Local SNA as a region without the APPC library has it: no SNA region section is made, a process has
// nothing to set up, and every conversation verb answers that SNA is not set up in the process.
#include "com/sn/comsn.h"

#include "com/dl/comdl.h"

KOVA_EXPORT uint32_t SupOS_SNARegionInit(void) {
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNARegionCleanup(void) {
    return 0;
}

KOVA_EXPORT void SupOS_SNAProcessInit(void) {}

KOVA_EXPORT uint32_t SupOS_SNAProcessCleanup(void) {
    return 0;
}

KOVA_EXPORT uint32_t SupOS_SNACreateConvId(uint32_t *) {
    return COMDL_NOT_INITIALISED; // the caller's id is left as it was
}

KOVA_EXPORT uint32_t SupOS_SNADestroyConvId(uint32_t) {
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t ComSN_ExtractState(uint32_t, uint32_t *State) {
    *State = COMDL_STATE_RESET;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT const char *SupOS_SNALocalLUAlias(void) {
    return "";
}

KOVA_EXPORT uint32_t SupOS_SNAModeList(const char *, const char *, void **Modes) {
    *Modes = nullptr;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT uint32_t SupOS_SNADisplayMode(const char *, const char *, uint16_t *Active, uint16_t *Available,
                                          uint16_t *Maximum, uint16_t *MaxWinners) {
    *Active = *Available = *Maximum = *MaxWinners = 0;
    return COMDL_NOT_INITIALISED;
}

KOVA_EXPORT int32_t SupOS_SNARegionInitialised(void) {
    return 0;
}
