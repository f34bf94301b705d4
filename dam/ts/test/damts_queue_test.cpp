// Temporary storage's queues in a region started in this process, through the internal queue interface:
// the main-storage chain and its shared read cursor, the item limit, queues made from templates and
// removed again, a first write that fails leaving no queue, the no-space decision, the wait before a delete,
// the definition callbacks, the statistics record and the repair of a broken chain.
#include "dam/ts/test/damts_region.h"

#include "inf/du/test/dumpfile.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/store_faults.h"
#include "sto/re/store_rca.h"
#include "inf/st/test/statsink.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <string>
#include <vector>

namespace damts_queue_test {

using namespace damtstest;

// Item number 0 asks for the next item, one past the queue's cursor, while 1 and up ask for that
// item and leave the cursor on it. The steps build on each other, since each successful read
// decides what the following read with 0 returns.
TEST_F(TSQueues, ItemsComeBackInOrderAndEveryReaderMovesTheOneCursor) {
    uint16_t item = 0;
    for (const char *data : {"one", "two", "three"}) {
        ASSERT_EQ(write("Q1", data, &item), 0u);
    }
    EXPECT_EQ(item, 3);
    uint16_t count = 0;
    EXPECT_EQ(read("Q1", 0, 64, &count), (Result{0, "one"}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(read("Q1", 0), (Result{0, "two"}));
    EXPECT_EQ(read("Q1", 0), (Result{0, "three"}));
    EXPECT_EQ(read("Q1", 0).first, DAMTS_INVALID_ITEM);
    EXPECT_EQ(read("Q1", 0).first, DAMTS_INVALID_ITEM) << "the cursor stays at the end";
    EXPECT_EQ(read("Q1", 2), (Result{0, "two"}));
    EXPECT_EQ(read("Q1", 0), (Result{0, "three"})) << "a read by number moves the cursor";
    // Item 4 does not exist yet. The failed read leaves the queue as it was, so the same number
    // can be written two steps further on.
    EXPECT_EQ(read("Q1", 4).first, DAMTS_INVALID_ITEM);
    // The limit of 2 bytes is below the 5 of "three": the caller gets the first two bytes together
    // with the error. The cursor then stands on item 3, the last one, so the item written next is
    // what a read with 0 finds.
    EXPECT_EQ(read("Q1", 3, 2), (Result{DAMTS_LENGTH_ERROR, "th"}));
    ASSERT_EQ(write("Q1", "four"), 0u);
    EXPECT_EQ(read("Q1", 0), (Result{0, "four"})) << "an appended item is the next one after the end";

    // The chain: anchor linked to itself at both ends, numbers 1 to 4, the cursor on the last read.
    DamTS_Private *p = privateOf(entry("Q1"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p->Tag, "QMV23PRV", 8), 0);
    EXPECT_EQ(p->RecoverableFields.RealItemCount, 4);
    // On a relational file server every new queue starts as the unit of work's creation.
    EXPECT_EQ(p->RecoverableFields.Action,
              DamTS_Area()->RelationalFS ? DAMTS_ACTION_NCREATED : DAMTS_ACTION_NONE);
    uint16_t n = 0;
    // The chain is a ring, so the walk ends at the anchor's own address and not at a null pointer.
    // The test of Prev->Next also covers the first item, whose Prev is the anchor.
    for (DamTS_MainItem *i = p->MainItems.Next; i != &p->MainItems; i = i->Next) {
        EXPECT_EQ(i->ItemNumber, ++n);
        EXPECT_EQ(i->Prev->Next.get(), i);
    }
    EXPECT_EQ(n, 4);
    // The anchor's Prev is the last item, which is the one the read above returned.
    EXPECT_EQ(p->ReadCursor.get(), p->MainItems.Prev.get());
}

TEST_F(TSQueues, ARewriteThatMovesItsItemKeepsTheLinksAndTheCursor) {
    for (const char *data : {"a", "b", "c"})
        ASSERT_EQ(write("RW", data), 0u);
    // Puts the cursor on item 2 before that item is rewritten. Had the rewrite left the cursor at
    // the item's former place, the next read with 0 could not be relied on to find "c".
    EXPECT_EQ(read("RW", 2), (Result{0, "b"}));
    // 40 bytes in place of 1, so that the item no longer fits where it is and has to move.
    const std::string longer(40, 'x');
    EXPECT_EQ(DamTS_LocalRewrite(padded("RW").c_str(), longer.data(), uint16_t(longer.size()),
                                 DAMTS_STORAGE_MAIN, 0, 2),
              0u);
    EXPECT_EQ(read("RW", 0), (Result{0, "c"})) << "the cursor followed the moved item";
    EXPECT_EQ(read("RW", 2), (Result{0, longer}));
    EXPECT_EQ(DamTS_LocalRewrite(padded("RW").c_str(), "y", 1, DAMTS_STORAGE_MAIN, 0, 2), 0u);
    EXPECT_EQ(read("RW", 2), (Result{0, "y"})) << "a shorter rewrite has the new length";
    // The queue has three items. A rewrite replaces an existing item and does not append, so
    // number 4 is refused even though it is the next free one.
    EXPECT_EQ(DamTS_LocalRewrite(padded("RW").c_str(), "z", 1, DAMTS_STORAGE_MAIN, 0, 4), DAMTS_INVALID_ITEM);
    EXPECT_EQ(DamTS_LocalRewrite(padded("NONE").c_str(), "z", 1, DAMTS_STORAGE_MAIN, 0, 1),
              DAMTS_QUEUE_NOT_FOUND);
    EXPECT_EQ(entry("NONE"), nullptr) << "a rewrite creates nothing";
}

// The chunks of a queue's small items, newest first, and whether item lies in one of them.
std::vector<const DamTS_ItemChunk *> chunksOf(const DamTS_Private *p) {
    std::vector<const DamTS_ItemChunk *> chunks;
    for (const DamTS_ItemChunk *c = p->Chunks.get(); c != nullptr; c = c->Next.get())
        chunks.push_back(c);
    return chunks;
}
bool laidInAChunk(const DamTS_Private *p, const DamTS_MainItem *item) {
    const auto *at = reinterpret_cast<const uint8_t *>(item);
    for (const DamTS_ItemChunk *c : chunksOf(p)) {
        const auto *from = reinterpret_cast<const uint8_t *>(c);
        // An item lies in a chunk when it starts behind the chunk's header and its own header,
        // data and one spare byte end within the used part. The chunk's Used must also be no more
        // than its Size, or the answer is false even for an item found there.
        if (at >= from + sizeof *c && at + DAMTS_MAIN_ITEM_HEADER + item->Length + 1 <= from + c->Used)
            return c->Used <= c->Size;
    }
    return false;
}
std::string readWhole(const char *queue, uint16_t number) {
    // 400 bytes hold the longest item the callers write, 350 bytes. A failed read comes back as
    // "(failed)", which matches none of their items, so the comparison at the caller shows it.
    char buffer[400] = {};
    uint16_t length = 0, items = 0;
    const std::string name = (std::string(queue) + std::string(8, ' ')).substr(0, 8);
    if (DamTS_LocalRead(name.c_str(), number, sizeof buffer, 0, buffer, &length, &items) != 0)
        return "(failed)";
    return std::string(buffer, length);
}

// Small items share a few blocks of their queue, large ones keep their own; every item reads back whichever
// holds it, across the chunks' boundaries, a rewrite that grows an item of a chunk moves it into a block of
// its own, and the delete gives every chunk and block back.
TEST_F(TSQueues, SmallItemsShareTheQueuesChunksAndTheDeleteGivesEveryChunkBack) {
    const StoRE_TaskShPoolDesc &pool = ConCO_RCAptr->StoRE.TaskShPool;
    // The cache is flushed before the first figures are taken and again before the last, so that
    // both leave out blocks this thread holds in advance. Without this a difference in the cache
    // would look like storage the queue kept.
    StoRE_BlockCacheFlush();
    // Allocations less frees gives the blocks in use. The test raises both counters, but if every
    // block goes back their difference returns to this value.
    const uint32_t used = pool.Used,
                   live = pool.Stats[STORE_STAT_ALLOCS].Value - pool.Stats[STORE_STAT_FREES].Value;
    std::vector<std::string> items;
    // For example, i = 0 gives 1 byte, i = 1 gives 38 and i = 2 gives 75; i = 8 is the first large
    // one with 242 bytes, and i = 116 the largest with 350. The letter changes from item to item,
    // so a read that returns a neighbour is noticed.
    for (uint32_t i = 0; i < 120; ++i) // slots of 24 to 256 bytes, and every ninth item too large for one
        items.push_back(std::string(i % 9 == 8 ? 234 + i : 1 + (i * 37) % 233, char('a' + i % 26)));
    for (const std::string &data : items)
        ASSERT_EQ(write("CHUNKS", data), 0u);
    const DamTS_Private *p = privateOf(entry("CHUNKS"));
    ASSERT_NE(p, nullptr);
    const auto chunks = chunksOf(p);
    // Sizes of 512, 1024, 2048 and 4096 need at least four chunks. The list is newest first, so
    // the first chunk made is at the back.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.back()->Size, 512u) << "the first chunk is small";
    EXPECT_EQ(chunks[chunks.size() - 2]->Size, 1024u);
    EXPECT_EQ(chunks.front()->Size, 4096u) << "and they double up to the largest";
    uint16_t n = 0;
    for (const DamTS_MainItem *i = p->MainItems.Next; i != &p->MainItems; i = i->Next) {
        ++n;
        // n counts from 1 and the loop above from 0: i % 9 == 8 there is n % 9 == 0 here, so items
        // 9, 18 and so on have blocks of their own. The test by address and the one by inChunk
        // must agree.
        EXPECT_EQ(laidInAChunk(p, i), n % 9 != 0) << n;
        EXPECT_EQ(inChunk(i), n % 9 != 0) << n;
    }
    EXPECT_EQ(n, items.size());
    for (uint16_t i = 1; i <= items.size(); ++i)
        ASSERT_EQ(readWhole("CHUNKS", i), items[i - 1]) << i;
    EXPECT_EQ(DamTS_IntrospectRegData(entry("CHUNKS")->Key, entry("CHUNKS"), 0), 0u);

    // Item 3 (of a chunk) rewritten shorter stays; longer, it moves and its neighbours and the cursor follow.
    EXPECT_EQ(readWhole("CHUNKS", 3), items[2]);
    const DamTS_MainItem *third = p->MainItems.Next->Next->Next;
    ASSERT_TRUE(inChunk(third));
    EXPECT_EQ(DamTS_LocalRewrite(padded("CHUNKS").c_str(), "s", 1, DAMTS_STORAGE_MAIN, 0, 3), 0u);
    EXPECT_EQ(p->MainItems.Next->Next->Next.get(), third) << "a shorter rewrite stays in its slot";
    // 200 bytes outgrow the item's slot in the chunk, and 300 then outgrow the block that the
    // first pass gave it, so both kinds of move are covered.
    for (const uint16_t length : {uint16_t(200), uint16_t(300)}) {
        const std::string grown(length, 'g');
        ASSERT_EQ(
            DamTS_LocalRewrite(padded("CHUNKS").c_str(), grown.data(), length, DAMTS_STORAGE_MAIN, 0, 3), 0u);
        // Looked up again through the chain, because a moved item has a new address.
        const DamTS_MainItem *moved = p->MainItems.Next->Next->Next;
        EXPECT_FALSE(inChunk(moved)) << length;
        EXPECT_EQ(moved->ItemNumber, 3);
        EXPECT_EQ(moved->Next->Prev.get(), moved);
        EXPECT_EQ(moved->Prev->Next.get(), moved);
        // This read moves the cursor on to item 4. The read of item 3 below brings it back, so the
        // second pass starts from the same position as the first; the two must stay in this order.
        EXPECT_EQ(readWhole("CHUNKS", 0), items[3]) << "the cursor followed the moved item";
        EXPECT_EQ(readWhole("CHUNKS", 3), grown);
    }
    EXPECT_EQ(chunksOf(p).size(), chunks.size()) << "a rewrite takes nothing of the chunks";
    EXPECT_EQ(DamTS_IntrospectRegData(entry("CHUNKS")->Key, entry("CHUNKS"), 0), 0u);

    ASSERT_EQ(DamTS_LocalDelete(padded("CHUNKS").c_str(), 0), 0u);
    StoRE_BlockCacheFlush();
    EXPECT_EQ(pool.Used, used);
    EXPECT_EQ(pool.Stats[STORE_STAT_ALLOCS].Value - pool.Stats[STORE_STAT_FREES].Value, live);
    // The pool's own count of storage in use must agree with the statistic kept beside it.
    EXPECT_EQ(pool.Stats[STORE_STAT_CURRENT].Value, pool.Used);
}

// A chunk the pool has no room for leaves the item a block of its own; the next item makes the chunk.
TEST_F(TSQueues, AnItemWhoseChunkFindsNoRoomTakesABlockOfItsOwn) {
    const std::string item(100, 'c'); // a slot of 124 bytes: three in the first chunk
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(write("NOCHUNK", item), 0u);
    const DamTS_Private *p = privateOf(entry("NOCHUNK"));
    ASSERT_EQ(chunksOf(p).size(), 1u);
    // Three slots take 372 of the first chunk's 512 bytes. A fourth would make 496 and leave too
    // little for the chunk's header, so this write asks for a second chunk, and the armed fault
    // refuses it. The write must still succeed.
    StoRE_FaultArm(1);
    ASSERT_EQ(write("NOCHUNK", item), 0u);
    EXPECT_TRUE(StoRE_FaultFired());
    // Disarmed before the next write, which is to get the chunk that was refused here.
    StoRE_FaultArm(0);
    EXPECT_FALSE(inChunk(p->MainItems.Prev.get()));
    EXPECT_EQ(chunksOf(p).size(), 1u);
    ASSERT_EQ(write("NOCHUNK", item), 0u);
    EXPECT_TRUE(inChunk(p->MainItems.Prev.get()));
    EXPECT_EQ(chunksOf(p).size(), 2u);
    // The five items now lie in three places: 1 to 3 in the first chunk, 4 in its own block and 5
    // in the second chunk. Reading by number must not depend on which.
    for (uint16_t i = 1; i <= 5; ++i)
        EXPECT_EQ(readWhole("NOCHUNK", i), item) << i;
    ASSERT_EQ(DamTS_LocalDelete(padded("NOCHUNK").c_str(), 0), 0u);
}

TEST_F(TSQueues, ItemsByNumberAcrossTheIndexGrowthAndAfterTheQueueIsMadeAgain) {
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(write("NUM", std::to_string(i).c_str()), 0u);
    // Reads backwards in steps of 7, from 300 down to 6, so that no read finds its item by going
    // on from the cursor.
    for (int i = 300; i >= 1; i -= 7)
        ASSERT_EQ(read("NUM", uint16_t(i)), (Result{0, std::to_string(i)})) << i;
    EXPECT_EQ(read("NUM", 2), (Result{0, "2"}));
    EXPECT_EQ(read("NUM", 0), (Result{0, "3"})) << "NEXT continues after the item read by number";
    EXPECT_EQ(read("NUM", 301).first, DAMTS_INVALID_ITEM);
    ASSERT_EQ(DamTS_LocalDelete(padded("NUM").c_str(), 0), 0u);
    for (const char *data : {"new1", "new2"})
        ASSERT_EQ(write("NUM", data), 0u);
    EXPECT_EQ(read("NUM", 2), (Result{0, "new2"})) << "the old queue's index is gone with it";
    // The deleted queue had an item 200 and the new one has two items. An index left over from the
    // old queue would still find it.
    EXPECT_EQ(read("NUM", 200).first, DAMTS_INVALID_ITEM);
    ASSERT_EQ(DamTS_LocalDelete(padded("NUM").c_str(), 0), 0u);
}

TEST_F(TSQueues, AQueueWrittenAgainAfterItsDeleteHoldsItsNewItemsOfEverySizeAndThePoolAddsUp) {
    const StoRE_TaskShPoolDesc &pool = ConCO_RCAptr->StoRE.TaskShPool;
    StoRE_BlockCacheFlush();
    const uint32_t used = pool.Used,
                   live = pool.Stats[STORE_STAT_ALLOCS].Value - pool.Stats[STORE_STAT_FREES].Value;
    // Each pass writes sizes the last one did not, so that the blocks its delete freed come back resized.
    for (const uint32_t step : {1u, 97u, 31u}) {
        std::vector<std::string> items;
        // The second item, for example, has 2, 34 and 32 bytes in the three passes, and the third
        // has 3, 3 and 63.
        for (uint32_t i = 0; i < 40; ++i)
            items.push_back(std::string(1 + (i * step) % 64, char('a' + i % 26)));
        for (const std::string &data : items)
            ASSERT_EQ(write("AGAIN", data), 0u);
        for (uint16_t i = 1; i <= items.size(); ++i)
            ASSERT_EQ(read("AGAIN", i), (Result{0, items[i - 1]})) << step << " " << i;
        // The delete must come before the pool is compared, and each pass is checked by itself, so
        // a block kept by one pass is reported with that pass's step.
        ASSERT_EQ(DamTS_LocalDelete(padded("AGAIN").c_str(), 0), 0u);
        StoRE_BlockCacheFlush(); // the blocks this thread took ahead count as the pool's until they go back
        EXPECT_EQ(pool.Used, used) << step;
        EXPECT_EQ(pool.Stats[STORE_STAT_ALLOCS].Value - pool.Stats[STORE_STAT_FREES].Value, live) << step;
        EXPECT_EQ(pool.Stats[STORE_STAT_CURRENT].Value, pool.Used);
    }
}

TEST_F(TSQueues, TheLastItemIs32767) {
    uint16_t item = 0;
    for (int i = 0; i < DAMTS_MAX_ITEMS; ++i)
        ASSERT_EQ(write("BIG", "x", &item), 0u) << i;
    EXPECT_EQ(item, DAMTS_MAX_ITEMS);
    // One more write is refused and adds nothing: the read below still reports the maximum as the
    // item count.
    EXPECT_EQ(write("BIG", "x"), DAMTS_INVALID_ITEM);
    uint16_t count = 0;
    EXPECT_EQ(read("BIG", DAMTS_MAX_ITEMS, 64, &count), (Result{0, "x"}));
    EXPECT_EQ(count, DAMTS_MAX_ITEMS);
    EXPECT_EQ(DamTS_LocalDelete(padded("BIG").c_str(), 0), 0u);
}

TEST_F(TSQueues, AQueueOfATemplateIsADynamicEntryThatItsDeleteRemoves) {
    // The queue counts are compared with this starting value. The current count falls back to it
    // after the delete, while the peak stays one higher.
    const uint32_t before = stat(DAMTS_STAT_QUEUES);
    ASSERT_EQ(write("ABC", "x"), 0u);
    const RegTS_IEntry *e = entry("ABC");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->DynamicEntry, REGTS_STATUS_DYNAMIC);
    EXPECT_EQ(e->RSLKey, 0x4u) << "inherited from AB";
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES), before + 1);
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES_PEAK), before + 1);

    // ABD would match the template AB just as ABC does, but a dynamic entry is made by a write and
    // not by a read or a delete.
    EXPECT_EQ(read("ABD", 1).first, DAMTS_QUEUE_NOT_FOUND);
    EXPECT_EQ(DamTS_LocalDelete(padded("ABD").c_str(), 0), DAMTS_QUEUE_NOT_FOUND);
    EXPECT_EQ(entry("ABD"), nullptr) << "a read of a template's name creates nothing";

    uint16_t item = 0;
    // DAMTS_CREATE_DO asks for a new queue, so a write that would otherwise append a second item
    // is refused because ABC exists.
    EXPECT_EQ(
        DamTS_LocalWrite(padded("ABC").c_str(), "y", 1, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DO, 0, 0, &item),
        DAMTS_QUEUE_EXISTS);
    EXPECT_EQ(DamTS_LocalDelete(padded("ABC").c_str(), 0), 0u);
    EXPECT_EQ(entry("ABC"), nullptr);
    // RegTS_GetRun fills in the caller's copy, which shows that the delete removed the entry made
    // for ABC and not the template it came from.
    RegTS_IEntry copy{};
    EXPECT_EQ(RegTS_GetRun("AB", &copy), QMV_OK) << "the template stays";
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES), before);
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES_PEAK), before + 1);

    // An installed definition of the queue's own name keeps its entry without a queue.
    ASSERT_EQ(write("OWNQUEUE", "x"), 0u);
    ASSERT_NE(privateOf(entry("OWNQUEUE")), nullptr);
    EXPECT_EQ(DamTS_LocalDelete(padded("OWNQUEUE").c_str(), 0), 0u);
    // The entry was not made by the write, so the delete takes away its private part and leaves
    // the definition for the next write.
    ASSERT_NE(entry("OWNQUEUE"), nullptr);
    EXPECT_EQ(privateOf(entry("OWNQUEUE")), nullptr);
}

