// Region message queues in a region whose storage is started for real: messages of several sizes in order,
// a pool that grows past its cell count and shrinks back, the answers without region storage, the users'
// count, bad records and arguments, and readers in other processes that wait until a write wakes them. The
// reader processes join as tasks with an area of region storage and an event responder of their own.
#include "sup/pr/suppr_queue.h"

#include "sto/re/test/store_region.h"
#include "tas/ta/test/tca_region.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace storetest;

namespace {

// This type marks the reader tasks' TCAs. The reader children use it, while the queue_writer child
// builds no TCA at all.
constexpr int32_t READER_TYPE = 5; // process type of the reader processes

// The message of the tests that do not vary the size: a sequence number and some bytes after it.
struct Message {
    uint32_t Sequence;
    char Text[20];
};
// 24 bytes: the 4-byte sequence number and the 20 characters of text.
constexpr uint32_t MSG_SIZE = sizeof(Message);

// The empty initialiser zeroes Text, so the bytes after the terminator are the same in every copy.
// The longest text, "message 4294967295", takes 18 characters and its terminator, which fits in
// the 20 bytes.
Message message(uint32_t sequence) {
    Message m{sequence, {}};
    std::snprintf(m.Text, sizeof m.Text, "message %u", sequence);
    return m;
}

// A process's start as a task: the parent's region, an area of region storage on the region's chain, its
// event responder running, ready for events (condition wake-ups reach it).
bool joinAsTask(int32_t appSrvId) {
    if (!joinRegion(appSrvId)) return false;
    void *block = nullptr;
    // The TCA comes from region storage, not from this process's heap, because the region's chain
    // links it and other processes follow that chain.
    if (StoRE_RegionAllocate(sizeof(TCA), nullptr, 99, &block) != QMV_OK) return false;
    TCA *t = static_cast<TCA *>(block);
    std::memcpy(t->TCASignature, "QMV14TCA", 8);
    t->SizeOfTCA = sizeof(TCA);
    SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1405M");
    t->AppSrvId = appSrvId;
    t->ProcessType = READER_TYPE;
    t->ProcessId = getpid();
    SupPR_CreateEventQueue(t);
    // The chain belongs to the whole region, so it is locked while this TCA becomes its new head.
    // ChainNext takes the old head before TCAChain is changed; the other way round the tasks
    // already chained would be lost.
    tcatest::lockChain();
    t->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = t;
    tcatest::unlockChain();
    TasTA_TheTCA = t;
    if (TasTA_StartEventResponder(nullptr) != 0) return false;
    // Ready is set last, after the responder has started, so that no task is shown as ready for
    // events before something can receive them.
    t->TCAReady = 1;
    return true;
}

// Undoes joinAsTask in reverse: the task stops being ready first and then leaves the chain. The
// storage of the TCA is not given back here.
void leaveAsTask() {
    TasTA_TheTCA->TCAReady = 0;
    tcatest::unchain(TasTA_TheTCA);
}

// Each test gets a started region and a queue record in region storage that no SupPR_QueueCreate
// has touched yet. The tests create and destroy the queue themselves, because the user count and
// the zeroed record are part of what they check.
class SupPRQueue : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        SupPR_MutexInitOnce(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV1404M");
        // The record must lie in region storage: child processes receive its address as an
        // argument and work on the same queue.
        queue_ = static_cast<SupPR_Queue *>(allocate(sizeof(SupPR_Queue)));
    }
    // The order matters: children still running could be using the queue, so they are killed
    // before storage is returned and the region is taken down.
    void TearDown() override {
        children_.killAll();
        giveBack();
        RegionStorageTest::TearDown();
    }
    // A refused allocation is recorded as a failure but does not stop the test, since EXPECT does
    // not return.
    void *allocate(uint32_t size) {
        void *p = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(size, nullptr, 99, &p), QMV_OK);
        return p;
    }
    // Takes every byte of the region pool until giveBack.
    void exhaust() {
        // The sizes halve from 4096 down to 8, and each is requested until it is refused. Big
        // blocks go quickly, and the smaller requests then use up the fragments the bigger ones
        // could not fit into.
        for (uint32_t size = 4096; size >= 8; size /= 2) {
            void *p = nullptr;
            while (StoRE_RegionAllocate(size, nullptr, 99, &p) == QMV_OK)
                taken_.push_back(p);
        }
    }
    // Clearing the list makes a second call harmless. Tests that call exhaust give the storage
    // back themselves, and TearDown calls this again.
    void giveBack() {
        for (void *p : taken_)
            StoRE_RegionDeallocate(p, 1);
        taken_.clear();
    }
    // A failed ASSERT in this helper ends the helper, not the calling test, which goes on with the
    // message missing.
    void write(uint32_t sequence) {
        const Message m = message(sequence);
        ASSERT_EQ(SupPR_QueueWrite(queue_, &m), QMV_OK) << sequence;
    }
    // Reads count messages, expecting first, first + 1, ...
    void expectRead(uint32_t first, uint32_t count) {
        // A read on an empty queue waits, so count must not exceed the number of messages queued;
        // otherwise the test would hang here instead of failing.
        for (uint32_t s = first; s < first + count; ++s) {
            Message m{};
            ASSERT_EQ(SupPR_QueueRead(queue_, &m), QMV_OK) << s;
            EXPECT_EQ(m.Sequence, s);
            EXPECT_STREQ(m.Text, message(s).Text);
        }
    }
    pid_t spawn(const std::string &name, const std::vector<std::string> &args) {
        return children_.spawn(name, args);
    }
    int finish(pid_t p) { return children_.finish(p); }
    // Whether a reader of task id waits on the queue's condition, the queue's mutex let go.
    bool waiting(int32_t id) {
        // Being on the chain is not enough: a reader may be chained while it still holds the
        // mutex. Polling for both facts together means a following write finds a reader that has
        // really gone to wait.
        return tcatest::eventually([&] {
            std::vector<int32_t> ids = tcatest::taskIds(queue_->Cond.Chain);
            return std::find(ids.begin(), ids.end(), id) != ids.end() && queue_->Mutex.LockCount == 0;
        });
    }
    SupPR_Queue *queue_ = nullptr;
    std::vector<void *> taken_;
    storetest::Children children_;
};

