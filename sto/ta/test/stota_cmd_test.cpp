// GETMAIN and FREEMAIN as a program issues them: lengths, conditions and storage-violation abends, INITIMG
// and SHARED storage, and the violation record and counts they leave.
#include "sto/ta/test/stota_command.h"

#include <cstring>

using namespace stotatest;

namespace stota_cmd_test {

// Drives GETMAIN and FREEMAIN through the command interface and checks what a program sees (branch
// value, response, abend code, returned address) against what task storage records in the
// process's section and the region's counts. The fixture's helpers build an argument block and
// issue it; the tests then read the EIB, the latest abend and the two sections. The counts belong
// to the region and run on, so tests compare them with a value read beforehand.
constexpr uint32_t NOHANDLE = 1u << KOVA_BIT_NOHANDLE;

// GETMAIN SET(result) with the given options; the branch value.
struct Getmain {
    // Option bits decide which of the other members count: getmain() stores all of them in their
    // slots whatever the mask says.
    uint32_t mask;
    int16_t length;
    int32_t flength;
    uint8_t initimg;
};

} // namespace stota_cmd_test

using namespace stota_cmd_test;

class GetmainTest : public CommandTest {
  protected:
    // Returns 0 when the command came back, with or without a condition, and 1 when it abended the
    // level. SET is added to every mask, so callers pass only the other options.
    int getmain(const Getmain &g, void **result) {
        PinCA_ArgBlock b = command(KOVA_FN_GETMAIN, g.mask | (1u << KOVA_BIT_GETMAIN_SET));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_GETMAIN_SET], result);
        kova_slot_set16(b.ArgValues[KOVA_BIT_GETMAIN_LENGTH], g.length);
        kova_slot_set32(b.ArgValues[KOVA_BIT_GETMAIN_FLENGTH], uint32_t(g.flength));
        kova_slot_set64(b.ArgValues[KOVA_BIT_GETMAIN_INITIMG], g.initimg);
        return issue(&b);
    }
    // DATA carries the block's address itself, DATAPOINTER the address of a variable that holds
    // it. That variable is the local pointer, which lives until issue() returns.
    int freemain(void *address, bool byPointer = false, uint32_t mask = 0) {
        PinCA_ArgBlock b = command(KOVA_FN_FREEMAIN, mask);
        void *pointer = address;
        if (byPointer) {
            b.OpMask |= 1u << KOVA_BIT_FREEMAIN_DATAPOINTER;
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FREEMAIN_DATAPOINTER], &pointer);
        } else {
            b.OpMask |= 1u << KOVA_BIT_FREEMAIN_DATA;
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_FREEMAIN_DATA], address);
        }
        return issue(&b);
    }
    uint32_t item(uint32_t i) const { return regionSection().Stats[i].Value; }
};

TEST_F(GetmainTest, LengthsGiveTheirConditionsAndAbends) {
    constexpr uint32_t LENGTH = 1u << KOVA_BIT_GETMAIN_LENGTH, FLENGTH = 1u << KOVA_BIT_GETMAIN_FLENGTH;
    struct Case {
        const char *what;
        Getmain g;
        int branch;
        uint32_t resp;
        const char *abend;
        // Expected increases of STOTA_STAT_FAILED and STOTA_STAT_ABENDS. Despite its name,
        // refusedItem is not about STOTA_STAT_REFUSED, which counts releases.
        uint32_t refusedItem, abendItem;
    } cases[] = {
        {"LENGTH(-1)", {LENGTH | NOHANDLE, -1, 0, 0}, 0, KOVA_RESP_LENGERR, nullptr, 1, 0},
        {"FLENGTH(-5)", {FLENGTH | NOHANDLE, 0, -5, 0}, 0, KOVA_RESP_LENGERR, nullptr, 1, 0},
        {"LENGTH(0)", {LENGTH | NOHANDLE, 0, 0, 0}, 1, 0, "A47A", 0, 1},
        {"FLENGTH beyond the pool",
         {FLENGTH | NOHANDLE, 0, 0x7FFFFF00, 0},
         0,
         KOVA_RESP_NOSTG,
         nullptr,
         1,
         0},
        {"SHARED beyond the pool",
         {FLENGTH | NOHANDLE | (1u << KOVA_BIT_GETMAIN_SHARED), 0, 0x7FFFFF00, 0},
         0,
         KOVA_RESP_NOSTG,
         nullptr,
         1,
         0},
        // Without NOHANDLE and a HANDLE CONDITION label, a condition abends the level.
        {"LENGTH(-1) handled", {LENGTH, -1, 0, 0}, 1, KOVA_RESP_LENGERR, nullptr, 1, 0},
    };
    for (const Case &c : cases) {
        const uint32_t refused = item(STOTA_STAT_FAILED), abends = item(STOTA_STAT_ABENDS);
        // A marker no allocation returns: finding it unchanged afterwards shows that a failed
        // GETMAIN leaves the program's SET variable alone rather than nulling it.
        void *result = reinterpret_cast<void *>(uintptr_t(0x1234));
        EXPECT_EQ(getmain(c.g, &result), c.branch) << c.what;
        // A row can branch with 1 and still have no abend code here: the last one abends through
        // its unhandled condition, so its response is checked, and the abend count must not move.
        if (c.abend != nullptr) {
            EXPECT_EQ(abend(), c.abend) << c.what;
        } else {
            EXPECT_EQ(resp(), c.resp) << c.what;
        }
        EXPECT_EQ(result, reinterpret_cast<void *>(uintptr_t(0x1234))) << c.what;
        EXPECT_EQ(item(STOTA_STAT_FAILED), refused + c.refusedItem) << c.what;
        EXPECT_EQ(item(STOTA_STAT_ABENDS), abends + c.abendItem) << c.what;
    }
    // Set by the third row and still standing after the later ones, so NOSTG and LENGERR leave the
    // violation record as it was.
    EXPECT_EQ(mine().ViolationKind, 1u); // the GETMAIN of length 0
    EXPECT_EQ(mine().ViolationLength, 0u);
    EXPECT_EQ(mine().ShortOnStorage, 1u); // after NOSTG, until the next release
    EXPECT_EQ(mine().ChainCount, 0u);
}

