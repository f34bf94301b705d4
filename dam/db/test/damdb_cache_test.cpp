// The statement cache's free list on its own (slots in region storage, no statement run), and on the
// cluster: slots taken in order, held cursors that leave no slot to take (A82C), handles handed out by one
// server and by a second server process.
#include "damdb_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace damdbtest;

namespace {

std::vector<int32_t> freeList(const DamDB_StatementCache *c) {
    std::vector<int32_t> order;
    for (int32_t s = c->FreeListHead; s >= 0 && order.size() <= 25; s = c->Slot[s].NextSlot)
        order.push_back(s);
    return order;
}

// ASFBlocks and handles in region storage with the process's cache, for the list operations alone.
struct CacheBlocks {
    DamDB_ASFBlock *asf(int32_t server) {
        void *block = nullptr;
        EXPECT_EQ(
            StoRE_RegionAllocate(uint32_t(DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED + 8), "QMV82ASF", 82, &block),
            QMV_OK);
        auto *a = static_cast<DamDB_ASFBlock *>(block);
        a->ServerId = server;
        a->StatementCache = damdb::cache;
        for (int32_t &s : a->StatementSlot)
            s = -1;
        DamFS_Handle *h = DamDB_FirstHandle(a);
        h->ASFPtr = a;
        h->NextBrowseSlot = h->PrevBrowseSlot = -1;
        return a;
    }
};

struct DamDBCache : ::testing::Test {
    std::unique_ptr<FileRegion> r;
    std::vector<std::string> tables;
    void SetUp() override {
        r = std::make_unique<FileRegion>();
        ASSERT_TRUE(r->ok());
        ASSERT_EQ(DamDB_SQLInit(), 0u);
        already_initialised = 1;
    }
    void TearDown() override {
        r.reset();
        for (const std::string &t : tables)
            dropTable(t);
    }
    DamDB_MasterBlock *openKeyed(const std::string &tag, int rows) {
        const std::string t = name(tag);
        tables.push_back(t);
        defineTable(t, {"K RAW 4", "D CHAR 4"});
        defineIndex(t + "I", t, {"K"}, true);
        sql("INSERT INTO kova." + t + " SELECT int4send(g), 'dddd' FROM generate_series(1, " +
            std::to_string(rows) + ") g");
        DamDB_MasterBlock *m = nullptr;
        DamFS_FileInfo fi{};
        EXPECT_EQ(open(t, t + "I", &m, &fi), 0u);
        return m;
    }
};

} // namespace

