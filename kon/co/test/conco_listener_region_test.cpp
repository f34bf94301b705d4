// Listener processes of a real region: a TCP/IP definition served by several processes on copies of the
// definition, one SNA listener per region, and their end with the region.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/test/conco_poolview.h"
#include "reg/li/regli.h"
#include "test/support/realregion.h"
#include "test/support/serverkill.h"
#include "test/support/tcppartner.h"
#include "msg/msgids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

using kovatest::eventually;
using kovatest::listenerStanza;
using kovatest::PoolView;
using kovatest::sessionProcesses;

// The listener blocks of the region's table, with the definition entry each one names.
struct Listener {
    uint32_t address;
    const ConCO_PIB *pib;
    const RegLI_IEntry *def;
};
std::vector<Listener> listenersOf(const PoolView &pool, uint32_t rca) {
    std::vector<Listener> out;
    const ConCO_RCA *c = pool.control(rca);
    const ConCO_LMBlock *lm = c != nullptr ? pool.at<ConCO_LMBlock>(c->PIBTable.word()) : nullptr;
    const ConCO_PIBTable *t = lm != nullptr ? pool.at<ConCO_PIBTable>(lm->Table.word()) : nullptr;
    if (t == nullptr) return out;
    for (const RegionPtr<ConCO_PIB> &head : t->Buckets)
        for (uint32_t at = head.word(); at != 0;) {
            const ConCO_PIB *p = pool.at<ConCO_PIB>(at);
            if (p == nullptr) break;
            out.push_back({at, p, pool.at<RegLI_IEntry>(p->Definition.word())});
            at = p->Next.word();
        }
    return out;
}

class ListenerRun : public kovatest::RealRegion {};

TEST_F(ListenerRun,
       ATCPDefinitionOfThreeProcessesAndTwoSNADefinitionsStartFourListenersThatEndWithTheRegion) {
    addStanza("LD", listenerStanza("TCPL", "TCP", 3) + listenerStanza("SNAA", "SNA", 1) +
                        listenerStanza("SNAB", "SNA", 1));
    const std::vector<std::pair<std::string, std::string>> appc = {{"KOVA_SNA_APPC_LIBRARY", KOVA_TEST_APPC}};
    start({"StartType=cold", "FileSystemType=Jorv"}, appc);
    ASSERT_TRUE(running()) << console();

    // Three TCP/IP listeners and one SNA listener, each with the argument vector of a region process under
    // a listener id of its own.
    const auto ip = running("kovaip");
    const auto sl = running("kovasl");
    ASSERT_EQ(ip.size(), 3u) << console();
    ASSERT_EQ(sl.size(), 1u) << console();
    const auto all = sessionProcesses(main_);
    std::map<pid_t, std::string> idOf;
    for (const auto *group : {&ip, &sl})
        for (const auto &[id, pid] : *group) {
            const std::vector<std::string> &args = all.at(pid);
            ASSERT_EQ(args.size(), 7u);
            EXPECT_EQ(args[1], region_.regionName());
            EXPECT_EQ(args[2], "31");
            EXPECT_GT(std::stoul(id), 10001u);
            // One region control area and one task-shared pool for all.
            EXPECT_EQ(args[4], all.at(ip.begin()->second).at(4));
            EXPECT_EQ(args[5], all.at(ip.begin()->second).at(5));
            EXPECT_EQ(args[6], "");
            idOf[pid] = id;
        }
    EXPECT_EQ(idOf.size(), 4u);

    // The process blocks and the definitions they run on: the definition itself for the first TCP/IP process
    // and the copies SYS$KOVAAAAA and SYS$KOVAAAAB for the others, their areas chained behind the first's.
    const uint32_t rca = uint32_t(std::stoul(all.at(ip.begin()->second).at(4), nullptr, 16));
    PoolView pool(region_.regionName(), rca);
    const std::vector<Listener> listeners = listenersOf(pool, rca);
    ASSERT_EQ(listeners.size(), 4u);
    std::map<std::string, Listener> byKey;
    for (const Listener &l : listeners) {
        ASSERT_NE(l.def, nullptr);
        EXPECT_EQ(l.def->ProcessBlock.word(), l.address) << l.def->Key;
        EXPECT_EQ(l.pib->ReadyFlag, 1u) << l.def->Key;
        EXPECT_EQ(std::to_string(l.pib->ListenerId), idOf.at(pid_t(l.pib->ProcessId))) << l.def->Key;
        EXPECT_STREQ(l.def->OpenPathname, l.pib->ProgramName);
        byKey[l.def->Key] = l;
    }
    ASSERT_EQ(byKey.count("TCPL"), 1u);
    ASSERT_EQ(byKey.count("SYS$KOVAAAAA"), 1u);
    ASSERT_EQ(byKey.count("SYS$KOVAAAAB"), 1u);
    const Listener &first = byKey.at("TCPL");
    EXPECT_STREQ(first.pib->ProgramName, "kovaip");
    EXPECT_EQ(first.def->TCPProcessCount, 3u);
    // Once all three run, the count is the master's live connections.
    EXPECT_EQ(first.def->Share.ConnectionCount, 0u);
    EXPECT_EQ(first.def->Share.MasterPid, first.pib->ProcessId);
    std::set<std::string> chained;
    for (uint32_t at = first.def->Share.Next.word(); at != 0 && chained.size() < 3;) {
        const auto *def = pool.at<RegLI_IEntry>(at - uint32_t(offsetof(RegLI_IEntry, Share)));
        ASSERT_NE(def, nullptr);
        chained.insert(def->Key);
        EXPECT_EQ(def->TCPProcessCount, 0u) << def->Key;
        EXPECT_EQ(def->Share.ConnectionCount, 0u) << def->Key;
        EXPECT_EQ(def->Share.MasterPid, first.pib->ProcessId) << def->Key;
        EXPECT_EQ(def->Share.Master.word(), first.address) << def->Key;
        EXPECT_TRUE(def->Share.AcceptState == 1 || def->Share.AcceptState == 2) << def->Key;
        at = def->Share.Next.word();
    }
    EXPECT_EQ(chained, (std::set<std::string>{"SYS$KOVAAAAA", "SYS$KOVAAAAB"}));
    const std::string sna = byKey.count("SNAA") == 1 ? "SNAA" : "SNAB";
    ASSERT_EQ(byKey.count(sna), 1u);
    EXPECT_STREQ(byKey.at(sna).pib->ProgramName, "kovasl");
    EXPECT_EQ(byKey.at(sna).def->Share.Next.word(), 0u);
    // The other SNA definition is only reported.
    const std::string text = console();
    const size_t refused = text.find(kovatest::messageName(0x0288B292u));
    ASSERT_NE(refused, std::string::npos) << text;
    EXPECT_NE(text.substr(refused, text.find('\n', refused) - refused).find(sna == "SNAA" ? "SNAB" : "SNAA"),
              std::string::npos);

    // A normal shutdown stops every listener with the region, and nothing of it is left.
    kill(main_, SIGHUP);
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 30s));
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
    EXPECT_EQ(console().find("U5701"), std::string::npos);

    // The copies lived in the run-time store only: an auto start makes them again, and an immediate
    // shutdown ends the listeners as well.
    start({"FileSystemType=Jorv"}, appc);
    ASSERT_TRUE(running()) << console();
    EXPECT_EQ(running("kovaip").size(), 3u);
    EXPECT_EQ(running("kovasl").size(), 1u);
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256);
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, 30s));
    EXPECT_TRUE(eventually([&] { return shmObjects().empty(); }, 10s));
}