TEST_F(TSQueues, AFirstWriteThatFailsLeavesNoQueue) {
    // This region names no file server for the auxiliary files: the write abends (A23E) and its queue
    // goes again.
    EXPECT_EQ(write("AUXQ", "x", nullptr, DAMTS_STORAGE_AUX), QMV_ABEND);
    EXPECT_EQ(entry("AUXQ"), nullptr);
    // A recoverable template makes such queues auxiliary only where there are files for them.
    ASSERT_EQ(write("RQ1", "x", nullptr, DAMTS_STORAGE_REC_MAIN), 0u);
    ASSERT_NE(privateOf(entry("RQ1")), nullptr);
    EXPECT_EQ(privateOf(entry("RQ1"))->StorageType, DAMTS_STORAGE_REC_MAIN);
    EXPECT_EQ(DamTS_LocalDelete(padded("RQ1").c_str(), 0), 0u);

    // Fill the task-shared pool; an internal write never waits for space.
    const std::string big(32000, 'b');
    uint32_t rc = 0;
    int items = 0;
    // Each item is 32000 bytes. The loop ends at the first nonzero code, and the assertion below
    // makes sure it was the lack of space and not another failure.
    while ((rc = write("FILL", big)) == 0)
        ++items;
    ASSERT_EQ(rc, DAMTS_NO_SPACE);
    EXPECT_GT(items, 0);
    // The write that found no space must not be counted as an item.
    EXPECT_EQ(privateOf(entry("FILL"))->RecoverableFields.RealItemCount, items);
    uint16_t item = 0;
    EXPECT_EQ(write("NEWQ", big, &item), DAMTS_NO_SPACE);
    EXPECT_EQ(item, 1) << "the number the item would have had";
    EXPECT_EQ(entry("NEWQ"), nullptr);
    // At least two refusals: the write that ended the loop and the one for NEWQ.
    EXPECT_GE(stat(DAMTS_STAT_NOSPACE), 2u);
    EXPECT_EQ(DamTS_LocalDelete(padded("FILL").c_str(), 0), 0u);
    EXPECT_EQ(write("NEWQ", big), 0u) << "the delete gave the space back";
}

