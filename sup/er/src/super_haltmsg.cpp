// The fatal-error chain with a component's own message: the assertion chain with that message, and its
// insert, in place of the assertion message; the mode decides whether the task abends or the region halts.
#include "sup/er/super.h"

#include "base/procwords.h"
#include "msg/msgids.h"

#include <cstdarg>
#include <cstdio>

namespace {

void fatal(const char *function, int32_t line, uint32_t messageId, uint32_t msn, const char *abend,
           uint32_t abendFlag, int32_t mode, uint32_t returnCode, uint16_t destination, const char *insert,
           const char *diagnosis) {
    if (function == nullptr) function = "";
    const SupER_AbendCode code = SupER_StrToAb(abend, abendFlag);
    if (ConCO_RegionMemoryAttached()) {
        SupER_StoreAbend(code);
        SupER_PostMortem(function, messageId, msn, code);
    }
    SupER_FormatDiag("%s", diagnosis ? diagnosis : "");
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, messageId, msn, SUPER_SOURCE_ASSERT, returnCode,
                       code, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
    char text[6];
    SupER_Log(destination, messageId, msn, insert != nullptr ? insert : SupER_AbToStr(text, code));
    // A message whose insert is not the code leaves the code to a line of its own: a failed start's report
    // names it.
    if (insert != nullptr && mode == SUPER_HALT_REGION)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV057005E, msn, SupER_AbToStr(text, code));
    SupER_Halt(mode);
}

} // namespace

KOVA_EXPORT void SupER_HaltWithMessage(const char *function, int32_t line, uint32_t messageId, uint32_t msn,
                                       const char *abend, uint32_t returnCode, const char *diagnosis,
                                       const char *insert) {
    fatal(function, line, messageId, msn, abend, 0, SUPER_HALT_REGION, returnCode, SUPER_CONSOLE, insert,
          diagnosis);
}

KOVA_EXPORT void SupER_FatalWithMessage(const char *function, int32_t line, uint32_t messageId, uint32_t msn,
                                        const char *abend, uint32_t abendFlag, int32_t mode,
                                        uint32_t returnCode, uint16_t destination, const char *format, ...) {
    char diagnosis[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(diagnosis, sizeof diagnosis, format != nullptr ? format : "", args);
    va_end(args);
    fatal(function, line, messageId, msn, abend, abendFlag, mode, returnCode, destination, nullptr,
          diagnosis);
}
