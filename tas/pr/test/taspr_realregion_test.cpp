// STARTed transactions in a real region, C programs run by its servers: program checks and abends (what the
// console says of each task's end, and whether the server that ran it goes on), the syncpoint exit's view of
// the transaction definition, and the exec trace of their commands.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class StartedTask : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_TASPR_PROGRAMS);
        for (const auto &[tran, program] : {std::pair{"PRSY", "PRSYNC"},
                                            {"PRFC", "PRFRST"},
                                            {"PRAB", "PRABND"},
                                            {"PRLK", "PRLINK"},
                                            {"PRKL", "PRKLNK"}})
            addStanza("TD", kovatest::runningTransactionStanza(tran, program));
        for (const char *tran : {"PRW1", "PRW2", "PRW3", "PRW4"})
            addStanza("TD", kovatest::runningTransactionStanza(tran, "PRWILD"));
    }
    // Starts the region; its start-up program STARTs the transactions of list, which run once it runs (a task
    // that ends its server while the region starts would end the region).
    void startStarting(const std::string &list) {
        startWith("PRSTRT", {"MinServer=1", "MaxServer=2"}, {{"KOVATEST_START", list}});
        ASSERT_TRUE(running()) << console();
    }
};

// After a command the program, not the region, runs: the check is the program's (ASRA, the message names
// the program) and its server ends after the task.
TEST_F(StartedTask, AProgramCheckAfterACommandAbendsASRAAndEndsItsServer) {
    startStarting("PRSY");
    EXPECT_EQ(notes()["start.PRSY"], "0");
    ASSERT_TRUE(noted("sync.pid")) << console();
    EXPECT_TRUE(consoleLine({messageName(0x03C17072u), "PRSYNC"})) << console();
    EXPECT_TRUE(consoleLine({messageName(0x0380F041u), "PRSY", "ASRA"})) << console();
    EXPECT_EQ(console().find(messageName(0x03C1606Du)), std::string::npos) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_EQ(notes().count("sync.after"), 0u);
    const std::string pid = notes()["sync.pid"];
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &[id, p] : running("kovaas"))
                if (std::to_string(p) == pid) return false;
            return true;
        },
        60s));
    EXPECT_EQ(state(), 1);
}

// Before the first command the task is still in region code: a runtime exception there (A158), which
// ends the task's process; the region goes on.
TEST_F(StartedTask, AProgramCheckBeforeTheFirstCommandIsARuntimeExceptionInRegionCode) {
    startStarting("PRFC");
    EXPECT_TRUE(consoleLine({messageName(0x03C1606Du)})) << console();
    EXPECT_TRUE(eventually([&] { return symptoms().find("A158") != std::string::npos; }, 60s)) << symptoms();
    EXPECT_EQ(console().find(messageName(0x03C17072u)), std::string::npos) << console();
    EXPECT_EQ(state(), 1);
}

// A task without a terminal that abends says so with its transaction, program and code.
TEST_F(StartedTask, AnUnhandledAbendOfATaskWithoutATerminalIsReported) {
    startStarting("PRAB");
    EXPECT_TRUE(consoleLine({messageName(0x03C1104Au), "PRAB", "PRABND", "WXYZ"})) << console();
    EXPECT_EQ(notes().count("abend.came.back"), 0u);
    EXPECT_EQ(state(), 1);
}

