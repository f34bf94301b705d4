// The names programs give the interface: blank-padding, and the validity of names, transaction ids and
// queue names.
#include "com/lu/src/comlu_spi.h"

#include <cstring>

namespace {

// One run of non-blank bytes from the first, blanks after it, no zero byte; all blanks only when blank.
int32_t validRun(const char *name, uint32_t length, bool blankAllowed) {
    uint32_t n = 0;
    while (n < length && name[n] != ' ' && name[n] != '\0')
        ++n;
    for (uint32_t i = n; i < length; ++i)
        if (name[i] != ' ') return 0;
    return n > 0 || blankAllowed ? 1 : 0;
}

} // namespace

void ComLU_PadString(char *string, uint32_t size) {
    const size_t length = strnlen(string, size);
    if (length >= size - 1) return;
    std::memset(string + length, ' ', size - 1 - length);
    string[size - 1] = '\0';
}

int32_t ComLU_ValidName(const char *name8) {
    return validRun(name8, 8, false);
}

int32_t ComLU_ValidNameB(const char *name8) {
    return validRun(name8, 8, true);
}

int32_t ComLU_ValidTransidB(const char *name4) {
    return validRun(name4, 4, true);
}

int32_t ComLU_ValidTDQB(const char *name4) {
    return validRun(name4, 4, true);
}

std::string ComLU_Name8(const char *name) {
    return std::string(name, strnlen(name, 8));
}
