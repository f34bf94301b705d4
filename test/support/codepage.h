// The test side of the 3270 stream's translation: TerBM_Translate's storage callbacks over the C heap, its
// converter over glibc's iconv, and the two converters of IBM037, the code page of the emulator the tests
// drive. Header-only: the region's tests, the benchmarks and libcommon's own test (which links nothing of the
// region) use it alike.
#pragma once

#include "ter/bm/terbm_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>

namespace kovatest {

inline uint32_t heapAlloc(uint32_t size, void **block) {
    *block = std::malloc(size == 0 ? 1 : size);
    return *block != nullptr ? 0u : TERBM_ENO_STORAGE;
}
inline uint32_t heapFree(void *block) {
    std::free(block);
    return 0;
}

// The converter's contract (SupOS_ExtdIConv's codes) over glibc's iconv; handle is an iconv_t of a code page
// without shift states (IBM037 and UTF-8 keep none, so a failed call leaves nothing for the next).
inline uint32_t iconvConvert(void *handle, const char *source, uint16_t length, char *target, uint16_t room,
                             uint16_t *out) {
    char *in = const_cast<char *>(source), *to = target;
    size_t inLeft = length, outLeft = room;
    const size_t rc = iconv(static_cast<iconv_t>(handle), &in, &inLeft, &to, &outLeft);
    if (out != nullptr) *out = uint16_t(room - outLeft);
    if (rc == size_t(-1)) return errno == E2BIG || errno == EINVAL ? 0x1D40000Bu : 0x1D20000Cu;
    return 0;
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
