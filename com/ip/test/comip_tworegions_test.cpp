// Two real regions over TCP/IP on the loopback network: the pair itself first.
#include "inf/ev/infev_reader.h"
#include "reg/co/regco.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/programregion.h"
#include "test/support/tcppartner.h"
#include "test/support/tempregion.h"
#include "test/support/tracefiles.h"
#include "test/support/tworegions.h"

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <utility>

#include <gtest/gtest.h>

namespace {

using kovatest::Bytes;
using kovatest::TcpPartner;

// The start-up program that STARTs the transactions KOVATEST_START names.
const std::string COSTART = std::string(KOVA_COMIP_PROGRAMS) + "/../conco_programs/COSTART.so";

class Pair : public kovatest::TwoRegions {
  protected:
    // Starts both with A's front end ISCA, tells it to go and waits until it is done.
    void converse() {
        addPrograms(KOVA_COMIP_PROGRAMS);
        addPrograms(COSTART);
        a_.addStanza("TD", kovatest::runningTransactionStanza("ISCA", "ISCA"));
        a_.addStanza("CD", connectionStanza("RGX", "NOBODY", kovatest::freeTcpPort(), {}));
        std::string dtp = kovatest::transactionStanza("ISCD", "ISCW");
        dtp.replace(dtp.find("IsBackEndDTP=no"), 15, "IsBackEndDTP=yes");
        b_.addStanza("TD", "\n" + dtp);
        b_.addStanza("TD", "\n" + kovatest::runningTransactionStanza("ISCQ", "ISCQ"));
        const size_t uow =
            offsetof(TCA, Task) + offsetof(TCA_Task, TCA_TasLU) + offsetof(TasLU_TCATask, CurrentTransaction);
        envA_ = {{"KOVATEST_START", "ISCA"},
                 {"KOVATEST_STATE_AT", std::to_string(offsetof(RegCO_IEntry, ConnectionState))},
                 {"KOVATEST_UOW_AT", std::to_string(uow)},
                 {"KOVATEST_INVENTORY_AT", std::to_string(offsetof(TasLU_Transaction, Inventory))}};
        envB_ = {{"KOVATEST_START", "ISCQ"}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(a_, "done")) << consoles();
        // B looks at its side once A is done.
        std::ofstream(notesFile(b_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(b_, "done")) << consoles();
    }
};

// Both listeners answer a connection query on their own ports; ended, the pair leaves no process and no
// shared memory.
TEST_F(Pair, BothListenOnTheirOwnPortsAndLeaveNothingWhenEnded) {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &[address, port] : {std::pair{ADDRESS_A, portA_}, std::pair{ADDRESS_B, portB_}}) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port, 10000, nullptr, address)) << address << " " << port;
        ASSERT_TRUE(p.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
        EXPECT_EQ(p.readMessage(), Bytes({0, 0, 0, 12, 0, 0, 0, 0, 4, 0, 0x90, 0})) << port;
    }
    // B listens on its own address only, as a partner on another machine does.
    TcpPartner elsewhere;
    EXPECT_FALSE(elsewhere.connectTo(portB_, 200, nullptr, ADDRESS_A));
    EXPECT_NE(a_.region_.dataPath(), b_.region_.dataPath());
    const pid_t mainA = a_.main_, mainB = b_.main_;
    b_.end();
    a_.end();
    EXPECT_TRUE(kovatest::sessionProcesses(mainA).empty());
    EXPECT_TRUE(kovatest::sessionProcesses(mainB).empty());
    EXPECT_TRUE(a_.shmObjects().empty());
    EXPECT_TRUE(b_.shmObjects().empty());
}

