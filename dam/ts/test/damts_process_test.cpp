// Main-storage queues shared by real region processes at once: four servers write and read one queue (which
// none of them has made yet) while one of them deletes another queue that the other three keep writing and
// reading. Every item number is handed out once, every item is read once through the one cursor, no
// request fails or leaves a use of an entry behind, and the statistics count each request once.
#include "dam/ts/test/damts_region.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace damtstest;

namespace damts_process_test {

constexpr int kWriters = 4;
constexpr uint32_t kItems = 1500; // each writer's items on the shared queue

// What the processes share, in a region block the test allocates.
struct Board {
    uint32_t Ready; // children ready to go
    uint32_t Go;
    uint32_t WritersDone;
    uint32_t Failed;                             // requests with an answer no request may have
    uint64_t ItemSum, ItemSquares;               // the item numbers the shared queue's writes got
    uint64_t ReadSum, ReadSquares;               // the ids of the items read from it
    uint32_t Reads;                              // items read from it
    uint32_t MainWrites, MainReads, MainDeletes; // requests each statistics item counts
};

std::atomic_ref<uint32_t> at(uint32_t &w) {
    return std::atomic_ref<uint32_t>(w);
}
std::atomic_ref<uint64_t> at(uint64_t &w) {
    return std::atomic_ref<uint64_t>(w);
}

// Waits for w to reach value, for 60 seconds at most.
bool await(uint32_t &w, uint32_t value) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (at(w).load() < value) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether the calling task holds no use or hold of an entry: every request ends what it took.
bool nothingHeld(const char *after) {
    const RegDC_UseControl_t *left = TasTA_TheTCA->Task.RegDC.UseList.get();
    if (left == nullptr) return true;
    std::fprintf(stderr, "after %s: a use control of type %d on %.9s\n", after, int(left->Type), left->Key);
    return false;
}

// Reads the shared queue's next item into the board: false when there was none (ITEMERR).
bool readNext(Board *b, bool *failed) {
    uint32_t id = 0;
    uint16_t length = 0, count = 0;
    const uint32_t rc = DamTS_LocalRead("SHAREDQ ", 0, sizeof id, 0, &id, &length, &count);
    if (rc != 0 && rc != DAMTS_INVALID_ITEM) *failed = true;
    if (rc != 0) return false;
    at(b->Reads).fetch_add(1);
    at(b->ReadSum).fetch_add(id);
    at(b->ReadSquares).fetch_add(uint64_t(id) * id);
    return true;
}

} // namespace damts_process_test

using namespace damts_process_test;

// A writer: args the board and its number. Each round writes its next item to the shared queue and reads
// the next item there, then writes to and reads the churned queue (which may be gone at any time).
KOVATEST_CHILD(tsWriter) {
    Board *b = storetest::fromArg<Board>(args.at(0));
    const uint32_t n = uint32_t(std::stoul(args.at(1)));
    if (dctest::joinStore(int32_t(2 + n), SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    TasTA_TheTCA->Task.DeadLockTimeout = 10; // a delete that waits for a use longer than that fails
    at(b->Ready).fetch_add(1);
    if (!await(b->Go, 1)) return 11;
    uint32_t writes = 0, reads = 0;
    bool failed = false;
    for (uint32_t i = 0; i < kItems; ++i) {
        const uint32_t id = n * kItems + i + 1;
        uint16_t item = 0;
        if (DamTS_LocalWrite("SHAREDQ ", &id, sizeof id, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0,
                             &item) != 0)
            failed = true;
        ++writes;
        if (!nothingHeld("a write")) failed = true;
        at(b->ItemSum).fetch_add(item);
        at(b->ItemSquares).fetch_add(uint64_t(item) * item);
        readNext(b, &failed);
        ++reads;
        if (!nothingHeld("a read")) failed = true;
        if (n == 0) continue; // writer 0 deletes the churned queue instead
        if (DamTS_LocalWrite("CHURNQ  ", &id, sizeof id, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0,
                             &item) != 0)
            failed = true;
        ++writes;
        if (!nothingHeld("a churned write")) failed = true;
        uint32_t back = 0;
        uint16_t length = 0, count = 0;
        const uint32_t rc = DamTS_LocalRead("CHURNQ  ", 1, sizeof back, 0, &back, &length, &count);
        // Gone, or made by another writer whose first item is not there yet.
        if (rc != DAMTS_QUEUE_NOT_FOUND) ++reads;
        if (rc != 0 && rc != DAMTS_QUEUE_NOT_FOUND && rc != DAMTS_INVALID_ITEM) failed = true;
        if (!nothingHeld("a churned read")) failed = true;
    }
    at(b->MainWrites).fetch_add(writes);
    at(b->MainReads).fetch_add(reads);
    at(b->WritersDone).fetch_add(1);
    if (n == 0) {
        // Deletes the churned queue until the other writers are done, and once at least: on few processors
        // the others may all end between this writer's first try, before the queue was made, and its test.
        uint32_t deletes = 0, after = 0;
        do {
            const uint32_t rc = DamTS_LocalDelete("CHURNQ  ", 0);
            if (rc == 0) ++deletes;
            if (rc != 0 && rc != DAMTS_QUEUE_NOT_FOUND) failed = true;
            if (!nothingHeld("a delete")) failed = true;
        } while (at(b->WritersDone).load() < uint32_t(kWriters) || (deletes == 0 && ++after < 1000));
        at(b->MainDeletes).fetch_add(deletes);
    }
    if (failed) at(b->Failed).fetch_add(1);
    return 0;
}

namespace damts_process_test {

// A zeroed board in region storage; null when there is no room.
Board *newBoard() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(Board), nullptr, 99, &block) != QMV_OK) return nullptr;
    std::memset(block, 0, sizeof(Board));
    return static_cast<Board *>(block);
}

