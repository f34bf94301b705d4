// Proven sessions kept between conversations. On the allocating side, a small pool per partner of sessions
// whose last conversation ended cleanly with its unit of work, taken by the next allocate to the same
// partner's executive as the same LU while the partner's key is the one it was proven with. On the
// accepting side such a session goes back to the executive that handed it over, which waits on it for the
// partner's next attach (wexa_accept.cpp).
#pragma once

#include "platform/wexa/wexa_frame.h"
#include "platform/wexa/wexa_net.h"

#include <array>
#include <cstdint>
#include <string>

namespace wexakeep {

// A one-way mark of the key shared with the partner now (a proof over fixed nonces, never sent): a kept
// session serves only while the mark it was proven under holds.
using Mark = std::array<uint8_t, WEXA_FRAME_PROOF>;
bool mark(const WexaProver *p, const char *partnerLu, Mark *m);

// The allocating side. keep owns fd from here on (closed when over the pool's bounds); take gives a kept
// session that is still idle and open (nothing has come on it), or -1.
struct Key {
    std::string Address;
    uint16_t Port = 0;
    std::string Partner, Local;
    Mark Proven{};
};
void keep(const Key &key, int fd);
int take(const Key &key);
size_t count();
void clear();

// The accepting side: the session fd (closed here) goes back to the executive whose handover socket has
// that name, to wait there for the partner's next attach.
// With it goes the unit of work whose commit it acknowledged last (or none).
void giveBack(const std::string &home, int fd, const std::string &owed);

} // namespace wexakeep