// Compares every byte of the record, padding included, so a field left over from an earlier use is
// noticed whichever it is.
bool zeroed(const SupPR_Queue *q) {
    const char *bytes = reinterpret_cast<const char *>(q);
    return std::all_of(bytes, bytes + sizeof *q, [](char c) { return c == 0; });
}

} // namespace

// args: queue, task id, result array, count, first slot. Reads count messages and stores their sequence
// numbers from the first slot on.
KOVATEST_CHILD(queue_reader) {
    // The exit codes tell the parent which step failed: 10 for joining, 11 for a read, 12 for a
    // text that does not belong to its sequence number.
    const int32_t id = std::stoi(args.at(1));
    const int count = std::stoi(args.at(3)), first = std::stoi(args.at(4));
    if (!joinAsTask(id)) return 10;
    SupPR_Queue *queue = fromArg<SupPR_Queue>(args.at(0));
    uint32_t *results = fromArg<uint32_t>(args.at(2));
    for (int i = 0; i < count; ++i) {
        Message m{};
        if (SupPR_QueueRead(queue, &m) != QMV_OK) return 11;
        // The text is rebuilt from the sequence number that arrived with it, so a message mixed
        // from two cells is caught even when its number looks right.
        if (std::strcmp(m.Text, message(m.Sequence).Text) != 0) return 12;
        // The array is shared with the parent and perhaps another reader. Each reader is given
        // slots of its own through first, so no two of them store into the same element.
        std::atomic_ref<uint32_t>(results[first + i]).store(m.Sequence);
    }
    leaveAsTask();
    return 0;
}

