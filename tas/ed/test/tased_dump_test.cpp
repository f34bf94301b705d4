// The diagnostic records of a dump: a marked terminal or connection entry shows its marker between its
// markers, an unmarked one nothing; a task part without a session writes nothing.
#include "tas/ed/tased.h"
#include "tas/ed/tased_marker.h"
#include "tas/ed/tased_session.h"

#include "inf/du/test/dumpfile.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

namespace {

TEST(TasEDDump, AMarkedEntryShowsItsMarkerWholeAndAnUnmarkedOneNothing) {
    // MAP_32BIT keeps the marker below 4 GiB, since the test later compares its address as a
    // 32-bit word. The anonymous mapping starts zeroed, so fields not set here read as zero.
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto *marker = static_cast<TasED_IEntry *>(p);
    marker->Flags = TASED_FLAG_ACTIVE;
    marker->UseCount = 1;
    marker->Settings[TASED_SETTINGS_STOPFLAGS] = TASED_DEFAULT_STOPFLAGS;
    std::memcpy(marker->ResourceName, "T2", 3);
    std::memcpy(marker->DisplayTermId, "T1", 3);
    std::memcpy(marker->UserId, "USER1", 6);
    // One marker serves both passes; each pass starts with fresh zeroed entries, so the first dump
    // finds no marker.
    for (int cls : {int(REGDC_CLASS_TE), int(REGDC_CLASS_CO)}) {
        RegTE_IEntry te{};
        RegCO_IEntry co{};
        void *entry = cls == REGDC_CLASS_TE ? static_cast<void *>(&te) : static_cast<void *>(&co);
        {
            dumptest::DumpDir dir;
            ASSERT_EQ(dir.open(1), 0u);
            EXPECT_EQ(TasED_RegPrivateDump("T2", entry, cls), 0u);
            EXPECT_TRUE(dir.records().empty()) << cls;
        }
        // Hung only after the empty dump, so the marker pointer is the one thing in the entry that
        // differs between the two calls.
        if (cls == REGDC_CLASS_TE)
            te.EdfMarker = marker;
        else
            co.EdfMarker = marker;
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(2), 0u);
        EXPECT_EQ(TasED_RegPrivateDump("T2", entry, cls), 0u);
        const auto records = dir.records();
        // Fatal on a wrong count, because the lines below index three records.
        ASSERT_EQ(records.size(), 3u) << cls;
        EXPECT_EQ(records[0].Id, 2457);
        EXPECT_EQ(records[1].Id, 2459);
        EXPECT_EQ(records[1].Address, uint32_t(reinterpret_cast<uintptr_t>(marker)));
        ASSERT_EQ(records[1].Data.size(), 64u);
        EXPECT_EQ(uint8_t(records[1].Data[0]), 0x01);
        EXPECT_EQ(uint8_t(records[1].Data[4]), 1u);
        // The settings start at byte 8 of the record, so the index is added to 8.
        EXPECT_EQ(uint8_t(records[1].Data[8 + TASED_SETTINGS_STOPFLAGS]), 0x78);
        // The copied names keep their terminating zero and start five bytes apart: 44, 49, 54.
        EXPECT_STREQ(records[1].Data.c_str() + 44, "T2");
        EXPECT_STREQ(records[1].Data.c_str() + 49, "T1");
        EXPECT_STREQ(records[1].Data.c_str() + 54, "USER1");
        // The closing record has the lower id: the order is 2457, 2459, 2458.
        EXPECT_EQ(records[2].Id, 2458);
    }
    munmap(p, 4096);
}

TEST(TasEDDump, ATaskWithoutASessionAndARegionWithoutTheAnchorWriteNothing) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(3), 0u);
    EXPECT_EQ(TasED_Dump(1), 0u);
    EXPECT_EQ(TasED_Dump(0), 0u);
    EXPECT_EQ(TasED_Dump(2), 0u);
    // All three calls share one directory, so a record from any of them fails this check.
    EXPECT_TRUE(dir.records().empty());
}

} // namespace