TEST_F(DamDBCache, FreeListHandsOutTheLeastRecentlyUsedSlotAndTakesItFromItsOwner) {
    CacheBlocks blocks;
    DamDB_StatementCache *c = damdb::cache;
    EXPECT_EQ(freeList(c).size(), 25u);
    std::vector<DamDB_ASFBlock *> asfs;
    for (int i = 0; i < 5; ++i)
        asfs.push_back(blocks.asf(101));
    // 25 statements of five kinds that stay in the list, on five blocks: slots 0..24 in order.
    const int32_t kinds[5] = {DAMDB_STMT_SELECT, DAMDB_STMT_SELECTGTEQ, DAMDB_STMT_SELECTKEYS,
                              DAMDB_STMT_INSERT, DAMDB_STMT_DELETEROWID};
    for (int i = 0; i < 25; ++i) {
        DamFS_Handle *h = DamDB_FirstHandle(asfs[size_t(i % 5)]);
        EXPECT_EQ(DamDB_SearchCache(h, kinds[i / 5], DAMDB_REQUEST_OPENFETCH), -1);
        EXPECT_EQ(DamDB_FindOldestCacheSlot(h, kinds[i / 5]), i);
    }
    // A hit on the head moves it to the tail; a hit on the tail changes nothing; a fetch never does.
    DamFS_Handle *h0 = DamDB_FirstHandle(asfs[0]);
    EXPECT_EQ(DamDB_SearchCache(h0, 0, DAMDB_REQUEST_EXECUTE), 0);
    EXPECT_EQ(c->FreeListHead, 1);
    EXPECT_EQ(c->FreeListTail, 0);
    const std::vector<int32_t> before = freeList(c);
    EXPECT_EQ(DamDB_SearchCache(h0, 0, DAMDB_REQUEST_EXECUTE), 0);
    EXPECT_EQ(DamDB_SearchCache(DamDB_FirstHandle(asfs[2]), DAMDB_STMT_SELECTKEYS, DAMDB_REQUEST_FETCH), 12);
    EXPECT_EQ(freeList(c), before);
    // The 26th statement takes slot 1, the least recently used; its owner must prepare again.
    DamDB_ASFBlock *late = blocks.asf(101);
    EXPECT_EQ(DamDB_FindOldestCacheSlot(DamDB_FirstHandle(late), 6), 1);
    EXPECT_EQ(asfs[1]->StatementSlot[0], -1);
    EXPECT_EQ(late->StatementSlot[6], 1);
    EXPECT_EQ(c->FreeListTail, 1);
    // A read for update leaves the list while its cursor is open, and comes back at the tail.
    EXPECT_EQ(DamDB_FindOldestCacheSlot(h0, DAMDB_STMT_SELECTFORUPDATE), 2);
    EXPECT_EQ(c->Slot[2].NextSlot, -1);
    EXPECT_EQ(c->Slot[2].PrevSlot, -1);
    EXPECT_EQ(freeList(c).size(), 24u);
    asfs[0]->ReadUpdateStatement = 1;
    DamDB_FreeHandle(h0);
    EXPECT_EQ(c->FreeListTail, 2);
    EXPECT_EQ(asfs[0]->ReadUpdateStatement, 0);
    // A browse slot is the handle's; the slot it lost to another statement is -1 in the handle.
    DamFS_Handle *b = DamDB_FirstHandle(asfs[3]);
    const int32_t browse = DamDB_FindOldestCacheSlot(b, DAMDB_STMT_BROWSENEXT);
    EXPECT_EQ(b->NextBrowseSlot, browse);
    EXPECT_EQ(c->Slot[browse].BrowseHandle.get(), b);
    b->BrowseDirection = 1;
    DamDB_FreeHandle(b);
    EXPECT_EQ(b->NextBrowseSlot, browse) << "a freed handle keeps its browse slot";
    EXPECT_EQ(DamDB_SearchCache(b, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE), browse);
    DamDB_AddBrowseToFreeList(b, DAMDB_STMT_BROWSENEXT);
    while (c->FreeListHead != browse)
        DamDB_FindOldestCacheSlot(DamDB_FirstHandle(late), 7);
    DamDB_FindOldestCacheSlot(DamDB_FirstHandle(late), 5);
    EXPECT_EQ(b->NextBrowseSlot, -1);
    // Releasing a block empties its slots and puts them at the head, the last found first.
    DamDB_ASFBlock *gone = late;
    std::vector<int32_t> owned;
    for (int32_t s = 0; s < 25; ++s)
        if (c->Slot[s].OwnerASF.get() == gone) owned.push_back(s);
    ASSERT_FALSE(owned.empty());
    gone->ServerId = 7; // another server's: its descriptors are not this process's
    DamDB_SQLCloseASF(gone);
    const std::vector<int32_t> after = freeList(c);
    ASSERT_GE(after.size(), owned.size());
    const std::vector<int32_t> head(after.begin(), after.begin() + long(owned.size()));
    EXPECT_EQ(head, std::vector<int32_t>(owned.rbegin(), owned.rend()));
    for (int32_t s : owned) {
        EXPECT_EQ(c->Slot[s].StatementType, -1);
        EXPECT_EQ(c->Slot[s].OwnerASF.get(), nullptr);
    }
    EXPECT_EQ(freeList(c).size(), 25u);
    const int32_t held = DamDB_FindOldestCacheSlot(h0, DAMDB_STMT_SELECT);
    ASSERT_EQ(asfs[0]->StatementSlot[DAMDB_STMT_SELECT], held);
    EXPECT_EQ(DamDB_ResetCache(), 0u);
    EXPECT_EQ(freeList(c), (std::vector<int32_t>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
    EXPECT_EQ(asfs[0]->StatementSlot[DAMDB_STMT_SELECT], -1) << "the reset takes every slot from its owner";
}

TEST_F(DamDBCache, HeldCursorsLeaveNoSlotAndTheNextMissAbendsA82C) {
    DamDB_MasterBlock *m = openKeyed("C1", 3);
    ASSERT_NE(m, nullptr);
    DamFS_Handle *h = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &h), 0u);
    char buffer[8];
    uint32_t length = 0;
    const uint8_t k1[4] = {0, 0, 0, 1};
    // The first statements of a fresh process take slots 0, 1, 2.
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_ReadByKey(h, 2, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    DamDB_ASFBlock *asf = h->ASFPtr;
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_SELECT], 0);
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_SELECTGTEQ], 1);
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_SELECTFORUPDATE], 2);
    EXPECT_EQ(h->State, DAMFS_STATE_READUPDATE);
    EXPECT_EQ(std::string(h->SavedRowid, 12), "000000000001") << "the row read for update is the handle's";
    EXPECT_EQ(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), DAMFS_EINVREQ);
    // 23 more browses hold 24 slots out of the list with the read for update; one slot is left.
    std::vector<DamFS_Handle *> browsers;
    uint32_t rc = 0;
    for (int i = 0; i < 23 && rc == 0; ++i) {
        DamFS_Handle *b = nullptr;
        ASSERT_EQ(DamDB_DupHandle(m, nullptr, &b), 0u);
        browsers.push_back(b);
        DamDB_SetBindVarSelGteq(b, k1, 0, 1);
        ASSERT_EQ(DamDB_SetSelectListRA(b, asf->SelectSqlda), 0u);
        rc = DamDB_ExecuteSQL(b, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda,
                              asf->SelectSqlda);
        EXPECT_EQ(rc, 0u) << i;
    }
    EXPECT_EQ(freeList(damdb::cache).size(), 1u);
    DamFS_Handle *last = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &last), 0u);
    DamDB_SetBindVarSelGteq(last, k1, 0, 1);
    r->tca()->Perm.AbendInfo = SupER_AbendInfo{};
    EXPECT_EQ(DamDB_ExecuteSQL(last, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda,
                               asf->SelectSqlda),
              QMV_ABEND);
    EXPECT_EQ(r->tca()->Perm.AbendInfo.LatestAbend, SupER_StrToAb("A82C", 0));
    // The clean-ups give the slots back.
    for (DamFS_Handle *b : browsers) {
        b->BrowseDirection = 1;
        EXPECT_EQ(DamDB_CleanBrowse(b, DAMDB_STMT_BROWSENEXT), 0u);
    }
    EXPECT_EQ(DamDB_CleanReadUpdate(h), 0u);
    EXPECT_EQ(h->State, DAMFS_STATE_FREE);
    EXPECT_EQ(freeList(damdb::cache).size(), 25u);
}

