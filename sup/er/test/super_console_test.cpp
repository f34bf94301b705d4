// Message logging into the region's console files, with real processes: lines of every process land in the
// current console file with the logged-line header; the file switches by size; destinations, the
// event log and the assertion chain; a console mutex left by a dead process is released; lines written
// without the mutex by two processes at once come whole. The test program itself never writes to the
// console: its children do, and it reads the files.
#include "sup/er/test/super_region.h"

#include "inf/du/infdu.h"
#include "sup/os/supos_mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace supertest;

constexpr SupER_MessageNumber kAssertion =
    0x0E402009; // QMV057002E: condition, function, line, file, component

void logTagged(uint16_t destination, uint32_t msn, const char *tag) {
    SupER_Log(destination, kAssertion, msn, tag, "f", 1, "f.cpp", 57);
}

// Region start as the main process does it: the next console and symptom files, standard error on the first.
KOVATEST_CHILD(region_start) {
    if (!attachChild(2)) return 10;
    char console[SUPER_FILE_NAME_SIZE], symptoms[SUPER_FILE_NAME_SIZE];
    SupER_ConsoleRegionPreInit(console, symptoms);
    SupER_ConsoleRegionRCAInit(console, symptoms);
    SupER_ConsoleRegionPostInit();
    return 0;
}

// args: process id, destination, msn, tag.
KOVATEST_CHILD(log_one) {
    if (!attachChild(std::atoi(args[0].c_str()))) return 10;
    logTagged(uint16_t(std::strtoul(args[1].c_str(), nullptr, 0)), uint32_t(std::atoi(args[2].c_str())),
              args[3].c_str());
    return 0;
}

KOVATEST_CHILD(log_two_threads) {
    if (!attachChild(3)) return 10;
    auto body = [](char who) {
        for (int i = 0; i < 40; ++i) {
            const std::string tag = std::string("thread-") + who + "-" + std::to_string(i) + "-end";
            logTagged(SUPER_CONSOLE, 14, tag.c_str());
        }
    };
    std::thread a(body, 'a'), b(body, 'b');
    a.join();
    b.join();
    return 0;
}

KOVATEST_CHILD(assert_console_form) {
    if (!attachChild(3)) return 10;
    return mutextest::abends(
               [] { SUPER_FAIL_CONSOLE("(widgets == 3)", 57, 61, "A57A", SUPER_HALT_TASK, "widgets %d", 4); })
               ? 0
               : 1;
}

KOVATEST_CHILD(die_holding_console) {
    if (!attachChild(5)) return 10;
    SupPR_MutexLockFP(&ConCO_RCAptr->Error.ConsoleMutex);
    _exit(0);
}

