// Allocation wrappers: region storage taken, resized and freed for component 58 with the storage manager's
// answers passed back unchanged (bad sizes, no room, a block that is not one), and the trace every wrapper
// leaves: its entry text and an exit record with its exit id and result, also on success.
#include "sup/os/supos_alloc.h"

#include "inf/tr/test/inftr_fixture.h"
#include "sto/re/test/store_region.h"

#include <cstring>
#include <functional>
#include <string>

using namespace storetest;

namespace {

// Checks the half-open byte range from `from` up to but not including `to`: (block, 8, 40) looks
// at bytes 8 to 39. An empty range counts as zero.
bool allZero(const void *p, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (static_cast<const uint8_t *>(p)[i] != 0) return false;
    return true;
}

class SupOSAlloc : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
    }
};

} // namespace

TEST_F(SupOSAlloc, RegionBlocksAreTheStorageManagersOwnedByTheOperatingSystemLayer) {
    void *block = nullptr;
    // The size includes the tag: of the 40 bytes, 0 to 7 hold the 8 tag characters and the other
    // 32 must come back zeroed.
    ASSERT_EQ(SupOS_AllocateRE(40, "QMV58TST", &block), QMV_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "QMV58TST", 8), 0);
    EXPECT_TRUE(allZero(block, 8, 40));
    EXPECT_EQ(headerOf(block)->Owner, uint32_t(KOVA_COMP_SUPOS));

    // Fills bytes 8 to 39, so that after the resize byte 39 shows the old contents were kept to
    // their last byte, while 40 to 3999 must be zero. The block may move, which is why it is
    // passed by address and its header is looked up again.
    std::memset(static_cast<char *>(block) + 8, 0x5A, 32);
    ASSERT_EQ(SupOS_ReallocateRE(&block, 4000), QMV_OK);
    EXPECT_EQ(std::memcmp(block, "QMV58TST", 8), 0);
    EXPECT_EQ(static_cast<uint8_t *>(block)[39], 0x5A);
    EXPECT_TRUE(allZero(block, 40, 4000));
    EXPECT_EQ(headerOf(block)->Owner, uint32_t(KOVA_COMP_SUPOS));

    const uint32_t usedBefore = regionPool().Used;
    EXPECT_EQ(SupOS_DeallocateRE(block), QMV_OK);
    EXPECT_LT(regionPool().Used, usedBefore);
}

TEST_F(SupOSAlloc, StorageManagersRefusalsComeBackUnchanged) {
    struct Case {
        uint32_t size;
        const char *tag;
        uint32_t rc;
    } cases[] = {
        {0, nullptr, STORE_EINVALIDREQ},
        {4, "QMV58TST", STORE_EINVALIDREQ}, // a tagged block holds at least its tag
        {1u << 30, nullptr, STORE_ENOSTORAGE},
    };
    for (const Case &c : cases) {
        // Starts from a non-null value, so that the null check below proves a refused allocation
        // overwrites the caller's pointer.
        void *block = reinterpret_cast<void *>(uintptr_t(1));
        EXPECT_EQ(SupOS_AllocateRE(c.size, c.tag, &block), c.rc) << c.size;
        EXPECT_EQ(block, nullptr) << c.size;
    }

    void *block = nullptr;
    ASSERT_EQ(SupOS_AllocateRE(16, nullptr, &block), QMV_OK);
    std::memset(block, 0x33, 16);
    void *const before = block;
    // A resize that fails leaves the caller owning the old block: same address, contents intact to
    // the last byte (15), and still to be freed. Size 0 is refused in the same way and does not
    // act as a free.
    EXPECT_EQ(SupOS_ReallocateRE(&block, 1u << 30), STORE_ENOSTORAGE);
    EXPECT_EQ(block, before);
    EXPECT_EQ(static_cast<uint8_t *>(block)[15], 0x33);
    EXPECT_EQ(SupOS_ReallocateRE(&block, 0), STORE_EINVALIDREQ);
    EXPECT_EQ(block, before);
    EXPECT_EQ(SupOS_DeallocateRE(block), QMV_OK);
}

TEST_F(SupOSAlloc, FreeingWhatIsNotARegionBlockHaltsTheRegion) {
    void *block = nullptr;
    ASSERT_EQ(SupOS_AllocateRE(16, nullptr, &block), QMV_OK);
    // An exit status keeps only 8 bits, so code 666 is seen as 666 - 2 * 256 = 154. The halt
    // happens in the death test's child process, and this process goes on using the block.
    EXPECT_EXIT(SupOS_DeallocateRE(static_cast<char *>(block) + 4), ::testing::ExitedWithCode(666 % 256), "");
    // Byte 16 is the first one past the 16 requested. Flipping all its bits changes it whatever
    // the guard's value is, and the same XOR further down restores it, so that the last free
    // succeeds.
    static_cast<uint8_t *>(block)[16] ^= 0xFF; // the trailing guard
    EXPECT_EXIT(SupOS_DeallocateRE(block), ::testing::ExitedWithCode(666 % 256), "");
    static_cast<uint8_t *>(block)[16] ^= 0xFF;
    EXPECT_EQ(SupOS_DeallocateRE(block), QMV_OK);
}