TEST_F(DamDBCache, ClosingAServersBlockWithCursorsStillOpenPutsTheirSlotsFirst) {
    DamDB_MasterBlock *m = openKeyed("C2", 3);
    ASSERT_NE(m, nullptr);
    DamFS_Handle *reader = nullptr, *browser = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &reader), 0u);
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &browser), 0u);
    char buffer[8];
    uint32_t length = 0;
    const uint8_t k1[4] = {0, 0, 0, 1};
    ASSERT_EQ(DamDB_ReadByKey(reader, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_ReadByKey(reader, 4, k1, 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length), 0u);
    ASSERT_EQ(DamDB_SetBrowseFirst(browser, DAMFS_NOLOCK), 0u);
    const int32_t update = reader->ASFPtr->StatementSlot[DAMDB_STMT_SELECTFORUPDATE];
    const int32_t browse = browser->NextBrowseSlot;
    ASSERT_EQ(freeList(damdb::cache).size(), 23u) << "two cursors open";
    EXPECT_EQ(DamDB_SQLCloseASF(reader->ASFPtr.get()), 0u);
    const std::vector<int32_t> order = freeList(damdb::cache);
    ASSERT_EQ(order.size(), 25u) << "the open cursors' slots are back in the list";
    std::vector<int32_t> first(order.begin(), order.begin() + 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int32_t>{0, std::min(update, browse), std::max(update, browse)}))
        << "the block's slots come first";
    EXPECT_EQ(damdb::cache->Slot[order[0]].PrevSlot, -1);
    EXPECT_EQ(damdb::cache->FreeListTail, order.back());
}

