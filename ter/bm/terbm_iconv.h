// TerBM_Translate's callbacks for a program outside the region: storage over the C heap and the converter
// over glibc's iconv. Header-only, so that programs linking nothing of the region use it too.
#pragma once

#include "ter/bm/terbm_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>

inline uint32_t TerBM_HeapAlloc(uint32_t size, void **block) {
    *block = std::malloc(size == 0 ? 1 : size);
    return *block != nullptr ? 0u : TERBM_ENO_STORAGE;
}
inline uint32_t TerBM_HeapFree(void *block) {
    std::free(block);
    return 0;
}

// The converter's contract (SupOS_ExtdIConv's codes) over glibc's iconv; handle is an iconv_t of a code page
// without shift states (IBM037 and UTF-8 keep none, so a failed call leaves nothing for the next).
inline uint32_t TerBM_IconvConvert(void *handle, const char *source, uint16_t length, char *target,
                                   uint16_t room, uint16_t *out) {
    char *in = const_cast<char *>(source), *to = target;
    size_t inLeft = length, outLeft = room;
    const size_t rc = iconv(static_cast<iconv_t>(handle), &in, &inLeft, &to, &outLeft);
    if (out != nullptr) *out = uint16_t(room - outLeft);
    if (rc == size_t(-1)) return errno == E2BIG || errno == EINVAL ? 0x1D40000Bu : 0x1D20000Cu;
    return 0;
}
