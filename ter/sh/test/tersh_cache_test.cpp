// The terminal shell's name caches in real region storage: net names unique across terminals and
// connections, shared 'S' net names, lookups by kind, the model tables' order and growth, and the balance.
#include "ter/sh/tersh.h"

#include "com/su/comsu.h"
#include "kon/co/conco_rca.h"
#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class TerSHCache : public storetest::StartedRegionTest {
  protected:
    void SetUp() override {
        StartedRegionTest::SetUp();
        TerSH_InitCacheMutexes();
    }
    static std::string idOf(const char *netName, char kind, uint32_t *rc) {
        char id[5] = {};
        *rc = TerSH_TermIdFromNetName(id, netName, kind);
        return id;
    }
    static const TerSH_RCASection &section() { return ConCO_RCAptr->TerSH_RCA; }
};

TEST_F(TerSHCache, NetNamesAreUniqueAcrossTerminalsAndConnections) {
    ASSERT_EQ(TerSH_CacheNetName("CON1", "NETA", 'C'), QMV_OK);
    EXPECT_EQ(TerSH_CacheNetName("T001", "NETA", 'T'), TERSH_WNETNAME_CACHED);
    EXPECT_EQ(TerSH_CacheNetName("CON1", "NETB", 'T'), TERSH_WID_CACHED);
    EXPECT_EQ(TerSH_NetNameCount(), 1u); // neither refusal left anything
    ASSERT_EQ(TerSH_CacheNetName("T001", "NETT", 'T'), QMV_OK);
    ASSERT_EQ(TerSH_CacheNetName("MOD1", nullptr, 'M'), QMV_OK);
    uint32_t rc = 0;
    EXPECT_EQ(idOf("NETA", 'c', &rc), "CON1");
    EXPECT_EQ(rc, QMV_OK);
    EXPECT_EQ(idOf("NETT", 'w', &rc), "T001");
    EXPECT_EQ(idOf("NETT", ' ', &rc), "T001");
    idOf("NETA", 'w', &rc);
    EXPECT_EQ(rc, TERSH_WNETNAME_CACHED);
    idOf("NONE", ' ', &rc);
    EXPECT_EQ(rc, TERSH_WNETNAME_NOT_CACHED);
    // Uncaching with another net name changes nothing.
    EXPECT_EQ(TerSH_UnCacheNetName("T001", "OTHER"), TERSH_ENOT_CACHED_ID);
    EXPECT_EQ(TerSH_UnCacheNetName("NOPE", "NETT"), TERSH_ENOT_CACHED_ID);
    EXPECT_EQ(idOf("NETT", 'T', &rc), "T001");
    // Uncached without its net name, a terminal leaves both trees: the name is free again.
    EXPECT_EQ(TerSH_UnCacheNetName("T001", nullptr), QMV_OK);
    EXPECT_EQ(TerSH_CacheNetName("T002", "NETT", 'T'), QMV_OK);
    for (const char *id : {"CON1", "T002", "MOD1"})
        EXPECT_EQ(TerSH_UnCacheNetName(id, nullptr), QMV_OK) << id;
    EXPECT_EQ(TerSH_NetNameCount(), 0u);
    EXPECT_FALSE(section().NetNameRoot);
}

TEST_F(TerSHCache, SharedNetNamesPassToTheNextSharer) {
    ASSERT_EQ(TerSH_CacheNetName("S001", "SHARED", 'S'), QMV_OK);
    ASSERT_EQ(TerSH_CacheNetName("S002", "SHARED", 'S'), QMV_OK);
    ASSERT_EQ(TerSH_CacheNetName("S003", "SHARED", 'S'), QMV_OK);
    EXPECT_EQ(TerSH_CacheNetName("C004", "SHARED", 'C'), TERSH_WNETNAME_CACHED);
    uint32_t rc = 0;
    EXPECT_EQ(idOf("SHARED", 'c', &rc), "S001");
    ASSERT_EQ(TerSH_UnCacheNetName("S002", "SHARED"), QMV_OK); // from the middle of the chain
    ASSERT_EQ(TerSH_UnCacheNetName("S001", "SHARED"), QMV_OK); // the head: the next takes its place
    EXPECT_EQ(idOf("SHARED", 'S', &rc), "S003");
    ASSERT_EQ(TerSH_UnCacheNetName("S003", "SHARED"), QMV_OK);
    idOf("SHARED", ' ', &rc);
    EXPECT_EQ(rc, TERSH_WNETNAME_NOT_CACHED);
    EXPECT_EQ(TerSH_NetNameCount(), 0u);
}