// A's task allocates conversations to B through both listeners: the connection acquired through the install
// exchange with B's CCIN, then a request that B's CCIN answers, an unknown transaction refused by B's
// listener, a sync level TCP/IP cannot carry, a connection that is not up.
TEST_F(Pair, ATaskAllocatesToBAndDataGoesBothWays) {
    // A monitors its tasks' intersystem fields into its queue CMON (data/CMON.out).
    std::filesystem::create_directories(a_.dir() + "/data");
    std::ofstream(a_.dir() + "/database/MD/MD.stanza", std::ios::trunc)
        << "\n:ml13\nResourceDescription=\"\"\nAmendCounter=0\nModifiable=no\nConversational=no\n"
           "AdminConsoleMonitorStatus=no\nAdminConsoleMonitorPort=0\nUserMonitorModule=\"\"\n"
           "MonitorStatus=yes\nTDQ=CMON\nExclude=\"ALL\"\nInclude=\"KOVACOMS\"\n";
    converse();
    ASSERT_FALSE(HasFatalFailure());
    auto n = notes(a_);
    EXPECT_EQ(n["sync3.rc"], "15A00004");
    EXPECT_EQ(n["sync3.sub"], "15A0010D");
    // The refused allocate counted nothing in the unit of work; the next one counts its conversation.
    EXPECT_EQ(n["sync3.inventory"], "0");
    EXPECT_EQ(n["ccin.inventory"], "1");
    EXPECT_EQ(n["ccin.rc"], "0") << consoles();
    EXPECT_EQ(n["ccin.send"], "0");
    EXPECT_EQ(n["ccin.recv"], "0");
    EXPECT_EQ(n["ccin.length"], "12");
    EXPECT_EQ(n["ccin.class"], "4");
    EXPECT_EQ(n["ccin.code"], "6");
    EXPECT_EQ(n["ccin.wc"], "13");
    EXPECT_EQ(n["ccin.state"], "4"); // A's connection acquired
    // B's listener recorded A in B's directory of TCP/IP connections when the install exchange came in.
    EXPECT_EQ(notes(b_)["xd.rc"], "0") << consoles();
    EXPECT_EQ(notes(b_)["xd.listener"], "1");
    EXPECT_EQ(n["nope.rc"], "0");
    EXPECT_EQ(n["nope.recv"], "10086021");
    EXPECT_EQ(n["nope.mapped"], "15A00007");
    EXPECT_EQ(n["nowait.rc"], "15A00002");
    EXPECT_EQ(n["nowait.sub"], "15A00101");
    EXPECT_NE(a_.console().find(kovatest::messageName(0x0B00F03Du)), std::string::npos) << consoles();
    // kova_tcp carries no DTP: B refuses the back end with QMV030008E and ends the conversation.
    EXPECT_EQ(n["dtp.rc"], "0");
    EXPECT_NE(n["dtp.recv"], "0");
    const std::string refused = kovatest::messageName(0x07808021u);
    const size_t at = b_.messages().find(refused);
    ASSERT_NE(at, std::string::npos) << consoles();
    const std::string line = b_.messages().substr(at, b_.messages().find('\n', at) - at);
    EXPECT_NE(line.find("15A0000A"), std::string::npos) << line;
    EXPECT_NE(line.find("15A0010A"), std::string::npos) << line;
    EXPECT_NE(line.find("ISCD"), std::string::npos) << line;
    // B's connection says local: the claimed user is not taken, and nothing is said of it.
    EXPECT_EQ(n["claim.class"], "4");
    // Neither region said anything else of an error or a warning.
    const std::regex warning("QMV[0-9]{6}[EW]/");
    // (but for the refused DTP back end's task ISCD and its end)
    EXPECT_FALSE(std::regex_search(std::regex_replace(b_.messages(), std::regex(".*ISCD.*"), ""), warning))
        << consoles();
    EXPECT_FALSE(std::regex_search(std::regex_replace(a_.messages(), std::regex("QMV044015E/"), ""), warning))
        << consoles();
    EXPECT_EQ(b_.messages().find(kovatest::messageName(0x078250CEu)), std::string::npos);
    // ISCA's record: both allocation clocks ran once for each of the five allocates that reached a provider,
    // not for the refused sync level.
    infev::Record r;
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            for (const infev::Record &each : infev::Records(kovatest::readFile(a_.dir() + "/data/CMON.out")))
                if (each.Text(1) == "ISCA") r = each;
            return r.Length != 0;
        },
        std::chrono::seconds(60)))
        << consoles();
    for (uint32_t field : {207u, 208u}) {
        ASSERT_NE(r.Field(field), nullptr) << field;
        EXPECT_EQ(r.Field(field)->Word(0), 5u) << field;
    }
}

// B verifies what A's attaches claim: a user with a wrong password is refused with QMV030051W and the back
// end runs under B's default user.
TEST_F(Pair, AClaimedUserWithAWrongPasswordIsRefused) {
    secureConnection(b_, {"verify", "", "not_sent"});
    converse();
    ASSERT_FALSE(HasFatalFailure());
    auto n = notes(a_);
    EXPECT_EQ(n["claim.rc"], "0");
    EXPECT_EQ(n["claim.class"], "4") << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const std::string m = b_.messages();
            const size_t at = m.find(kovatest::messageName(0x078250CEu) + "/5002");
            return at != std::string::npos && m.find("CLAIMED", at) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << consoles();
}

