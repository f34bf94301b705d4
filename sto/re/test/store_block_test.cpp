// Region storage blocks in a started region: zeroed, guarded, tagged blocks on a circular chain with the
// pool's figures; refusals by request, room and guard, each with its message; reallocation keeping content;
// the short-on-storage threshold; overlap; and enumeration by tag across both pools.
#include "sto/re/store.h"

#include "sto/re/test/store_region.h"
#include "sup/pr/suppr_exc.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace storetest;

namespace {

// A block is this header, the user area rounded up to 4 bytes and a 4-byte trailing guard. With
// the 24-byte header, a request for 10 bytes makes 24 + 12 + 4 = 40; the sizes expected below
// follow from this sum.
constexpr uint32_t HEADER = sizeof(StoRE_BlockHeader);

// The guard's place comes from the header's TotalSize, so this helper may be used just on blocks
// whose header is intact. The word is copied out because it is reached through a char pointer.
uint32_t trailer(void *user) {
    const StoRE_BlockHeader *h = headerOf(user);
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const char *>(h) + h->TotalSize - 4, 4);
    return word;
}

// A failed allocation is recorded but does not end the test: the caller then gets null. The
// default owner 17 is what the tests expect to find in the header.
void *allocate(uint32_t size, const char *tag = nullptr, uint32_t owner = 17) {
    void *p = nullptr;
    EXPECT_EQ(StoRE_RegionAllocate(size, tag, owner, &p), QMV_OK) << size;
    return p;
}

// The chain from its head along the older links, checking that the newer links mirror them.
std::vector<void *> chain() {
    std::vector<void *> users;
    StoRE_BlockHeader *head = regionPool().ChainHead;
    StoRE_BlockHeader *b = head;
    // BlockCount bounds the walk, so a chain that no longer closes cannot keep it running. For the
    // blocks c, b, a, three steps must lead back to c; a count that disagrees with the links
    // leaves b elsewhere and fails the check after the loop.
    for (uint32_t i = 0; b != nullptr && i < regionPool().BlockCount; ++i, b = b->Next) {
        EXPECT_EQ(b->Next->Prev.get(), b);
        users.push_back(reinterpret_cast<char *>(b) + HEADER);
    }
    if (head != nullptr) {
        EXPECT_EQ(b, head) << "the chain is circular";
    }
    return users;
}

// A started region whose chain starts empty: start-up's quickcell pool is ended again.
class BlockTest : public RegionStorageTest {
  protected:
    // The order matters: the figures are noted after start-up's pool has ended, so its allocations
    // and frees stay out of what the tests measure. PDBPool is cleared so that the section keeps
    // no pointer to the ended pool. A fatal failure here keeps the test body from running.
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        ASSERT_EQ(StoRE_QCTerm(section().PDBPool, nullptr, nullptr, 1), QMV_OK);
        section().PDBPool = nullptr;
        ASSERT_EQ(regionPool().BlockCount, 0u);
        baseline_ = regionPool().Used;
        for (uint32_t i = 0; i < STORE_STATS_ITEMS; ++i)
            stats_[i] = regionStat(i);
    }
    // How far statistics item index moved since set-up.
    uint32_t moved(uint32_t index) { return regionStat(index) - stats_[index]; }
    // The used figure with no region block on the chain; tests that free all their blocks come
    // back to it.
    uint32_t baseline_ = 0;
    uint32_t stats_[STORE_STATS_ITEMS] = {};
};

// A task control area with or without a running transaction and terminal, for the task-context messages.
struct FakeTask {
    // The control area is zeroed first, so whatever is not set here reads as absent. A transaction
    // is a non-null TranDef, and 0x1000 is just such a value with no object behind it. An empty
    // terminal leaves the four bytes of FacilityId zero. The global pointer is set last, when the
    // area is complete.
    FakeTask(bool transaction, const char *terminal) : tca(new TCA()) {
        std::memset(static_cast<void *>(tca.get()), 0, sizeof(TCA));
        tca->AppSrvId = 1;
        if (transaction) tca->Task.TranDef = reinterpret_cast<void *>(uintptr_t(0x1000));
        std::memcpy(tca->Task.TranId, "CEMT", 5);
        std::strncpy(tca->Task.FacilityId, terminal, 4);
        TasTA_TheTCA = tca.get();
    }
    // The body runs before the members are destroyed, so the global pointer is gone before the
    // area it points to is freed.
    ~FakeTask() { TasTA_TheTCA = nullptr; }
    std::unique_ptr<TCA> tca;
};

} // namespace

