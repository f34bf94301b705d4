// Monitoring in a real region: the monitoring definition selects the fields, every task writes one record to
// the extrapartition queue CMON, and bad list items and an unusable queue are reported.
#include "inf/du/test/dumpfile.h"
#include "inf/ev/test/monitor_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace {

using namespace montest;
using kovatest::messageName;

TEST_F(MonitorRegion, OnlyTheMandatoryFieldsMakeA128ByteRecordInTableOrder) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"\"\n");
    startWith("MONA");
    ASSERT_TRUE(noted("a.done")) << console();
    const infev::Record r = recordOf("");
    ASSERT_FALSE(r.Entries.empty()) << messages();
    EXPECT_EQ(r.Length, 128u);
    std::vector<uint32_t> ids, lengths;
    for (const infev::Entry &e : r.Entries) {
        ids.push_back(e.Id);
        lengths.push_back(e.Length);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{89, 5, 6, 2, 1, 4}));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{8, 12, 12, 4, 4, 4}));
    EXPECT_EQ(r.Field(4)->Type, 0x50000u);
    EXPECT_EQ(r.Text(4).substr(1), "   ") << "one letter, blank-padded";
    EXPECT_GE(r.Field(6)->Word(0), r.Field(5)->Word(0)) << "written after the period began";
    EXPECT_NE(console().find(messageName(0x0C80300Cu)), std::string::npos);
}

// The process's usage is read only for the parts that selected fields hold: the CPU times (fields 8 and 211)
// and the read and write calls (215) still measure the task's period when they are all that is selected.
TEST_F(MonitorRegion, TheUsageFieldsAloneStillMeasureTheTasksPeriod) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"8, 211, 215\"\n");
    startWith("MONA");
    ASSERT_TRUE(noted("a.done")) << console();
    const infev::Record r = recordOf("CRAB");
    ASSERT_EQ(r.Entries.size(), 9u) << messages();
    const auto micros = [&](uint32_t id) {
        return uint64_t(r.Field(id)->Word(0)) * 1000000 + r.Field(id)->Word(1);
    };
    EXPECT_GT(micros(8) + micros(211), 0u) << "user and system CPU of the period";
    EXPECT_LT(micros(8) + micros(211), 60000000u);
    EXPECT_GE(r.Field(215)->Word(0), 2u) << "the task's two queue writes at least";
    EXPECT_LT(r.Field(215)->Word(0), 100000u);
}

