// The process's converters between the ASCII code set of requests ("Xelm-850") and the EBCDIC code set of
// attach headers ("Xelm-037"), opened once per process.
#include "com/su/comsu.h"

#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"

#include <mutex>

namespace {

enum : uint32_t { MSG_NO_CONVERTER = 0x078511A1u };

constexpr const char *ASCII = "Xelm-850", *EBCDIC = "Xelm-037";

std::mutex opening;
bool ready = false;
SupOS_Icnv asciiToEbcdic = SUPOS_ICNV_INVALID, ebcdicToAscii = SUPOS_ICNV_INVALID;

} // namespace

KOVA_EXPORT uint32_t ComSU_ConvertA2EInit(void) {
    std::lock_guard<std::mutex> hold(opening);
    if (ready) return QMV_OK;
    if (SupOS_ExtdIConvInit(ASCII, EBCDIC, &asciiToEbcdic, &ebcdicToAscii) != 0) {
        SupER_Log(SUPER_CONSOLE, MSG_NO_CONVERTER, 1, ASCII, EBCDIC);
        return COMSU_ENO_CONVERTER;
    }
    ready = true;
    return QMV_OK;
}
