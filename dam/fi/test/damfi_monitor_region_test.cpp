// File control's fields in a real monitoring record: a task of three READs and a WRITE, with the file group
// selected beside the mandatory fields, carries its counts and the file clock's measurements, the file
// group's fields in table order before the task's.
#include "dam/fi/test/damfi_kinds_region.h"
#include "inf/ev/infev_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace damfi_monitor_region_test {

using namespace std::chrono_literals;
using fctest::hex;
using fctest::key;
using fctest::record;

class FCMonitorRegion : public fctest::KindRegion {
  protected:
    void SetUp() override {
        kind_ = fctest::Kind::Structured;
        KindRegion::SetUp();
        if (HasFatalFailure()) return;
        keyFile("FILT", "T93M");
        if (HasFatalFailure()) return;
        // The template's queue CMON (data/CMON.out) receives the records.
        std::filesystem::create_directories(dir() + "/data");
        std::ofstream(dir() + "/database/MD/MD.stanza", std::ios::trunc)
            << "\n:ml13\nResourceDescription=\"\"\nAmendCounter=0\nModifiable=no\nConversational=no\n"
               "AdminConsoleMonitorStatus=no\nAdminConsoleMonitorPort=0\nUserMonitorModule=\"\"\n"
               "MonitorStatus=yes\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"KOVAFILE\"\n";
    }
};

TEST_F(FCMonitorRegion, ThreeReadsAndAWriteCountInTheFileGroupsFields) {
    runSteps({{"r1 read FILT k:" + hex(key(1))},
              {"r2 read FILT k:" + hex(key(2))},
              {"r3 read FILT k:" + hex(key(3))},
              {"w4 write FILT k:" + hex(key(4)) + " f:" + hex(record(4))}});
    infev::Record r;
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            for (const infev::Record &each : infev::Records(kovatest::readFile(dir() + "/data/CMON.out")))
                if (each.Text(1) == "CRAB") r = each;
            return r.Length != 0;
        },
        60s))
        << messages();
    ASSERT_NE(r.Field(36), nullptr);
    EXPECT_EQ(r.Field(36)->Word(0), 3u) << "READ";
    EXPECT_EQ(r.Field(39)->Word(0), 1u) << "WRITE";
    EXPECT_EQ(r.Field(93)->Word(0), 4u) << "every file request";
    EXPECT_EQ(r.Field(37)->Word(0), 0u) << "no REWRITE";
    EXPECT_EQ(r.Field(63)->Word(0), 4u) << "file clock measurements";
    std::vector<uint32_t> ids;
    for (const infev::Entry &e : r.Entries)
        ids.push_back(e.Id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{63, 200, 201, 36, 37, 38, 39, 40, 93, 89, 5, 6, 2, 1, 4}))
        << "the file group, then the mandatory fields, in table order";
}

} // namespace damfi_monitor_region_test
