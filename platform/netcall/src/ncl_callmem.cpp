// A connection's call memory: the room its calls are served from, and its clearing after each call.
#include "ncl_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace ncl {

CallMemory::~CallMemory() {
    end();
    std::free(room_);
}

void *CallMemory::allocBeyond(size_t size) {
    if (size > kLargest) return nullptr;
    const size_t n = rounded(size);
    needed_ += n;
    void *p = std::calloc(1, n);
    if (p == nullptr) return nullptr;
    try {
        blocks_.push_back(p);
    } catch (const std::bad_alloc &) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void CallMemory::writtenWithinLength(unsigned char *record, uint32_t bound, uint32_t lengthIn) {
    // A record beyond the room is freed whole at the end; one past the few kept is cleared whole.
    const auto at = reinterpret_cast<uintptr_t>(record), room = reinterpret_cast<uintptr_t>(room_);
    if (answeredCount_ == std::size(answered_) || at < room || at >= room + used_) return;
    answered_[answeredCount_++] = {size_t(at - room), bound, lengthIn};
}

// Zeroes the room from `from` through what a's record could hold of this call; answers the end of the
// record, whose rest is still zero.
size_t CallMemory::clearAnswered(size_t from, const Answered &a) {
    unsigned char *record = room_ + a.offset;
    uint32_t lengthOut;
    std::memcpy(&lengthOut, record, 4);
    const size_t whole = 4 + size_t(a.bound);
    // A length over the bound answered nothing (its reply failed): the manager may have written anything.
    const size_t written = lengthOut > a.bound ? whole : 4 + size_t(std::max(a.lengthIn, lengthOut));
    std::memset(room_ + from, 0, a.offset + written - from);
#ifdef KOVA_CONTRACTS
    // The table's word, checked: a byte past it would be left for the connection's next call. The rest is
    // zero when its first byte is and each byte equals the next (memcmp's wide steps, not a loop a byte: the
    // rest is most of a 32 KB record on every call).
    if (written < whole && (record[written] != 0 ||
                            std::memcmp(record + written, record + written + 1, whole - written - 1) != 0)) {
        std::fprintf(stderr, "netcall: a manager wrote past the length it answered in a record its "
                             "table declares written within its length\n");
        std::abort();
    }
#endif
    return a.offset + whole;
}

void CallMemory::end() {
    for (void *p : blocks_)
        std::free(p);
    blocks_.clear();
    size_t from = 0;
    for (unsigned i = 0; i < answeredCount_; ++i)
        from = clearAnswered(from, answered_[i]);
    answeredCount_ = 0;
    if (used_ > from) std::memset(room_ + from, 0, used_ - from);
    used_ = 0;
    if (needed_ > capacity_ && needed_ <= kKeptRoom) {
        // The next call of this size fits: a room as large as this one needed (zeroed as it comes).
        if (void *grown = std::calloc(1, needed_)) {
            std::free(room_);
            room_ = static_cast<unsigned char *>(grown);
            capacity_ = needed_;
        }
    }
    needed_ = 0;
}

} // namespace ncl