TEST_F(TerSHCache, ModelTablesKeepOrderGrowAndFollowRemovals) {
    // 36 models over three device types, cached out of order: the 36th grows the table to 45.
    for (int i = 35; i >= 0; --i) {
        char term[5], model[9];
        std::snprintf(term, sizeof term, "M%03d", i);
        std::snprintf(model, sizeof model, "MODEL%02d", i);
        const char *type = i % 3 == 0 ? "IBM-3279-2-E" : i % 3 == 1 ? "IBM-3278-5-E" : "IBM-3279-4-E";
        ASSERT_EQ(TerSH_CacheModelId(term, model, type), QMV_OK) << i;
    }
    const TerSH_RCASection &s = section();
    EXPECT_EQ(s.ModelCount, 36u);
    EXPECT_EQ(s.ModelCapacity, 45u);
    EXPECT_EQ(s.DevTypeCount, 3u);
    EXPECT_EQ(TerSH_NetNameCount(), 36u); // each model's id is reserved
    EXPECT_EQ(TerSH_CacheModelId("X001", "MODEL07", "IBM-3279-2-E"), TERSH_WMODEL_CACHED);
    EXPECT_EQ(TerSH_CacheNetName("M007", "NET7", 'T'), TERSH_WID_CACHED); // a model's id is not a terminal's
    EXPECT_EQ(TerSH_NetNameCount(), 36u);
    // Every device type's list names the models of that type, through removals from the middle.
    auto check = [&] {
        const TerSH_ModelRecord *models = s.Models;
        for (uint32_t i = 1; i < s.ModelCount; ++i)
            EXPECT_LT(std::strcmp(models[i - 1].ModelId, models[i].ModelId), 0);
        uint32_t listed = 0;
        const TerSH_DevTypeRecord *types = s.DevTypes;
        for (uint32_t t = 0; t < s.DevTypeCount; ++t) {
            uint32_t n = 0;
            for (const TerSH_ModelListNode *node = &types[t].First; node != nullptr; node = node->Next, ++n) {
                ASSERT_LT(node->ModelIndex, s.ModelCount);
                const int i = std::atoi(models[node->ModelIndex].ModelId + 5);
                const char *type = i % 3 == 0 ? "IBM-3279-2-E" : i % 3 == 1 ? "IBM-3278-5-E" : "IBM-3279-4-E";
                EXPECT_STREQ(types[t].DevType, type) << models[node->ModelIndex].ModelId;
            }
            EXPECT_EQ(n, types[t].Count);
            listed += n;
        }
        EXPECT_EQ(listed, s.ModelCount);
    };
    check();
    EXPECT_EQ(TerSH_UnCacheModelId("M999", "MODEL05", "IBM-3279-4-E"), TERSH_ENOT_CACHED); // not its terminal
    ASSERT_EQ(TerSH_UnCacheModelId("M005", "MODEL05", "IBM-3279-4-E"), QMV_OK);
    ASSERT_EQ(TerSH_UnCacheModelId("M000", "MODEL00", "IBM-3279-2-E"), QMV_OK); // a list's first node
    ASSERT_EQ(TerSH_UnCacheModelId("M034", "MODEL34", "IBM-3278-5-E"), QMV_OK);
    check();
    // A device type's last model takes its record with it.
    for (int i = 35; i >= 0; --i) {
        if (i % 3 != 1 || i == 34) continue;
        char term[5], model[9];
        std::snprintf(term, sizeof term, "M%03d", i);
        std::snprintf(model, sizeof model, "MODEL%02d", i);
        ASSERT_EQ(TerSH_UnCacheModelId(term, model, "IBM-3278-5-E"), QMV_OK) << i;
    }
    EXPECT_EQ(s.DevTypeCount, 2u);
    check();
    EXPECT_EQ(TerSH_NetNameCount(), s.ModelCount);
}

TEST_F(TerSHCache, ABalancedTreeKeepsItsKeysAndFindsEach) {
    ConCO_RCAptr->TerSH_RCA.Mode = TERSH_AIMODE_REBALANCE; // after every 20th change
    constexpr int N = 1000;
    for (int i = 0; i < N; ++i) { // key order: an unbalanced tree would be a list
        char id[5], net[9];
        std::snprintf(id, sizeof id, "%04d", i);
        std::snprintf(net, sizeof net, "NET%05d", i);
        ASSERT_EQ(TerSH_CacheNetName(id, net, 'T'), QMV_OK);
    }
    int32_t left = 0, right = 0;
    RegionPtr<ComSU_TreeNode_t> root = section().NetNameRoot;
    EXPECT_LE(TerSH_BalanceTree(&root, &left, &right, 1), 10); // 1000 nodes: height 10 at best
    EXPECT_LE(std::abs(left - right), 1);
    ConCO_RCAptr->TerSH_RCA.NetNameRoot = root;
    for (int i = 0; i < N; i += 37) {
        char net[9];
        std::snprintf(net, sizeof net, "NET%05d", i);
        uint32_t rc = 0;
        char want[5];
        std::snprintf(want, sizeof want, "%04d", i);
        EXPECT_EQ(idOf(net, 'T', &rc), want);
    }
    for (int i = 0; i < N; ++i) {
        char id[5];
        std::snprintf(id, sizeof id, "%04d", i);
        ASSERT_EQ(TerSH_UnCacheNetName(id, nullptr), QMV_OK) << id;
    }
    EXPECT_EQ(TerSH_NetNameCount(), 0u);
}

} // namespace