TEST_F(BlockTest, ABlockIsZeroedGuardedTaggedAndCounted) {
    // Leave old data where the next blocks will be.
    void *dirty = allocate(4000);
    std::memset(dirty, 0x5A, 4000);
    ASSERT_EQ(StoRE_RegionDeallocate(dirty, 1), QMV_OK);

    // Total is 24 + the size rounded up to 4 + 4: for 7 bytes 24 + 8 + 4 = 36, for 100 bytes 128.
    // The heap takes more than that, in multiples of 16: 32 and 36 both cost 48, and 128 costs
    // 144. The used figure counts the heap size.
    struct Case {
        uint32_t size;
        const char *tag;
        uint32_t total, heapSize;
    } cases[] = {
        {1, nullptr, 32, 48}, {7, nullptr, 36, 48}, {8, "QMV17LT", 36, 48}, {100, "QMV48PDB", 128, 144}};
    std::vector<void *> blocks;
    for (const Case &c : cases) {
        const uint32_t used = regionPool().Used, allocs = regionStat(STORE_STAT_ALLOCS),
                       bytes = regionStat(STORE_STAT_ALLOCATED);
        void *p = allocate(c.size, c.tag);
        ASSERT_NE(p, nullptr);
        const StoRE_BlockHeader *h = headerOf(p);
        EXPECT_EQ(h->Guard, STORE_GUARD);
        EXPECT_EQ(h->Guard2, STORE_GUARD);
        EXPECT_EQ(h->TotalSize, c.total) << c.size;
        EXPECT_EQ(h->Owner, 17u);
        EXPECT_EQ(trailer(p), STORE_GUARD);
        const char *user = static_cast<const char *>(p);
        const size_t tagLength = c.tag ? std::strlen(c.tag) : 0;
        if (c.tag) {
            EXPECT_EQ(std::memcmp(user, c.tag, tagLength), 0);
        }
        // The loop runs up to the trailing guard, past the size asked for: a request for 1 byte
        // has 4 user bytes to check. For the 7-character tag it also proves that the eighth byte
        // is zero.
        for (uint32_t i = tagLength; i < c.total - HEADER - 4; ++i)
            ASSERT_EQ(user[i], 0) << c.size << " byte " << i;
        EXPECT_EQ(regionPool().Used - used, c.heapSize) << c.size;
        EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs + 1);
        EXPECT_EQ(regionStat(STORE_STAT_ALLOCATED) - bytes, c.heapSize);
        EXPECT_EQ(regionStat(STORE_STAT_CURRENT), regionPool().Used);
        EXPECT_GE(regionStat(STORE_STAT_PEAK), regionPool().Used);
        EXPECT_EQ(regionPool().ChainHead.get(), h);
        blocks.push_back(p);
    }
    const uint32_t peak = regionStat(STORE_STAT_PEAK);
    for (void *p : blocks) {
        EXPECT_EQ(StoRE_RegionDeallocate(p, 1), QMV_OK);
        // Freeing clears the header's guard, which is how a second free of the same address can be
        // told. The word can still be read here because nothing has been allocated since.
        EXPECT_EQ(headerOf(p)->Guard, 0u);
    }
    EXPECT_EQ(regionPool().Used, baseline_);
    // The four cases and the dirty block freed at the start.
    EXPECT_EQ(moved(STORE_STAT_FREES), 5u);
    EXPECT_EQ(moved(STORE_STAT_FREED), moved(STORE_STAT_ALLOCATED));
    EXPECT_EQ(regionStat(STORE_STAT_PEAK), peak);
    EXPECT_EQ(regionPool().BlockCount, 0u);
}