// Runs kWriters servers of child (args the board and the server's number) at once to their end: whether
// all came and ended with 0.
bool runServers(Board *b, const char *child) {
    std::vector<pid_t> children;
    for (int n = 0; n < kWriters; ++n)
        children.push_back(kovatest::spawnChild(child, {storetest::addressArg(b), std::to_string(n)}));
    bool ok = await(b->Ready, kWriters);
    at(b->Go).store(1);
    for (pid_t pid : children)
        ok = kovatest::waitChild(pid) == 0 && ok;
    return ok;
}

} // namespace damts_process_test

TEST_F(TSQueues, ServersSharingQueuesGetEachItemNumberOnceReadEachItemOnceAndCountEachRequestOnce) {
    Board *b = newBoard();
    ASSERT_NE(b, nullptr);
    const uint32_t writesBefore = stat(DAMTS_STAT_MAIN_WRITES), readsBefore = stat(DAMTS_STAT_MAIN_READS),
                   deletesBefore = stat(DAMTS_STAT_MAIN_DELETES), queuesBefore = stat(DAMTS_STAT_QUEUES);
    ASSERT_TRUE(runServers(b, "tsWriter"));
    EXPECT_EQ(b->Failed, 0u);

    // What the cursor has not reached yet; then the count of the queue.
    const uint32_t readByChildren = b->Reads;
    bool failed = false;
    while (readNext(b, &failed))
        ;
    EXPECT_FALSE(failed);
    const uint64_t total = uint64_t(kWriters) * kItems;
    uint16_t length = 0, count = 0;
    uint32_t first = 0;
    ASSERT_EQ(DamTS_LocalRead("SHAREDQ ", 1, sizeof first, 0, &first, &length, &count), 0u);
    EXPECT_EQ(count, total);
    EXPECT_EQ(b->ItemSum, total * (total + 1) / 2) << "each item number once";
    EXPECT_EQ(b->ItemSquares, total * (total + 1) * (2 * total + 1) / 6);
    EXPECT_EQ(b->Reads, total) << "each item read once";
    EXPECT_EQ(b->ReadSum, total * (total + 1) / 2);
    EXPECT_EQ(b->ReadSquares, total * (total + 1) * (2 * total + 1) / 6);
    RegTS_IEntry *shared = entry("SHAREDQ");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(DamTS_IntrospectRegData(shared->Key, shared, 0), 0u) << "a chain in step with its count";

    const uint32_t churned = entry("CHURNQ") != nullptr ? 1 : 0;
    EXPECT_EQ(stat(DAMTS_STAT_MAIN_WRITES) - writesBefore, b->MainWrites);
    // The children's reads, the rest read here with its ITEMERR, and the read of item 1.
    EXPECT_EQ(stat(DAMTS_STAT_MAIN_READS) - readsBefore, b->MainReads + (b->Reads - readByChildren) + 2);
    EXPECT_EQ(stat(DAMTS_STAT_MAIN_DELETES) - deletesBefore, b->MainDeletes);
    EXPECT_GT(b->MainDeletes, 0u) << "the churned queue went while it was used";
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES) - queuesBefore, 1 + churned);
    TasTA_TheTCA->Task.DeadLockTimeout = 10;
    ASSERT_EQ(DamTS_LocalDelete("SHAREDQ ", 0), 0u);
    if (churned != 0) {
        EXPECT_EQ(DamTS_LocalDelete("CHURNQ  ", 0), 0u);
    }
    StoRE_RegionDeallocate(b, 0);
}

