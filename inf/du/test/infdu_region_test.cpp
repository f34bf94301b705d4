// Dumps of a real region with its dump directories: the transaction dump of an abend, the system dump that
// PCDump and SysDump make of it with every other server's part, the dump commands, a server that does not
// answer, and kovadump over every file (and over damaged copies of them).
#include "inf/du/test/dumpfile.h"
#include "kon/co/test/conco_poolview.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::messageName;
constexpr int CLEAN_EXIT = 666 % 256; // the exit code of a region that shut down normally

class DumpRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_INFDU_PROGRAMS);
        // Region control's tests' start-up program STARTs the transactions KOVATEST_START names.
        std::filesystem::copy_file(std::string(KOVA_INFDU_PROGRAMS) + "/../conco_programs/COSTART.so",
                                   dir() + "/bin/COSTART.so",
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("COSTART"));
        for (const char *tran : {"DUAB", "DUCM", "DUSN", "DUPD", "DUWT"}) {
            std::string t = kovatest::transactionStanza(tran, tran);
            t.replace(t.find("TransDump=no"), 12, "TransDump=yes");
            addStanza("TD", t);
        }
    }
    std::string dumps() const { return dir() + "/dumps"; }
    // The dump files of the region, by name (dir1/ASRA0001.dmp01, ...).
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const char *sub : {"dir1", "dir2"}) {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(dumps() + "/" + sub, ec))
                out.push_back(std::string(sub) + "/" + e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool fileAppears(const std::string &name) {
        return kovatest::eventually(
            [&] {
                const auto f = files();
                return std::find(f.begin(), f.end(), name) != f.end() &&
                       messages().find(messageName(0x0D00501Cu)) != std::string::npos;
            },
            60s);
    }
    struct Ran {
        int exit = -1;
        std::string out;
    };
    Ran kovadump(const std::vector<std::string> &args) const {
        std::vector<std::string> all = {stage_ + "/bin/kovadump"};
        all.insert(all.end(), args.begin(), args.end());
        const kovatest::Ran r = kovatest::runCaptured(all);
        return {r.exit, r.out};
    }
    // kovadump lists every dump file whole, and a cut and a bit-flipped copy of each without crashing.
    void everyFileReads() const {
        for (const std::string &f : files()) {
            const std::string path = dumps() + "/" + f;
            EXPECT_EQ(kovadump({"--summary", path}).exit, 0) << f;
            const std::string bytes = kovatest::readFile(path);
            std::ofstream(dir() + "/cut.dmp", std::ios::trunc) << bytes.substr(0, bytes.size() - 3);
            EXPECT_EQ(kovadump({dir() + "/cut.dmp"}).exit, 1) << f;
            std::string flipped = bytes;
            flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5A);
            std::ofstream(dir() + "/flipped.dmp", std::ios::trunc) << flipped;
            const int rc = kovadump({dir() + "/flipped.dmp"}).exit;
            EXPECT_TRUE(rc == 0 || rc == 1) << f << " " << rc;
        }
    }
    std::vector<dumptest::Record> records(const std::string &name) const {
        return dumptest::readRecords(dumps() + "/" + name);
    }
};

size_t count(const std::vector<dumptest::Record> &recs, uint16_t id) {
    return size_t(
        std::count_if(recs.begin(), recs.end(), [&](const dumptest::Record &r) { return r.Id == id; }));
}

