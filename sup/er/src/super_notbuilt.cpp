// Symptom records, whose bodies come with the symptom writer: calls here say that they are not built. The
// diagnostic text is shown on standard error meanwhile, so that an assertion's reason is not lost.
#include "sup/er/super.h"

#include <cstdarg>
#include <cstdio>

KOVA_EXPORT void SupER_StoreSymptom(const char *, const char *, int32_t, SupER_MessageNumber, uint32_t, uint32_t,
                                    uint32_t, SupER_AbendCode, const char *) {
    KOVA_NOT_BUILT("SupER_StoreSymptom");
}

KOVA_EXPORT void SupER_FlushSymptom(void) { KOVA_NOT_BUILT("SupER_FlushSymptom"); }

KOVA_EXPORT int32_t SupER_FormatDiag(const char *format, ...) {
    KOVA_NOT_BUILT("SupER_FormatDiag");
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::fputs("    diagnostic: ", stderr);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }
    return 0;
}

KOVA_EXPORT void SupER_PostMortem(const char *, SupER_MessageNumber, uint32_t, SupER_AbendCode) {
    KOVA_NOT_BUILT("SupER_PostMortem");
}
