// The connections' and nodes' life cycles and the acquire retries in a real region, driven by the LU0
// runtime's callbacks over records a program stores: a node acquired acquires its connections, asked for
// or not; one to be released or discarded once acquired is, and a discarded node's record goes; an acquire
// the script refuses is retried once, 30 seconds later, by a thread of the listener process.
#include "com/lu/test/comlu_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace comlu_lifecycle_test {

using namespace std::chrono_literals;
using comlutest::eventRecords;
using comlutest::fileText;
using comlutest::word;
using FEPILifecycle = comlutest::FEPIRegion;

// The times (seconds) of the call log's lines of verb with the names given.
std::vector<double> callTimes(const std::string &log, const std::string &verb, const std::string &names) {
    std::vector<double> at;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" " + verb + " ") != std::string::npos && line.find(names) != std::string::npos)
            at.push_back(std::stod(line));
    return at;
}

TEST_F(FEPILifecycle, NodeCallbacksAcquireReleaseAndDiscardAndARefusedAcquireIsRetriedOnce) {
    startRegion(true, "", "FEPL", "APPL2 acquire refuse 2049 0\n");
    ASSERT_TRUE(noted("phase1.done")) << console();
    auto n = notes();
    for (const char *key : {"plant.ps", "plant.pool", "plant.t1", "plant.t2", "plant.n1", "plant.n2", "plant.n3",
                            "plant.c11", "plant.c12", "plant.c21", "add.c11", "add.c12", "add.c21", "acquire.n1",
                            "acquire.n2", "acquire.n3"})
        EXPECT_EQ(n[key], "0") << key;
    EXPECT_EQ(n["n1.acq"], "69");
    EXPECT_EQ(n["c11.acq"], "69"); // acquired with its node though no one asked
    EXPECT_EQ(n["c11.num"], "1");
    EXPECT_EQ(n["c12.code"], "2049");
    EXPECT_EQ(n["c12.acq"], "71"); // still wanted: its retry is due
    EXPECT_EQ(n["n2.acq"], "70");  // released as soon as it was acquired
    EXPECT_EQ(n["n2.num"], "1");
    EXPECT_EQ(n["c21.acq"], "70"); // a connection of a node being released is not acquired
    EXPECT_EQ(n["n3.resp2"], "117");

    const std::string cszl = fileText(dir() + "/data/CSZL.out");
    EXPECT_NE(cszl.find("QMV109025E"), std::string::npos) << cszl;
    EXPECT_NE(cszl.find("0x00000801"), std::string::npos) << cszl;
    EXPECT_NE(cszl.find("QMV109026I"), std::string::npos) << cszl; // N3's record is gone
    EXPECT_NE(cszl.find("N3"), std::string::npos) << cszl;
    // The retry: one acquire 30 s after the refused one, accepted this time.
    ASSERT_TRUE(noted("fepl.done")) << console(); // within 60 s
    n = notes();
    EXPECT_EQ(n["retried.acq"], "69");
    const std::string log = fileText(dir() + "/lurt.log");
    const auto acquires = callTimes(log, "ComLU_LU0AcquireConnection", "'N1      ' 'APPL2   '");
    ASSERT_EQ(acquires.size(), 2u) << log;
    EXPECT_NEAR(acquires[1] - acquires[0], 30.0, 1.0);
    EXPECT_EQ(callTimes(log, "ComLU_LU0AcquireConnection", "'N2      '").size(), 0u) << log;
    EXPECT_EQ(callTimes(log, "ComLU_LU0ReleaseNode", "'N2      '").size(), 1u) << log;
    EXPECT_EQ(callTimes(log, "ComLU_LU0DeleteNode", "'N3      '").size(), 1u) << log;
    // The failure's event record, written by a CLU0 task once the server is free.
    std::map<uint32_t, std::string> records;
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            records = eventRecords(fileText(dir() + "/data/CSZX.out"));
            return records.count(517) != 0;
        },
        30s))
        << console();
    EXPECT_EQ(word(records[517], 8), 195u);
    EXPECT_EQ(word(records[517], 12), 0x801u);
    EXPECT_EQ(records[517].substr(24, 24), "P1      T2      N1      ");

    stop();
}

} // namespace comlu_lifecycle_test
