// The region halt with a storage abend code: the chain of an assertion with the storage message in place of
// the assertion message. The abend is recorded, the symptom record with the diagnosis is written, and the
// message is logged with the abend code before the region halts.
#include "sto/re/src/store_halt.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"

void StoRE_HaltRegion(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
                      uint32_t returnCode, const char *diagnosis) {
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
    SupER_Log(SUPER_CONSOLE, messageId, msn, SupER_AbToStr(text, code));
    SupER_Halt(SUPER_HALT_REGION);
}
