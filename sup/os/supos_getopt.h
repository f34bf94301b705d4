// Option scanning for utilities: single-letter options, grouped or not, a value in the same argument or
// the next. The scan state is exported data under names of our own, so that glibc's optarg, optind and
// opterr are never interposed in a process that loads this code; the client header maps those names.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

KOVA_EXTERN_DATA char *SupOS_optarg;   // value of the option last returned, or null
KOVA_EXTERN_DATA int32_t SupOS_optind; // index of the next argument to scan; 1 at load
KOVA_EXTERN_DATA int32_t SupOS_opterr; // nonzero: a missing value is reported on standard error

// The next option character of argv; 63 ('?') for a letter not in letters (or ':') and for a missing value
// (reported when SupOS_opterr is set); -1 at the first argument that is not an option, a lone "-", or the
// end. After -1 it keeps answering -1 for the same argument and never reads past argv[argc - 1]. "--" has no
// meaning of its own. A place inside a grouped argument holds only for the same argv and optind: a call with
// another vector, or with optind moved to another argument, begins at argument optind. Not thread-safe:
// process start-up only.
KOVA_EXPORT int SupOS_Getopt(int32_t argc, char *const *argv, const char *letters);