TEST_F(TSQueues, ADeleteWaitsForTheOtherUsesAndGivesUpAfterTheTimeOut) {
    ASSERT_EQ(write("INUSE", "x"), 0u);
    RegDC_UseControl_t *other = nullptr;
    // Holds a second use of the entry, as another task would. The delete has to wait until it is
    // ended.
    ASSERT_EQ(RegTS_UseRun(key("INUSE").c_str(), &other), QMV_OK);
    TasTA_TheTCA->Task.DeadLockTimeout = 2;
    const uint32_t waits = stat(DAMTS_STAT_DELETE_WAITS);
    EXPECT_EQ(DamTS_LocalDelete(padded("INUSE").c_str(), 0), QMV_ABEND);
    // With a time-out of 2 the delete counts four waits before it gives up. The queue is still
    // whole afterwards, so the same delete succeeds once the other use has ended.
    EXPECT_EQ(stat(DAMTS_STAT_DELETE_WAITS), waits + 4);
    EXPECT_NE(privateOf(entry("INUSE")), nullptr);
    ASSERT_EQ(RegTS_EndUseRun(other), QMV_OK);
    EXPECT_EQ(DamTS_LocalDelete(padded("INUSE").c_str(), 0), 0u);
    EXPECT_EQ(entry("INUSE"), nullptr);
    TasTA_TheTCA->Task.DeadLockTimeout = 0;
}