// B's main process killed while A's task waits in a receive on a conversation to B (B's servers are held, so
// its CCIN waits in B's queue): A's task gets the connection's failure, A's connection is lost (no session
// without waiting), and after B's auto start A acquires the connection again.
TEST_F(Pair, APartnerKilledWhileATaskWaitsIsLostAndAcquiredAgainAfterItsRestart) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addPrograms(COSTART);
    a_.addStanza("TD", kovatest::runningTransactionStanza("ISCK", "ISCK"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("ISCW", "ISCW"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("ISCX", "ISCW"));
    envA_ = {{"KOVATEST_START", "ISCK"},
             {"KOVATEST_STATE_AT", std::to_string(offsetof(RegCO_IEntry, ConnectionState))}};
    envB_ = {{"KOVATEST_START", "ISCW"}};
    extraB_ = {"MinServer=1", "MaxServer=2"};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    auto holding = [&] {
        size_t n = 0;
        for (const auto &[key, value] : notes(b_))
            n += key.rfind("holding.", 0) == 0 ? 1 : 0;
        return n;
    };
    // The connection comes up while B has a server free for its CCIN; then B's servers are held.
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted(a_, "up")) << consoles();
    ASSERT_EQ(notes(a_)["up.recv"], "0") << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "grab=1\n";
    ASSERT_TRUE(kovatest::eventually([&] { return holding() == 2; }, std::chrono::seconds(60))) << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "hold=1\n";
    ASSERT_TRUE(noted(a_, "receiving")) << consoles();
    ASSERT_EQ(notes(a_)["first.rc"], "0") << consoles();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(b_.main_, SIGKILL), 0);
    ASSERT_TRUE(noted(a_, "lost")) << consoles();
    const auto took = std::chrono::steady_clock::now() - killed;
    EXPECT_LT(took, std::chrono::seconds(30));
    auto n = notes(a_);
    EXPECT_EQ(n["lost.recv"], "A0000100") << consoles();
    EXPECT_EQ(n["lost.mapped"], "15A00007");
    EXPECT_EQ(n["gone.rc"], "15A00002");
    EXPECT_EQ(n["gone.sub"], "15A00101");
    EXPECT_TRUE(n["lost.state"] == "5" || n["lost.state"] == "2") << n["lost.state"];
    EXPECT_EQ(n["released.state"], "2");

    b_.crash();
    envB_.clear();
    restart(b_);
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "again=1\n";
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    n = notes(a_);
    EXPECT_EQ(n["again.rc"], "0") << consoles();
    EXPECT_EQ(n["again.recv"], "0");
    EXPECT_EQ(n["again.class"], "4");
}

// B classifies the back ends A's attaches start and says so in its trace (component 30's event 5): kind 2
// for a mirror, kind 1 for a transaction that is neither DTP nor built in (a routed one).
TEST_F(Pair, TheKindOfEachBackEndIsTraced) {
    addPrograms(KOVA_COMIP_PROGRAMS);
    addPrograms(COSTART);
    a_.addStanza("TD", kovatest::runningTransactionStanza("ISCM", "ISCM"));
    b_.addStanza("TD", "\n" + kovatest::transactionStanza("ISC1", "KJWMIRS"));
    b_.addStanza("TD", "\n" + kovatest::transactionStanza("ISC2", "ISCW"));
    const std::string trace = b_.region_.dataPath() + "/trace";
    ASSERT_EQ(mkdir(trace.c_str(), 0700), 0) << errno;
    extraB_ = {"TraceFlagMaster=on", "TraceFlagSystem=on", "TraceFlagAux=on", "TraceDirectorySystem=" + trace,
               "TraceSystemSpec=COMSU=5"};
    envA_ = {{"KOVATEST_START", "ISCM"}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    EXPECT_EQ(notes(a_)["ISC1.rc"], "0") << consoles();
    EXPECT_EQ(notes(a_)["ISC2.rc"], "0") << consoles();
    // A is done once its sends went: B is shut down only after its back end of ISC2 (traced at its start)
    // has ended, refused its turn by A's deallocate.
    EXPECT_TRUE(kovatest::eventually([&] { return abended(b_, "ISC2", "A28A"); }, std::chrono::seconds(60)))
        << consoles();
    // B's servers write their trace files out as they end: B is shut down.
    ASSERT_EQ(kill(b_.main_, SIGTERM), 0);
    EXPECT_GE(b_.exitCode(), 0) << consoles();
    // The kinds of COMSU's events 5 in B's trace files.
    auto kinds = [&] {
        std::vector<int32_t> found;
        for (const kovatest::TraceEvent &e : kovatest::traceEvents(trace, 30)) {
            int32_t kind = -1;
            if (e.event == 5 && e.data.size() >= 4) {
                std::memcpy(&kind, e.data.data(), 4);
                found.push_back(kind);
            }
        }
        return found;
    };
    auto has = [](const std::vector<int32_t> &k, int32_t kind) {
        return std::find(k.begin(), k.end(), kind) != k.end();
    };
    // A server's trace file is written as its last thread ends, which can be after the main process's exit.
    std::vector<int32_t> k;
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            k = kinds();
            return has(k, 2) && has(k, 1);
        },
        std::chrono::seconds(30)))
        << testing::PrintToString(k) << consoles();
}

} // namespace