namespace damts_process_test {

// What the remembering server and the test say to each other.
struct Steps {
    uint32_t Step;   // raised by each side in turn
    uint32_t Failed; // the server's requests that answered otherwise than they must
};

// Waits for the other side's step, for 60 seconds at most.
bool awaitStep(Steps *s, uint32_t step) {
    return await(s->Step, step);
}

// Zeroed steps in region storage, which the test frees.
Steps *newSteps() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(Steps), nullptr, 99, &block) != QMV_OK) return nullptr;
    std::memset(block, 0, sizeof(Steps));
    return static_cast<Steps *>(block);
}

// Waits for the server child's step; a server that does not come to it (stuck, or its region halted) is
// killed.
bool reached(Steps *s, pid_t child, uint32_t step) {
    if (awaitStep(s, step)) return true;
    kill(child, SIGKILL);
    kovatest::waitChild(child);
    return false;
}

// A write that must answer 0 with item number want, and a read of item number that must find data.
bool writeExpecting(const char *queue, const char *data, uint16_t want) {
    uint16_t item = 0;
    const uint32_t rc = DamTS_LocalWrite(queue, data, uint16_t(std::strlen(data)), DAMTS_STORAGE_MAIN,
                                         DAMTS_CREATE_DONTCARE, 0, 0, &item);
    if (rc != 0 || item != want)
        std::fprintf(stderr, "write of %s to %.8s: %x, item %u, not %u\n", data, queue, unsigned(rc), item,
                     want);
    return rc == 0 && item == want && nothingHeld("a write");
}
bool readExpecting(const char *queue, uint16_t number, const char *data) {
    char buffer[16] = {};
    uint16_t length = 0, count = 0;
    const uint32_t rc = DamTS_LocalRead(queue, number, sizeof buffer, 0, buffer, &length, &count);
    if (rc != 0 || std::string(buffer, length) != data)
        std::fprintf(stderr, "read of %.8s item %u: %x, \"%.*s\", not \"%s\"\n", queue, number, unsigned(rc),
                     int(length), buffer, data);
    return rc == 0 && std::string(buffer, length) == data && nothingHeld("a read");
}

} // namespace damts_process_test