TEST_F(DumpRegion, AnAbendWithTransDumpWritesATransactionDump) {
    startWith("COSTART", {"PCDump=no"}, {{"KOVATEST_START", "DUAB"}, {"KOVATEST_DB_PASSWORD", "hunter2"}});
    ASSERT_TRUE(noted("ab.ran")) << console();
    ASSERT_TRUE(fileAppears("dir1/ASRA0001.dmp01")) << messages();
    struct stat st;
    ASSERT_EQ(stat((dumps() + "/dir1/ASRA0001.dmp01").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto recs = records("dir1/ASRA0001.dmp01");
    ASSERT_GE(recs.size(), 8u);
    EXPECT_EQ(recs[0].Id, INFDU_REC_FILE_START);
    EXPECT_EQ(recs[1].Id, INFDU_REC_FILE_NAME);
    EXPECT_EQ(recs[1].Data, "ASRA0001.dmp");
    EXPECT_EQ(recs[2].Id, INFDU_REC_KIND);
    EXPECT_EQ(recs[2].Data, std::string("\1\0\0\0", 4));
    EXPECT_EQ(recs[3].Id, INFDU_REC_DATE);
    EXPECT_EQ(recs[3].Data.size(), 8u);
    EXPECT_EQ(recs[3].Data[2], '/');
    EXPECT_EQ(recs[4].Id, INFDU_REC_TIME);
    const auto part =
        std::find_if(recs.begin(), recs.end(), [](auto &r) { return r.Id == INFDU_REC_TASK_START; });
    ASSERT_NE(part, recs.end());
    ASSERT_EQ(part->Data.size(), 20u);
    EXPECT_EQ(part->Data.substr(4, 4), "DUAB");
    EXPECT_EQ(count(recs, INFDU_REC_TASK_START), 1u) << "a transaction dump: the task's own part";
    EXPECT_EQ(count(recs, INFDU_REC_TOOLKIT_START), 1u);
    EXPECT_GE(count(recs, INFDU_REC_TOOLKIT_LINE), 1u);
    EXPECT_TRUE(std::any_of(recs.begin(), recs.end(), [](const dumptest::Record &r) {
        return r.Id == INFDU_REC_TOOLKIT_LINE && r.Data.rfind("wexa: process ", 0) == 0;
    })) << "the peer-to-peer executive's state";
    EXPECT_EQ(count(recs, INFDU_REC_TASK_END), 1u);
    EXPECT_EQ(count(recs, INFDU_REC_ENV_START), 1u);
    EXPECT_EQ(recs.back().Id, INFDU_REC_ENV_END);
    bool masked = false;
    for (const auto &r : recs) {
        EXPECT_EQ(r.Data.find("hunter2"), std::string::npos) << "no secret in a dump";
        masked = masked || r.Data == "KOVATEST_DB_PASSWORD=********";
    }
    EXPECT_TRUE(masked);
    EXPECT_TRUE(consoleLine({messageName(0x0D003010u), "ASRA0001.dmp"}));
    EXPECT_TRUE(consoleLine({messageName(0x0D00501Cu), "ASRA0001.dmp"}));
    EXPECT_TRUE(consoleLine({messageName(0x0D014064u), "SysDump ABDump"}));
    // The number the next auto start goes on from: module 52's restart record, length 4 then "0001" (saved
    // just after the dump's end is logged).
    const std::string saved("\4\0"
                            "0001",
                            6);
    const auto restartRecord = [&] {
        const std::string restart = kovatest::readFile(dir() + "/region_restart");
        return restart.size() >= 52u * 258 + 6 ? restart.substr(52 * 258, 6) : std::string();
    };
    EXPECT_TRUE(kovatest::eventually([&] { return restartRecord() == saved; }, 10s)) << restartRecord();
    everyFileReads();
}

// With PCDump and SysDump the abend is a system dump: the region's part, the dumper's own part, and one part
// of every other process that has a task control area, each begun by its record 3257 or 3261.
TEST_F(DumpRegion, PCDumpAndSysDumpMakeTheAbendASystemDumpWithEveryServersPart) {
    startWith("COSTART", {"MinServer=4", "MaxServer=4"},
              {{"KOVATEST_START", "DUAB"}, {"KOVATEST_AWAIT", "go"}});
    ASSERT_TRUE(kovatest::eventually([&] { return running("kovaas").size() == 4; }, 60s)) << console();
    ASSERT_TRUE(running()) << console();
    std::ofstream(notes_, std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted("ab.ran")) << console();
    ASSERT_TRUE(fileAppears("dir1/ASRA0001.dmp01")) << messages();
    const auto recs = records("dir1/ASRA0001.dmp01");
    EXPECT_EQ(recs[2].Data, std::string("\1\0\0\0", 4));
    EXPECT_GE(count(recs, INFDU_REC_TASK_START), 4u)
        << "the dumper and three other servers\n"
        << kovadump({"--summary", dumps() + "/dir1/ASRA0001.dmp01"}).out << console();
    EXPECT_GE(count(recs, INFDU_REC_PROCESS_START), 1u) << "the region's other processes";
    EXPECT_EQ(recs.back().Id, INFDU_REC_TASK_END) << "one more 3258 after the last part";
    everyFileReads();
}

TEST_F(DumpRegion, TheDumpCommands) {
    startWith("COSTART", {"PCDump=no", "ABDump=no"}, {{"KOVATEST_START", "DUCM"}});
    ASSERT_TRUE(noted("cm.done")) << console();
    auto n = notes();
    EXPECT_EQ(n["setopt.resp"], "16") << "999 is INVREQ";
    EXPECT_EQ(n["inqopt.0"], "200") << "PCDump stays off";
    EXPECT_EQ(n["inqopt.1"], "201") << "ABDump was still switched on";
    EXPECT_EQ(n["inqoff.0"], "200");
    EXPECT_EQ(n["snapoff.resp"], "72");
    EXPECT_EQ(n["snapon.resp"], "0");
    EXPECT_EQ(n["long.resp"], "0");
    EXPECT_EQ(n["plain.resp"], "0");
    EXPECT_EQ(n["zero.resp"], "0");
    const auto f = files();
    // SNAP is the first dump; the three DUMP TRANSACTIONs follow.
    ASSERT_EQ(f, (std::vector<std::string>{"dir1/AB120002.dmp01", "dir1/PLN10003.dmp01",
                                           "dir1/SNAP0001.dmp01", "dir1/ZER10004.dmp01"}))
        << messages();
    EXPECT_TRUE(consoleLine({messageName(0x0D01606Cu), "65535"}));
    const auto snap = records("dir1/SNAP0001.dmp01");
    EXPECT_GE(count(snap, INFDU_REC_TASK_START), 2u) << "every server's part";
    const auto lengthy = records("dir1/AB120002.dmp01");
    ASSERT_EQ(count(lengthy, INFDU_REC_USER_DATA), 1u);
    for (const auto &r : lengthy)
        if (r.Id == INFDU_REC_USER_DATA) {
            EXPECT_EQ(r.Data.size(), 65535u);
            EXPECT_EQ(r.Data.substr(0, 9), "FROM AREA");
        }
    EXPECT_EQ(count(lengthy, INFDU_REC_TOOLKIT_START), 0u) << "FROM alone selects the user data class";
    const auto plain = records("dir1/PLN10003.dmp01");
    EXPECT_EQ(count(plain, INFDU_REC_TASK_START), 1u) << "no class: TASK";
    EXPECT_EQ(count(plain, INFDU_REC_TOOLKIT_START), 1u) << "TASK brings the toolkit state";
    EXPECT_EQ(count(plain, INFDU_REC_USER_DATA), 0u);
    const auto zero = records("dir1/ZER10004.dmp01");
    EXPECT_EQ(count(zero, INFDU_REC_USER_DATA), 0u) << "LENGTH(0): no user data";
    everyFileReads();
}

// A process that does not answer delays a system dump by the part wait only: the dump ends, says which
// process it passed by, and the region goes on. The stopped process is the RPC listener, idle in a test, so
// that it holds no region lock while it is stopped (whoever waits for a lock a stopped holder keeps, the
// dump's console line included, waits with it).
TEST_F(DumpRegion, ASystemDumpPassesByAProcessThatDoesNotAnswer) {
    startWith("COSTART", {"MinServer=2", "MaxServer=2"},
              {{"KOVATEST_START", "DUSN"}, {"KOVA_DUMP_PART_WAIT", "2"}});
    ASSERT_TRUE(noted("sn.pid")) << console();
    ASSERT_TRUE(running()) << console();
    const auto listener = running("kovarl");
    ASSERT_EQ(listener.size(), 1u) << console();
    const pid_t stopped = listener.begin()->second;
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    const auto began = std::chrono::steady_clock::now();
    std::ofstream(notes_, std::ios::app) << "go=1\n";
    const bool done = noted("sn.done");
    const auto took = std::chrono::steady_clock::now() - began;
    kill(stopped, SIGCONT);
    ASSERT_TRUE(done) << console();
    EXPECT_EQ(notes()["sn.resp"], "0");
    EXPECT_LT(took, 40s);
    EXPECT_TRUE(consoleLine({messageName(0x0D01907Au), std::to_string(stopped)})) << console();
    ASSERT_TRUE(fileAppears("dir1/SNAP0001.dmp01")) << messages();
    const auto recs = records("dir1/SNAP0001.dmp01");
    EXPECT_EQ(recs.back().Id, INFDU_REC_TASK_END);
    everyFileReads();
}

// The time of day, in seconds, of the first console line that holds every word; -1 when there is none.
double lineTime(const std::string &console, const std::vector<std::string> &words) {
    for (size_t at = 0; at < console.size();) {
        const size_t end = std::min(console.find('\n', at), console.size());
        const std::string line = console.substr(at, end - at);
        at = end + 1;
        if (!std::all_of(words.begin(), words.end(),
                         [&](const std::string &w) { return line.find(w) != std::string::npos; }))
            continue;
        int h = 0, m = 0;
        double sec = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %d:%d:%lf", &h, &m, &sec) == 3) return h * 3600 + m * 60 + sec;
    }
    return -1;
}

// Two system dumps asked for at once from two servers run one after the other: two whole files, each with
// the other servers' parts. A task of a third server that reaches a waiting point (a DELAY's interval
// control element) while they run resumes once both have ended, not between them. The idle listener,
// stopped, makes the first dump wait its part wait (2 s) for it, so that the task meets it.
TEST_F(DumpRegion, TwoSnapsAtOnceRunOneAfterTheOtherAndAThirdServersTaskWaitsForBoth) {
    startWith("COSTART", {"PCDump=no", "MinServer=4", "MaxServer=4"},
              {{"KOVATEST_START", "DUSN,DUSN,DUWT"}, {"KOVA_DUMP_PART_WAIT", "2"}});
    auto lines = [&](const std::string &key) {
        size_t n = 0;
        std::ifstream f(notes_);
        for (std::string line; std::getline(f, line);)
            n += line.rfind(key + "=", 0) == 0;
        return n;
    };
    ASSERT_TRUE(kovatest::eventually([&] { return lines("sn.pid") == 2 && lines("wt.pid") == 1; }, 60s))
        << console();
    ASSERT_TRUE(running()) << console();
    const auto listener = running("kovarl");
    ASSERT_EQ(listener.size(), 1u) << console();
    const pid_t stopped = listener.begin()->second;
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    std::ofstream(notes_, std::ios::app) << "go=1\n";
    const bool dumping = consoleHas(messageName(0x0D003010u));
    std::ofstream(notes_, std::ios::app) << "dumping=1\n";
    const bool done =
        kovatest::eventually([&] { return lines("sn.done") == 2 && lines("wt.resp") == 1; }, 90s);
    kill(stopped, SIGCONT);
    ASSERT_TRUE(dumping && done) << console();
    ASSERT_TRUE(fileAppears("dir1/SNAP0002.dmp01")) << messages();
    for (const char *name : {"dir1/SNAP0001.dmp01", "dir1/SNAP0002.dmp01"}) {
        SCOPED_TRACE(name);
        const auto recs = records(name);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(count(recs, INFDU_REC_FILE_START), 1u);
        EXPECT_GE(count(recs, INFDU_REC_TASK_START), 3u) << "the dumper's and both other tasks' parts";
        EXPECT_EQ(recs.back().Id, INFDU_REC_TASK_END);
    }
    auto n = notes();
    EXPECT_EQ(n["wt.resp"], "0");
    const std::string text = console();
    const double secondStarts = lineTime(text, {messageName(0x0D003010u), "SNAP0002.dmp"});
    const double secondEnds = lineTime(text, {messageName(0x0D00501Cu), "SNAP0002.dmp"});
    const double before = std::stod(n["wt.before"]) / 1e6, after = std::stod(n["wt.after"]) / 1e6;
    ASSERT_GT(secondStarts, 0) << text;
    ASSERT_GT(secondEnds, 0) << text;
    EXPECT_LT(before, secondStarts)
        << "the third server's task reached its waiting point during the first dump";
    // Still waiting when the second began; the second's end line follows the wake-up by a little.
    EXPECT_GT(after, secondStarts) << "it did not resume between the dumps\n" << text;
    EXPECT_GT(after, secondEnds - 0.05) << "it resumed as the second dump ended\n" << text;
    everyFileReads();
}

// The dump user exit sees every dump first: answering 1 it suppresses it; answering 7 it is disabled for the
// region (0x03C2B0C2 "standard") and the dumps go on without it.
TEST_F(DumpRegion, TheDumpUserExitSuppressesADumpOrIsDisabled) {
    std::filesystem::copy_file(stage_ + "/bin/KOVAUEX.so", dir() + "/bin/KOVAUEX.so",
                               std::filesystem::copy_options::overwrite_existing);
    addStanza("PD", kovatest::programStanza("UEXDMP", "KOVAUEX", 17));
    const std::string log = region_.dataPath() + "/exit.log";
    struct Case {
        const char *answer;
        size_t files;
        size_t calls;
    };
    for (const Case &c : {Case{"1", 0, 4}, Case{"7", 4, 1}}) {
        SCOPED_TRACE(c.answer);
        kovatest::writeFile(notes_, "");
        std::filesystem::remove(log);
        for (const std::string &f : files())
            std::filesystem::remove(dumps() + "/" + f);
        const size_t from = messages().size();
        startWith("COSTART", {"PCDump=no"},
                  {{"KOVATEST_START", "DUCM"}, {"KOVAUEX_ANSWER", c.answer}, {"KOVAUEX_LOG", log}});
        ASSERT_TRUE(noted("cm.done")) << console();
        size_t calls = 0;
        std::ifstream lines(log);
        for (std::string line; std::getline(lines, line);)
            calls += line.find(" exit 17 ") != std::string::npos;
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(files().size(), c.files) << messages();
        if (c.files > 0) {
            EXPECT_TRUE(consoleLine({messageName(0x03C2B0C2u), "standard"}));
        } else {
            EXPECT_EQ(messageCount(from, messageName(0x0D003010u)), 0u) << "no dump starts";
        }
        kill(main_, SIGTERM);
        ASSERT_EQ(exitCode(), CLEAN_EXIT) << console();
    }
}

// The dump number goes on over an auto start (kept in the restart file), goes from 9999 to 1 with message
// 0x0D001004, and starts again at 1 at a cold start; the shutdown dump is one of the dumps.
TEST_F(DumpRegion, TheDumpNumberGoesOnOverAnAutoStartWrapsAndStartsAgainCold) {
    startWith("COSTART", {"PCDump=no"}, {{"KOVATEST_START", "DUPD"}});
    ASSERT_TRUE(noted("pd.pid")) << console();
    ASSERT_TRUE(running());
    kill(main_, SIGTERM);
    ASSERT_EQ(exitCode(), CLEAN_EXIT) << console();
    EXPECT_EQ(files(), (std::vector<std::string>{"dir1/SHUT0001.dmp01"}));
    EXPECT_TRUE(consoleLine({messageName(0x0D004018u)}));
    // A snap in a region started again: auto, then (after the number is set to 9999) auto, then cold.
    struct Run {
        bool cold;
        const char *number; // put into the restart record first, when given
        const char *snap;
        bool wraps;
    };
    for (const Run &r : {Run{false, nullptr, "SNAP0002.dmp", false}, Run{false, "9999", "SNAP0001.dmp", true},
                         Run{true, nullptr, "SNAP0001.dmp", false}}) {
        SCOPED_TRACE(r.snap);
        if (r.number != nullptr) {
            std::fstream rest(dir() + "/region_restart", std::ios::in | std::ios::out | std::ios::binary);
            rest.seekp(52 * 258 + 2);
            rest.write(r.number, 4);
        }
        kovatest::writeFile(notes_, "");
        const size_t from = messages().size();
        if (r.cold)
            startWith("COSTART", {"PCDump=no"}, {{"KOVATEST_START", "DUSN"}});
        else
            autoStartWith("COSTART", {"PCDump=no"}, {{"KOVATEST_START", "DUSN"}});
        ASSERT_TRUE(noted("sn.pid")) << console();
        std::ofstream(notes_, std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted("sn.done")) << console();
        EXPECT_TRUE(consoleLine({messageName(0x0D00501Cu), r.snap})) << messages().substr(from);
        EXPECT_EQ(messageCount(from, messageName(0x0D001004u)), r.wraps ? 1u : 0u) << messages().substr(from);
        kill(main_, SIGTERM);
        ASSERT_EQ(exitCode(), CLEAN_EXIT) << console();
    }
    everyFileReads();
}

// The halt-time dump (the operator's dump signal, SIGUSR1 to the main process): a dirty system dump "DIRT"
// of kind 7, taken with the locks only tried, with the parts of the region's other processes (a task part of
// each server, a process part of the others), after which
// the region goes on and shuts down cleanly.
TEST_F(DumpRegion, TheDirtyDumpOfAHaltHoldsEveryProcesssPartAndTheRegionGoesOn) {
    startWith("COSTART", {"PCDump=no", "MinServer=2", "MaxServer=2"}, {{"KOVATEST_START", "DUPD"}});
    ASSERT_TRUE(noted("pd.pid")) << console();
    // The dump asks each server for its part through an event, which a server takes only once it is ready.
    const auto bothReady = [&] {
        const auto servers = running("kovaas");
        return servers.size() == 2 && std::all_of(servers.begin(), servers.end(), [&](const auto &s) {
                   return kovatest::PoolView::joined(region_.regionName(), main_, s.second);
               });
    };
    ASSERT_TRUE(kovatest::eventually(bothReady, 60s)) << console();
    ASSERT_TRUE(running()) << console();
    ASSERT_EQ(kill(main_, SIGUSR1), 0);
    // The file is read once the dump says it completed (a service line) and its last record is the closing
    // 3258: until then a part may be half written.
    const auto ended = [&](const std::string &name) {
        const std::string bytes = kovatest::readFile(dumps() + "/" + name);
        uint16_t last = 0;
        for (size_t at = 0; at + 8 <= bytes.size();) {
            uint16_t head[2];
            std::memcpy(head, bytes.data() + at, 4);
            const size_t next = at + 8 + head[1] + (4 - head[1] % 4) % 4;
            if (next > bytes.size()) return false;
            last = uint16_t(head[0] >> 4);
            at = next;
        }
        return last == INFDU_REC_TASK_END;
    };
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            const auto f = files();
            return f.size() == 1 && f[0].rfind("dir1/DIRT0001.dmp", 0) == 0 &&
                   console().find("Dump to DIRT0001.dmp completed") != std::string::npos && ended(f[0]);
        },
        60s))
        << messages();
    const auto recs = records(files()[0]);
    EXPECT_EQ(recs[0].Id, INFDU_REC_FILE_START);
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[2].Data, std::string("\7\0\0\0", 4)) << "kind 7";
    EXPECT_EQ(count(recs, INFDU_REC_TASK_START), 2u)
        << "both servers' parts\n"
        << kovadump({"--summary", dumps() + "/" + files()[0]}).out;
    EXPECT_GE(count(recs, INFDU_REC_PROCESS_START), 1u) << "the region's other processes";
    EXPECT_TRUE(running()) << "the region goes on";
    kill(main_, SIGTERM);
    ASSERT_EQ(exitCode(), CLEAN_EXIT) << console();
    everyFileReads();
}

} // namespace
