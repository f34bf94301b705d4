// Transient data in a real region, a C program as the start-up transaction: the previous run's CSMT file
// backed up and emptied, WRITE OPERATOR's line and the region's own messages on CSMT, a program writing and
// reading extrapartition files, two servers reading one input file in turn, three servers moving one file's
// records to another at once, and a normal start that writes no error or warning of transient data.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;
using kovatest::programStanza;

class TDRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMTD_PROGRAMS);
        addStanza("TDD", kovatest::extrapartitionStanza("TOUT", "tout.dat", "output"));
        addStanza("TDD", kovatest::extrapartitionStanza("TINP", "tinp.dat", "input"));
        std::filesystem::create_directories(data());
        std::ofstream(data() + "/CSMT.out") << "previous run\r\n";
        std::ofstream(data() + "/tinp.dat") << "from outside\r\n";
    }
    std::string data() const { return dir() + "/data"; }
    std::string read(const std::string &name) const { return kovatest::readFile(data() + "/" + name); }
};

TEST_F(TDRegion, WriteOperatorAndTheRegionsMessagesReachCSMTAndProgramsUseExtrapartitionFiles) {
    startWith("TDA");
    ASSERT_TRUE(noted("a.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["a.op"], "0");
    EXPECT_EQ(n["a.op121"], "16") << "INVREQ";
    EXPECT_EQ(n["a.op121.resp2"], "1");
    EXPECT_EQ(n["a.writeq"], "0");
    EXPECT_EQ(n["a.readq"], "0");
    EXPECT_EQ(n["a.read"], "from outside");
    EXPECT_EQ(read("tout.dat"), "record1\r\n");

    const std::string csmt = read("CSMT.out");
    const size_t at = csmt.find("WRITE OPERATER API (0x6C02) Message ");
    ASSERT_NE(at, std::string::npos) << csmt;
    EXPECT_EQ(csmt.substr(at + 68, 10), std::string(": hello\0\r\n", 10));
    EXPECT_EQ(csmt.find("previous run"), std::string::npos) << "emptied at start";
    int backups = 0;
    for (const auto &e : std::filesystem::directory_iterator(data()))
        if (e.path().filename().string().rfind("CSMT.out.", 0) == 0) {
            ++backups;
            EXPECT_EQ(kovatest::readFile(e.path()), "previous run\r\n");
        }
    EXPECT_EQ(backups, 1);
    const std::string c = console();
    EXPECT_NE(c.find(messageName(0x05802008u)), std::string::npos);
    for (size_t i = c.find("QMV022"); i != std::string::npos; i = c.find("QMV022", i + 1))
        EXPECT_EQ(c[i + 9], 'I') << "no error or warning of transient data: " << c.substr(i, 80);
}

// Two servers read one input file in turn: each read takes the next record, past the end both get QZERO,
// and a record appended afterwards is the next one read.
TEST_F(TDRegion, TwoServersReadOneInputFileInTurnAndARecordAppendedAfterTheEndIsReadNext) {
    addStanza("TD", kovatest::transactionStanza("TDR2", "TDR2"));
    std::ofstream(data() + "/tinp.dat", std::ios::trunc) << "first\r\nsecond\r\nthird\r\n";
    startWith("TDR1", {"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(noted("r1.end")) << console();
    auto n = notes();
    EXPECT_NE(n["r1.pid"], n["r2.pid"]) << "two servers";
    EXPECT_EQ(n["r1.first"], "first");
    EXPECT_EQ(n["r2.first"], "second");
    EXPECT_EQ(n["r1.second"], "third");
    EXPECT_EQ(n["r2.end"], "23") << "QZERO";
    EXPECT_EQ(n["r1.end"], "23");
    std::ofstream(data() + "/tinp.dat", std::ios::app) << "fourth\r\n";
    std::ofstream(notes_, std::ios::app) << "appended=1\n";
    ASSERT_TRUE(noted("r1.done")) << console();
    n = notes();
    EXPECT_EQ(n["r1.appended.resp"], "0");
    EXPECT_EQ(n["r1.appended"], "fourth");
}

// Three servers at once read the records of one input queue and write each to one output queue, so that the
// queues' locks are contended on every request and pass between processes: every record is read by exactly
// one of them, each in the file's order, and written whole; none waited out its deadlock time-out (which
// would abend it AKCS) for a lock given back meanwhile.
TEST_F(TDRegion, ThreeServersMovingOneFilesRecordsAtOnceEachGetEveryRecordOnceAndNoneWaitsOutTheLock) {
    constexpr int RECORDS = 3000, WORKERS = 3;
    addStanza("TD", kovatest::transactionWithTimeout("TDWK", "TDWK", 20));
    {
        std::ofstream in(data() + "/tinp.dat", std::ios::trunc);
        for (int i = 0; i < RECORDS; ++i)
            in << "r" << 1000 + i << "\r\n";
    }
    startWith("TDWS", {"MinServer=4", "MaxServer=4"});
    std::vector<std::string> workers;
    ASSERT_TRUE(eventually(
        [&] {
            workers.clear();
            for (const auto &[key, value] : notes())
                if (key.size() > 6 && key.compare(key.size() - 6, 6, ".ready") == 0)
                    workers.push_back(key.substr(0, key.size() - 6));
            return workers.size() == WORKERS;
        },
        60s))
        << console();
    std::ofstream(notes_, std::ios::app) << "go=1\n";
    for (const std::string &w : workers)
        ASSERT_TRUE(noted(w + ".end")) << w << "\n" << console();
    auto n = notes();
    long moved = 0;
    for (const std::string &w : workers) {
        EXPECT_EQ(n[w + ".end"], "23") << w << ": QZERO ended it";
        EXPECT_EQ(n[w + ".write"], "0") << w;
        moved += std::stol(n[w + ".moved"]);
    }
    EXPECT_EQ(moved, RECORDS);
    std::istringstream out(read("tout.dat"));
    std::set<std::string> seen;
    std::map<std::string, int> last; // each worker's last record
    int lines = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        ASSERT_TRUE(line.size() > 2 && line.back() == '\r') << "whole line: " << line;
        const size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string record = line.substr(colon + 1, line.size() - colon - 2);
        EXPECT_TRUE(seen.insert(record).second) << record << " read twice";
        const int number = std::stoi(record.substr(1));
        int &before = last[line.substr(0, colon)];
        EXPECT_GT(number, before) << "in the file's order";
        before = number;
    }
    EXPECT_EQ(lines, RECORDS);
    EXPECT_EQ(seen.size(), size_t(RECORDS));
    EXPECT_EQ(console().find("AKCS"), std::string::npos);
}

} // namespace