TEST_F(GetmainTest, InitimgFillsPrivateStorageAndSharedStorageComesZeroed) {
    constexpr uint32_t LENGTH = 1u << KOVA_BIT_GETMAIN_LENGTH;
    void *filled = nullptr, *shared = nullptr, *nosuspend = nullptr;
    ASSERT_EQ(getmain({LENGTH | (1u << KOVA_BIT_GETMAIN_INITIMG), 100, 0, 0xAB}, &filled), 0);
    EXPECT_EQ(resp(), 0u);
    ASSERT_NE(filled, nullptr);
    // INITIMG covers the block from its first byte, so the command puts no 8-character tag at its
    // start.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(static_cast<uint8_t *>(filled)[i], 0xAB) << i;
    EXPECT_GE(reinterpret_cast<uintptr_t>(filled), 0x80000000u); // the GETMAIN pool

    ASSERT_EQ(getmain({LENGTH | (1u << KOVA_BIT_GETMAIN_SHARED), 64, 0, 0}, &shared), 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_GE(reinterpret_cast<uintptr_t>(shared), uintptr_t(storetest::TASKSH_ADDRESS));
    EXPECT_LT(reinterpret_cast<uintptr_t>(shared), 0x80000000u);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(static_cast<uint8_t *>(shared)[i], 0) << i;
    // NOSUSPEND changes nothing.
    ASSERT_EQ(getmain({LENGTH | (1u << KOVA_BIT_GETMAIN_NOSUSPEND), 16, 0, 0}, &nosuspend), 0);
    // Two private blocks and the shared one, which is on its owner's chain too while the task
    // runs.
    EXPECT_EQ(mine().ChainCount, 3u);

    // The oldest block goes first. The chain is most recent first, so this unlinks its tail, and
    // the next release its head.
    EXPECT_EQ(freemain(filled), 0);
    EXPECT_EQ(freemain(nosuspend, true), 0); // DATAPOINTER
    EXPECT_EQ(freemain(shared), 0);
    EXPECT_EQ(resp(), 0u);
    EXPECT_EQ(mine().ChainCount, 0u);
    // The task-shared block is gone: a second release of it is a violation.
    EXPECT_EQ(freemain(shared, true), 1);
    EXPECT_EQ(abend(), "A47B");
    EXPECT_EQ(mine().ViolationKind, 2u);
    EXPECT_EQ(mine().ViolationAddress.get(), shared);
}

TEST_F(GetmainTest, FreemainOfABadOrOverwrittenBlockAbends) {
    constexpr uint32_t LENGTH = 1u << KOVA_BIT_GETMAIN_LENGTH;
    void *block = nullptr;
    ASSERT_EQ(getmain({LENGTH, 40, 0, 0}, &block), 0);
    const uint32_t abends = item(STOTA_STAT_ABENDS);
    // An address within a live block is not enough: a release needs the exact start that GETMAIN
    // returned.
    char *inside = static_cast<char *>(block) + 8;
    EXPECT_EQ(freemain(inside), 1);
    EXPECT_EQ(abend(), "A47B");
    EXPECT_EQ(mine().ViolationAddress.get(), static_cast<void *>(inside));
    // A program's own address above 4 GiB is no storage it got either; the record cannot hold it.
    int local = 0;
    EXPECT_EQ(freemain(&local), 1);
    EXPECT_EQ(abend(), "A47B");
    EXPECT_EQ(mine().ViolationAddress.get(), nullptr);

    // With length 40 the descriptor's size is 48, so the tag fills offsets 40 to 47 and a single
    // changed byte there fails the comparison.
    static_cast<char *>(block)[40] = 'X'; // the first byte of the end tag
    EXPECT_EQ(freemain(block, true), 1);
    EXPECT_EQ(abend(), "A47C");
    EXPECT_EQ(mine().ViolationKind, 2u);
    EXPECT_EQ(mine().ViolationAddress.get(), block);
    EXPECT_EQ(mine().ChainCount, 1u); // kept for task end
    // One each for the inner address, the local variable and the overwritten tag.
    EXPECT_EQ(item(STOTA_STAT_ABENDS), abends + 3);
}
