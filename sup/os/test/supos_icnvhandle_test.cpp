// Converter handles from the per-process pool: selection of a copy where no conversion is needed, the pool's
// 32 handles with close refusing a handle that is not open, names the table lacks, and the region-memory
// bracket halting the region when region memory cannot be attached.
#include "sup/os/test/icnv_region.h"

#include "kon/co/conco.h"
#include "test/support/kovatest.h"

#include <set>

using namespace icnvtest;

namespace {

class IcnvHandleTest : public IcnvRegionTest {};

} // namespace

TEST_F(IcnvHandleTest, SameCodeSetsCopyAndAShortTargetChangesNothing) {
    SupOS_Icnv h = SupOS_SafeIcnvOpen("Xelm-037", "Xelm-037");
    ASSERT_NE(h, SUPOS_ICNV_INVALID);
    const std::string in = "0123456789";
    char out[10] = {};
    const char *src = in.data();
    char *tgt = out;
    uint32_t sourceLength = 10, targetLength = 5;
    EXPECT_EQ(SupOS_SafeIcnvCode(h, &src, &sourceLength, &tgt, &targetLength), -56);
    EXPECT_EQ(sourceLength, 10u);
    EXPECT_EQ(targetLength, 5u);
    EXPECT_EQ(out[0], '\0');
    targetLength = 10;
    EXPECT_EQ(SupOS_SafeIcnvCode(h, &src, &sourceLength, &tgt, &targetLength), 0);
    EXPECT_EQ(std::string(out, 10), in);
    EXPECT_EQ(sourceLength, 0u);
    EXPECT_EQ(targetLength, 0u);
    EXPECT_EQ(src, in.data()); // a copy moves neither pointer
    EXPECT_EQ(tgt, out);
    EXPECT_EQ(SupOS_SafeIcnvClose(h), 0);
}

TEST_F(IcnvHandleTest, PairsWithoutTablesFallBackToACopy) {
    struct Case {
        const char *from, *to;
        bool copies;
    } cases[] = {
        {"Xelm-1252", "Xelm-5348", true}, // no table; the CCSIDs agree in their low 12 bits
        {"Xelm-950", "Xelm-850", true},   // no table; both PC, so the PC defaults need no conversion
        {"Xelm-037", "Xelm-850", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        SupOS_Icnv h = SupOS_SafeIcnvOpen(c.to, c.from);
        ASSERT_NE(h, SUPOS_ICNV_INVALID);
        const Through t = through(h, "Abc\xE9", 4);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.bytes == "Abc\xE9", c.copies);
        SupOS_SafeIcnvClose(h);
    }
    SupOS_ConvSelection s{};
    EXPECT_EQ(SupOS_OpenConversion(1252, 5348, 1, &s), -65);
    EXPECT_EQ(SupOS_OpenConversion(1252, 5348, 0, &s), -65);
    EXPECT_EQ(SupOS_OpenConversion(950, 850, 0, &s), -66); // without defaults the missing table shows
    EXPECT_EQ(SupOS_OpenConversion(950, 850, 1, &s), -65);
    EXPECT_EQ(SupOS_OpenConversion(931, 850, 1, &s), -62);
    EXPECT_EQ(SupOS_OpenConversion(850, 931, 1, &s), -61);
}

TEST_F(IcnvHandleTest, NamesTheTableLacksAndPairsWithoutEntriesOpenNothing) {
    errno = 0;
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", "KOI8-R"), SUPOS_ICNV_INVALID);
    EXPECT_EQ(errno, EINVAL);
    errno = 1234;
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", ""), SUPOS_ICNV_INVALID); // CCSID 0 has no code-set line
    EXPECT_EQ(SupOS_SafeIcnvOpen("Xelm-931", "UTF-8"), SUPOS_ICNV_INVALID);
    EXPECT_EQ(errno, 1234);
}