// Two browses of one file read on the slots their starts took while reads of other files take every other
// slot again and again between their reads: no statement is given a browse's slot, and each browse
// delivers its records in order to its end.
TEST_F(DamDBCache, TwoBrowsesOfAFileKeepTheirSlotsWhileEveryOtherSlotIsTakenAgain) {
    DamDB_MasterBlock *m = openKeyed("B0", 5);
    ASSERT_NE(m, nullptr);
    // 12 files of two statements each: 24 looks, more than the 23 slots the browses leave.
    std::vector<DamFS_Handle *> others;
    for (int i = 1; i <= 12; ++i) {
        DamDB_MasterBlock *o = openKeyed("B" + std::to_string(i), 1);
        ASSERT_NE(o, nullptr);
        DamFS_Handle *h = nullptr;
        ASSERT_EQ(DamDB_DupHandle(o, nullptr, &h), 0u);
        others.push_back(h);
    }
    DamFS_Handle *a = nullptr, *b = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &a), 0u);
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &b), 0u);
    ASSERT_EQ(DamDB_SetBrowseFirst(a, DAMFS_NOLOCK), 0u);
    ASSERT_EQ(DamDB_SetBrowseFirst(b, DAMFS_NOLOCK), 0u);
    const int32_t slots[2] = {a->NextBrowseSlot, b->NextBrowseSlot};
    ASSERT_GE(slots[0], 0);
    ASSERT_GE(slots[1], 0);
    ASSERT_NE(slots[0], slots[1]);
    const uint8_t k1[4] = {0, 0, 0, 1};
    char buffer[8];
    uint32_t length = 0;
    auto churn = [&] {
        for (DamFS_Handle *h : others)
            for (uint32_t keyLength : {4u, 2u})
                ASSERT_EQ(DamDB_ReadByKey(h, keyLength, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length),
                          0u);
    };
    std::string seen[2];
    for (int round = 0; round < 6; ++round)
        for (int i = 0; i < 2; ++i) {
            DamFS_Handle *h = i == 0 ? a : b;
            uint8_t key[4] = {};
            const uint32_t rc = DamDB_ReadNext(h, sizeof buffer, DAMFS_NOLOCK, buffer, &length, key);
            seen[i] += rc == 0 ? char('0' + key[3]) : rc == DAMFS_WENDFILE ? '.' : '!';
            EXPECT_EQ(damdb::cache->Slot[slots[i]].BrowseHandle.get(), h) << "round " << round;
            churn();
        }
    EXPECT_EQ(seen[0], "12345.");
    EXPECT_EQ(seen[1], "12345.");
    EXPECT_EQ(DamDB_EndBrowse(a), 0u);
    EXPECT_EQ(DamDB_EndBrowse(b), 0u);
    EXPECT_EQ(freeList(damdb::cache).size(), 25u);
}

TEST_F(DamDBCache, HandlesComeEmbeddedFirstAndPutTheBlockOnTheTaskListOnce) {
    DamDB_MasterBlock *m = openKeyed("H1", 1);
    ASSERT_NE(m, nullptr);
    DamDB_ASFBlock *asf = m->FirstASFPtr;
    ASSERT_NE(asf, nullptr);
    EXPECT_EQ(std::memcmp(DamDB_FirstHandle(asf)->Tag, "QMV82HB", 8), 0);
    DamFS_Handle *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &a), 0u);
    EXPECT_EQ(a, DamDB_FirstHandle(asf)) << "the opener's ASFBlock serves the opener's task";
    EXPECT_EQ(a->State, DAMFS_STATE_NOTUSED);
    EXPECT_FALSE(r->tca()->Perm.DamFS.TaskASFList);
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &b), 0u);
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &c), 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(a->NextHandlePtr.get(), c) << "a new handle goes right behind the embedded one";
    EXPECT_EQ(c->NextHandlePtr.get(), b);
    EXPECT_EQ(r->tca()->Perm.DamFS.TaskASFList.get(), asf);
    EXPECT_EQ(asf->OnTaskList, 1);
    EXPECT_FALSE(asf->NextTaskASFPtr);
    EXPECT_EQ(DamDB_AnyActiveASFBlock(m), 1);
    for (DamFS_Handle *h : {a, b, c})
        EXPECT_EQ(DamDB_FreeHandle(h), 0u);
    EXPECT_EQ(DamDB_AnyActiveASFBlock(m), 0);
    DamFS_Handle *again = nullptr;
    ASSERT_EQ(DamDB_DupHandle(m, nullptr, &again), 0u);
    EXPECT_EQ(again, a);
}