TEST_F(BlockTest, RequestsWithoutSizeOrWithAShortTaggedSizeAreInvalid) {
    // A tagged block needs room for the full 8 bytes of a tag, so 7 bytes are refused even for a
    // tag of 7 characters.
    struct Case {
        uint32_t size;
        const char *tag;
    } cases[] = {{0, nullptr}, {0, "QMV17LT"}, {7, "QMV17LT"}};
    for (const Case &c : cases) {
        // A non-null start value shows that a refused request clears the result.
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(StoRE_RegionAllocate(c.size, c.tag, 17, &p), STORE_EINVALIDREQ) << c.size;
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(StoRE_RegionAllocate(8, nullptr, 17, nullptr), STORE_EINVALIDREQ);
    // An invalid request is turned away before the statistics: it counts neither as an allocation
    // nor as a failed one.
    EXPECT_EQ(moved(STORE_STAT_ALLOCS), 0u);
    EXPECT_EQ(moved(STORE_STAT_FAILED), 0u);
}

TEST_F(BlockTest, ASizeWhoseBlockPasses32BitsIsRefusedNotWrapped) {
    // Adding 28 bytes to 0xFFFFFFF0 in 32 bits would give 12, a tiny block for a huge request. The
    // third size is the close one: 0xFFFFFFDB rounds up to 0xFFFFFFDC and makes a total of
    // 0xFFFFFFF8, which still fits, but not with what the heap adds to a block.
    for (uint32_t size : {0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFFFu - 24 - 4 - 8}) {
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(StoRE_RegionAllocate(size, nullptr, 17, &p), STORE_EINVALIDREQ) << size;
        EXPECT_EQ(p, nullptr);
    }
    void *p = allocate(16);
    // The refused resize must leave the block whole, which the free on the next line and the used
    // figure after it confirm.
    EXPECT_EQ(StoRE_Reallocate(&p, 0xFFFFFFF0u), STORE_EINVALIDREQ);
    EXPECT_EQ(StoRE_RegionDeallocate(p, 1), QMV_OK);
    EXPECT_EQ(regionPool().Used, baseline_);
}

TEST_F(BlockTest, APoolWithoutRoomAnswersNoStorageAfterItsMessage) {
    // Both sizes are valid requests, so the answer is about room: 0xFFFFFF00 + 28 is 0xFFFFFF1C
    // and does not pass 32 bits. Unlike invalid requests, these two count as failed allocations.
    for (uint32_t size : {1u << 20, 0xFFFFFF00u}) {
        void *p = reinterpret_cast<void *>(1);
        testing::internal::CaptureStderr();
        const uint32_t rc = StoRE_RegionAllocate(size, "QMV17BIG", 17, &p);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, STORE_ENOSTORAGE) << size;
        EXPECT_EQ(p, nullptr);
        EXPECT_NE(log.find("QMV048014"), std::string::npos) << log;
    }
    EXPECT_EQ(moved(STORE_STAT_FAILED), 2u);
    EXPECT_EQ(regionPool().Used, baseline_);
    EXPECT_EQ(regionPool().BlockCount, 0u);
}

TEST_F(BlockTest, TheChainIsCircularNewestFirst) {
    void *a = allocate(10);
    EXPECT_EQ(chain(), std::vector<void *>({a}));
    // A block alone on the chain is its own neighbour in both directions.
    EXPECT_EQ(headerOf(a)->Next.get(), headerOf(a));
    void *b = allocate(10), *c = allocate(10);
    EXPECT_EQ(chain(), std::vector<void *>({c, b, a}));
    // The three frees take the three ways of unlinking: b from the middle, c as the head, which
    // moves ChainHead on to a, and a as the last block, which must leave the head null.
    ASSERT_EQ(StoRE_RegionDeallocate(b, 1), QMV_OK);
    EXPECT_EQ(chain(), std::vector<void *>({c, a}));
    ASSERT_EQ(StoRE_RegionDeallocate(c, 1), QMV_OK);
    EXPECT_EQ(chain(), std::vector<void *>({a}));
    EXPECT_EQ(headerOf(a)->Prev.get(), headerOf(a));
    ASSERT_EQ(StoRE_RegionDeallocate(a, 1), QMV_OK);
    EXPECT_EQ(regionPool().ChainHead.get(), nullptr);
    EXPECT_EQ(regionPool().BlockCount, 0u);
}