// Before region memory exists: console lines go to standard error (the file args[0]), queue-only ones
// nowhere.
KOVATEST_CHILD(log_without_region) {
    const int fd = open(args[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    logTagged(SUPER_CONSOLE, 14, "to-stderr");
    logTagged(SUPER_CSMT, 14, "to-nowhere");
    return 0;
}

// args: the file, a tag, a count. Writes count lines of each shape that comes without the console mutex: a
// process's last line (no newline of its own) and a console line before region memory exists.
KOVATEST_CHILD(write_lines) {
    const int fd = open(args[0].c_str(), O_WRONLY | O_APPEND);
    dup2(fd, 2);
    close(fd);
    const std::string last = "last " + args[1] + " " + std::string(300, 'x');
    for (int i = 0, n = std::atoi(args[2].c_str()); i < n; ++i) {
        SupER_WriteLine(last.c_str());
        logTagged(SUPER_CONSOLE, 14, args[1].c_str());
    }
    return 0;
}

class ConsoleTest : public RegionTest {
  protected:
    void SetUp() override {
        RegionTest::SetUp();
        ASSERT_EQ(kovatest::runChild("region_start"), 0);
        console_ = currentConsole();
        ASSERT_FALSE(console_.empty());
    }
    void logFrom(int32_t id, uint16_t destination, const std::string &tag, uint32_t msn = 14) {
        ASSERT_EQ(kovatest::runChild(
                      "log_one", {std::to_string(id), std::to_string(destination), std::to_string(msn), tag}),
                  0);
    }
    std::string text() const { return kovatest::readFile(console_); }
    std::string console_;
};

TEST_F(ConsoleTest, LinesOfEveryProcessLandWithTheLoggedLineHeader) {
    EXPECT_EQ(console_, regionFile("console.") + console_.substr(console_.size() - 6));
    logFrom(3, SUPER_CONSOLE, "from-first");
    logFrom(4, SUPER_CONSOLE, "from-second");
    const std::vector<std::string> found = messages(text(), "QMV057002E");
    ASSERT_EQ(found.size(), 2u) << text();
    const std::regex shape = loggedLine("QMV057002E", "0014");
    EXPECT_TRUE(std::regex_match(found[0], shape)) << found[0];
    EXPECT_NE(found[0].find("from-first"), std::string::npos);
    EXPECT_TRUE(std::regex_match(found[1], shape)) << found[1];
    EXPECT_NE(found[1].find("from-second"), std::string::npos);
}

TEST_F(ConsoleTest, EveryRegionStartBeginsTheNextNumberedFile) {
    const std::string number = console_.substr(console_.size() - 6);
    ASSERT_EQ(kovatest::runChild("region_start"), 0);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%6.6d", std::atoi(number.c_str()) + 1);
    EXPECT_EQ(currentConsole(), regionFile("console.") + expected);
    EXPECT_EQ(kovatest::readFile(regionFile("symrecs.nam")).substr(regionFile("symrecs.").size()).size(), 6u);
}

TEST_F(ConsoleTest, FindNextSkipsFilesThatExist) {
    const int number = std::atoi(console_.substr(console_.size() - 6).c_str());
    char name[32];
    for (int n : {number + 1, number + 2}) {
        std::snprintf(name, sizeof name, "console.%6.6d", n);
        kovatest::writeFile(regionFile(name), "");
    }
    char next[SUPER_FILE_NAME_SIZE];
    ASSERT_EQ(SupER_ConsoleFindNext(next), QMV_OK);
    std::snprintf(name, sizeof name, "console.%6.6d", number + 3);
    EXPECT_EQ(std::string(next), regionFile(name));
}

// The file switches when it has grown past the limit (at least 100,000 bytes), never while a dump runs.
TEST_F(ConsoleTest, SwitchesFilesBySize) {
    struct Case {
        uint32_t limit;
        size_t filled;
        uint32_t dumping;
        bool switches;
    } const cases[] = {
        {50000, 60000, 0, false},  {50000, 100001, 0, true},  {0, 200000, 0, false},
        {50000, 100001, 1, false}, {150000, 150001, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.filled) + " " +
                     std::to_string(c.dumping));
        ASSERT_EQ(kovatest::runChild("region_start"), 0);
        const std::string before = currentConsole();
        definition()->MaxConsoleSize = c.limit;
        InfDU_Control(ConCO_RCAptr)->SystemDumpActive = c.dumping;
        kovatest::writeFile(before, std::string(c.filled, '.') + "\n");
        logFrom(3, SUPER_CONSOLE, "over-the-limit");
        InfDU_Control(ConCO_RCAptr)->SystemDumpActive = 0;
        const std::string after = currentConsole();
        EXPECT_EQ(after != before, c.switches);
        EXPECT_EQ(std::string(ConCO_RCAptr->Error.ConsoleFileName), after);
        const std::string old = kovatest::readFile(before);
        EXPECT_EQ(messages(old, "QMV057002E").size(), 1u);
        if (!c.switches) continue;
        // The old file hands over to the new one, and the new one says where it comes from.
        const std::vector<std::string> handOver = messages(old, "QMV057035I");
        ASSERT_EQ(handOver.size(), 1u);
        EXPECT_NE(handOver[0].find(after), std::string::npos);
        const std::vector<std::string> fresh = lines(kovatest::readFile(after));
        ASSERT_GE(fresh.size(), 2u);
        EXPECT_TRUE(std::regex_match(fresh[0], loggedLine("QMV057034I", "0057"))) << fresh[0];
        EXPECT_NE(fresh[0].find(before), std::string::npos);
        EXPECT_TRUE(std::regex_match(fresh[1], loggedLine("QMV010135I", "0057"))) << fresh[1];
        EXPECT_NE(fresh[1].find(SupPR_GetNames(0)), std::string::npos);
        // The next process follows the region to the new file.
        logFrom(4, SUPER_CONSOLE, "after-the-switch");
        EXPECT_EQ(messages(kovatest::readFile(after), "QMV057002E").size(), 1u);
    }
}

TEST_F(ConsoleTest, TwoThreadsLoggingAtOnceBothLand) {
    ASSERT_EQ(kovatest::runChild("log_two_threads"), 0);
    const std::string all = text();
    EXPECT_EQ(messages(all, "QMV057002E").size(), 80u);
    for (char who : {'a', 'b'})
        for (int i = 0; i < 40; ++i)
            EXPECT_NE(all.find(std::string("thread-") + who + "-" + std::to_string(i) + "-end"),
                      std::string::npos)
                << who << i << all.substr(0, 3000);
}

// Queues that cannot take the line give it to the console; an error line also goes to the event log.
TEST_F(ConsoleTest, DestinationsConsoleQueuesAndEventLog) {
    const std::string events = regionFile("events");
    setenv("KOVA_EVENTLOG_FILE", events.c_str(), 1);
    struct Case {
        uint16_t destination;
        size_t console;
    } const cases[] = {{SUPER_CSMT, 1}, {0x25, 1}, {0x24, 1}, {0, 0}, {SUPER_CONSOLE, 1}};
    int n = 0;
    for (const Case &c : cases) {
        const std::string tag = "destination-" + std::to_string(n++) + "-end";
        SCOPED_TRACE(tag);
        logFrom(3, c.destination, tag);
        size_t inConsole = 0;
        for (const std::string &line : messages(text(), "QMV057002E"))
            inConsole += line.find(tag) != std::string::npos;
        EXPECT_EQ(inConsole, c.console);
        EXPECT_NE(kovatest::readFile(events).find(tag), std::string::npos);
    }
    unsetenv("KOVA_EVENTLOG_FILE");
    unlink(events.c_str());
}

TEST_F(ConsoleTest, AssertionChainLogsConditionAndAbendCode) {
    ASSERT_EQ(kovatest::runChild("assert_console_form"), 0);
    const std::string all = text();
    const std::vector<std::string> condition = messages(all, "QMV057002E/0061");
    ASSERT_EQ(condition.size(), 1u) << all;
    for (const char *insert : {"(widgets == 3)", "super_console_test.cpp", " 57"})
        EXPECT_NE(condition[0].find(insert), std::string::npos) << insert;
    // The source file by its own name, never by a path of the machine that built it.
    EXPECT_EQ(condition[0].find("/super_console_test.cpp"), std::string::npos) << condition[0];
    const std::vector<std::string> abend = messages(all, "QMV057005E/0061");
    ASSERT_EQ(abend.size(), 1u) << all;
    EXPECT_NE(abend[0].find("A57A"), std::string::npos);
}

TEST_F(ConsoleTest, ConsoleMutexOfADeadProcessIsReleased) {
    ASSERT_EQ(kovatest::runChild("die_holding_console"), 0);
    SupPR_Mutex *mutex = &ConCO_RCAptr->Error.ConsoleMutex;
    ASSERT_EQ(SupOS_GetMutexState(mutex, 5), SUPOS_MUTEXSTATE_OWNED_BY_PROCESS);
    EXPECT_EQ(SupER_ConsoleMutexRelease(5), QMV_OK);
    EXPECT_EQ(SupOS_GetMutexState(mutex, 5), SUPOS_MUTEXSTATE_FREE);
    logFrom(3, SUPER_CONSOLE, "after-release");
    EXPECT_EQ(messages(text(), "QMV057002E").size(), 1u);
}

TEST(ConsoleWithoutRegion, ConsoleLineGoesToStandardErrorQueueLineNowhere) {
    kovatest::TempRegion region;
    const std::string out = region.dataPath() + "/stderr";
    ASSERT_EQ(kovatest::runChild("log_without_region", {out}), 0);
    const std::string text = kovatest::readFile(out);
    const std::vector<std::string> found = messages(text, "QMV057002E/0014 ");
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_NE(found[0].find("to-stderr"), std::string::npos);
    EXPECT_EQ(text.find("to-nowhere"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// Lines written at once by two processes on one file: each comes whole, never run into the other's.
TEST(ConsoleWithoutRegion, LinesOfTwoProcessesWrittenAtOnceEachComeWhole) {
    kovatest::TempRegion region;
    const std::string out = region.dataPath() + "/stderr";
    kovatest::writeFile(out, "");
    constexpr int kLines = 3000;
    const pid_t a = kovatest::spawnChild("write_lines", {out, "first", std::to_string(kLines)});
    const pid_t b = kovatest::spawnChild("write_lines", {out, "second", std::to_string(kLines)});
    EXPECT_EQ(kovatest::waitChild(a), 0);
    EXPECT_EQ(kovatest::waitChild(b), 0);
    const std::regex whole(
        R"(^(last (first|second) x{300}|QMV057002E/0014 .* Assertion (first|second) failed in )"
        R"(function f at line 1 of f\.cpp \(component 57\)\.)$)");
    const std::regex service(R"(^SERVICE_MESSAGE .* applies$)"); // the registry's word on the install path
    std::istringstream text(kovatest::readFile(out));
    int lines = 0, broken = 0;
    for (std::string line; std::getline(text, line);) {
        if (std::regex_match(line, whole))
            ++lines;
        else if (!std::regex_match(line, service) && ++broken <= 3)
            ADD_FAILURE() << "not whole: " << line;
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(lines, 4 * kLines);
}

} // namespace
