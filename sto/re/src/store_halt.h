// The region halt with a storage abend code, used by region storage for failures it cannot survive.
// Internal to region storage.
#pragma once

#include <cstdint>

// Logs messageId (console, sequence number msn), records the abend in the current task when region memory is
// attached, records the diagnosis with the return code, logs the abend and halts the region.
void StoRE_HaltRegion(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
                      uint32_t returnCode, const char *diagnosis);

#define STORE_HALT_REGION(messageId, msn, abend, returnCode, diagnosis)                                      \
    StoRE_HaltRegion(__func__, __LINE__, (messageId), (msn), (abend), (returnCode), (diagnosis))