// args: queue, task id, count. Writes the messages 1 to count.
KOVATEST_CHILD(queue_writer) {
    const int count = std::stoi(args.at(2));
    // The writer joins the region but not the task chain. It never waits on the queue's condition,
    // so it needs neither a TCA nor an event responder.
    if (!joinRegion(std::stoi(args.at(1)))) return 10;
    SupPR_Queue *queue = fromArg<SupPR_Queue>(args.at(0));
    for (int s = 1; s <= count; ++s) {
        const Message m = message(uint32_t(s));
        if (SupPR_QueueWrite(queue, &m) != QMV_OK) return 11;
        // Giving up the processor after every seventh message varies how far the writer runs
        // ahead, so the reader meets both an empty queue and a filled one.
        if (s % 7 == 0) std::this_thread::yield();
    }
    return 0;
}

TEST_F(SupPRQueue, MessagesOfEverySizeComeOutInTheOrderWrittenAndNoByteMore) {
    // With two cells per segment the third message of each round needs a second segment, so every
    // size also passes through growth. 37 is a size that is no multiple of a word.
    for (uint32_t size : {1u, 4u, 37u, 200u}) {
        ASSERT_EQ(SupPR_QueueCreate(queue_, size, 2), QMV_OK) << size;
        EXPECT_EQ(queue_->OpenCount, 1u);
        EXPECT_EQ(queue_->MsgSize, size);
        EXPECT_EQ(std::memcmp(queue_->Pool->Tag, "QMV56QUE", 8), 0);
        std::vector<std::vector<char>> written;
        // The three messages start with 'a', 'b' and 'c', so even at size 1 they differ and a
        // wrong order shows.
        for (char fill : {'a', 'b', 'c'}) {
            std::vector<char> m(size);
            for (uint32_t i = 0; i < size; ++i)
                m[i] = char(fill + i % 7);
            ASSERT_EQ(SupPR_QueueWrite(queue_, m.data()), QMV_OK);
            written.push_back(m);
        }
        for (const std::vector<char> &expected : written) {
            // One byte more than the message, set to '#', shows whether the read copies beyond
            // MsgSize.
            std::vector<char> buffer(size + 1, '#');
            ASSERT_EQ(SupPR_QueueRead(queue_, buffer.data()), QMV_OK);
            EXPECT_EQ(std::vector<char>(buffer.begin(), buffer.begin() + size), expected) << size;
            EXPECT_EQ(buffer[size], '#') << size;
        }
        EXPECT_FALSE(queue_->Head);
        EXPECT_FALSE(queue_->Tail);
        ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
    }
}

TEST_F(SupPRQueue, WritingPastTheCellCountGrowsByItAndReadingShrinksBackToOneSegment) {
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 4), QMV_OK);
    EXPECT_EQ(queue_->Pool->Segments, 1u);
    for (uint32_t s = 1; s <= 9; ++s)
        write(s);
    // Nine messages at four cells a segment need three segments: 12 cells, three of them free.
    EXPECT_EQ(queue_->Pool->Segments, 3u);
    EXPECT_EQ(queue_->Pool->Newest->Cells, 4u);
    // Half of them out, more in: cells come back from the free list, not from growth.
    expectRead(1, 5);
    // Messages 6 to 9 are still queued, so these four make eight, which the existing cells can
    // hold.
    for (uint32_t s = 10; s <= 13; ++s)
        write(s);
    expectRead(6, 8);
    EXPECT_EQ(queue_->Pool->Segments, 1u);
    EXPECT_FALSE(queue_->Head);
    EXPECT_FALSE(queue_->Tail);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}

