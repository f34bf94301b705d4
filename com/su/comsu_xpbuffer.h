// A transport buffer owned by a scope: freed once, when the owner ends (an abend's unwinding included),
// unless a send took it or it was handed on with release().
#pragma once

#include "com/su/comsu.h"

#include <cstdint>
#include <utility>

class ComSU_XPBuffer {
  public:
    ComSU_XPBuffer() = default;
    // Adopts buffer (null allowed), which the caller had and owns no more.
    explicit ComSU_XPBuffer(void *buffer) : buffer_(buffer) {}
    ~ComSU_XPBuffer() { reset(); }
    ComSU_XPBuffer(ComSU_XPBuffer &&o) noexcept : buffer_(o.release()) {}
    ComSU_XPBuffer &operator=(ComSU_XPBuffer &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ComSU_XPBuffer(const ComSU_XPBuffer &) = delete;
    ComSU_XPBuffer &operator=(const ComSU_XPBuffer &) = delete;

    // A new buffer of size bytes in place of the one owned: ComSU_XPGetBuf's answer (none owned on failure).
    uint32_t get(uint32_t size) {
        reset();
        return ComSU_XPGetBuf(size, &buffer_);
    }
    // Queues the buffer's first length bytes on handle's session: ComSU_XPSend's answer. The session owns
    // the buffer once it answered 0; on any other answer it stays here.
    uint32_t send(ComSU_XPHandle_t handle, uint16_t flags, uint32_t length) {
        const uint32_t rc = ComSU_XPSend(handle, flags, buffer_, length);
        if (rc == 0) buffer_ = nullptr;
        return rc;
    }

    template <class T = uint8_t> T *data() const { return static_cast<T *>(buffer_); }
    explicit operator bool() const { return buffer_ != nullptr; }
    // Hands the buffer to a caller that frees or sends it itself; nothing is owned here any more.
    void *release() { return std::exchange(buffer_, nullptr); }
    // Frees the one owned and owns buffer instead.
    void reset(void *buffer = nullptr) {
        if (void *old = std::exchange(buffer_, buffer)) ComSU_XPRlsBuf(old);
    }

  private:
    void *buffer_ = nullptr;
};
