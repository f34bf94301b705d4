// The name caches' private records: the net-name node that both trees link, and the section's reach.
#pragma once

#include "base/procwords.h"
#include "com/su/comsu.h"
#include "kon/co/conco_rca.h"
#include "ter/sh/tersh.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tersh {

// text into a fixed field of size bytes, cut to leave a NUL and zero-filled after it.
inline void copyText(char *out, size_t size, const char *text) {
    std::memset(out, 0, size);
    if (text != nullptr) std::memcpy(out, text, strnlen(text, size - 1));
}

// One cached id: in the id tree always, in the net-name tree when it has a net name and is the first node
// of it; later "S" nodes of that net name hang on the head's sharer chain.
struct NetNameNode {
    ComSU_TreeNode_t IdLink;
    ComSU_TreeNode_t NameLink;
    char Id[4];      // not terminated
    char NetName[8]; // NUL-padded, not terminated; empty for a model terminal
    char Kind;       // 'T', 'M', 'C', 'S'
    uint8_t Reserved_53[3];
    RegionPtr<NetNameNode> NextSharer;
    RegionPtr<NetNameNode> PreviousSharer;
};
KOVA_LAYOUT_SIZE(NetNameNode, 64);
KOVA_LAYOUT_AT(NetNameNode, Id, 40);
KOVA_LAYOUT_AT(NetNameNode, Kind, 52);

inline NetNameNode *fromIdLink(ComSU_TreeNode_t *link) {
    return link == nullptr ? nullptr : reinterpret_cast<NetNameNode *>(link);
}
inline NetNameNode *fromNameLink(ComSU_TreeNode_t *link) {
    return link == nullptr ? nullptr
                           : reinterpret_cast<NetNameNode *>(reinterpret_cast<char *>(link) -
                                                             offsetof(NetNameNode, NameLink));
}

inline TerSH_RCASection &section() {
    return ConCO_RCAptr->TerSH_RCA;
}

// The section's mode word once region start set it up, else what it will be set to.
uint32_t mode();

} // namespace tersh
