// The locale of a utility outside the region, set at its start so that catalogue messages come out in the
// user's language.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Sets the process locale (category all) to name, or from the environment when name is null or empty,
// after removing LC_MESSAGES when it holds "C@lft". 1 when set; 0 after a fixed QMV056020E text on standard
// error (not through the catalogue, which may be what failed), the locale left as it was.
KOVA_EXPORT int32_t SupPR_SetUtilLocale(const char *name);
