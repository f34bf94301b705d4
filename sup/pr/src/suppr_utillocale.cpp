// The utility locale: the message-locale variable some terminal set-ups leave at "C@lft" names no locale
// and would make every set-up fail, so it goes first.
#include "sup/pr/suppr_utillocale.h"

#include "sup/os/supos_locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

KOVA_EXPORT int32_t SupPR_SetUtilLocale(const char *name) {
    if (name == nullptr) name = "";
    const char *messages = std::getenv("LC_MESSAGES");
    if (messages != nullptr && std::strcmp(messages, "C@lft") == 0) unsetenv("LC_MESSAGES");
    if (SupOS_SetLocale(SUPOS_LC_ALL, name) != nullptr) return 1;
    std::fprintf(
        stderr,
        "QMV056020E/%.4d: Unable to set locale as '%s' Please check if NLSPATH and LANG variable are set\n",
        57, name[0] != 0 ? name : "defined in environment");
    return 0;
}
