// The region halt with a storage abend code: the chain of an assertion with the storage message in place of
// the assertion message, the abend code as the message's insert.
#include "sto/re/src/store_halt.h"

#include "sup/er/super.h"

void StoRE_HaltRegion(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
                      uint32_t returnCode, const char *diagnosis) {
    SupER_HaltWithMessage(function, line, messageId, msn, abend, returnCode, diagnosis, nullptr);
}
