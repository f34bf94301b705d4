// The owner of a file descriptor (socket, pipe end, file): closed once, when the owner ends (an abend's
// unwinding included), unless handed on with release() or closed early with close().
#pragma once

#include <unistd.h>

#include <utility>

class SupOS_Descriptor {
  public:
    explicit SupOS_Descriptor(int fd = -1) : fd_(fd) {}
    ~SupOS_Descriptor() { close(); }
    SupOS_Descriptor(SupOS_Descriptor &&o) noexcept : fd_(o.release()) {}
    SupOS_Descriptor &operator=(SupOS_Descriptor &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    SupOS_Descriptor(const SupOS_Descriptor &) = delete;
    SupOS_Descriptor &operator=(const SupOS_Descriptor &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Hands the descriptor to a caller that closes it itself; nothing is owned here any more.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one owned and owns fd instead.
    void reset(int fd = -1) {
        close();
        fd_ = fd;
    }
    // Closes now: false when close reported a failure (a written file's last data may be lost). Never
    // retried: on Linux the descriptor is gone whatever close answers.
    bool close() {
        if (fd_ < 0) return true;
        return ::close(std::exchange(fd_, -1)) == 0;
    }

  private:
    int fd_;
};