TEST_F(IcnvHandleTest, PoolHoldsThirtyTwoAndEachCloseCountsOnce) {
    std::vector<SupOS_Icnv> open;
    for (int i = 0; i < 32; ++i)
        open.push_back(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"));
    EXPECT_EQ(std::set<SupOS_Icnv>(open.begin(), open.end()).size(), 32u);
    EXPECT_EQ(open.back() == SUPOS_ICNV_INVALID, false);
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"), SUPOS_ICNV_INVALID); // the 33rd
    SupOS_IcnvInitProcess(); // a second build with every handle open frees none of them
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"), SUPOS_ICNV_INVALID);
    for (SupOS_Icnv h : open)
        EXPECT_EQ(SupOS_SafeIcnvClose(h), 0);
    // A second close, or a value that is no handle, is refused and leaves the free list as it is.
    EXPECT_EQ(SupOS_SafeIcnvClose(open[0]), -1);
    EXPECT_EQ(SupOS_IcnvClose(open[0]), -1);
    EXPECT_EQ(SupOS_SafeIcnvClose(SUPOS_ICNV_INVALID), -1);
    EXPECT_EQ(SupOS_SafeIcnvClose(reinterpret_cast<char *>(open[0]) + 1), -1);
    EXPECT_EQ(through(open[0], "A", 2).rc, -66); // a closed handle converts nothing
    std::set<SupOS_Icnv> again;
    for (int i = 0; i < 32; ++i)
        again.insert(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"));
    EXPECT_EQ(again.size(), 32u);
    EXPECT_EQ(again.count(SUPOS_ICNV_INVALID), 0u);
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"), SUPOS_ICNV_INVALID);
    for (SupOS_Icnv h : again)
        SupOS_SafeIcnvClose(h);
}

namespace {

// A region process of its own: its pool is full while the parent's is, and the table the parent loaded
// converts here too. Exit code 0 when so.
int childConverts(const std::string &want) {
    if (!storetest::joinRegion(2)) return 10;
    SupOS_IcnvInitProcess();
    std::vector<SupOS_Icnv> open;
    for (int i = 0; i < 32; ++i)
        open.push_back(SupOS_SafeIcnvOpen("Xelm-939", "UTF-8"));
    for (SupOS_Icnv h : open)
        if (h == SUPOS_ICNV_INVALID) return 11;
    if (SupOS_SafeIcnvOpen("Xelm-939", "UTF-8") != SUPOS_ICNV_INVALID) return 12;
    if (through(open[31], "A\xE6\x97\xA5", 8).bytes != want) return 13;
    for (SupOS_Icnv h : open)
        SupOS_SafeIcnvClose(h);
    return 0;
}

} // namespace

KOVATEST_CHILD(icnvPool) {
    return childConverts(args.at(0));
}

TEST_F(IcnvHandleTest, EachProcessHasItsOwnPoolOverTheSharedTables) {
    std::vector<SupOS_Icnv> open;
    for (int i = 0; i < 32; ++i)
        open.push_back(SupOS_SafeIcnvOpen("Xelm-939", "UTF-8"));
    const int32_t loaded = SupOS_IcnvControlBlock()->TableCount;
    const std::string want = sysConvert("IBM939", "UTF-8", "A\xE6\x97\xA5");
    EXPECT_EQ(kovatest::runChild("icnvPool", {want}), 0);
    EXPECT_EQ(SupOS_IcnvControlBlock()->TableCount, loaded); // the child found the table in the cache
    EXPECT_EQ(through(open[0], "A\xE6\x97\xA5", 8).bytes, want);
    for (SupOS_Icnv h : open)
        SupOS_SafeIcnvClose(h);
}

TEST_F(IcnvHandleTest, EmptySourceLeavesBothLengths) {
    SupOS_Icnv h = SupOS_IcnvOpen("UCS-2", "UTF-8");
    const char *src = "";
    char out[4];
    char *tgt = out;
    uint32_t sourceLength = 0, targetLength = 4;
    EXPECT_EQ(SupOS_IcnvCode(h, &src, &sourceLength, &tgt, &targetLength), 0);
    EXPECT_EQ(targetLength, 4u);
    EXPECT_EQ(SupOS_IcnvClose(h), 0);
}

TEST_F(IcnvHandleTest, AClosedPoolOpensNothingUntilBuiltAgain) {
    SupOS_Icnv h = SupOS_SafeIcnvOpen("UCS-2", "UTF-8");
    SupOS_IcnvEndProcess();
    EXPECT_EQ(SupOS_SafeIcnvOpen("UCS-2", "UTF-8"), SUPOS_ICNV_INVALID);
    EXPECT_EQ(SupOS_SafeIcnvClose(h), -1);
    SupOS_IcnvInitProcess();
    EXPECT_EQ(SupOS_SafeIcnvClose(h), 0);
}

TEST_F(IcnvHandleTest, OuterOperationsInAnApplicationServerKeepRegionMemoryForTheCall) {
    // Permanently attached: the share lock is not moved, and the operations run and give back their results.
    ConCO_MemAttached = 0;
    ConCO_ProcIsAppServer = 1;
    ConCO_PermAttached = 1;
    SupOS_Icnv h = SupOS_IcnvOpen("UCS-2", "UTF-8");
    const char *src = "A";
    char out[2];
    char *tgt = out;
    uint32_t sourceLength = 1, targetLength = 2;
    const int32_t rc = SupOS_IcnvCode(h, &src, &sourceLength, &tgt, &targetLength);
    const int32_t closed = SupOS_IcnvClose(h);
    ConCO_MemAttached = 1;
    ConCO_ProcIsAppServer = 0;
    ConCO_PermAttached = 0;
    ASSERT_NE(h, SUPOS_ICNV_INVALID);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(out, 2), std::string("A\0", 2));
    EXPECT_EQ(closed, 0);
}

TEST_F(IcnvHandleTest, OuterOperationsHaltTheRegionWhenRegionMemoryCannotBeAttached) {
    expectHalt(
        [] {
            ConCO_MemAttached = 0; // not attached, and no region to attach it from
            ConCO_MemKey = -1;
            ConCO_ProcIsAppServer = 0;
            SupOS_IcnvOpen("UCS-2", "UTF-8");
        },
        "ConCO_Attach failed in SupOS_IcnvOpen");
}