TEST_F(TSQueues, DefinitionsOfRemoteQueuesAndOfExistingQueues) {
    RegTS_IEntry remote{};
    std::strcpy(remote.RemoteSysId, "REMT");
    remote.RSLKey = 0x1000000u;
    ASSERT_EQ(RegTS_InsertRun("RMT", &remote), QMV_OK);
    RegTS_IEntry copy{};
    ASSERT_EQ(RegTS_GetRun("RMT", &copy), QMV_OK);
    EXPECT_STREQ(copy.RemoteName, "RMT") << "an empty remote name becomes the key";
    // Six characters against the three of the key RM2: a remote name longer than its key is
    // rejected. XYZ, as long as its key, is accepted below.
    std::strcpy(remote.RemoteName, "LONGER");
    EXPECT_EQ(RegTS_InsertRun("RM2", &remote), REGTS_WINSERT_REJECTED);
    std::strcpy(remote.RemoteName, "XYZ");
    EXPECT_EQ(RegTS_InsertRun("RM3", &remote), QMV_OK);
    // An internal request for a queue of another system is refused.
    EXPECT_EQ(read("RMTQ", 1).first, DAMTS_QUEUE_REMOTE);

    ASSERT_EQ(write("OWNQUEUE", "x"), 0u);
    // Removing the definition would leave the queue without its entry, so it is rejected until the
    // queue has been deleted.
    EXPECT_EQ(RegTS_DeleteRun(key("OWNQUEUE").c_str()), REGTS_WDELETE_REJECTED) << "its queue exists";
    ASSERT_EQ(DamTS_LocalDelete(padded("OWNQUEUE").c_str(), 0), 0u);
    EXPECT_EQ(RegTS_DeleteRun(key("OWNQUEUE").c_str()), QMV_OK);
}

