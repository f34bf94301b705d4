// The client terminal's password record. The kept password lives only in the terminal's run-time entry in
// region memory (owner and region group only); dumps mask it, and it is wiped, never just cut short.
#include "com/cl/comcl.h"

#include "reg/te/regte.h"

#include <cstring>

namespace {

void wipe(RegTE_PasswordRecord &r) {
    explicit_bzero(r.Password, sizeof r.Password);
}

} // namespace

KOVA_EXPORT void ComCL_SetPasswordFlags(RegTE_IEntry *terminal, uint32_t verifyLevel) {
    RegTE_PasswordRecord &r = terminal->ClientPassword;
    r.Vouches = (verifyLevel & 1u) != 0 ? 1 : 0;
    r.Keep = (verifyLevel & 2u) != 0 ? 1 : 0;
    wipe(r);
}

KOVA_EXPORT int32_t ComCL_ValidatePassword(const RegTE_IEntry *terminal) {
    return terminal->ClientPassword.Vouches == 1 ? 0 : 1;
}

KOVA_EXPORT int32_t ComCL_SetTermPassword(RegTE_IEntry *terminal, const char *password) {
    RegTE_PasswordRecord &r = terminal->ClientPassword;
    wipe(r);
    if (r.Keep != 1) return 0;
    if (password != nullptr) std::memcpy(r.Password, password, strnlen(password, sizeof r.Password - 1));
    return 1;
}

KOVA_EXPORT void ComCL_ClearTermPassword(RegTE_IEntry *terminal) {
    wipe(terminal->ClientPassword);
}

KOVA_EXPORT int32_t ComCL_GetTermPassword(const RegTE_IEntry *terminal, char *out) {
    const RegTE_PasswordRecord &r = terminal->ClientPassword;
    std::memset(out, 0, sizeof r.Password);
    if (r.Keep != 1) return 0;
    std::memcpy(out, r.Password, strnlen(r.Password, sizeof r.Password - 1));
    return 1;
}