// A server that uses one queue, then another, while the test deletes each between its requests: args the
// steps. Its next request on a queue must find what the test left there, never the entry it held before.
KOVATEST_CHILD(tsRemembering) {
    Steps *s = storetest::fromArg<Steps>(args.at(0));
    if (dctest::joinStore(3, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    bool ok = writeExpecting("STALEQ  ", "a1", 1) && readExpecting("STALEQ  ", 1, "a1");
    at(s->Step).store(1);
    if (!awaitStep(s, 2)) return 11;
    // Deleted and made again by the test (after another queue, which may have the old entry's place).
    ok = writeExpecting("STALEQ  ", "a2", 2) && readExpecting("STALEQ  ", 1, "p1") && ok;
    // An installed definition's queue: the entry stays when the queue goes.
    ok = writeExpecting("OWNQUEUE", "a1", 1) && readExpecting("OWNQUEUE", 1, "a1") && ok;
    at(s->Step).store(3);
    if (!awaitStep(s, 4)) return 12;
    ok = writeExpecting("OWNQUEUE", "a2", 1) && readExpecting("OWNQUEUE", 0, "a2") && ok;
    if (!ok) at(s->Failed).fetch_add(1);
    at(s->Step).store(5);
    return 0;
}

TEST_F(TSQueues, AServersNextRequestFindsTheQueueAsAnotherServerLeftItNeverAnEntryDeletedMeanwhile) {
    Steps *s = newSteps();
    ASSERT_NE(s, nullptr);
    const uint32_t queuesBefore = stat(DAMTS_STAT_QUEUES);
    const pid_t child = kovatest::spawnChild("tsRemembering", {storetest::addressArg(s)});
    TasTA_TheTCA->Task.DeadLockTimeout = 10;
    ASSERT_TRUE(reached(s, child, 1));
    EXPECT_EQ(DamTS_LocalDelete("STALEQ  ", 0), 0u);
    EXPECT_EQ(write("OTHERQ", "p-other"), 0u);
    EXPECT_EQ(write("STALEQ", "p1"), 0u);
    at(s->Step).store(2);
    ASSERT_TRUE(reached(s, child, 3));
    EXPECT_EQ(DamTS_LocalDelete("OWNQUEUE", 0), 0u);
    at(s->Step).store(4);
    ASSERT_TRUE(reached(s, child, 5));
    EXPECT_EQ(kovatest::waitChild(child), 0);
    EXPECT_EQ(s->Failed, 0u);

    uint16_t count = 0;
    EXPECT_EQ(read("OTHERQ", 1, 64, &count), Result(0, "p-other"));
    EXPECT_EQ(count, 1u) << "the other queue got nothing of the server's";
    EXPECT_EQ(read("STALEQ", 2, 64, &count), Result(0, "a2"));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read("OWNQUEUE", 1, 64, &count), Result(0, "a2"));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(stat(DAMTS_STAT_QUEUES) - queuesBefore, 3u);
    for (const char *name : {"OTHERQ", "STALEQ", "OWNQUEUE"}) {
        RegTS_IEntry *e = entry(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), 0u) << name;
        EXPECT_EQ(DamTS_LocalDelete(padded(name).c_str(), 0), 0u) << name;
    }
    StoRE_RegionDeallocate(s, 0);
}