// Wild addresses in argument blocks: one that cannot be read abends its task ASRA, as the program's own check
// would, and the server goes on; an unaligned or a null one is no fault of the decoding.
TEST_F(StartedTask, AnUnreadableArgumentAddressAbendsItsTaskASRAAndTheServerGoesOn) {
    startWith("PRSTRT", {"MinServer=1", "MaxServer=1"}, {{"KOVATEST_START", "PRW1,PRW4,PRW2,PRW3"}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("wild.PRW3.resp")) << console();
    auto n = notes();
    for (const std::string tran : {"PRW1", "PRW4"}) {
        EXPECT_TRUE(consoleLine({messageName(0x0380F041u), tran, "ASRA"})) << console();
        EXPECT_EQ(n.count("wild." + tran + ".resp"), 0u) << tran;
    }
    for (const std::string tran : {"PRW2", "PRW3"})
        EXPECT_EQ(n.count("wild." + tran + ".resp"), 1u) << tran << ": the command came back";
    for (const std::string tran : {"PRW1", "PRW4", "PRW3"})
        EXPECT_EQ(n["wild." + tran + ".pid"], n["wild.PRW2.pid"]) << tran << ": one server ran them all";
    EXPECT_EQ(console().find(messageName(0x03C1606Du)), std::string::npos) << console();
    EXPECT_EQ(state(), 1);
}

// With the master, system, auxiliary-file and exec trace flags on, each command's text goes to the server's
// trace whatever the levels of the components.
TEST_F(StartedTask, TheExecTraceRecordsTheTextOfEachCommand) {
    const std::string trace = region_.dataPath() + "/trace";
    ASSERT_EQ(mkdir(trace.c_str(), 0700), 0) << errno;
    startWith("PRSTRT",
              {"MinServer=1", "MaxServer=2", "TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on",
               "TraceFlagExec=on", "TraceDirectorySystem=" + trace, "TraceSystemSpec=PIN=5"},
              {{"KOVATEST_START", "PRLK"}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("link.resp")) << console();
    EXPECT_EQ(notes()["link.resp"], "0");
    const auto traced = [&](const std::string &text) {
        for (const auto &f : std::filesystem::directory_iterator(trace))
            if (kovatest::readFile(f.path()).find(text) != std::string::npos) return true;
        return false;
    };
    // The trace files are whole once their processes have ended.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_TRUE(traced("EXEC KOVA LINK PROGRAM ('PRSPNT'"));
    EXPECT_TRUE(traced("EXEC KOVA SYNCPOINT"));
}

// The transactions above, and kovadef's client terminal with a region user of the test's login who may run
// CURD.
class StartedTaskWithKovadef : public StartedTask {
  protected:
    void SetUp() override {
        StartedTask::SetUp();
        if (HasFatalFailure()) return;
        const passwd *pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        if (std::strlen(pw->pw_name) > 8)
            GTEST_SKIP() << "the login name " << pw->pw_name << " is longer than a region user id";
        addStanza("UD", kovatest::userStanza(pw->pw_name, "", "", "1|64", "1|24"));
        for (const char *cls : {"TD", "WD"})
            addStanza(cls, "\n" + kovatest::readFile(std::string(KOVA_TASPR_KOVADEF_STANZAS) + "/" + cls +
                                                     ".stanza"));
    }
};

// A server killed inside a LINKed program (the thread's second LINK of the name, whose use the calling
// level keeps): the definition stays in use, so a delete is refused, until the application manager's clean-up
// of the dead server has ended the use; then the delete goes through, and the region goes on.
TEST_F(StartedTaskWithKovadef, AServerKilledInsideALinkedProgramLeavesNoUseOfItsDefinition) {
    startStarting("PRKL");
    ASSERT_TRUE(noted("kill.pid")) << console();
    EXPECT_EQ(notes()["kill.first"], "0");
    const pid_t server = pid_t(std::stol(notes()["kill.pid"]));
    kovatest::RpccOutput r = tool("kovadef", {"delete", "PD", "PRKSPN"}, true);
    EXPECT_NE(r.exit, 0) << "deleted while in use: " << r.text;
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_TRUE(eventually(
        [&] {
            r = tool("kovadef", {"delete", "PD", "PRKSPN"}, true);
            return r.exit == 0;
        },
        60s))
        << r.text << console();
    EXPECT_EQ(notes().count("kill.came.back"), 0u);
    EXPECT_EQ(state(), 1);
}

// The syncpoint exit (the sample exit program as exit 51) sees each transaction's Syncpoint setting.
class SyncpointExit : public StartedTask {
  protected:
    void SetUp() override {
        StartedTask::SetUp();
        if (HasFatalFailure()) return;
        log_ = region_.dataPath() + "/exit.log";
        std::filesystem::copy_file(KOVA_UEX_LIBRARY, dir() + "/bin/KOVAUEX.so",
                                   std::filesystem::copy_options::overwrite_existing);
        addStanza("PD", kovatest::programStanza("UEXSYN", "KOVAUEX", 51));
        addStanza("TD", kovatest::transactionStanza("PRNP", "PRSPNT", false, "no_prompt_finish"));
        addStanza("TD", kovatest::transactionStanza("PRPF", "PRSPNT", false, "prompt_finish"));
    }
    // The exit's calls for transaction tran, a line each.
    std::vector<std::string> calls(const std::string &tran) const {
        std::vector<std::string> out;
        std::ifstream f(log_);
        for (std::string line; std::getline(f, line);)
            if (line.find(" exit 51 tran " + tran) != std::string::npos) out.push_back(line);
        return out;
    }
    std::string log_;
};

TEST_F(SyncpointExit, ItSeesNoPromptFinishOnlyForATransactionDefinedSo) {
    startWith("PRSTRT", {"MinServer=1", "MaxServer=2"},
              {{"KOVATEST_START", "PRNP,PRPF"}, {"KOVAUEX_LOG", log_}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("syncpoint.PRNP") && noted("syncpoint.PRPF")) << console();
    EXPECT_EQ(notes()["syncpoint.PRNP"], "0");
    EXPECT_EQ(notes()["syncpoint.PRPF"], "0");
    for (const auto &[tran, expected] :
         {std::pair{"PRNP", " nopromptfinish 1"}, {"PRPF", " nopromptfinish 0"}}) {
        const auto lines = calls(tran);
        EXPECT_FALSE(lines.empty()) << tran << "\n" << kovatest::readFile(log_);
        for (const std::string &line : lines)
            EXPECT_NE(line.find(expected), std::string::npos) << line;
    }
}

} // namespace