// The default selection: every field; the start-up programs' task (CRAB) with the counts and clocks of its
// two queue writes.
TEST_F(MonitorRegion, EveryFieldByDefaultWithTheTasksCountsAndClocks) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"\"\nInclude=\"\"\n");
    startWith("MONA");
    ASSERT_TRUE(noted("a.done")) << console();
    const infev::Record r = recordOf("CRAB");
    ASSERT_EQ(r.Entries.size(), 92u) << messages();
    uint32_t size = 12;
    for (const infev::Entry &e : r.Entries)
        size += 12 + e.Length;
    EXPECT_EQ(r.Length, size);
    EXPECT_EQ(r.Entries.front().Id, 63u) << "table order";
    EXPECT_EQ(r.Field(42)->Word(0), 2u) << "TD writes";
    EXPECT_EQ(r.Field(91)->Word(0), 2u) << "TD requests";
    EXPECT_EQ(r.Field(101)->Word(0), 2u) << "TD clock measurements";
    EXPECT_GE(r.Field(96)->Word(0), 2u) << "region-code clock";
    EXPECT_EQ(r.Field(96)->Word(2) & 0x1u, 0u) << "stopped at task end";
    EXPECT_GE(r.Field(216)->Word(0), 2u) << "region CPU clock";
    EXPECT_EQ(r.Field(219)->Word(0) != 0, true) << "process id";
    EXPECT_EQ(r.Text(112), "T   ") << "task-end record";
    EXPECT_EQ(r.Text(71), "        ") << "the start-up programs' transaction names no program";
    EXPECT_EQ(r.Field(64)->Word(0), 0u) << "no clock misuse";
    const auto n = notes();
    EXPECT_EQ(n.at("a.writets"), "0");
    EXPECT_EQ(n.at("a.readq"), "0");
    EXPECT_EQ(n.at("a.sync"), "0");
    EXPECT_EQ(n.at("a.port"), "-") << "no collector, no port in the servers' environment";
    EXPECT_EQ(r.Field(44)->Word(0), 1u) << "TS reads";
    EXPECT_EQ(r.Field(47)->Word(0), 1u) << "TS main writes";
    EXPECT_EQ(r.Field(46)->Word(0), 0u) << "TS auxiliary writes";
    EXPECT_EQ(r.Field(92)->Word(0), 2u) << "TS requests";
    EXPECT_EQ(r.Field(11)->Word(0), 0u) << "the auxiliary TS clock: main storage only";
    EXPECT_EQ(r.Field(60)->Word(0), 1u) << "syncpoints";
    EXPECT_EQ(r.Field(24)->Word(0), 1u) << "the schedule clock, scheduling to the server's take";
    EXPECT_EQ(r.Field(24)->Word(2) & 0x3u, 0x2u) << "stopped";
    EXPECT_GE(r.Field(115)->Word(0), 1u) << "the programs' loads";
    EXPECT_NE(r.Text(98), std::string(21, ' ')) << "the unit of work's identifier";

    const std::string file = dir() + "/data/CMON.out";
    const Run listed = kovamon({file});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    const size_t line = listed.out.find("CRAB ");
    ASSERT_NE(line, std::string::npos) << listed.out;
    const std::string crab = listed.out.substr(line, listed.out.find('\n', line) - line);
    EXPECT_NE(crab.find(" 42=2 "), std::string::npos) << crab;
    // The task number, the period's start as local time, the start letter, the times, the record type and
    // the abend code (none).
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(crab, m,
                          std::regex(R"(^CRAB \S+ \S+ (\d+) \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} \S+ )"
                                     R"(\d+\.\d{6} \d+\.\d{6} T - )")))
        << crab;
    EXPECT_EQ(std::stoul(m[1]), r.Field(31)->Word(0)) << crab;
    const Run csv = kovamon({"--csv", file});
    EXPECT_EQ(csv.exit, 0);
    // A header, then a column per field: the fixed ones, then each count field that a record carries.
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(csv.out);
    for (std::string line; std::getline(in, line);) {
        rows.emplace_back();
        std::istringstream cells(line + ",");
        for (std::string cell; std::getline(cells, cell, ',');)
            rows.back().push_back(cell);
    }
    ASSERT_GE(rows.size(), 2u) << csv.out;
    const std::vector<std::string> fixed = {"transaction", "terminal", "user", "task",        "start",
                                            "start_type",  "elapsed",  "cpu",  "record_type", "abend"};
    ASSERT_GT(rows[0].size(), fixed.size()) << csv.out;
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + long(fixed.size())), fixed);
    const auto column = std::find(rows[0].begin(), rows[0].end(), "field_42");
    ASSERT_NE(column, rows[0].end()) << rows.size();
    bool seen = false;
    for (const auto &row : rows) {
        EXPECT_EQ(row.size(), rows[0].size()) << "one cell per column";
        if (row[0] != "CRAB" || row.size() != rows[0].size()) continue;
        seen = true;
        EXPECT_EQ(row[size_t(column - rows[0].begin())], "2") << "TD writes";
        EXPECT_EQ(row[3], std::to_string(r.Field(31)->Word(0)));
        EXPECT_EQ(row[9], "-");
    }
    EXPECT_TRUE(seen) << csv.out;

    // A damaged record in the middle is skipped, a truncated one ends the listing.
    const std::string sound = kovatest::readFile(file);
    ASSERT_GE(sound.size(), 2u);
    const std::string first = sound.substr(0, 2 + ((size_t(uint8_t(sound[0])) << 8) | uint8_t(sound[1])));
    const std::string damaged =
        first + std::string{0, 14} + std::string(14, 'x') + first + first.substr(0, 20);
    std::ofstream(dir() + "/damaged.dat") << damaged;
    const Run bad = kovamon({dir() + "/damaged.dat"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find(messageName(0x0C841405u)), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find(messageName(0x0C842409u)), std::string::npos) << bad.err;
    size_t lines = 0;
    for (char c : bad.out)
        lines += c == '\n';
    EXPECT_EQ(lines, 2u) << bad.out;
    EXPECT_EQ(kovamon({dir() + "/none.dat"}).exit, 3);
    EXPECT_EQ(kovamon({}).exit, 2);
    const Run help = kovamon({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("usage: kovamon"), std::string::npos);
}

// The scheduling clocks of a task whose class is at its maximum: two tasks of a class of one started at
// once; the second waits in the queue until the first ends, its server-wait (221) and class-wait (222) clocks
// running all that time, and its record holds both; the first, never held back by its class, has no
// class wait.
TEST_F(MonitorRegion, TheSecondTaskOfAFullClassRecordsItsServerAndClassWaits) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"\"\nInclude=\"\"\n");
    std::filesystem::copy_file(std::string(KOVA_INFEV_PROGRAMS) + "/../conco_programs/COSTART.so",
                               dir() + "/bin/COSTART.so", std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", kovatest::programStanza("COSTART"));
    std::string t = kovatest::transactionStanza("MOSL", "MOSL");
    t.replace(t.find("TClass=no"), 9, "TClass=1");
    addStanza("TD", t);
    startWith("COSTART", {"MinServer=2", "MaxServer=2", "ClassMaxTasks=1"},
              {{"KOVATEST_START", "MOSL,MOSL"}});
    ASSERT_TRUE(kovatest::eventually([&] { return recordsOf("MOSL").size() == 2; }, 60s)) << messages();
    auto mosl = recordsOf("MOSL");
    // In the order they were written: the first ended first.
    const infev::Record &first = mosl[0], &second = mosl[1];
    for (const infev::Record *r : {&first, &second})
        ASSERT_TRUE(r->Field(221) != nullptr && r->Field(222) != nullptr && r->Field(24) != nullptr);
    EXPECT_EQ(first.Field(222)->Word(0), 0u) << "the first was not held back by its class";
    EXPECT_EQ(second.Field(222)->Word(0), 1u) << "the second waited for its class once";
    EXPECT_EQ(second.Field(221)->Word(0), 1u) << "and for a server while queued";
    // The wait lasted about the first task's run (0.6 s); microseconds in the second word.
    EXPECT_GE(second.Field(222)->Word(1), 400000u);
    // Each clock reads the time itself, a microsecond or so apart: the server wait spans the class wait,
    // the schedule clock both.
    EXPECT_GE(second.Field(221)->Word(1) + 1000, second.Field(222)->Word(1));
    EXPECT_GE(second.Field(24)->Word(1) + 1000, second.Field(221)->Word(1));
    for (uint32_t id : {221u, 222u, 24u})
        EXPECT_EQ(second.Field(id)->Word(2) & 0x3u, 0x2u) << id << " stopped by the server's take";
}