std::vector<InfST_Record> written;

TEST_F(TSQueues, StatisticsComeInTableOrderAndAnIntervalKeepsOnlyTheQueueCount) {
    ASSERT_EQ(write("ST", "x"), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(read("ST", 1).first, 0u);
    written.clear();
    bool failed = false;
    // The order of the two types matters: the interval record comes first and clears the counters,
    // and the requested record then shows what was left.
    written = sttest::collectSummaries(14, {INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED}, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(written.size(), 2u);
    // A DAMTS_STAT_ constant is a position in this table and not an Id. The Ids are not in rising
    // order: 0xE0012 comes first and 0xE000B stands before 0xE000A, so a record sorted by Id would
    // fail here.
    const uint32_t ids[DAMTS_STAT_COUNT] = {0xE0012, 0xE0000, 0xE0001, 0xE0002, 0xE0003, 0xE0004,
                                            0xE0005, 0xE0007, 0xE0008, 0xE0009, 0xE000B, 0xE000A,
                                            0xE000C, 0xE000D, 0xE000E, 0xE000F, 0xE0010, 0xE0011};
    ASSERT_EQ(written[0].ItemCount, DAMTS_STAT_COUNT);
    for (uint32_t i = 0; i < DAMTS_STAT_COUNT; ++i)
        EXPECT_EQ(written[0].Items[i].Id, ids[i]) << i;
    EXPECT_EQ(written[0].Items[DAMTS_STAT_MAIN_READS].Value, 3u);
    EXPECT_EQ(written[0].Items[DAMTS_STAT_QUEUES].Value, 1u);
    EXPECT_EQ(written[1].Items[DAMTS_STAT_MAIN_READS].Value, 0u) << "cleared by the interval";
    EXPECT_EQ(written[1].Items[DAMTS_STAT_QUEUES].Value, 1u) << "kept";
}

TEST_F(TSQueues, TheSelfCheckRepairsAChainOutOfStepWithItsCount) {
    for (const char *data : {"a", "b", "c"})
        ASSERT_EQ(write("CHK", data), 0u);
    RegTS_IEntry *e = entry("CHK");
    EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), 0u);
    DamTS_Private *p = privateOf(e);
    // Three kinds of damage: a count of 4 for three items, a wrong number in item 2, and a last
    // item whose Prev skips item 2. The forward links stay whole, so the right values can still be
    // worked out by following them.
    p->RecoverableFields.RealItemCount = 4;
    p->MainItems.Next->Next->ItemNumber = 7;
    p->MainItems.Prev->Prev = &p->MainItems;
    EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 1), 0u) << "only level 0 checks";
    // The call that repairs still reports the error. Zero comes from the next check, which finds
    // the chain in order.
    EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), CHECK_ERROR);
    EXPECT_EQ(p->RecoverableFields.RealItemCount, 3);
    EXPECT_EQ(p->MainItems.Next->Next->ItemNumber, 2);
    EXPECT_EQ(p->MainItems.Prev->Prev.get(), p->MainItems.Next->Next.get());
    EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), 0u) << "repaired";
    EXPECT_EQ(read("CHK", 3), (Result{0, "c"}));
}