// A server that writes and reads a queue of an installed definition, so that its later requests find the
// queue kept from the earlier ones, while the test removes the queue and its definition between two of its
// requests and installs the definition again as another system's, then as this system's: args the steps.
KOVATEST_CHILD(tsKeeping) {
    Steps *s = storetest::fromArg<Steps>(args.at(0));
    if (dctest::joinStore(3, SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    bool ok = true;
    const auto keep = [&ok](const char *queue) {
        for (uint16_t n = 1; n <= 3; ++n) {
            const std::string data = "k" + std::to_string(n);
            ok = writeExpecting(queue, data.c_str(), n) && readExpecting(queue, n, data.c_str()) && ok;
        }
    };
    keep("KEPTQ   ");
    at(s->Step).store(1);
    if (!awaitStep(s, 2)) return 11;
    // Deleted, and its entry's place taken by another queue's entry at the same change count.
    ok = writeExpecting("KEPTQ   ", "a1", 1) && readExpecting("KEPTQ   ", 1, "a1") && ok;
    keep("REDEFQ  ");
    at(s->Step).store(3);
    if (!awaitStep(s, 4)) return 12;
    // Another system's queue now, whatever entry took the place of the one kept.
    char buffer[16] = {};
    uint16_t item = 0, length = 0, count = 0;
    uint32_t rc =
        DamTS_LocalWrite("REDEFQ  ", "r1", 2, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item);
    if (rc != DAMTS_QUEUE_REMOTE) std::fprintf(stderr, "write to the remote queue: %x\n", unsigned(rc));
    ok = rc == DAMTS_QUEUE_REMOTE && nothingHeld("a remote write") && ok;
    rc = DamTS_LocalRead("REDEFQ  ", 1, sizeof buffer, 0, buffer, &length, &count);
    if (rc != DAMTS_QUEUE_REMOTE) std::fprintf(stderr, "read of the remote queue: %x\n", unsigned(rc));
    ok = rc == DAMTS_QUEUE_REMOTE && nothingHeld("a remote read") && ok;
    at(s->Step).store(5);
    if (!awaitStep(s, 6)) return 13;
    // This system's again, its queue made anew by the write.
    ok = writeExpecting("REDEFQ  ", "n1", 1) && readExpecting("REDEFQ  ", 1, "n1") &&
         writeExpecting("REDEFQ  ", "n2", 2) && readExpecting("REDEFQ  ", 2, "n2") && ok;
    if (!ok) at(s->Failed).fetch_add(1);
    at(s->Step).store(7);
    return 0;
}

TEST_F(TSQueues, AQueueKeptByAServerThatAnotherDeletesOrRedefinesBetweenItsRequestsIsSeenAsItIsNow) {
    Steps *s = newSteps();
    ASSERT_NE(s, nullptr);
    RegTS_IEntry local{};
    local.RSLKey = 0x1000000u;
    RegTS_IEntry remote = local;
    std::strcpy(remote.RemoteSysId, "REMT");
    ASSERT_EQ(RegTS_InsertRun(key("REDEFQ").c_str(), &local), QMV_OK);
    const pid_t child = kovatest::spawnChild("tsKeeping", {storetest::addressArg(s)});
    TasTA_TheTCA->Task.DeadLockTimeout = 10;
    ASSERT_TRUE(reached(s, child, 1));
    // The server kept the queue at the change count its entry has less the look-up's hold just taken.
    RegTS_IEntry *kept = entry("KEPTQ");
    ASSERT_NE(kept, nullptr);
    const uint32_t keptAt = RegDC_Changes(REGDC_CLASS_TS, kept) - 2;
    EXPECT_EQ(DamTS_LocalDelete("KEPTQ   ", 0), 0u);
    EXPECT_EQ(write("OTHERQ", "o1"), 0u);
    RegTS_IEntry *other = entry("OTHERQ");
    ASSERT_EQ(other, kept) << "the other queue's entry took another place: the test shows less";
    // Each hold and its end raise the count by 2, so that the count of deletes alone tells the two apart.
    while (RegDC_Changes(REGDC_CLASS_TS, other) < keptAt)
        entry("OTHERQ");
    ASSERT_EQ(RegDC_Changes(REGDC_CLASS_TS, other), keptAt);
    at(s->Step).store(2);
    ASSERT_TRUE(reached(s, child, 3));
    uint16_t count = 0;
    EXPECT_EQ(read("OTHERQ", 1, 64, &count), Result(0, "o1"));
    EXPECT_EQ(count, 1u) << "the other queue got nothing of the server's";
    EXPECT_EQ(read("KEPTQ", 1, 64, &count), Result(0, "a1"));
    EXPECT_EQ(count, 1u);

    kept = entry("REDEFQ");
    // Removed and installed again at once, so that the new definition most likely lies where the kept one
    // did.
    const auto redefine = [&](RegTS_IEntry *as) {
        EXPECT_EQ(RegTS_DeleteRun(key("REDEFQ").c_str()), QMV_OK);
        EXPECT_EQ(RegTS_InsertRun(key("REDEFQ").c_str(), as), QMV_OK);
    };
    EXPECT_EQ(DamTS_LocalDelete("REDEFQ  ", 0), 0u);
    redefine(&remote);
    EXPECT_EQ(entry("REDEFQ"), kept) << "the new definition took another place: the test shows less";
    at(s->Step).store(4);
    ASSERT_TRUE(reached(s, child, 5));
    redefine(&local);
    at(s->Step).store(6);
    ASSERT_TRUE(reached(s, child, 7));
    EXPECT_EQ(kovatest::waitChild(child), 0);
    EXPECT_EQ(s->Failed, 0u);
    EXPECT_EQ(read("REDEFQ", 2, 64, &count), Result(0, "n2"));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(DamTS_LocalDelete("REDEFQ  ", 0), 0u);
    EXPECT_EQ(RegTS_DeleteRun(key("REDEFQ").c_str()), QMV_OK);
    for (const char *name : {"OTHERQ", "KEPTQ"})
        EXPECT_EQ(DamTS_LocalDelete(padded(name).c_str(), 0), 0u) << name;
    StoRE_RegionDeallocate(s, 0);
}

namespace damts_process_test {

constexpr uint32_t kNumberedItems = 2500; // each server's items on the numbered queue

// An item of the numbered queue: its writer's id for it, and a tail that a rewrite makes longer (the item's
// block moves then).
struct Numbered {
    uint32_t Id;
    char Tail[36];
};

// Reads item number of the numbered queue: its id, or 0 when the read failed.
uint32_t idAt(uint16_t number) {
    Numbered into{};
    uint16_t length = 0, count = 0;
    if (DamTS_LocalRead("NUMBERQ ", number, sizeof into, 0, &into, &length, &count) != 0) return 0;
    return into.Id;
}

} // namespace damts_process_test

// A server of the numbered queue: args the board and its number. Each write reads its item back by the
// number it got, and every fourth rewrites one of its earlier items longer and reads that back, while the
// other servers append.
KOVATEST_CHILD(tsNumbered) {
    Board *b = storetest::fromArg<Board>(args.at(0));
    const uint32_t n = uint32_t(std::stoul(args.at(1)));
    if (dctest::joinStore(int32_t(2 + n), SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    at(b->Ready).fetch_add(1);
    if (!await(b->Go, 1)) return 11;
    std::vector<std::pair<uint16_t, uint32_t>> mine;
    uint32_t failed = 0;
    for (uint32_t i = 0; i < kNumberedItems; ++i) {
        const uint32_t id = n * kNumberedItems + i + 1;
        uint16_t item = 0;
        if (DamTS_LocalWrite("NUMBERQ ", &id, sizeof id, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0,
                             &item) != 0) {
            ++failed;
            continue;
        }
        mine.emplace_back(item, id);
        if (idAt(item) != id) ++failed;
        if (i % 4 != 3) continue;
        const auto [earlier, earlierId] = mine[i / 2];
        const Numbered longer{earlierId, {}};
        if (DamTS_LocalRewrite("NUMBERQ ", &longer, sizeof longer, DAMTS_STORAGE_MAIN, 0, earlier) != 0 ||
            idAt(earlier) != earlierId)
            ++failed;
    }
    if (failed != 0) {
        std::fprintf(stderr, "server %u: %u items not found by number\n", n, failed);
        at(b->Failed).fetch_add(1);
    }
    return 0;
}

TEST_F(TSQueues, ServersFindTheirItemsByNumberWhileOthersAppendAndRewrite) {
    Board *b = newBoard();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(runServers(b, "tsNumbered"));
    EXPECT_EQ(b->Failed, 0u);
    // Every id once, from the last item to the first.
    const uint32_t total = kWriters * kNumberedItems;
    std::vector<bool> seen(total + 1);
    for (uint32_t number = total; number >= 1; --number) {
        const uint32_t id = idAt(uint16_t(number));
        ASSERT_TRUE(id >= 1 && id <= total && !seen[id]) << "item " << number << ": id " << id;
        seen[id] = true;
    }
    EXPECT_EQ(idAt(uint16_t(total + 1)), 0u);
    RegTS_IEntry *e = entry("NUMBERQ");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), 0u);
    TasTA_TheTCA->Task.DeadLockTimeout = 10;
    ASSERT_EQ(DamTS_LocalDelete("NUMBERQ ", 0), 0u);
    StoRE_RegionDeallocate(b, 0);
}

namespace damts_process_test {

constexpr uint32_t kDeletedItems = 3000; // each of the two servers' writes to the deleted queue
constexpr uint32_t kIds = 2 * kDeletedItems;

// What the two servers and the deleting one share: which ids were written and which were read.
struct DeleteBoard {
    Board Base;
    uint32_t Doubled, Unknown, Written;
    uint8_t WrittenIds[kIds + 1], ReadIds[kIds + 1];
};

// Notes the id read from the deleted queue: counted as doubled when read before, unknown when never written.
void noteRead(DeleteBoard *d, uint32_t id) {
    if (id == 0 || id > kIds || std::atomic_ref<uint8_t>(d->WrittenIds[id]).load() == 0) {
        at(d->Unknown).fetch_add(1);
        return;
    }
    if (std::atomic_ref<uint8_t>(d->ReadIds[id]).exchange(1) != 0) at(d->Doubled).fetch_add(1);
}

} // namespace damts_process_test

// A server of the deleted queue: args the board and its number (0 and 1 write and read, 2 deletes). Each
// write's item is read back by its number and the next item through the cursor, which a delete may have
// taken meanwhile: the answers are the item, no item (ITEMERR) or no queue (QIDERR), never another failure.
KOVATEST_CHILD(tsDeleted) {
    auto *d = storetest::fromArg<DeleteBoard>(args.at(0));
    Board *b = &d->Base;
    const uint32_t n = uint32_t(std::stoul(args.at(1)));
    if (dctest::joinStore(int32_t(2 + n), SUPPR_PROCESSTYPE_APPSERV, false) == nullptr) return 10;
    TasTA_TheTCA->Task.DeadLockTimeout = 10;
    at(b->Ready).fetch_add(1);
    if (!await(b->Go, 1)) return 11;
    bool failed = false;
    if (n == 2) {
        while (at(b->WritersDone).load() < 2) {
            const uint32_t rc = DamTS_LocalDelete("DELETEQ ", 0);
            if (rc == 0) at(b->MainDeletes).fetch_add(1);
            if (rc != 0 && rc != DAMTS_QUEUE_NOT_FOUND) failed = true;
            if (!nothingHeld("a delete")) failed = true;
            std::this_thread::yield();
        }
    } else {
        for (uint32_t i = 0; i < kDeletedItems; ++i) {
            // Halfway, until a delete has come between the writes: the writes alone may be over before the
            // deleting server's first request.
            if (i == kDeletedItems / 2 && !await(b->MainDeletes, 1)) failed = true;
            const uint32_t id = n * kDeletedItems + i + 1;
            std::atomic_ref<uint8_t>(d->WrittenIds[id]).store(1);
            uint16_t item = 0;
            if (DamTS_LocalWrite("DELETEQ ", &id, sizeof id, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0,
                                 &item) != 0)
                failed = true;
            at(d->Written).fetch_add(1);
            for (const uint16_t number : {item, uint16_t(0)}) {
                uint32_t back = 0;
                uint16_t length = 0, count = 0;
                const uint32_t rc =
                    DamTS_LocalRead("DELETEQ ", number, sizeof back, 0, &back, &length, &count);
                if (rc == 0 && number == 0) noteRead(d, back);
                if (rc == 0 && number != 0 && back != id &&
                    std::atomic_ref<uint8_t>(d->WrittenIds[back]).load() == 0)
                    at(d->Unknown).fetch_add(1);
                if (rc != 0 && rc != DAMTS_QUEUE_NOT_FOUND && rc != DAMTS_INVALID_ITEM) failed = true;
                if (!nothingHeld("a read")) failed = true;
            }
        }
        at(b->WritersDone).fetch_add(1);
    }
    if (failed) at(b->Failed).fetch_add(1);
    return 0;
}

TEST_F(TSQueues,
       TwoServersWritingAndReadingAQueueAThirdDeletesLoseNoItemToAnotherReadAndGetOnlyQueueOrItemErrors) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(DeleteBoard), nullptr, 99, &block), QMV_OK);
    std::memset(block, 0, sizeof(DeleteBoard));
    auto *d = static_cast<DeleteBoard *>(block);
    std::vector<pid_t> children;
    for (int n = 0; n < 3; ++n)
        children.push_back(kovatest::spawnChild("tsDeleted", {storetest::addressArg(d), std::to_string(n)}));
    bool ok = await(d->Base.Ready, 3);
    at(d->Base.Go).store(1);
    for (pid_t pid : children)
        ok = kovatest::waitChild(pid) == 0 && ok;
    ASSERT_TRUE(ok);
    EXPECT_EQ(d->Base.Failed, 0u);
    EXPECT_EQ(d->Written, kIds);
    EXPECT_GT(d->Base.MainDeletes, 0u);
    // What the last delete left: each item one that a server wrote, and there once.
    std::vector<bool> left(kIds + 1);
    for (uint16_t number = 1;; ++number) {
        uint32_t id = 0;
        uint16_t length = 0, count = 0;
        const uint32_t rc = DamTS_LocalRead("DELETEQ ", number, sizeof id, 0, &id, &length, &count);
        if (rc != 0) {
            EXPECT_TRUE(rc == DAMTS_INVALID_ITEM || rc == DAMTS_QUEUE_NOT_FOUND) << std::hex << rc;
            break;
        }
        if (number > count) break;
        if (id == 0 || id > kIds || d->WrittenIds[id] == 0)
            ++d->Unknown;
        else if (left[id])
            ++d->Doubled;
        else
            left[id] = true;
    }
    EXPECT_EQ(d->Doubled, 0u) << "items read twice through the cursor, or left twice";
    EXPECT_EQ(d->Unknown, 0u) << "items that no server wrote";
    if (RegTS_IEntry *e = entry("DELETEQ")) {
        EXPECT_EQ(DamTS_IntrospectRegData(e->Key, e, 0), 0u);
        EXPECT_EQ(DamTS_LocalDelete("DELETEQ ", 0), 0u);
    }
    StoRE_RegionDeallocate(d, 0);
}