// A server writes its tasks' records through one descriptor of the queue's file that it keeps from task to
// task: after three tasks in the one server it still holds it open, once, and every task has its record.
// Its tasks' monitoring area is one it keeps too, started anew for each: the three records' clocks count the
// same, none of them the ones before it.
TEST_F(MonitorRegion, AServerKeepsOneDescriptorOfTheQueuesFileAndOneAreaFromTaskToTask) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"\"\nInclude=\"\"\n");
    std::filesystem::copy_file(std::string(KOVA_INFEV_PROGRAMS) + "/../conco_programs/COSTART.so",
                               dir() + "/bin/COSTART.so", std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", kovatest::programStanza("COSTART"));
    addStanza("TD", kovatest::transactionStanza("MOSL", "MOSL"));
    startWith("COSTART", {"MinServer=1", "MaxServer=1"}, {{"KOVATEST_START", "MOSL,MOSL,MOSL"}});
    ASSERT_TRUE(kovatest::eventually([&] { return recordsOf("MOSL").size() == 3; }, 60s)) << messages();
    const auto servers = running("kovaas");
    ASSERT_EQ(servers.size(), 1u);
    const std::string fds = "/proc/" + std::to_string(servers.begin()->second) + "/fd";
    const std::filesystem::path file = std::filesystem::canonical(dir() + "/data/CMON.out");
    size_t open = 0;
    for (const auto &e : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        open += std::filesystem::read_symlink(e.path(), ec) == file;
    }
    EXPECT_EQ(open, 1u);
    EXPECT_FALSE(recordsOf("CRAB").empty()) << "the start-up programs' task before them";
    const auto mosl = recordsOf("MOSL");
    for (uint32_t id : {96u, 216u}) {
        ASSERT_TRUE(mosl[0].Field(id) != nullptr && mosl[2].Field(id) != nullptr) << id;
        EXPECT_EQ(mosl[2].Field(id)->Word(0), mosl[0].Field(id)->Word(0)) << id;
    }
}

// Bad list items are reported one by one; a queue that is not defined leaves monitoring off.
TEST_F(MonitorRegion, BadItemsAreReportedAndAMissingQueueLeavesMonitoringOff) {
    monitoring("MonitorStatus=yes\nTDQ=NONE\nExclude=\"0, 256 ,36x,KOVAFILE,\"\nInclude=\"ALL\"\n");
    startWith("MONA");
    ASSERT_TRUE(noted("a.done")) << console();
    EXPECT_TRUE(consoleLine({messageName(0x0C80D03Au), "NONE"})) << messages();
    EXPECT_EQ(messageCount(0, messageName(0x0C80B032u)), 3u) << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0C80A02Eu), "ALL"}));
    EXPECT_EQ(messageCount(0, messageName(0x0C80300Cu)), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir() + "/data/CMON.out") && !records().empty());
}

