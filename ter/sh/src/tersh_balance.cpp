// Balancing a key-ordered tree in place, and the printer of the net-name trees. The balance relinks the
// nodes in key order into a tree of least height: each node's parent and side are set again, the root
// keeps the old root's place.
#include "ter/sh/src/tersh_cache.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace tersh;

namespace {

using Link = RegionPtr<ComSU_TreeNode_t>;

// The tree's nodes in key order, without recursion (a tree built in key order is a list).
std::vector<ComSU_TreeNode_t *> inOrder(ComSU_TreeNode_t *root) {
    std::vector<ComSU_TreeNode_t *> out, stack;
    for (ComSU_TreeNode_t *at = root; at != nullptr || !stack.empty();) {
        while (at != nullptr) {
            stack.push_back(at);
            at = at->Left;
        }
        at = stack.back();
        stack.pop_back();
        out.push_back(at);
        at = at->Right;
    }
    return out;
}

ComSU_TreeNode_t *build(const std::vector<ComSU_TreeNode_t *> &nodes, size_t lo, size_t hi,
                        ComSU_TreeNode_t *parent, uint32_t side, int32_t *height) {
    if (lo >= hi) {
        *height = 0;
        return nullptr;
    }
    const size_t mid = lo + (hi - lo) / 2;
    ComSU_TreeNode_t *n = nodes[mid];
    n->Parent = parent;
    n->Side = side;
    int32_t left = 0, right = 0;
    n->Left = build(nodes, lo, mid, n, 1, &left);
    n->Right = build(nodes, mid + 1, hi, n, 2, &right);
    *height = (left > right ? left : right) + 1;
    return n;
}

} // namespace

KOVA_EXPORT int32_t TerSH_BalanceTree(RegionPtr<ComSU_TreeNode_t> *Root, int32_t *LeftHeight,
                                      int32_t *RightHeight, int32_t) {
    *LeftHeight = *RightHeight = 0;
    ComSU_TreeNode_t *root = *Root;
    if (root == nullptr) return 0;
    ComSU_TreeNode_t *parent = root->Parent;
    const uint32_t side = root->Side;
    const std::vector<ComSU_TreeNode_t *> nodes = inOrder(root);
    const size_t mid = nodes.size() / 2;
    ComSU_TreeNode_t *top = nodes[mid];
    top->Parent = parent;
    top->Side = side;
    top->Left = build(nodes, 0, mid, top, 1, LeftHeight);
    top->Right = build(nodes, mid + 1, nodes.size(), top, 2, RightHeight);
    *Root = top;
    return (*LeftHeight > *RightHeight ? *LeftHeight : *RightHeight) + 1;
}

namespace {

// The tree on its side: right subtree above, left below; each line's prefix grows as the walk descends.
void printTree(ComSU_TreeNode_t *n, std::string &prefix, bool names) {
    if (n == nullptr) return;
    const size_t keep = prefix.size();
    prefix += n->Side == 1 ? "   |" : "    ";
    printTree(n->Right, prefix, names);
    prefix.resize(keep);
    const char *link = n->Side == 0 ? "" : n->Side == 1 ? "\\" : "/";
    if (names) {
        const NetNameNode *node = fromNameLink(n);
        std::fprintf(stderr, "%s%s- %-8.8s %-4.4s", prefix.c_str(), link, node->NetName, node->Id);
        for (const NetNameNode *s = node->NextSharer; s != nullptr; s = s->NextSharer)
            std::fprintf(stderr, " %-4.4s", s->Id);
        std::fputc('\n', stderr);
    } else {
        const NetNameNode *node = fromIdLink(n);
        std::fprintf(stderr, "%s%s- %-4.4s (%c)\n", prefix.c_str(), link, node->Id, node->Kind);
    }
    prefix += n->Side == 2 ? "   |" : "    ";
    printTree(n->Left, prefix, names);
    prefix.resize(keep);
}

} // namespace

KOVA_EXPORT void TerSH_PrintNetNameTree(void) {
    std::string prefix;
    prefix.reserve(64);
    std::fprintf(stderr, "NetNames:\n");
    printTree(section().NetNameRoot, prefix, true);
    std::fprintf(stderr, "Ids:\n");
    printTree(section().IdRoot, prefix, false);
}
