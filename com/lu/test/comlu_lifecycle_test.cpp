// The connections' and nodes' life cycles and the acquire retries in a real region, driven by the LU0
// runtime's callbacks over records a program stores: a node acquired acquires its connections, asked for
// or not; one to be released or discarded once acquired is, and a discarded node's record goes; an acquire
// the script refuses is retried once, 30 seconds later, by a thread of the listener process.
#include "com/lu/test/comlu_region.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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
    startRegion(true, "", "FEPL", "APPL2 acquire refuse 2049 0\nAPPL2 acquire refuse 2049 0\n");
    ASSERT_TRUE(noted("phase1.done")) << console();
    auto n = notes();
    for (const char *key : {"plant.ps", "plant.pool", "plant.t1", "plant.t2", "plant.n1", "plant.n2",
                            "plant.n3", "plant.c11", "plant.c12", "plant.c21", "add.c11", "add.c12",
                            "add.c21", "acquire.n1", "acquire.n2", "acquire.n3"})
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
    // The second refusal, inside the 30 s, scheduled no second thread: one retry, 30 s after the first.
    EXPECT_EQ(answer("c12.again"), "0/0");
    EXPECT_EQ(n["c12.again.acq"], "71");
    auto acquires = callTimes(log, "ComLU_LU0AcquireConnection", "'N1      ' 'APPL2   '");
    ASSERT_EQ(acquires.size(), 3u) << log;
    EXPECT_LT(acquires[1] - acquires[0], 5.0);
    EXPECT_NEAR(acquires[2] - acquires[0], 30.0, 1.0);
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(
                                      std::chrono::milliseconds(static_cast<int64_t>(acquires[1] * 1000))) +
                                  31s);
    acquires =
        callTimes(fileText(dir() + "/lurt.log"), "ComLU_LU0AcquireConnection", "'N1      ' 'APPL2   '");
    EXPECT_EQ(acquires.size(), 3u);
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

// The SET commands' checks stop them before any resource is touched; a list command visits every
// connection, target by target, and one failure among several is 119; a release asked for while a refused
// acquire's retry is outstanding leaves the retry nothing to do.
TEST_F(FEPILifecycle, SetChecksListsAndARetryThatFindsNothingToDo) {
    startRegion(true, "", "FEPS", "APPL4 acquire refuse 2049 0\n");
    ASSERT_TRUE(noted("feps.done")) << console();
    const std::pair<const char *, const char *> answers[] = {
        {"node.num0", "16/131"},       {"node.num257", "16/131"},   {"node.num256", "16/119"},
        {"node.none", "16/117"},       {"node.acq72", "16/111"},    {"pool.unknown", "16/115"},
        {"pool.discarding", "16/110"}, {"target.serv72", "16/110"}, {"target.serv74", "0/0"},
        {"target.serv73", "0/0"},      {"conn.six", "16/119"},      {"conn.acquire4", "0/0"},
        {"conn.release4", "0/0"},
    };
    for (const auto &[key, want] : answers)
        EXPECT_EQ(answer(key), want) << key;
    auto n = notes();
    EXPECT_EQ(n["refused.code"], "2049");
    EXPECT_EQ(n["refused.acq"], "71"); // still wanted: the retry is outstanding
    EXPECT_EQ(n["settled.acq"], "70");
    EXPECT_EQ(n["plant.n9"], "0");
    EXPECT_EQ(answer("node.n9.acq69"), "0/0");
    EXPECT_EQ(n["n9.get"], "0");
    EXPECT_EQ(n["n9.retrycount"], "0"); // was 5

    const std::string log = fileText(dir() + "/lurt.log");
    std::vector<std::string> order;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("ComLU_LU0AcquireConnection pid");
        if (at == std::string::npos) continue;
        const size_t names = line.find("names '", at);
        order.push_back(line.substr(names + 7, 19));
    }
    const std::vector<std::string> want = {"N1      ' 'APPL1   ", "N2      ' 'APPL1   ",
                                           "N1      ' 'APPL2   ", "N2      ' 'APPL2   ",
                                           "N1      ' 'APPL4   "};
    EXPECT_EQ(order, want) << log;
    const std::string cszl = fileText(dir() + "/data/CSZL.out");
    EXPECT_NE(cszl.find("QMV109034E"), std::string::npos) << cszl; // the connections of T3
    EXPECT_NE(cszl.find("QMV109036E"), std::string::npos) << cszl;

    // The retry thread wakes 30 s after the refusal and acquires nothing.
    const auto refused = callTimes(log, "ComLU_LU0AcquireConnection", "'APPL4   '");
    ASSERT_EQ(refused.size(), 1u);
    // Nothing shows the thread's wake-up but the time: past it by a second, the log has no second acquire.
    const auto due = std::chrono::system_clock::time_point(
                         std::chrono::milliseconds(static_cast<int64_t>(refused[0] * 1000))) +
                     31s;
    std::this_thread::sleep_until(due);
    const std::string logAfter = fileText(dir() + "/lurt.log");
    EXPECT_EQ(callTimes(logAfter, "ComLU_LU0AcquireConnection", "'APPL4   '").size(), 1u) << logAfter;
    stop();
}

