// The assertion chain. Until message logging and symptom records exist, the chain writes its messages and
// the diagnostic to standard error, records the abend and halts as the asserting code asks.
#include "kon/co/conco.h"
#include "sup/er/super.h"

#include <cstdio>

KOVA_EXPORT void SupER_AssertFail(const char *condition, const char *function, int32_t line, const char *file,
                                  uint32_t component, uint32_t msn, const char *abend, uint32_t abendFlag,
                                  int32_t mode, uint32_t returnCode, uint16_t destination,
                                  const char *serviceLevel, const char *format, ...) {
    const SupER_MessageNumber abendMessage = (destination & SUPER_CONSOLE) ? 0x0E405015 : 0x0E40300D;
    std::fprintf(stderr, "QMV057002E Assertion %s failed in %s, line %d of %s (component %u, msn %u)\n",
                 condition ? condition : "", function ? function : "", line, file ? file : "", component, msn);
    const SupER_AbendCode code = SupER_StrToAb(abend ? abend : "A57A", abendFlag);
    if (ConCO_RegionMemoryAttached()) SupER_StoreAbend(code);
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        std::fputs("    ", stderr);
        std::vfprintf(stderr, format, ap);
        std::fputc('\n', stderr);
        va_end(ap);
    }
    std::fprintf(stderr, "    service level %s, return code 0x%08X\n", serviceLevel ? serviceLevel : "",
                 returnCode);
    char text[6];
    char name[SUPER_MSG_NAME_SIZE + 1];
    std::fprintf(stderr, "%s Abend %s\n", SupER_MessageName(abendMessage, name), SupER_AbToStr(text, code));
    std::fflush(stderr);
    SupER_Halt(mode);
}