// A copy that cannot be installed (its key is taken) halts the region while it starts.
TEST_F(ListenerRun, ACopyWhoseKeyIsTakenHaltsTheRegionU1032) {
    std::string taken = listenerStanza("SYS$KOVAAAAA", "open", 1); // an open listener without a program
    addStanza("LD", listenerStanza("TCPL", "TCP", 2) + taken);
    start({"StartType=cold", "FileSystemType=Jorv"});
    EXPECT_TRUE(consoleHas("U1032")) << console();
    const std::string text = console();
    // The store refuses the copy as a duplicate of SYS$KOVAAAAA, then the halt.
    const size_t refused = text.find(kovatest::messageName(0x0885518Eu));
    ASSERT_NE(refused, std::string::npos);
    EXPECT_NE(text.substr(refused, text.find('\n', refused) - refused).find("SYS$KOVAAAAA"),
              std::string::npos);
    EXPECT_LT(refused, text.find("U1032"));
    EXPECT_TRUE(eventually([&] { return exited(); }, 60s));
    EXPECT_NE(state(), 1);
}

// A listener whose region's main process is gone waits for no stop.
TEST_F(ListenerRun, AListenerEndsWhenTheMainProcessIsGone) {
    addStanza("LD", listenerStanza("TCPL", "TCP", 1));
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    ASSERT_EQ(running("kovaip").size(), 1u);
    kill(main_, SIGKILL);
    ASSERT_TRUE(eventually([&] { return exited(); }, 10s));
    EXPECT_TRUE(eventually([&] { return running("kovaip").empty(); }, 20s));
}

// The listener manager halts the region for its killed listener (the default ActionOnExit) and ends. The
// main process, held up meanwhile, sees that end before it takes the manager's request: the region still
// ends once, as the halt it is, not again as a child's death (a second abend, the main process's 231). The
// manager's dump waits its 30 s for the stopped main process's part first.
TEST_F(ListenerRun, AHaltAskedForByTheListenerManagerEndsTheRegionOnceThoughTheMainProcessLags) {
    addStanza("LD", listenerStanza("TCPL", "TCP", 1));
    start({"StartType=cold", "FileSystemType=Jorv"});
    ASSERT_TRUE(running()) << console();
    const auto managers = running("kovalm"), listeners = running("kovaip");
    ASSERT_EQ(managers.size(), 1u);
    ASSERT_EQ(listeners.size(), 1u);
    const pid_t manager = managers.begin()->second;
    // Stopped where it holds no region mutex: the manager's console line would wait for one.
    ASSERT_TRUE(kovatest::stopMainOutsideHolds(main_, manager));
    ASSERT_EQ(kill(listeners.begin()->second, SIGKILL), 0);
    // Ended and not yet reaped: its parent, the main process, is stopped.
    const bool ended = eventually(
        [&] {
            const std::string stat = kovatest::readFile("/proc/" + std::to_string(manager) + "/stat");
            const size_t close = stat.rfind(')');
            return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
        },
        150s); // its dump's 30 s wait and the dump itself, on two loaded processors
    ASSERT_EQ(kill(main_, SIGCONT), 0);
    ASSERT_TRUE(ended) << console();
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    const std::string text = console();
    EXPECT_EQ(kovatest::occurrences(text, kovatest::messageName(kova::msg::QMV010003I)), 1u) << text;
    EXPECT_EQ(kovatest::occurrences(text, kovatest::messageName(kova::msg::QMV010098E)), 0u) << text;
}

} // namespace
