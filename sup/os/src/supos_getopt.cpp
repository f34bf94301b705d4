// The option scanner: a position inside the current argument survives between calls, so grouped options
// ("-ab5") are read one letter per call and optind moves only when an argument is used up.
#include "sup/os/supos_getopt.h"

#include <cstdio>
#include <cstring>

char *SupOS_optarg = nullptr;
int32_t SupOS_optind = 1;
int32_t SupOS_opterr = 1;

namespace {

char kEmpty[] = "";
const char *scan = kEmpty; // next option character inside the current argument
// The vector and index scan points into: a call on another vector, or after the caller moved optind,
// starts at an argument again instead of reading a vector that may be gone.
char *const *scanArgv = nullptr;
int32_t scanIndex = -1;

} // namespace

KOVA_EXPORT int SupOS_Getopt(int32_t argc, char *const *argv, const char *letters) {
    if (argv != scanArgv || SupOS_optind != scanIndex) scan = kEmpty; // scan is not read before this test
    if (*scan == 0) {
        if (argv == nullptr || SupOS_optind < 0 || SupOS_optind >= argc) return -1;
        const char *arg = argv[SupOS_optind];
        if (arg == nullptr || arg[0] != '-' || arg[1] == 0) return -1;
        scan = arg + 1;
        scanArgv = argv;
        scanIndex = SupOS_optind;
    }
    const char option = *scan++;
    const char *known = option != ':' && letters != nullptr ? std::strchr(letters, option) : nullptr;
    if (known == nullptr) {
        if (*scan == 0) ++SupOS_optind;
        return '?';
    }
    if (known[1] != ':') {
        SupOS_optarg = nullptr;
        if (*scan == 0) ++SupOS_optind;
        return option;
    }
    const char *value = scan;
    if (*value == 0) {
        if (++SupOS_optind >= argc) {
            scan = kEmpty;
            if (SupOS_opterr) std::fprintf(stderr, "option requires an argument -- %c\n", option);
            return '?';
        }
        value = argv[SupOS_optind];
    }
    if (*value == ':') ++value;
    SupOS_optarg = const_cast<char *>(value);
    scan = kEmpty;
    ++SupOS_optind;
    return option;
}