TEST_F(SupPRQueue, WithoutRegionStorageCreateAndGrowingWriteFailAndChangeNothing) {
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 1), QMV_OK);
    const Message m = message(2);
    write(1);
    SupPR_QueueCell *only = queue_->Head;
    // The second record has to be allocated before exhaust, since nothing can be had afterwards.
    SupPR_Queue *other = static_cast<SupPR_Queue *>(allocate(sizeof(SupPR_Queue)));
    exhaust();
    EXPECT_EQ(SupPR_QueueCreate(other, MSG_SIZE, 1), STORE_EQCSTORAGE);
    EXPECT_TRUE(zeroed(other));
    EXPECT_EQ(SupPR_QueueWrite(other, &m), SUPPR_QUEUE_INVALID);
    // The one cell is taken by message 1, so this write has to grow the pool and cannot. Head and
    // Tail must still name that cell, and the mutex must be free again.
    EXPECT_EQ(SupPR_QueueWrite(queue_, &m), STORE_EQCSTORAGE);
    EXPECT_EQ(queue_->Head.get(), only);
    EXPECT_EQ(queue_->Tail.get(), only);
    EXPECT_FALSE(only->Next);
    EXPECT_TRUE(mutextest::takeableByAnotherThread(&queue_->Mutex));
    giveBack();
    // The write that failed now succeeds, and message 2 follows message 1 directly, so the failed
    // attempt left nothing behind in the queue.
    write(2);
    expectRead(1, 2);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}

TEST_F(SupPRQueue, NoStorageForTheWaiterAbendsTheReaderAndReleasesTheQueue) {
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 1), QMV_OK);
    exhaust();
    // The queue is empty, so the read must wait, and without storage for its waiter entry it
    // abends. The checks that follow prove that neither the mutex nor a chain entry is left
    // behind.
    EXPECT_TRUE(mutextest::abends([&] {
        Message m{};
        SupPR_QueueRead(queue_, &m);
    }));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(&queue_->Mutex));
    EXPECT_FALSE(queue_->Cond.Chain.First);
    giveBack();
    write(1);
    expectRead(1, 1);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}

TEST_F(SupPRQueue, EachUserDestroysOnceAndTheLastFreesEverythingAndZeroesTheRecord) {
    // Taken after SetUp has allocated the record, so the comparison at the end covers just what
    // the queue itself allocated.
    const uint32_t used = regionPool().Used;
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 2), QMV_OK);
    ASSERT_EQ(SupPR_QueueOpen(queue_), QMV_OK);
    EXPECT_EQ(queue_->OpenCount, 2u);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
    EXPECT_EQ(queue_->OpenCount, 1u);
    write(1);
    expectRead(1, 1);
    // Queued messages, grown segments and all go with the last user.
    for (uint32_t s = 1; s <= 5; ++s)
        write(s);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
    EXPECT_TRUE(zeroed(queue_));
    EXPECT_EQ(regionPool().Used, used);
    // The last destroy zeroed the record, so one destroy too many is refused like any record that
    // is no queue.
    EXPECT_EQ(SupPR_QueueDestroy(queue_), SUPPR_QUEUE_INVALID);
}