TEST_F(BlockTest, FreeingWhatIsNoLiveBlockIsRefusedWithTheTasksMessage) {
    void *kept = allocate(40);
    void *freed = allocate(40);
    ASSERT_EQ(StoRE_RegionDeallocate(freed, 1), QMV_OK);
    int onStack = 0;
    struct Address {
        const char *what;
        void *address;
    } addresses[] = {{"freed before", freed},
                     {"inside a block", static_cast<char *>(kept) + 8},
                     {"outside the pool", &onStack},
                     {"null", nullptr}};
    // The task's state picks the message: without a control area or a transaction it is
    // QMV048036E, even if a terminal is set; with a transaction it is QMV048035E without a
    // terminal and QMV048004E with one.
    struct Task {
        bool tca, transaction;
        const char *terminal, *message;
    } tasks[] = {{false, false, "", "QMV048036E"},
                 {true, false, "T001", "QMV048036E"},
                 {true, true, "", "QMV048035E"},
                 {true, true, "T001", "QMV048004E"}};
    uint32_t refused = 0;
    for (const Task &t : tasks) {
        // The task lives for one turn of the loop; its destructor takes the control area away
        // again before the next state is set up.
        std::unique_ptr<FakeTask> task(t.tca ? new FakeTask(t.transaction, t.terminal) : nullptr);
        for (const Address &a : addresses) {
            testing::internal::CaptureStderr();
            // With 0 as the second argument a bad address is refused with a code and the caller
            // goes on; with 1, as at the end of this test, the same address halts the region.
            EXPECT_EQ(StoRE_RegionDeallocate(a.address, 0), STORE_EINVALIDADDR) << a.what;
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find(t.message), std::string::npos) << a.what << ": " << log;
            ++refused;
        }
    }
    // Four task states times four addresses: 16 refusals, each of them counted.
    EXPECT_EQ(moved(STORE_STAT_REFUSED), refused);
    EXPECT_EQ(chain(), std::vector<void *>({kept}));
    expectHalt([&] { StoRE_RegionDeallocate(freed, 1); }, "Invalid region pool address being freed.");
}

TEST_F(BlockTest, AnOverwrittenTrailingGuardIsReportedAndTheBlockKept) {
    char *p = static_cast<char *>(allocate(10)); // a user area of 12 bytes
    // The user area ends at byte 12, so this changes the first byte of the trailing guard and
    // nothing else.
    p[12] = 'x';
    // This local hides the fixture's moved() for the rest of the test. It is a copy of p, so that
    // a resize which wrongly moved the block would show in it.
    void *moved = p;
    const std::function<uint32_t()> refusals[] = {
        [&] { return StoRE_RegionDeallocate(p, 0); },
        [&] { return StoRE_Reallocate(&moved, 100); },
    };
    for (const auto &refusal : refusals) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(refusal(), STORE_EINVALIDADDR);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("QMV048046E"), std::string::npos) << log;
    }
    EXPECT_EQ(moved, p);
    EXPECT_EQ(chain(), std::vector<void *>({p}));
    EXPECT_EQ(headerOf(p)->Guard, STORE_GUARD);
    expectHalt([&] { StoRE_RegionDeallocate(p, 1); }, "Invalid region pool address being freed.");
    // A damaged size is damage too: the block's end is nowhere to be read.
    headerOf(p)->TotalSize = 0x7FFFFFF0u;
    // With this size the trailing guard would be read about 2 GiB further on, so the size has to
    // be checked before it is used to find the guard.
    EXPECT_EQ(StoRE_RegionDeallocate(p, 0), STORE_EINVALIDADDR);
    // The true total again, 24 + 12 + 4. With the trailing guard written back too, the free
    // succeeds, so the refusals changed nothing in the block or its links.
    headerOf(p)->TotalSize = 40;
    const uint32_t guard = STORE_GUARD;
    std::memcpy(p + 12, &guard, 4);
    EXPECT_EQ(StoRE_RegionDeallocate(p, 1), QMV_OK);
}

