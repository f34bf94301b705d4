// What a server lets its callers make it hold: connections per peer, the bytes its connections' frame buffers
// hold together, and how long the rest of a frame may take. Settings of the environment, read when listening
// starts; a value that is not a number in its range leaves the default.
#include "ncl_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace ncl {

namespace {

constexpr unsigned kDefaultPeerConnections = 256;
constexpr size_t kDefaultBufferedMiB = 256;
constexpr int kDefaultFrameMillis = 5000;

// The variable's value when it is a decimal number within [low, high], else fallback.
unsigned long setting(const char *name, unsigned long fallback, unsigned long low, unsigned long high) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0' || std::strlen(value) > 9 ||
        std::strspn(value, "0123456789") != std::strlen(value))
        return fallback;
    const unsigned long n = std::strtoul(value, nullptr, 10);
    return n >= low && n <= high ? n : fallback;
}

} // namespace

ServerLimits serverLimits() {
    ServerLimits limits;
    limits.peerConnections = unsigned(setting("KOVA_RPC_PEER_CONNECTIONS", kDefaultPeerConnections, 1, 1024));
    // At least room for one call of the largest size and its frame header.
    limits.bufferedBytes = setting("KOVA_RPC_BUFFERED_MIB", kDefaultBufferedMiB, 17, 65536) << 20;
    limits.frameMillis = int(setting("KOVA_RPC_FRAME_MILLIS", kDefaultFrameMillis, 100, 600000));
    return limits;
}

void BufferBudget::setLimit(size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    limit_ = bytes;
    freed_.notify_all();
}

bool BufferBudget::take(size_t bytes, int64_t deadlineMillis) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto fits = [&] { return held_ + bytes <= limit_; };
    if (deadlineMillis < 0) {
        freed_.wait(hold, fits);
    } else {
        const int64_t left = std::max<int64_t>(deadlineMillis - nowMillis(), 0);
        if (!freed_.wait_for(hold, std::chrono::milliseconds(left), fits)) return false;
    }
    held_ += bytes;
    return true;
}

void BufferBudget::give(size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    held_ -= std::min(bytes, held_);
    freed_.notify_all();
}

size_t BufferBudget::held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

BufferBudget &serverBudget() {
    static BufferBudget budget;
    return budget;
}

} // namespace ncl