// A queue that is not extrapartition leaves monitoring off; SET MONITOR cannot switch it on either.
TEST_F(MonitorRegion, AnIntrapartitionQueueLeavesMonitoringOff) {
    addStanza("TDD", kovatest::intrapartitionStanza("IPQ1", "none"));
    monitoring("MonitorStatus=yes\nTDQ=IPQ1\nExclude=\"\"\nInclude=\"\"\n");
    startWith("MONS");
    ASSERT_TRUE(noted("s.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["s.before"], "200");
    EXPECT_EQ(n["s.on.resp2"], "5");
    EXPECT_TRUE(consoleLine({messageName(0x0C80E03Eu), "IPQ1"})) << messages();
    EXPECT_EQ(messageCount(0, messageName(0x0C80300Cu)), 0u);
}

// SET MONITOR: a bad value is INVREQ 1; switching on with a good queue holds for tasks that start afterwards
// (the START's MONA), not for the task that switched it; without a usable queue it is INVREQ 5.
TEST_F(MonitorRegion, SetMonitorOnHoldsForTasksThatStartAfterwards) {
    monitoring("MonitorStatus=no\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"\"\n");
    startWith("MONS");
    ASSERT_TRUE(noted("s.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["s.before"], "200");
    EXPECT_EQ(n["s.bad.resp"], "16");
    EXPECT_EQ(n["s.bad.resp2"], "1");
    EXPECT_EQ(n["s.on.resp"], "0");
    EXPECT_EQ(n["s.after"], "201");
    EXPECT_EQ(n["s.start"], "0");
    ASSERT_TRUE(noted("a.done")) << console();
    EXPECT_EQ(recordOf("MONA").Length, 128u) << messages();
    for (const infev::Record &r : records())
        EXPECT_NE(r.Text(1), "CRAB") << "the switching task began unmonitored";
}

TEST_F(MonitorRegion, SetMonitorOnWithAQueueOfTheWrongKindIsInvreq5) {
    monitoring("MonitorStatus=yes\nTDQ=MOUT\nExclude=\"\"\nInclude=\"\"\n");
    startWith("MONS");
    ASSERT_TRUE(noted("s.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["s.before"], "200") << "the line-oriented queue left monitoring off";
    EXPECT_EQ(n["s.on.resp"], "16");
    EXPECT_EQ(n["s.on.resp2"], "5");
    EXPECT_EQ(n["s.after"], "200");
    EXPECT_TRUE(consoleLine({messageName(0x0C816072u), "MOUT"})) << messages();
}

// A monitored task's system dump (SNAP): the monitoring control area once (3200, 3204 of 860 bytes, 3201),
// and the task's area header and system fields in its own part (3202, 3205 of 28, 3206 of 956, 3203); the
// task started while the running tasks were at MaxServer carries that exception flag.
TEST_F(MonitorRegion, ASnapOfAMonitoredTaskHoldsTheControlAreaAndTheTasksArea) {
    monitoring("MonitorStatus=yes\nTDQ=CMON\nExclude=\"\"\nInclude=\"\"\n");
    startWith("MSNP", {"PCDump=no", "MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(noted("snp.done")) << console();
    EXPECT_EQ(notes().at("snp.resp"), "0");
    const std::string file = dir() + "/dumps/dir1/SNAP0001.dmp01";
    ASSERT_TRUE(kovatest::eventually([&] { return std::filesystem::exists(file); }, 60s)) << messages();
    ASSERT_TRUE(kovatest::eventually(
        [&] { return messages().find(messageName(0x0D00501Cu)) != std::string::npos; }, 60s))
        << messages();
    const auto recs = dumptest::readRecords(file);
    std::vector<std::pair<uint16_t, size_t>> system, task;
    for (size_t i = 0; i < recs.size(); ++i) {
        const uint16_t id = recs[i].Id;
        if (id >= 3200 && id <= 3206)
            (id == 3200 || id == 3204 || id == 3201 ? system : task).push_back({id, recs[i].Data.size()});
    }
    EXPECT_EQ(system, (std::vector<std::pair<uint16_t, size_t>>{{3200, 0}, {3204, 860}, {3201, 0}}));
    // Every part has its start and end; the dumping task's part holds its area.
    const std::vector<std::pair<uint16_t, size_t>> whole = {{3202, 0}, {3205, 28}, {3206, 956}, {3203, 0}};
    bool found = false;
    for (size_t i = 0; i + 4 <= task.size(); ++i)
        found = found || std::vector<std::pair<uint16_t, size_t>>(task.begin() + long(i),
                                                                  task.begin() + long(i) + 4) == whole;
    EXPECT_TRUE(found) << "the monitored task's part";
    const infev::Record r = recordOf("CRAB");
    ASSERT_NE(r.Field(64), nullptr);
    EXPECT_EQ(r.Field(64)->Word(0) & 0x200000u, 0x200000u) << "started at MaxServer";
}

} // namespace