TEST_F(BlockTest, ReallocationKeepsContentTagAndOwner) {
    PoolHandle *pool = regionPool().PoolHandle;
    // Moving a block must mend the links to it: alone, its links and the head point to itself;
    // otherwise a newer block is its neighbour and stays the head.
    for (bool alone : {true, false}) {
        char *p = static_cast<char *>(allocate(40, "QMV17ABC", 17));
        // Bytes 0 to 7 hold the tag, so the content to compare starts at 8.
        for (int i = 8; i < 40; ++i)
            p[i] = char(i);
        uint32_t barrierSize = 16; // raw heap storage right behind, so that growing moves the block
        void *barrier = StoMA_Alloc(pool, &barrierSize);
        void *other = alone ? nullptr : allocate(16);
        const uint32_t used = regionPool().Used, allocs = regionStat(STORE_STAT_ALLOCS);

        void *q = p;
        ASSERT_EQ(StoRE_Reallocate(&q, 400), QMV_OK);
        ASSERT_NE(q, static_cast<void *>(p)) << "the block moved";
        const char *n = static_cast<const char *>(q);
        EXPECT_EQ(std::memcmp(n, "QMV17ABC", 8), 0);
        for (int i = 8; i < 40; ++i)
            ASSERT_EQ(n[i], char(i)) << i;
        for (int i = 40; i < 400; ++i)
            ASSERT_EQ(n[i], 0) << i;
        EXPECT_EQ(headerOf(q)->Owner, 17u);
        EXPECT_EQ(headerOf(q)->TotalSize, 428u);
        EXPECT_EQ(trailer(q), STORE_GUARD);
        // The old block's total of 24 + 40 + 4 = 68 took 80 heap bytes, the new one's 428 takes
        // 448. The used figure moves by the difference, and the allocations item stays, as a
        // resize is no allocation.
        EXPECT_EQ(regionPool().Used - used, 448u - 80u);
        EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs);
        // The moved block keeps its place in the chain and does not become the newest: other,
        // allocated after it, still comes first.
        EXPECT_EQ(chain(), alone ? std::vector<void *>({q}) : std::vector<void *>({other, q}));
        // The address it had is no block any more.
        EXPECT_EQ(StoRE_RegionDeallocate(p, 0), STORE_EINVALIDADDR);

        // Shrinking keeps the place and the first bytes.
        void *r = q;
        ASSERT_EQ(StoRE_Reallocate(&r, 16), QMV_OK);
        EXPECT_EQ(r, q);
        EXPECT_EQ(headerOf(r)->TotalSize, 44u);
        EXPECT_EQ(trailer(r), STORE_GUARD);
        EXPECT_EQ(std::memcmp(r, "QMV17ABC\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16), 0);

        StoMA_Free(pool, barrier, barrierSize);
        EXPECT_EQ(StoRE_RegionDeallocate(r, 1), QMV_OK);
        if (other) {
            EXPECT_EQ(StoRE_RegionDeallocate(other, 1), QMV_OK);
        }
        EXPECT_EQ(regionPool().Used, baseline_);
    }
}

TEST_F(BlockTest, RefusedReallocationsLeaveTheBlock) {
    char *p = static_cast<char *>(allocate(40, "QMV17ABC"));
    std::memset(p + 8, 'k', 32);
    int onStack = 0;
    EXPECT_EQ(StoRE_Reallocate(nullptr, 10), STORE_EINVALIDREQ);
    // The zero size and the bad addresses are refused by request, while 1 MiB for the live block
    // is refused for lack of room. In that last case the old block must stay valid with its
    // content, since the caller still holds it.
    struct Case {
        void *block;
        uint32_t size, rc;
    } cases[] = {
        {p, 0, STORE_EINVALIDREQ},
        {&onStack, 10, STORE_EINVALIDADDR},
        {nullptr, 10, STORE_EINVALIDADDR},
        {p, 1u << 20, STORE_ENOSTORAGE},
    };
    for (const Case &c : cases) {
        // The call gets a copy of the address, so p stays usable and any write to the slot can be
        // seen.
        void *slot = c.block;
        EXPECT_EQ(StoRE_Reallocate(&slot, c.size), c.rc) << c.block << " " << c.size;
        EXPECT_EQ(slot, c.block);
    }
    for (int i = 8; i < 40; ++i)
        ASSERT_EQ(p[i], 'k');
    EXPECT_EQ(chain(), std::vector<void *>({p}));
    EXPECT_EQ(StoRE_RegionDeallocate(p, 1), QMV_OK);
}

TEST_F(RegionStorageTest, UseBeforeStartUpAbendsTheTask) {
    void *p = nullptr;
    // The fixture here is the base one, whose storage is not started. The missing pool has to be
    // noticed before the arguments count, so &p will do as an address to free.
    const std::function<void()> calls[] = {
        [&] { StoRE_RegionAllocate(8, nullptr, 17, &p); },
        [&] { StoRE_RegionDeallocate(&p, 1); },
        [&] { StoRE_Reallocate(&p, 8); },
    };
    for (const auto &call : calls) {
        volatile bool abended = false;
        TRY {
            call();
        }
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        EXPECT_TRUE(abended);
    }
    EXPECT_EQ(symptomCount("No Region Pool set up"), 3u) << symptoms();
}

TEST_F(BlockTest, ThePoolIsShortOnStorageFromItsThresholdOn) {
    // allocate(1) costs 48 heap bytes, so one block brings the used figure exactly to the
    // threshold and a second to 48 above it.
    regionPool().Threshold = regionPool().Used + 48;
    EXPECT_EQ(StoRE_IsSOS(), 0);
    // Relative to the threshold, the used figure goes 0, +48, 0, -48. Each allocation that ends at
    // or above it is an event with a message; a free reports the end of the shortage just when it
    // brings the figure below.
    struct Step {
        bool allocate;
        int32_t sos;
        uint32_t events;
        const char *logged, *notLogged;
    } steps[] = {
        {true, 1, 1, "QMV048002", "QMV048006"},  // reaches the threshold exactly
        {true, 1, 2, "QMV048002", "QMV048006"},  // stays above it: counts and logs again
        {false, 1, 2, nullptr, "QMV048006"},     // back at the threshold: still short
        {false, 0, 2, "QMV048006", "QMV048002"}, // below it: logged once
    };
    std::vector<void *> blocks;
    for (const Step &s : steps) {
        testing::internal::CaptureStderr();
        if (s.allocate) {
            blocks.push_back(allocate(1));
        } else {
            EXPECT_EQ(StoRE_RegionDeallocate(blocks.back(), 1), QMV_OK);
            blocks.pop_back();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(StoRE_IsSOS(), s.sos);
        EXPECT_EQ(moved(STORE_STAT_SOS), s.events);
        if (s.logged) {
            EXPECT_NE(log.find(s.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(s.notLogged), std::string::npos) << log;
    }
    // Growing past the threshold by a resize neither counts nor logs.
    regionPool().Threshold = 0xFFFFFFFFu;
    // Allocated under the highest possible threshold, so that this block adds no event of its own.
    void *p = allocate(1);
    regionPool().Threshold = regionPool().Used + 48;
    testing::internal::CaptureStderr();
    ASSERT_EQ(StoRE_Reallocate(&p, 1000), QMV_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    // The answer follows the used figure and the threshold, not the events: the pool is short
    // although the resize reported nothing. The two events are those of the steps above.
    EXPECT_EQ(StoRE_IsSOS(), 1);
    EXPECT_EQ(moved(STORE_STAT_SOS), 2u);
    EXPECT_EQ(log.find("QMV048002"), std::string::npos) << log;
}

TEST_F(BlockTest, OverlapTellsRangesThatMeetTheRegionPool) {
    const PoolHandle *pool = regionPool().PoolHandle;
    char *base = static_cast<char *>(pool->Base.get());
    int onStack = 0;
    // The range is half open: one byte at base - 1 ends just before the pool, two bytes reach its
    // first byte. The length 0xFFFFFFFF from base - 16 must not wrap to an end below the pool, as
    // a 32-bit sum would.
    struct Case {
        const void *address;
        uint32_t length;
        int32_t overlaps;
    } cases[] = {
        {base - 1, 1, 0},
        {base - 1, 2, 1},
        {base - 16, 0xFFFFFFFFu, 1},
        {base + pool->Size - 1, 1000, 1},
        {base + pool->Size, 1, 0},
        {&onStack, sizeof onStack, 0},
        // Beyond 4 GiB, a low word inside the pool means nothing.
        {base + (uintptr_t(1) << 32), 16, 0},
        {base + (uintptr_t(1) << 32) - 16, 32, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StoRE_Overlap(c.address, c.length), c.overlaps) << c.address << " + " << c.length;
}

TEST_F(BlockTest, EnumerationFindsATagInBothPoolsRegionBlocksFirst) {
    // Task-shared blocks as their allocation leaves them: a descriptor in a bucket of the hash table.
    auto plantTaskShared = [](const char *tag, uint16_t bucket) {
        uint32_t size = 40;
        // The heap size is passed by address, and its value after the call is what the descriptor
        // records.
        char *block = static_cast<char *>(StoMA_Alloc(section().TaskShPool.PoolHandle, &size));
        std::memset(block, 0, size);
        std::strncpy(block, tag, 8);
        // The descriptor is itself a region block, so planting one also lengthens the region
        // chain. It has no tag, which keeps it out of the search results.
        auto *desc = static_cast<StoRE_TaskShDesc *>(allocate(sizeof(StoRE_TaskShDesc), nullptr, 48));
        desc->Guard = STORE_GUARD;
        desc->Block = block;
        desc->BlockSize = size;
        desc->Owner = 48;
        StoRE_HashBucket &b = section().TaskShPool.HashTable[bucket];
        // The new descriptor goes in front of its bucket's chain, linked before the bucket points
        // to it.
        desc->Next = static_cast<StoRE_TaskShDesc *>(b.First.get());
        b.First = desc;
        b.Count += 1;
        return static_cast<void *>(block);
    };
    void *r1 = allocate(16, "QMV17LT");
    // Differs from the tag searched for just in the eighth byte, where the shorter tag has a zero;
    // a match on the first 7 characters would wrongly find it.
    allocate(16, "QMV17LTX");
    void *t1 = plantTaskShared("QMV17LT", 5);
    void *t2 = plantTaskShared("QMV17LT", 2);
    plantTaskShared("QMV99XX", 2);
    void *r3 = allocate(16, "QMV17LT");

    for (int round = 0; round < 2; ++round) {
        StoRE_EnumCursor cursor{};
        cursor.Start = 1;
        std::vector<void *> found;
        while (void *p = StoRE_DoEnumSearch("QMV17LT", &cursor))
            found.push_back(p);
        // Region blocks come newest first, so r3 precedes r1. Task-shared blocks come by bucket,
        // so t2 in bucket 2 precedes t1 in bucket 5 although it was planted later.
        EXPECT_EQ(found, std::vector<void *>({r3, r1, t2, t1}));
        // A finished search stays finished: calling again with the same cursor does not start
        // over. The second round shows that a new cursor does.
        EXPECT_EQ(StoRE_DoEnumSearch("QMV17LT", &cursor), nullptr);
        EXPECT_EQ(cursor.Phase, STORE_ENUM_ENDED);
    }
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    EXPECT_EQ(StoRE_DoEnumSearch("QMV17NO", &cursor), nullptr);
    EXPECT_EQ(StoRE_DoEnumSearch(nullptr, &cursor), nullptr);
    EXPECT_EQ(StoRE_DoEnumSearch("QMV17LT", nullptr), nullptr);
}

// A block that holds a live region mutex, freed with the live-mutex check on: the region halts.
KOVATEST_CHILD(freeLiveMutex) {
    // Each step has its own exit code, so the parent's failure output tells how far the child
    // came.
    if (SupPR_InitNames(nullptr) != 0) return 9;
    startStorage();
    void *plain = nullptr, *holder = nullptr;
    if (StoRE_RegionAllocate(100, "QMV17NOM", 17, &plain) != 0) return 10;
    if (StoRE_RegionDeallocate(plain, 1) != 0) return 11; // checked and found clean
    // Allocation zeroed this storage and nothing wrote to it, so the bytes looked for here were
    // put there by the free. The first 8 bytes, where the tag was, are left out.
    const char *fill = static_cast<char *>(plain) + 8;
    if (fill[0] != char(0xAB) || fill[1] != char(0xEF) || fill[2] != char(0xCD)) return 12;
    if (StoRE_RegionAllocate(100, "QMV17MTX", 17, &holder) != 0) return 13;
    // The mutex goes behind the tag: 8 + 60 bytes fit well into the 100 asked for. It is never
    // ended, so it is still live when its block is freed.
    SupPR_MutexInit(reinterpret_cast<SupPR_Mutex *>(static_cast<char *>(holder) + 8),
                    SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV1701M");
    StoRE_RegionDeallocate(holder, 1);
    // Reached just when the free returned instead of halting.
    return 14;
}

TEST_F(RegionStorageTest, FreeingABlockThatHoldsALiveMutexHaltsWhenChecked) {
    // Set before the child starts so that it inherits the setting, and removed afterwards so that
    // later tests run without the check.
    setenv("KOVA_CHECKLOCKS_ON_FREE", "1", 1);
    testing::internal::CaptureStderr();
    const int rc = kovatest::runChild("freeLiveMutex");
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("KOVA_CHECKLOCKS_ON_FREE");
    // An exit status keeps the low 8 bits, so 666 arrives as 666 - 512 = 154.
    EXPECT_EQ(rc, 666 % 256) << log;
    EXPECT_NE(log.find("(QMV17MTX) freed with mutex"), std::string::npos) << log;
    EXPECT_NE(log.find("QMV1701M still on chain"), std::string::npos) << log;
    EXPECT_EQ(symptomCount("Invalid region pool address being freed (contains live data)."), 1u)
        << symptoms();
}
