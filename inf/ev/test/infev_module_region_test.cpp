// The user monitoring module in a real region (the test module, tests/infev_module/libtestemp.so): ENTER
// PERFORM reaches its EnterAPI, whose code 3 writes a "D" record at once; WriteRecord's data is appended to
// each record, and data too long for a record is dropped with the task still monitored; Init's code 2 leaves
// its task unmonitored. ENTER's TRACEID out of range is INVREQ; ENTER without MONITOR writes a user trace
// entry.
#include "inf/ev/test/monitor_region.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace montest;
using kovatest::messageName;

class ModuleRegion : public MonitorRegion {
  protected:
    void SetUp() override {
        MonitorRegion::SetUp();
        if (HasFatalFailure()) return;
        for (const char *t : {"MENT", "MEI2", "MEBG"})
            addStanza("TD", kovatest::transactionStanza(t, std::string(t) == "MENT" ? "MENT" : "MONA"));
        // The mandatory fields and the record type: 144-byte records.
        monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"112\"\n", KOVA_TESTEMP_LIBRARY);
    }
    // The records of tran once its task-end record is there.
    std::vector<infev::Record> finished(const std::string &tran) {
        std::vector<infev::Record> got;
        kovatest::eventually(
            [&] {
                got = recordsOf(tran);
                return !got.empty() && got.back().Text(112) == "T   ";
            },
            60s);
        return got;
    }
    static const infev::Entry *userData(const infev::Record &r) {
        for (const infev::Entry &e : r.Entries)
            if (e.Type == 0xA0000u) return &e;
        return nullptr;
    }
};

TEST_F(ModuleRegion, EnterPerformReachesTheModuleWhoseRecordsCarryItsData) {
    startWith("MEST");
    ASSERT_TRUE(noted("e.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["e.range"], "16") << "TRACEID 200";
    EXPECT_EQ(n["e.perform"], "0");
    EXPECT_EQ(n["e.named"], "0");
    EXPECT_EQ(n["e.monitor"], "0");
    EXPECT_EQ(n["e.trace"], "0");
    const std::vector<infev::Record> ment = finished("MENT");
    ASSERT_EQ(ment.size(), 2u) << messages();
    EXPECT_EQ(ment[0].Text(112), "D   ") << "EnterAPI's code 3";
    const infev::Entry *d = userData(ment[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Id, 0u);
    EXPECT_EQ(d->Value, "enter=USER    /1/abcdefgh word=3") << "the default entry name; the user word kept";
    EXPECT_EQ(ment[0].Length, 144u + 12 + d->Length) << "user data unpadded";
    const infev::Entry *t = userData(ment[1]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Value, "enter=POINT2  /2/ word=5") << "what ReStart left in the user word is not kept";
    EXPECT_EQ(messageCount(0, messageName(0x0C80C036u)), 0u) << messages();
    // The plain point's user trace entry: TRACEID 0, the first 8 bytes of FROM, no RESOURCE.
    const std::string entry = std::string(4, '\0') + "userdata" + std::string(8, '\0');
    bool traced = false;
    for (const auto &f : std::filesystem::recursive_directory_iterator(dir()))
        if (f.path().extension() == ".kovausr" &&
            kovatest::readFile(f.path().string()).find(entry) != std::string::npos)
            traced = true;
    EXPECT_TRUE(traced) << "a user trace entry of ENTER TRACEID(0)";
}

TEST_F(ModuleRegion, InitsStopLeavesItsTaskUnmonitoredAndTooMuchUserDataIsDropped) {
    startWith("MEST");
    const std::vector<infev::Record> big = finished("MEBG");
    ASSERT_EQ(big.size(), 1u) << messages();
    EXPECT_EQ(userData(big[0]), nullptr);
    EXPECT_EQ(big[0].Length, 144u);
    EXPECT_TRUE(consoleLine({messageName(0x0C817076u), "MEBG"})) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0C80902Au), "77"})) << messages();
    // MEI2 and MEBG both ran their program to its end (two lines each).
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const std::string out = kovatest::readFile(dir() + "/data/mout.dat");
            size_t lines = 0;
            for (char c : out)
                lines += c == '\n';
            return lines == 4;
        },
        60s));
    EXPECT_TRUE(recordsOf("MEI2").empty()) << "Init returned 2";
}

} // namespace
