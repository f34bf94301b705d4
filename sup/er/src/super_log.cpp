// Message logging and the service log. Until the catalogue and the console files exist, a logged message
// goes to standard error as its shown name and sequence number.
#include "sup/er/super.h"

#include <cstdio>

KOVA_EXPORT uint32_t SupER_Log(uint16_t destination, SupER_MessageNumber id, uint32_t msn, ...) {
    KOVA_NOT_BUILT("SupER_Log");
    char name[SUPER_MSG_NAME_SIZE + 1];
    std::fprintf(stderr, "%s (msn %u, destination 0x%x)\n", SupER_MessageName(id, name), msn, destination);
    std::fflush(stderr);
    return QMV_OK;
}

static void serviceLine(const char *format, va_list ap) {
    std::fputs("SERVICE_MESSAGE ", stderr);
    std::vfprintf(stderr, format, ap);
    std::fflush(stderr);
}

KOVA_EXPORT void SupER_ServiceLog(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    serviceLine(format, ap);
    va_end(ap);
}

KOVA_EXPORT void SupER_ServiceLogSafe(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    serviceLine(format, ap);
    va_end(ap);
}
