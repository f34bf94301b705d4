// The net-name cache: two key-ordered trees over the same region nodes, one by the 4-character id of a
// terminal, model or connection, one by the 8-character net name. It makes net names unique across terminal
// and connection definitions (connections of kind 'S' may share one, chained behind the first) and keeps
// ids of models and connections from other terminals. Both trees change and are read only under "QMV1103M".
#include "ter/sh/src/tersh_cache.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

using namespace tersh;

namespace {

constexpr uint32_t COMPONENT = 11;

// Changes since the last rebalance in this process (mode bit 0x80); unlocked, as it only paces the work.
uint32_t changes = 0;

bool hasNetName(const char *netName) {
    return netName != nullptr && netName[0] != '\0';
}

void padded(char (&out)[8], const char *netName) {
    std::memset(out, 0, sizeof out);
    if (netName != nullptr) std::memcpy(out, netName, strnlen(netName, sizeof out));
}

NetNameNode *findId(const char *id) {
    char key[4] = {};
    std::memcpy(key, id, strnlen(id, sizeof key));
    ComSU_TreeNode_t *found = nullptr;
    if (ComSU_FindPartialKeyInTree(section().IdRoot, key, 4, &found) != 1) return nullptr;
    return fromIdLink(found);
}

NetNameNode *findNetName(const char (&name)[8]) {
    ComSU_TreeNode_t *found = nullptr;
    if (ComSU_FindPartialKeyInTree(section().NetNameRoot, name, 8, &found) != 1) return nullptr;
    return fromNameLink(found);
}

// Rebalancing and printing after a change (the caller holds "QMV1103M").
void afterChange() {
    const uint32_t m = mode();
    if ((m & TERSH_AIMODE_REBALANCE) != 0 && ++changes >= 20) {
        changes = 0;
        int32_t left = 0, right = 0;
        if (section().IdRoot) TerSH_BalanceTree(&section().IdRoot, &left, &right, 0);
        if (section().NetNameRoot) TerSH_BalanceTree(&section().NetNameRoot, &left, &right, 1);
    }
    if ((m & TERSH_AIMODE_PRINT_NETNAMES) != 0) TerSH_PrintNetNameTree();
}

} // namespace

KOVA_EXPORT uint32_t TerSH_CacheNetName(const char *Key, const char *NetName, char Kind) {
    void *block = nullptr;
    if (Key == nullptr || StoRE_RegionAllocate(sizeof(NetNameNode), nullptr, COMPONENT, &block) != QMV_OK)
        return TERSH_ENO_STORAGE;
    auto *node = static_cast<NetNameNode *>(block);
    std::memcpy(node->Id, Key, strnlen(Key, sizeof node->Id));
    padded(node->NetName, NetName);
    node->Kind = Kind;
    SupPR_MutexHold hold(&section().NetNameMutex);
    if (ComSU_AddNodeToTree(&section().IdRoot, &node->IdLink, node->Id, 4) != 1) {
        hold.unlock();
        StoRE_RegionDeallocate(node, 0);
        return TERSH_WID_CACHED;
    }
    if (hasNetName(NetName) &&
        ComSU_AddNodeToTree(&section().NetNameRoot, &node->NameLink, node->NetName, 8) != 1) {
        std::memset(static_cast<void *>(&node->NameLink), 0, sizeof node->NameLink);
        NetNameNode *head = findNetName(node->NetName);
        if (head == nullptr || Kind != 'S' || head->Kind != 'S') {
            ComSU_RemoveNodeFromTree(&section().IdRoot, &node->IdLink);
            hold.unlock();
            StoRE_RegionDeallocate(node, 0);
            return TERSH_WNETNAME_CACHED;
        }
        NetNameNode *last = head;
        while (last->NextSharer)
            last = last->NextSharer;
        last->NextSharer = node;
        node->PreviousSharer = last;
    }
    afterChange();
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_UnCacheNetName(const char *Key, const char *NetName) {
    if (Key == nullptr) return TERSH_ENOT_CACHED_ID;
    SupPR_MutexHold hold(&section().NetNameMutex);
    NetNameNode *node = findId(Key);
    if (node == nullptr) return TERSH_ENOT_CACHED_ID;
    // A node that has a net name always leaves the net-name tree too, named by the caller or not: a node
    // freed while that tree still links it would corrupt the region pool.
    const bool named = node->NetName[0] != '\0';
    char name[8];
    padded(name, NetName);
    if (hasNetName(NetName) && std::memcmp(name, node->NetName, sizeof name) != 0)
        return TERSH_ENOT_CACHED_ID;
    const bool head = named && !node->PreviousSharer;
    NetNameNode *successor = named ? node->NextSharer.get() : nullptr;
    if (named && !head) {
        node->PreviousSharer->NextSharer = successor;
        if (successor != nullptr) successor->PreviousSharer = node->PreviousSharer.get();
        successor = nullptr;
    }
    if (ComSU_RemoveNodeFromTree(&section().IdRoot, &node->IdLink) != 1) return TERSH_ETREE;
    if (head) {
        if (ComSU_RemoveNodeFromTree(&section().NetNameRoot, &node->NameLink) != 1) return TERSH_ETREE;
        if (successor != nullptr) {
            successor->PreviousSharer = nullptr;
            ComSU_AddNodeToTree(&section().NetNameRoot, &successor->NameLink, successor->NetName, 8);
        }
    }
    afterChange();
    hold.unlock();
    StoRE_RegionDeallocate(node, 0);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_TermIdFromNetName(char *IdOut, const char *NetName, char Kind) {
    if ((mode() & TERSH_AIMODE_NO_NETNAME_CHECK) != 0) return TERSH_ENO_STORAGE;
    char name[8];
    padded(name, NetName);
    SupPR_MutexHold hold(&section().NetNameMutex);
    const NetNameNode *node = findNetName(name);
    if (node == nullptr) return TERSH_WNETNAME_NOT_CACHED;
    const char k = node->Kind;
    const bool match = Kind == ' ' || Kind == k || (Kind == 'c' && (k == 'C' || k == 'S')) ||
                       (Kind == 'w' && (k == 'M' || k == 'T'));
    if (!match) return TERSH_WNETNAME_CACHED;
    std::memcpy(IdOut, node->Id, 4);
    IdOut[4] = '\0';
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_NetNameCount(void) {
    SupPR_MutexHold hold(&section().NetNameMutex);
    uint32_t n = 0;
    ComSU_TreeNode_t *found = nullptr;
    ComSU_FindPartialKeyInTreeCB(
        section().IdRoot, "", 0,
        [](ComSU_TreeNode_t *, void *count) -> int32_t {
            ++*static_cast<uint32_t *>(count);
            return 0;
        },
        &found, &n);
    return n;
}