TEST_F(TSQueues, ADumpWritesTheRegionAreaTheTasksPartAndEachQueuesItems) {
    for (const char *data : {"a", "bb"})
        ASSERT_EQ(write("DQ", data), 0u);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(DamTS_Dump(0), 0u);
    EXPECT_EQ(DamTS_Dump(1), 0u);
    RegTS_IEntry *e = entry("DQ");
    EXPECT_EQ(DamTS_DumpRegData(e->Key, e), 0u);
    EXPECT_EQ(DamTS_Dump(2), 0x1A200008u);
    const auto records = dir.records();
    // The records are in the order written. The last three belong to the queue: its private part
    // (0xA03), then one 0xA05 for each item, so index 7 is the private part and index 9 the item
    // "bb".
    EXPECT_EQ(dumptest::ids(records),
              (std::vector<uint16_t>{0x9F9, 0x9FD, 0x9FE, 0x9FA, 0x9FB, 0xA00, 0x9FC, 0xA03, 0xA05, 0xA05}));
    // An assertion and not an expectation, because the lines below index up to record 9.
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[1].Data.size(), sizeof(DamTS_RCA));
    EXPECT_EQ(records[1].Data.substr(0, 8), "QMV23RCA");
    EXPECT_EQ(records[7].Data.size(), sizeof(DamTS_Private));
    EXPECT_EQ(records[9].Data.size(), DAMTS_MAIN_ITEM_HEADER + 2 + 1)
        << "the item's fields, data and spare byte";
    EXPECT_EQ(records[9].Data.substr(DAMTS_MAIN_ITEM_HEADER, 2), "bb");
}