TEST_F(SupPRQueue, BadArgumentsAndRecordsThatAreNoQueueAreRefused) {
    Message m = message(1);
    // A record never created and one already destroyed must be refused alike, because both are all
    // zeros.
    SupPR_Queue *never = static_cast<SupPR_Queue *>(allocate(sizeof(SupPR_Queue))); // zero-filled
    SupPR_Queue *ended = static_cast<SupPR_Queue *>(allocate(sizeof(SupPR_Queue)));
    ASSERT_EQ(SupPR_QueueCreate(ended, MSG_SIZE, 1), QMV_OK);
    ASSERT_EQ(SupPR_QueueDestroy(ended), QMV_OK);
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 1), QMV_OK);
    struct Case {
        const char *what;
        std::function<uint32_t()> call;
    };
    // The size UINT32_MAX - 4 leaves four bytes below the 32-bit limit for everything else in a
    // cell.
    const std::vector<Case> cases = {
        {"create without a record", [&] { return SupPR_QueueCreate(nullptr, MSG_SIZE, 1); }},
        {"create with no cells", [&] { return SupPR_QueueCreate(never, MSG_SIZE, 0); }},
        {"create with a size no cell holds", [&] { return SupPR_QueueCreate(never, UINT32_MAX - 4, 1); }},
        {"open without a record", [&] { return SupPR_QueueOpen(nullptr); }},
        {"write without a record", [&] { return SupPR_QueueWrite(nullptr, &m); }},
        {"write without a message", [&] { return SupPR_QueueWrite(queue_, nullptr); }},
        {"read without a record", [&] { return SupPR_QueueRead(nullptr, &m); }},
        {"read without a buffer", [&] { return SupPR_QueueRead(queue_, nullptr); }},
        {"destroy without a record", [&] { return SupPR_QueueDestroy(nullptr); }},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), SUPPR_QUEUE_INVALID) << c.what;
    for (SupPR_Queue *q : {never, ended}) {
        EXPECT_EQ(SupPR_QueueOpen(q), SUPPR_QUEUE_INVALID);
        EXPECT_EQ(SupPR_QueueWrite(q, &m), SUPPR_QUEUE_INVALID);
        EXPECT_EQ(SupPR_QueueRead(q, &m), SUPPR_QUEUE_INVALID);
        EXPECT_EQ(SupPR_QueueDestroy(q), SUPPR_QUEUE_INVALID);
        EXPECT_TRUE(zeroed(q));
    }
    // A too large size is refused before the record is touched.
    EXPECT_TRUE(zeroed(never));
    // The refused calls with a null message or buffer named this valid queue; it must still be
    // empty with its one user.
    EXPECT_FALSE(queue_->Head);
    EXPECT_EQ(queue_->OpenCount, 1u);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}

TEST_F(SupPRQueue, ReadersWaitingInTwoProcessesTakeOneMessageEach) {
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 2), QMV_OK);
    uint32_t *results = static_cast<uint32_t *>(allocate(8));
    const pid_t a = spawn("queue_reader", {addressArg(queue_), "11", addressArg(results), "1", "0"});
    // The second reader is started once the first is known to wait, which fixes the chain's order
    // as 11, 12.
    ASSERT_TRUE(waiting(11));
    const pid_t b = spawn("queue_reader", {addressArg(queue_), "12", addressArg(results), "1", "1"});
    ASSERT_TRUE(waiting(12));
    EXPECT_EQ(tcatest::taskIds(queue_->Cond.Chain), (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(results[0] + results[1], 0u);
    write(1);
    // Waiting for the first reader to end before writing again keeps the result certain: with both
    // messages queued, the second reader could take message 1.
    EXPECT_EQ(finish(a), 0); // the longest waiting reader is woken first
    write(2);
    EXPECT_EQ(finish(b), 0);
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(results[1], 2u);
    EXPECT_FALSE(queue_->Cond.Chain.First);
    EXPECT_FALSE(queue_->Head);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}

TEST_F(SupPRQueue, AReaderProcessTakesAWriterProcesssMessagesInOrderAsTheyCome) {
    constexpr int COUNT = 400;
    ASSERT_EQ(SupPR_QueueCreate(queue_, MSG_SIZE, 4), QMV_OK);
    uint32_t *results = static_cast<uint32_t *>(allocate(4 * COUNT));
    const pid_t reader =
        spawn("queue_reader", {addressArg(queue_), "11", addressArg(results), std::to_string(COUNT), "0"});
    // The writer starts when the reader already waits, so the first message has to wake it.
    ASSERT_TRUE(waiting(11));
    const pid_t writer = spawn("queue_writer", {addressArg(queue_), "12", std::to_string(COUNT)});
    EXPECT_EQ(finish(writer), 0);
    EXPECT_EQ(finish(reader), 0);
    // One reader fills the slots in the order it reads, so slot 0 must hold 1 and slot 399 must
    // hold 400. A lost, repeated or swapped message shows at its index.
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(results[i], uint32_t(i + 1)) << i;
    EXPECT_FALSE(queue_->Head);
    EXPECT_FALSE(queue_->Tail);
    EXPECT_EQ(queue_->Pool->Segments, 1u);
    ASSERT_EQ(SupPR_QueueDestroy(queue_), QMV_OK);
}
