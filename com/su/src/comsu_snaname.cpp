// The syntax of an SNA name: up to eight characters, an upper-case letter and then upper-case letters or
// digits; the empty name passes. KOVA_SNA_LUNAME_NOCHECK, read at every call, lets any short name pass.
#include "com/su/comsu.h"
#include "sup/er/super.h"

#include <cstdlib>
#include <cstring>

KOVA_EXPORT uint32_t ComSU_ValidateSNAName(const char *name) {
    const size_t length = std::strlen(name);
    if (length == 0) return QMV_OK;
    if (length > 8) return COMSU_EINVALID_NAME;
    if (std::getenv("KOVA_SNA_LUNAME_NOCHECK") != nullptr) return QMV_OK;
    if (name[0] < 'A' || name[0] > 'Z') return COMSU_EINVALID_NAME;
    for (size_t i = 1; i < length; ++i)
        if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= '0' && name[i] <= '9')))
            return COMSU_EINVALID_NAME;
    return QMV_OK;
}
