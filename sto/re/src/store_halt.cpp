// The region halt with a storage abend code: the assertion chain with the storage message in place of the
// assertion message. Until error reporting offers symptom records, the diagnosis and return code go to the
// service log as one line.
#include "sto/re/src/store_halt.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"

void StoRE_HaltRegion(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
                      uint32_t returnCode, const char *diagnosis) {
    SupER_Log(SUPER_CONSOLE, messageId, msn);
    const SupER_AbendCode code = SupER_StrToAb(abend, 0);
    if (ConCO_RegionMemoryAttached()) SupER_StoreAbend(code);
    char name[SUPER_MSG_NAME_SIZE + 1];
    SupER_ServiceLog("%s line %d: %s (%s, source 11, return code 0x%08X)\n", function ? function : "", line,
                     diagnosis ? diagnosis : "", SupER_MessageName(messageId, name), returnCode);
    char text[6];
    SupER_Log(SUPER_CONSOLE, 0x0E405015u, msn, SupER_AbToStr(text, code));
    SupER_Halt(SUPER_HALT_REGION);
}