// A checkpoint entry whose definition is there but whose hold finds no use-control cell ends short of
// storage (A23S), as one whose private part finds no storage does: it is not read as a missing definition
// and installed again, which would halt the region. The queue and its item stay.
TEST_F(TSQueues, ACheckpointEntryWithoutAUseCellAbendsA23SAndLeavesTheQueue) {
    ASSERT_EQ(write("RM", "kept", nullptr, DAMTS_STORAGE_REC_MAIN), 0u);
    const DamTS_Private *before = privateOf(entry("RM"));
    void *data = nullptr;
    uint32_t length = 0;
    int32_t freeIt = 0;
    ASSERT_EQ(DamTS_Checkpoint(&data, &length, 1, &freeIt), QMV_OK);
    ASSERT_EQ(length, 64u) << "the REC_MAIN queue's entry";
    testing::internal::CaptureStderr();
    bool abended = false;
    {
        // The shortage lasts as long as this object. The inner block ends it before the checks and
        // the read below, which need the registry working as usual.
        dctest::NoUseCell none(REGDC_CLASS_TS, key("OWNQUEUE").c_str());
        abended = kovatest::abends([&] { DamTS_RestoreCheckpoint(data, length, 1); });
    }
    const std::string console = testing::internal::GetCapturedStderr();
    // The checkpoint says through freeIt whether the caller has to give the buffer back. It is
    // needed until the restore has ended.
    if (freeIt) StoTA_Deallocate(data);
    EXPECT_TRUE(abended);
    char code[6];
    EXPECT_STREQ(SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend), "A23S");
    EXPECT_NE(console.find("QMV023099E"), std::string::npos) << console;
    EXPECT_EQ(console.find("QMV023029E"), std::string::npos) << "no install in its place\n" << console;
    EXPECT_EQ(dctest::noCellLines(console), 1u) << console;
    // The abend must leave no use held on an entry, or a later delete of that queue would wait for
    // it.
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_TS), 0u);
    EXPECT_EQ(privateOf(entry("RM")), before);
    EXPECT_EQ(read("RM", 1), (Result{0, "kept"}));
}

TEST(DamTSRecords, KeysAndBufferSizes) {
    uint8_t k[DAMTS_KEYSIZE];
    // The key has 11 bytes: the name padded with blanks to 9, then the item number in two bytes,
    // low byte first. Item 300 is 0x012C and so ends in 2C 01. The expected string is given its
    // length because it contains a zero byte.
    CreateKey(k, sizeof k, "Q1", 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(k), sizeof k), std::string("Q1       \x01\x00", 11));
    CreateKey(k, sizeof k, "Q1", 300);
    EXPECT_EQ(k[9], 0x2C);
    EXPECT_EQ(k[10], 0x01);
    CreateKey(k, sizeof k, "ABCDEFGH\x02", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(k), 9), "ABCDEFGH\x02") << "a key of 9 fills every byte";
    // The sizes are 8 below a multiple of 256, and each is larger than the need: 100 gives 248,
    // but a need of exactly 248 already goes up to 504.
    for (auto [need, size] : {std::pair{100u, 248u}, {248u, 504u}, {250u, 504u}, {600u, 760u}})
        EXPECT_EQ(bufferSizeFor(need), size) << need;
}

} // namespace damts_queue_test
