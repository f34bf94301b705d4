// The key-ordered tree over nodes in region memory: insert and its equal-key refusal, the three shapes of a
// removal, partial-key search, the stackless pre-order walk and the node check.
#include "comsu_xp_test.h"

#include <vector>

namespace {

struct TNode {
    ComSU_TreeNode_t Node;
    uint8_t Key;
};

class Tree : public xptest::XPRegion {
  protected:
    TNode *node(uint8_t key) {
        void *b = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(TNode), nullptr, 30, &b), QMV_OK);
        auto *n = static_cast<TNode *>(b);
        n->Key = key;
        return n;
    }
    // Inserts keys in order; the nodes by key.
    std::vector<TNode *> build(std::initializer_list<uint8_t> keys) {
        std::vector<TNode *> nodes(256, nullptr);
        for (uint8_t k : keys) {
            nodes[k] = node(k);
            EXPECT_EQ(ComSU_AddNodeToTree(&root_, &nodes[k]->Node, &nodes[k]->Key, 1), 1) << int(k);
        }
        return nodes;
    }
    static TNode *of(ComSU_TreeNode_t *n) { return reinterpret_cast<TNode *>(n); }
    std::vector<int> walk() {
        std::vector<int> seen;
        ComSU_TreeNode_t *found = nullptr;
        EXPECT_EQ(ComSU_FindPartialKeyInTreeCB(
                      root_, nullptr, 0,
                      [](ComSU_TreeNode_t *n, void *a) {
                          static_cast<std::vector<int> *>(a)->push_back(of(n)->Key);
                          return int32_t(0);
                      },
                      &found, &seen),
                  0)
            << "a callback that never answers ends the walk with 0";
        return seen;
    }
    RegionPtr<ComSU_TreeNode_t> root_;
};

} // namespace

TEST_F(Tree, InsertLinksByKeyAndRefusesAnEqualKeyLeavingItsKeyWordSet) {
    auto n = build({5});
    EXPECT_EQ(root_.get(), &n[5]->Node);
    EXPECT_EQ(n[5]->Node.Side, 0u);
    EXPECT_FALSE(n[5]->Node.Parent);
    TNode *twin = node(5);
    EXPECT_EQ(ComSU_AddNodeToTree(&root_, &twin->Node, &twin->Key, 1), 0);
    EXPECT_EQ(twin->Node.Key.get(), &twin->Key);
    EXPECT_FALSE(n[5]->Node.Left || n[5]->Node.Right) << "the tree is unchanged";
    TNode *any = node(9);
    EXPECT_EQ(ComSU_AddNodeToTree(&root_, &any->Node, &any->Key, 0), 0) << "length 0 always meets its equal";
    ComSU_TreeNode_t *found = nullptr;
    EXPECT_EQ(ComSU_FindPartialKeyInTree(root_, &any->Key, 0, &found), 1);
    EXPECT_EQ(found, root_.get());
}

TEST_F(Tree, TheWalkVisitsEveryNodeInPreOrderWithoutAStack) {
    build({5, 3, 8, 1, 4});
    EXPECT_EQ(walk(), (std::vector<int>{5, 3, 1, 4, 8}));
    const uint8_t four = 4;
    ComSU_TreeNode_t *found = nullptr;
    ASSERT_EQ(ComSU_FindPartialKeyInTree(root_, &four, 1, &found), 1);
    EXPECT_EQ(of(found)->Key, 4);
    const uint8_t six = 6;
    EXPECT_EQ(ComSU_FindPartialKeyInTree(root_, &six, 1, &found), 0);
    EXPECT_EQ(of(found)->Key, 4) << "a miss leaves the out word alone";
}

TEST_F(Tree, RemovalRelinksEachShapeAndZeroesTheNode) {
    struct Case {
        const char *what;
        std::vector<uint8_t> keys;
        uint8_t removed;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"a leaf", {5, 3, 8}, 3, {5, 8}},
        {"one child", {5, 3, 1}, 3, {5, 1}},
        {"the root whose right child has no left: that child is the root", {5, 3, 8, 9}, 5, {8, 3, 9}},
        {"the successor's right child goes to the successor's parent", {5, 3, 9, 7, 8}, 5, {7, 3, 9, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root_ = nullptr;
        std::vector<TNode *> n(256, nullptr);
        for (uint8_t k : c.keys) {
            n[k] = node(k);
            ASSERT_EQ(ComSU_AddNodeToTree(&root_, &n[k]->Node, &n[k]->Key, 1), 1);
        }
        EXPECT_EQ(ComSU_RemoveNodeFromTree(&root_, &n[c.removed]->Node), 1);
        const ComSU_TreeNode_t zero{};
        EXPECT_EQ(std::memcmp(&n[c.removed]->Node, &zero, sizeof zero), 0);
        EXPECT_EQ(walk(), c.after);
        EXPECT_EQ(root_->Side, 0u);
        EXPECT_FALSE(root_->Parent);
        for (uint8_t k : c.keys)
            if (k != c.removed) {
                EXPECT_EQ(ComSU_IntroTreeNode(&n[k]->Node), QMV_OK) << int(k);
            }
    }
}

TEST_F(Tree, TheNodeCheckFindsABrokenLinkASideOutOfRangeAndAMissingKey) {
    auto n = build({5, 3, 8});
    n[5]->Node.Left = nullptr;
    EXPECT_EQ(ComSU_IntroTreeNode(&n[3]->Node), COMSU_ETREE_NODE) << "left link";
    n[5]->Node.Left = &n[3]->Node;
    n[8]->Node.Side = 3;
    EXPECT_EQ(ComSU_IntroTreeNode(&n[8]->Node), COMSU_ETREE_NODE) << "side";
    n[8]->Node.Side = 2;
    n[8]->Node.Key = nullptr;
    EXPECT_EQ(ComSU_IntroTreeNode(&n[8]->Node), COMSU_ETREE_NODE) << "key";
}
