// The storage pools' failure reporter. Until error reporting offers symptom records, the symptom goes to the
// service log as one line with the same fields.
#include "sto/ma/src/stoma_error.h"

#include "sup/er/super.h"

void StoMA_Error(const char *function, int32_t line, uint16_t destination, uint32_t messageId, uint32_t site,
                 int32_t log, uint32_t source, uint32_t returnCode, const char *text) {
    char name[SUPER_MSG_NAME_SIZE + 1];
    SupER_ServiceLog("%s line %d: %s (%s, site %u, source %u, return code %u)\n", function ? function : "",
                     line, text ? text : "", SupER_MessageName(messageId, name), site, source, returnCode);
    if (log != 1) return;
    // Only the two creation failures carry an insert: the system error.
    if (messageId == 0x0F001005u || messageId == 0x0F002009u)
        SupER_Log(destination, messageId, site, returnCode);
    else
        SupER_Log(destination, messageId, site);
}
