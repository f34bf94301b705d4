// A host program's line in the console's format: the catalogue text of a message with its inserts.
#pragma once

#include "sup/er/super.h"

#include <cstdarg>
#include <cstdio>

inline void kovaSay(FILE *out, uint32_t id, uint32_t msn, ...) {
    char line[2048];
    uint32_t size = sizeof line;
    va_list inserts;
    va_start(inserts, msn);
    SupER_FormatMessageVar(line, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, inserts);
    va_end(inserts);
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
}
