// The key-ordered tree: an unbalanced binary search tree whose nodes live inside their owners' blocks. It
// never allocates, locks or balances: the owner gives the storage, the key bytes and the lock. Keys compare
// byte-wise over the length the caller gives, so a shorter length finds any node that shares the prefix.
#include "com/su/comsu.h"

#include "inf/tr/inftr.h"

#include <cstring>

namespace {

// Keeps nodes in key order, smaller keys to the left, and lets them be added, removed, searched
// and checked. Each link is held twice: the parent's Left or Right points down, the child's Parent
// and Side (1 left, 2 right, 0 root) point back. Removal and the callback search rely on the way
// back, so relinking must set both. Keys compare as unsigned bytes, and a length of 0 or less
// makes all keys equal.
int compare(const void *a, const void *b, int32_t length) {
    return length <= 0 ? 0 : std::memcmp(a, b, size_t(length));
}

// The word that links node into its tree: the root word, or its parent's left or right word.
RegionPtr<ComSU_TreeNode_t> *linkOf(RegionPtr<ComSU_TreeNode_t> *root, ComSU_TreeNode_t *node) {
    if (!node->Parent) return root;
    return node->Side == 1 ? &node->Parent->Left : &node->Parent->Right;
}

void hang(ComSU_TreeNode_t *child, ComSU_TreeNode_t *parent, uint32_t side) {
    if (child == nullptr) return;
    child->Parent = parent;
    child->Side = side;
}

} // namespace

// Hangs node at the end of its search path, or returns 0 with the tree unchanged when an equal key
// is there; Key is set in both cases. Left and Right are not touched, so both must be null on
// entry.
KOVA_EXPORT int32_t ComSU_AddNodeToTree(RegionPtr<ComSU_TreeNode_t> *root, ComSU_TreeNode_t *node,
                                        const void *key, int32_t length) {
    node->Key = key;
    if (!*root) {
        *root = node;
        node->Parent = nullptr;
        node->Side = 0;
        return 1;
    }
    ComSU_TreeNode_t *at = root->get();
    for (;;) {
        const int c = compare(key, at->Key.get(), length);
        if (c == 0) return 0;
        RegionPtr<ComSU_TreeNode_t> &slot = c < 0 ? at->Left : at->Right;
        if (!slot) {
            slot = node;
            hang(node, at, c < 0 ? 1 : 2);
            return 1;
        }
        at = slot;
    }
}

KOVA_EXPORT int32_t ComSU_RemoveNodeFromTree(RegionPtr<ComSU_TreeNode_t> *root, ComSU_TreeNode_t *node) {
    RegionPtr<ComSU_TreeNode_t> *link = linkOf(root, node);
    ComSU_TreeNode_t *parent = node->Parent, *left = node->Left, *right = node->Right;
    const uint32_t side = node->Side;
    ComSU_TreeNode_t *replacement = nullptr;
    if (left == nullptr || right == nullptr) {
        replacement = left != nullptr ? left : right;
    } else if (!right->Left) {
        replacement = right;
        right->Left = left;
        hang(left, right, 1);
    } else {
        // The lowest node of the right subtree takes the place. Removing 50 with children 30 and
        // 70, where 70 has left child 60 and 60 has right child 65: s is 60, p is 70, 65 moves
        // under 70, and 60 takes 30 and 70.
        ComSU_TreeNode_t *s = right->Left;
        while (s->Left)
            s = s->Left;
        ComSU_TreeNode_t *p = s->Parent;
        s->Left = left;
        hang(left, s, 1);
        p->Left = s->Right.get();
        hang(s->Right, p, 1);
        s->Right = right;
        hang(right, s, 2);
        replacement = s;
    }
    *link = replacement;
    hang(replacement, parent, side);
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    return 1;
}

// Returns the match nearest the root, not the lowest: with AB2 at the root and AB1 below it, AB
// over 2 bytes finds AB2. Without a match *found is unchanged.
KOVA_EXPORT int32_t ComSU_FindPartialKeyInTree(ComSU_TreeNode_t *root, const void *key, int32_t length,
                                               ComSU_TreeNode_t **found) {
    for (ComSU_TreeNode_t *at = root; at != nullptr;) {
        const int c = compare(key, at->Key.get(), length);
        if (c == 0) {
            *found = at;
            return 1;
        }
        at = c < 0 ? at->Left : at->Right;
    }
    return 0;
}

// Visits matching and other nodes alike until callback accepts one with nonzero. The climb ends
// where Side is 0, so root must be the whole tree's root. A callback must not remove the node and
// return 0: its zeroed links would end the walk.
KOVA_EXPORT int32_t ComSU_FindPartialKeyInTreeCB(ComSU_TreeNode_t *root, const void *key, int32_t length,
                                                 ComSU_TreeCallback callback, ComSU_TreeNode_t **found,
                                                 void *argument) {
    // Pre-order without a stack: climb back through Parent and Side.
    enum { ARRIVED, LEFT_DONE, RIGHT_DONE } state = ARRIVED;
    ComSU_TreeNode_t *at = root;
    while (at != nullptr) {
        switch (state) {
        case ARRIVED:
            if (compare(key, at->Key.get(), length) == 0 && callback(at, argument) != 0) {
                *found = at;
                return 1;
            }
            if (at->Left) {
                at = at->Left;
                continue;
            }
            state = LEFT_DONE;
            continue;
        case LEFT_DONE:
            if (at->Right) {
                at = at->Right;
                state = ARRIVED;
                continue;
            }
            state = RIGHT_DONE;
            continue;
        case RIGHT_DONE:
            if (at->Side == 0) return 0;
            state = at->Side == 1 ? LEFT_DONE : RIGHT_DONE;
            at = at->Parent;
            continue;
        }
    }
    return 0;
}

KOVA_EXPORT uint32_t ComSU_IntroTreeNode(const ComSU_TreeNode_t *node) {
    uint32_t check = 0;
    // Only the node's own link to its parent is compared; its children are not looked at.
    if (node->Side == 1 && (!node->Parent || node->Parent->Left.get() != node))
        check = 2;
    else if (node->Side == 2 && (!node->Parent || node->Parent->Right.get() != node))
        check = 3;
    else if (node->Side > 2)
        check = 4;
    else if (!node->Key)
        check = 5;
    if (check == 0) return QMV_OK;
    InfTR_TraceErrorExit(30, __func__, COMSU_ETREE_NODE & 0xFFFFu, check);
    return COMSU_ETREE_NODE;
}