namespace {

// Trace on for component 58 only; the records of one wrapper are picked out by its name.
class SupOSAllocTrace : public SupOSAlloc {
  protected:
    void SetUp() override {
        SupOSAlloc::SetUp();
        tracetest::startTrace();
        InfTR_MasterTraceArea &m = tracetest::master();
        // The table is cleared before the level is set for the one component; the other order
        // could wipe that level again.
        std::memset(m.LevelTable1, 0, sizeof m.LevelTable1);
        m.Selector = 1;
        m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = 1;
        InfTR_CachePtr->ProcessTypeIndex = tracetest::kProcessType;
        tracetest::setLevel(KOVA_COMP_SUPOS, 4);
    }
    void TearDown() override {
        // Tracing is switched off before the base TearDown, while the fixture's master area can
        // still be written.
        InfTR_MasterTraceArea &m = tracetest::master();
        m.TraceFlagMaster = m.TraceFlagSystem = m.TraceFlagBuffer = 0;
        tracetest::setLevel(KOVA_COMP_SUPOS, 0);
        SupOSAlloc::TearDown();
    }
    // What one call left in the ring. The counts reveal a missing or doubled record; the other
    // fields keep the values of the last match.
    struct Seen {
        std::string entryText;
        uint32_t exitClass = 0, exitId = 0, exitCode = 0;
        int entries = 0, exits = 0;
    };
    // Empties the ring, makes the call once and stores its result in rc, then scans the records.
    // Without the reset, the second SupOS_AllocateRE case would also count the records of the
    // first.
    static Seen traced(const char *name, const std::function<uint32_t()> &call, uint32_t *rc) {
        tracetest::resetRing();
        *rc = call();
        Seen seen;
        for (const tracetest::Record &r : tracetest::ringRecords()) {
            if (r.header.Component != KOVA_COMP_SUPOS) continue;
            // An entry record has the name from byte 1 and its text from byte 33. Going through
            // c_str() ends the name at its first NUL, and the whole name must match, so
            // SupOS_Allocate does not pick up records of SupOS_AllocateRE.
            if (r.header.Class == INFTR_CLASS_ENTRY &&
                tracetest::text(r.data, 1, 30).c_str() == std::string(name)) {
                ++seen.entries;
                seen.entryText = reinterpret_cast<const char *>(r.data.data()) + 33;
            } else if (r.header.Class != INFTR_CLASS_ENTRY &&
                       tracetest::text(r.data, 5, 30).c_str() == std::string(name)) {
                // In an exit record the id is the word at byte 0, the name starts at byte 5 and
                // the result is the word at byte 36.
                ++seen.exits;
                seen.exitClass = r.header.Class;
                seen.exitId = tracetest::word(r.data, 0);
                seen.exitCode = tracetest::word(r.data, 36);
            }
        }
        return seen;
    }
};

} // namespace

TEST_F(SupOSAllocTrace, EveryWrapperWritesItsEntryAndAnExitRecordWithItsIdAndResult) {
    // The cases share these two pointers and depend on their order: each resize and free works on
    // what the allocation before it stored.
    void *block = nullptr;
    void *task = nullptr;
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        std::string textStart;
        uint32_t id;
    } cases[] = {
        {"SupOS_AllocateRE", [&] { return SupOS_AllocateRE(24, "QMV58TRC", &block); }, "(24, QMV58TRC, 0x",
         4},
        {"SupOS_ReallocateRE", [&] { return SupOS_ReallocateRE(&block, 48); }, "(0x", 5},
        {"SupOS_DeallocateRE", [&] { return SupOS_DeallocateRE(block); }, "(0x", 3},
        {"SupOS_AllocateRE", [&] { return SupOS_AllocateRE(0, nullptr, &block); }, "(0, (none), 0x", 4},
        {"SupOS_Allocate", [&] { return SupOS_Allocate(32, &task); }, "(32, 0x", 1},
        // Whatever task storage answered the allocation, the block (or null) goes on to the other two.
        {"SupOS_Reallocate", [&] { return SupOS_Reallocate(&task, 64); }, "(0x", 2},
        {"SupOS_Deallocate", [&] { return SupOS_Deallocate(task); }, "(", 3},
    };
    for (const Case &c : cases) {
        uint32_t rc = 0;
        const Seen seen = traced(c.name, c.call, &rc);
        EXPECT_EQ(seen.entries, 1) << c.name;
        // rfind from position 0 can match only at the start, so this is a prefix test. The
        // expected texts stop where an address begins, since addresses differ from run to run.
        EXPECT_EQ(seen.entryText.rfind(c.textStart, 0), 0u) << c.name << ": " << seen.entryText;
        EXPECT_EQ(seen.exits, 1) << c.name;
        EXPECT_EQ(seen.exitClass, INFTR_CLASS_ERROR_EXIT) << c.name;
        EXPECT_EQ(seen.exitId, c.id) << c.name;
        // The exit record carries only the low 21 bits of the result: 0x12345678 would be recorded
        // as 0x145678.
        EXPECT_EQ(seen.exitCode, rc & 0x1FFFFFu) << c.name;
    }
}
