// Internal to the RPC listener's runtime: its blocks of region storage, each with its tag as eye-catcher.
#pragma once

#include "com/rl/comrl_client.h"
#include "sto/re/store.h"

#include <cstddef>
#include <cstring>

namespace comrl {

// A zeroed block of region storage for a Block, tag (8 characters) in its eye-catcher field; null when
// region storage has no room.
template <class Block, size_t N> Block *newTaggedBlock(const char *tag, char (Block::*eyecatcher)[N]) {
    void *p = nullptr;
    if (StoRE_RegionAllocate(sizeof(Block), tag, COMRL_COMPONENT, &p) != QMV_OK || p == nullptr)
        return nullptr;
    auto *block = static_cast<Block *>(p);
    std::memset(static_cast<void *>(block), 0, sizeof *block);
    std::memcpy(block->*eyecatcher, tag, N);
    return block;
}

} // namespace comrl