// The threads of a process.
size_t threadsOf(pid_t pid) {
    size_t n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// 64 connections installed, acquired, released by DISCARD POOL and installed again, three times: the table
// engine's storage in use is the same after each round and the listener process keeps no thread more.
TEST_F(FEPILifecycle, SixtyFourConnectionsInstalledAndDiscardedThreeTimesLeaveNothingBehind) {
    startRegion(true, "", "FEPW");
    std::map<std::string, std::string> n;
    std::vector<size_t> threads;
    for (int round = 1; round <= 3; ++round) {
        const std::string r = "round." + std::to_string(round);
        ASSERT_TRUE(noted(r + ".done")) << console();
        const auto listeners = running("kovalu");
        ASSERT_EQ(listeners.size(), 1u);
        threads.push_back(threadsOf(listeners.begin()->second));
        std::ofstream(notes_, std::ios::app) << r << ".seen=1\n";
    }
    ASSERT_TRUE(noted("fepw.done")) << console();
    n = notes();
    for (const char *key : {"install.ps", "install.targets", "install.nodes"})
        EXPECT_EQ(answer(key), "0/0") << key;
    for (int round = 1; round <= 3; ++round) {
        const std::string r = "round." + std::to_string(round);
        for (int k = 1; k <= 8; ++k) {
            EXPECT_EQ(answer(r + ".install." + std::to_string(k)), "0/0") << r << " " << k;
            EXPECT_EQ(answer(r + ".discard." + std::to_string(k)), "0/0") << r << " " << k;
            EXPECT_EQ(answer(r + ".pool." + std::to_string(k)), "16/115") << r << " " << k;
        }
        EXPECT_EQ(n[r + ".acquired"], "64") << r;
        EXPECT_EQ(n[r + ".gone"], "64") << r;
        EXPECT_EQ(n[r + ".bytes"], n["round.1.bytes"]) << r;
        EXPECT_EQ(n[r + ".blocks"], n["round.1.blocks"]) << r;
    }
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    const std::string cszl = fileText(dir() + "/data/CSZL.out");
    EXPECT_EQ(cszl.find("QMV109025E"), std::string::npos) << cszl; // no acquire failed: no retry
    stop();
}

// INSTALL and DISCARD through the commands: the property sets' option edges, list items that fail
// without stopping the others, a pool's members and connections (nodes acquired first), the members a pool
// refuses, and DISCARD POOL without connections (at once) and with acquired ones (pending until released).
TEST_F(FEPILifecycle, InstallAndDiscardThroughTheCommands) {
    startRegion(true, "", "FEPN", "APPL1 release 1500\nAPPL1 release 1500\n");
    ASSERT_TRUE(noted("fepn.done")) << console();
    const std::pair<const char *, const char *> answers[] = {
        {"ps.maxf127", "16/158"},
        {"ps.maxf1048577", "16/158"},
        {"ps.maxf128", "0/0"},
        {"ps.maxf1048576", "0/0"},
        {"ps.fjnum1", "16/157"},
        {"ps.fjnum100", "16/157"},
        {"ps.again", "16/170"},
        {"ps.format", "0/0"},
        {"ps.stsn", "16/153"},
        {"converse.formatted", "16/254"},
        {"nodes.three", "16/119"},
        {"nodes.bad", "16/163"},
        {"nodes.nolist", "16/119"}, // no list: names that are not valid
        {"targets.noappl", "16/167"},
        {"targets.two", "0/0"},
        {"targets.applused", "16/177"},
        {"targets.again", "16/174"},
        {"pool.unknownps", "16/171"},
        {"pool.p9", "16/115"}, // nothing added
        {"pool.p1", "0/0"},
        {"add.secondtarget", "16/180"},
        {"add.sametarget", "16/174"},
        {"pool.p2", "0/0"},
        {"add.otherpool", "16/179"},
        {"add.samenode", "16/173"},
        {"delete.notinstalled", "16/116"},
        {"discard.p2", "0/0"},
        {"gone.p2", "16/115"},
        {"discard.p1", "0/0"},
        {"pending.p1", "0/0"},
        {"discard.p1.again", "0/0"},
        {"gone.p1", "16/115"},
    };
    for (const auto &[key, want] : answers)
        EXPECT_EQ(answer(key), want) << key;
    auto n = notes();
    EXPECT_EQ(n["ps.format.value"], "1"); // a data stream's format whatever was asked
    EXPECT_EQ(n["conn.n3.acq"], "69");
    EXPECT_EQ(n["conn.n3.num"], "1");
    EXPECT_EQ(n["conn.n3.state"], "556");
    EXPECT_EQ(n["pending.p1.instl"], "551");

    const std::string cszl = fileText(dir() + "/data/CSZL.out");
    for (const char *text : {"QMV109014I", "QMV109015E", "QMV109011E", " N2", "QMV109031I", "QMV109032I"})
        EXPECT_NE(cszl.find(text), std::string::npos) << text << "\n" << cszl;
    EXPECT_EQ(comlutest::FEPIRegion::countFrom(cszl, 0, "QMV109032I"), 1u) << cszl; // the second logs nothing
    EXPECT_EQ(comlutest::FEPIRegion::countFrom(cszl, 0, "QMV109031I"), 2u)
        << cszl; // P2 at once, P1 at its end

    const std::string log = fileText(dir() + "/lurt.log");
    const auto adds = callTimes(log, "ComLU_LU0AddConnection", "'APPL1   ' args 544 546 0 0 530");
    EXPECT_EQ(adds.size(), 2u) << log; // N1 and N3 to APPL1, no STSN
    const auto nodeAcquire = callTimes(log, "ComLU_LU0AcquireNode", "'N3      '");
    const auto connAcquire = callTimes(log, "ComLU_LU0AcquireConnection", "'N3      ' 'APPL1   '");
    ASSERT_FALSE(nodeAcquire.empty()) << log;
    ASSERT_FALSE(connAcquire.empty()) << log;
    EXPECT_LE(nodeAcquire[0], connAcquire[0]);
    stop();
}

} // namespace comlu_lifecycle_test
