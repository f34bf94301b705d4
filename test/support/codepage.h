// The test side of the 3270 stream's translation: TerBM_Translate's callbacks (ter/bm/terbm_iconv.h) under
// the tests' names, and the two converters of IBM037, the code page of the emulator the tests
// drive. Header-only: the region's tests, the benchmarks and libcommon's own test (which links nothing of the
// region) use it alike.
#pragma once

#include "ter/bm/terbm_iconv.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>

namespace kovatest {

inline uint32_t heapAlloc(uint32_t size, void **block) {
    return TerBM_HeapAlloc(size, block);
}
inline uint32_t heapFree(void *block) {
    return TerBM_HeapFree(block);
}
inline uint32_t iconvConvert(void *handle, const char *source, uint16_t length, char *target, uint16_t room,
                             uint16_t *out) {
    return TerBM_IconvConvert(handle, source, length, target, room, out);
}

// IBM037 both ways: toHost from UTF-8, fromHost to UTF-8; ok() false when either cannot be opened.
struct CodePage037 {
    iconv_t toHost = iconv_open("IBM037", "UTF-8");
    iconv_t fromHost = iconv_open("UTF-8", "IBM037");

    CodePage037() = default;
    CodePage037(const CodePage037 &) = delete;
    CodePage037 &operator=(const CodePage037 &) = delete;
    ~CodePage037() {
        if (toHost != iconv_t(-1)) iconv_close(toHost);
        if (fromHost != iconv_t(-1)) iconv_close(fromHost);
    }
    bool ok() const { return toHost != iconv_t(-1) && fromHost != iconv_t(-1); }
};

} // namespace kovatest
