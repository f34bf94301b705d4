// The region halt with a storage abend code, used by region storage for failures it cannot survive.
// Internal to region storage.
#pragma once

#include <cstdint>

// Records the abend (abend, e.g. "U4802") in the current task when region memory is attached, writes the
// symptom record (messageId, msn, source 11, returnCode, diagnosis), logs messageId to the console with the
// abend code as insert and halts the region.
void StoRE_HaltRegion(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
                      uint32_t returnCode, const char *diagnosis);

#define STORE_HALT_REGION(messageId, msn, abend, returnCode, diagnosis)                                      \
    StoRE_HaltRegion(__func__, __LINE__, (messageId), (msn), (abend), (returnCode), (diagnosis))
