// The region halt with a component's own message: the assertion chain with that message, and its insert,
// in place of the assertion message.
#include "sup/er/super.h"

#include "kon/co/conco.h"

KOVA_EXPORT void SupER_HaltWithMessage(const char *function, int32_t line, uint32_t messageId, uint32_t msn,
                                       const char *abend, uint32_t returnCode, const char *diagnosis,
                                       const char *insert) {
    if (function == nullptr) function = "";
    const SupER_AbendCode code = SupER_StrToAb(abend, 0);
    if (ConCO_RegionMemoryAttached()) {
        SupER_StoreAbend(code);
        SupER_PostMortem(function, messageId, msn, code);
    }
    SupER_FormatDiag("%s", diagnosis ? diagnosis : "");
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, messageId, msn, SUPER_SOURCE_ASSERT, returnCode,
                       code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    char text[6];
    SupER_Log(SUPER_CONSOLE, messageId, msn, insert != nullptr ? insert : SupER_AbToStr(text, code));
    SupER_Halt(SUPER_HALT_REGION);
}
