// The storage pools' failure reporter. Internal to the storage manager.
#pragma once

#include <cstdint>

// Stores and flushes a symptom record for the failure (function, line, message id, site, source, return
// code, text) and, when log is 1, logs the message to destination with the site as sequence number; the
// two "cannot create shared memory segment" messages carry the return code as insert.
void StoMA_Error(const char *function, int32_t line, uint16_t destination, uint32_t messageId, uint32_t site,
                 int32_t log, uint32_t source, uint32_t returnCode, const char *text);

#define STOMA_ERROR(destination, messageId, site, log, source, returnCode, text)                             \
    StoMA_Error(__func__, __LINE__, (destination), (messageId), (site), (log), (source), (returnCode), (text))