KOVATEST_CHILD(damdb_second_server) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(102));
    KOVATEST_CHILD_CHECK(sqlrttest::open(sqlrttest::openString(std::getenv("KOVAREGION"))) == XA_OK);
    XID x = sqlrttest::xid(3, "damdbB" + std::to_string(getpid()), "1");
    KOVATEST_CHILD_CHECK(sqlrttest::xa().xa_start_entry(&x, 0, TMNOFLAGS) == XA_OK);
    auto *m = reinterpret_cast<DamDB_MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr;
    KOVATEST_CHILD_CHECK(DamDB_DupHandle(m, nullptr, &h) == 0);
    KOVATEST_CHILD_CHECK(h == DamDB_FirstHandle(h->ASFPtr));
    char buffer[8];
    uint32_t length = 0;
    const uint8_t k1[4] = {0, 0, 0, 1};
    KOVATEST_CHILD_CHECK(DamDB_ReadByKey(h, 4, k1, 0, DAMFS_NOLOCK, sizeof buffer, buffer, &length) == 0);
    KOVATEST_CHILD_CHECK(std::memcmp(buffer + 4, "dddd", 4) == 0);
    DamDB_FreeHandle(h);
    sqlrttest::xa().xa_rollback_entry(&x, 0, TMNOFLAGS);
    sqlrttest::xa().xa_close_entry(nullptr, 0, TMNOFLAGS);
    return 0;
}

TEST_F(DamDBCache, AnotherServersFirstHandleMakesItsOwnBlockAheadOfTheOpeners) {
    DamDB_MasterBlock *m = openKeyed("P1", 1);
    ASSERT_NE(m, nullptr);
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(m));
    ASSERT_EQ(kovatest::runChild("damdb_second_server", {address}), 0);
    std::vector<int32_t> servers;
    for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr)
        servers.push_back(a->ServerId);
    EXPECT_EQ(servers, (std::vector<int32_t>{102, 101}));
    DamDB_ASFBlock *b = m->FirstASFPtr;
    EXPECT_NE(b->StatementCache.get(), static_cast<void *>(damdb::cache)) << "the other server's cache";
    EXPECT_EQ(DamDB_FirstHandle(b)->Tag[0], '\0') << "a DupHandle-made block's embedded tag stays zero";
}

namespace {

// What the racing test's two servers share in region storage: the blocks the owner has done with, each
// handed over (ready) for the other server to close.
constexpr uint32_t kRaceBlocks = 3000;
struct CloseQueue {
    uint32_t ready;
    uint32_t closed;
    uint32_t block[kRaceBlocks];
};

std::atomic_ref<uint32_t> word(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}

// Walks the list both ways: its slots from head to tail, empty when a link is broken.
std::vector<int32_t> wholeList(const DamDB_StatementCache *c) {
    std::vector<int32_t> order = freeList(c);
    if (order.empty() || order.size() > 25 || c->Slot[order[0]].PrevSlot != -1 ||
        c->FreeListTail != order.back())
        return {};
    for (size_t i = 1; i < order.size(); ++i)
        if (c->Slot[order[i]].PrevSlot != order[i - 1]) return {};
    return order;
}

} // namespace

KOVATEST_CHILD(damdb_closer) {
    KOVATEST_CHILD_CHECK(kovatest::RegionPool::attachChild(102));
    auto *q = reinterpret_cast<CloseQueue *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint32_t i = 0; i < kRaceBlocks + 1;) {
        if (i >= word(q->ready).load(std::memory_order_acquire)) {
            KOVATEST_CHILD_CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::yield();
            continue;
        }
        DamDB_SQLCloseASF(reinterpret_cast<DamDB_ASFBlock *>(uintptr_t(q->block[i < kRaceBlocks ? i : 0])));
        word(q->closed).store(++i, std::memory_order_release);
    }
    return 0;
}

