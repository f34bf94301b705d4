// A hexadecimal listing of a storage area on standard error, for the storage manager when it finds a damaged
// block: one line of 16 bytes each, the address, the bytes and their printable characters.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "platform/dce/dce.h"
#include "sup/er/super.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

KOVA_EXPORT void InfDu_DumpMemory(const void *address, uint32_t length) {
    SupER_ServiceLog("Dumping (ptr=0x%" PRIxPTR ", size=%" PRIu32 ")\n", uintptr_t(address), length);
    if (address == nullptr) {
        SupER_ServiceLog("Dump not taken for %" PRIxPTR ",%" PRIu32 "\n", uintptr_t(address), length);
        return;
    }
    // The mark keeps a system dump from stopping the thread while it lists.
    const bool marked = infdu::markThread();
    const auto *bytes = static_cast<const uint8_t *>(address);
    // clang-format off
    TRY
        for (uint32_t at = 0; at < length; at += 16) {
            char line[160];
            int n = std::snprintf(line, sizeof line, "0x%" PRIxPTR ": ", uintptr_t(bytes + at));
            const uint32_t count = length - at < 16 ? length - at : 16;
            char text[17] = {};
            for (uint32_t i = 0; i < 16; ++i) {
                if (i < count) {
                    n += std::snprintf(line + n, sizeof line - size_t(n), "%02x ", bytes[at + i]);
                    text[i] = std::isprint(bytes[at + i]) ? char(bytes[at + i]) : '.';
                } else {
                    n += std::snprintf(line + n, sizeof line - size_t(n), "   ");
                }
            }
            std::fprintf(stderr, "%s\t %s\n", line, text);
        }
    CATCH(pthread_cancel_e)
        if (marked) infdu::unmarkThread();
        RERAISE;
    CATCH_ALL
        std::fprintf(stderr, "Dumping memory failed\n");
    ENDTRY
    // clang-format on
    if (marked) infdu::unmarkThread();
    SupER_ServiceLog("Dump complete for %" PRIxPTR ",%" PRIu32 "\n", uintptr_t(address), length);
}