// Another server closes the blocks of a file in this server's cache while this server's calls look up,
// take and give back its slots: the list stays whole, no slot is left to a closed block, and the slots the
// last close emptied are the next ones taken.
TEST_F(DamDBCache, ClosesInAnotherServerRaceTheOwnersLookUpsAndLeaveTheListWhole) {
    CacheBlocks blocks;
    DamDB_StatementCache *c = damdb::cache;
    void *room = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(CloseQueue), nullptr, 82, &room), QMV_OK);
    auto *q = static_cast<CloseQueue *>(room);
    std::memset(q, 0, sizeof *q);
    std::vector<DamDB_ASFBlock *> live;
    for (int i = 0; i < 4; ++i)
        live.push_back(blocks.asf(101));
    // The executor's road: the cached slot, else the oldest taken; a read for update held, then given back.
    auto use = [&](DamDB_ASFBlock *a, int32_t k) {
        DamFS_Handle *h = DamDB_FirstHandle(a);
        if (DamDB_SearchCache(h, k, DAMDB_REQUEST_OPENFETCH) < 0) {
            ASSERT_GE(DamDB_FindOldestCacheSlot(h, k), 0);
        }
    };
    auto call = [&](DamDB_ASFBlock *a) {
        for (int32_t k : {DAMDB_STMT_SELECTFORUPDATE, DAMDB_STMT_UPDATEROWID})
            for (int n = 0; n < 3; ++n) {
                use(a, k);
                if (k == DAMDB_STMT_SELECTFORUPDATE) DamDB_AddToFreeList(DamDB_FirstHandle(a), k);
            }
        use(a, DAMDB_STMT_INSERT);
    };
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(q));
    const pid_t closer = kovatest::spawnChild("damdb_closer", {address});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<DamDB_ASFBlock *> doomed;
    for (uint32_t i = 0; i < kRaceBlocks;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        call(live[i % live.size()]);
        // At most a few blocks wait, each with a read for update still open.
        if (i - word(q->closed).load(std::memory_order_acquire) >= 3) continue;
        DamDB_ASFBlock *a = blocks.asf(101);
        doomed.push_back(a);
        for (int32_t k : {DAMDB_STMT_SELECT, DAMDB_STMT_INSERT, DAMDB_STMT_SELECTFORUPDATE})
            use(a, k);
        q->block[i] = RegionWord(a);
        word(q->ready).store(++i, std::memory_order_release);
    }
    while (word(q->closed).load(std::memory_order_acquire) < kRaceBlocks) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        call(live[0]);
    }
    // The last close, of a block that holds three slots, while this server is between calls.
    DamDB_ASFBlock *last = doomed[0];
    std::vector<int32_t> emptied;
    for (int32_t k : {DAMDB_STMT_SELECT, DAMDB_STMT_DELETEROWID, DAMDB_STMT_SELECTKEYS}) {
        ASSERT_GE(DamDB_FindOldestCacheSlot(DamDB_FirstHandle(last), k), 0);
        emptied.push_back(last->StatementSlot[k]);
    }
    word(q->ready).store(kRaceBlocks + 1, std::memory_order_release);
    EXPECT_EQ(kovatest::waitChild(closer), 0);
    EXPECT_NE(c->ClosedSlots, 0u) << "the owner has not yet seen the last close";
    EXPECT_EQ(DamDB_SearchCache(DamDB_FirstHandle(live[1]), DAMDB_STMT_SELECT, DAMDB_REQUEST_FETCH), -1);
    EXPECT_EQ(c->ClosedSlots, 0u) << "the owner's next look-up takes the marks";
    const std::vector<int32_t> order = wholeList(c);
    ASSERT_EQ(order.size(), 25u) << "the list is broken or has lost a slot";
    std::vector<int32_t> first(order.begin(), order.begin() + 3);
    std::sort(first.begin(), first.end());
    std::sort(emptied.begin(), emptied.end());
    EXPECT_EQ(first, emptied) << "the last close's slots come first";
    for (int32_t s = 0; s < 25; ++s) {
        const DamDB_CacheSlot &slot = c->Slot[s];
        EXPECT_EQ(std::count(doomed.begin(), doomed.end(), slot.OwnerASF.get()), 0) << "slot " << s;
        if (slot.OwnerASF) {
            EXPECT_EQ(slot.OwnerASF->StatementSlot[slot.StatementType], s) << "slot " << s;
        }
    }
    StoRE_RegionDeallocate(q, 0);
}
