// IIOP tasks of a real region, with oltest as the listener: it opens an XP session, schedules a transaction
// with an IIOP request's start data naming it and sends the request record. A task that abends answers the
// request it owes with its abend code, a LocateRequest with a LocateReply; a task that ends without an
// answer closes the session, so that the listener does not wait for ever; the mirror without the language
// support it loads answers with its abend.
#include "com/cb/test/langtree.h"
#include "test/support/openlistener.h"
#include "test/support/programregion.h"
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kovatest::linesOf;

class IIOPTasks : public kovatest::OpenListener<kovatest::ProgramRegion> {};

TEST_F(IIOPTasks, AnOwedRequestIsAnsweredByTheTasksAbendOrItsSessionClosed) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("IIOA", "IIOPA"));
    addStanza("TD", kovatest::transactionStanza("IION", "IIOPN"));
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    const struct {
        const char *what;
        const char *script;
        const char *reply;
    } conversations[] = {
        {"a request answered with the abend", "iiop IIOA\nask 0 0 X 200\n",
         "reply flags=0x12 length=44 abend=CBAB abended=1 rolled=0 type=1 n=0 "},
        {"a LocateRequest answered with a LocateReply", "iiop IIOA OTHER\nask 1 3 X 0\n",
         "reply flags=0x12 length=44 abend=CBAB abended=1 rolled=0 type=4 n=0 "},
        {"a record shorter than a header is not answered", "iiop IIOA\nask 0 0 X 0 43\n", "reply none "},
        {"a task that ends without reading its request closes the session", "iiop IION\nawait\n",
         "reply none "},
        {"the mirror without the Java and ORB language support", "iiop CIOD\nask 1 0 OBJPGM 5\n",
         "reply flags=0x12 length=44 abend=AB52 abended=1 rolled=0 type=1 "},
    };
    std::string script;
    for (const auto &c : conversations)
        script += c.script;
    listen(script);
    startWith("");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::string out = output();
    const std::vector<std::string> opens = linesOf(out, "iiop "), replies = linesOf(out, "reply ");
    ASSERT_EQ(replies.size(), std::size(conversations)) << out;
    for (size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i].rfind(conversations[i].reply, 0), 0u) << conversations[i].what << "\n" << out;
    for (const std::string &o : opens)
        EXPECT_NE(o.find(" rc=0"), std::string::npos) << o;
    EXPECT_TRUE(consoleLine({"QMV115033E", "AB52"})) << messages();
    EXPECT_TRUE(running()) << console();
    EXPECT_EQ(console().find("QMV115020E"), std::string::npos) << console();
}

} // namespace

namespace {

// The mirror runs each request as a LINK of its target program and answers as the unit of work ends: a
// single request after its syncpoint, requests of a longer unit of work at once and its COMMIT after the
// commit, an ABORT at once; the target program's abends and conditions are answered as abends, and a
// listener's bad record ends only its task.
TEST_F(IIOPTasks, TheMirrorLinksEachRequestAndAnswersAsTheUnitOfWorkEnds) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    const struct {
        const char *what;
        const char *script;
        std::vector<const char *> replies;
    } conversations[] = {
        {"a single request of 200 bytes, answered after its syncpoint",
         "ask 0 0 OBJPGM 200\n",
         {"reply flags=0x12 length=244 abend= abended=0 rolled=0 type=1 n=200 sum=20100"}},
        {"two requests in a unit of work, then its commit",
         "ask 1 0 OBJPGM 10\nask 1 0 OBJPGM 10\nask 2 0 X 0\n",
         {"reply flags=0x10 length=54 abend= abended=0 rolled=0 type=1 n=10 sum=55",
          "reply flags=0x10 length=54 abend= abended=0 rolled=0 type=1 n=10 sum=55",
          "reply flags=0x12 length=44 abend= abended=0 rolled=0 type=1 n=0 "}},
        {"a request and an abort answered at once",
         "ask 1 3 OBJPGM 5\nask 3 0 X 0\n",
         {"reply flags=0x10 length=49 abend= abended=0 rolled=0 type=4 n=5 sum=15",
          "reply flags=0x12 length=44 abend= abended=0 rolled=0 type=1 n=0 "}},
        {"a program that is not there, then an abort",
         "ask 1 0 NOSUCH 0\nask 3 0 X 0\n",
         {"reply flags=0x10 length=44 abend=AEI0 abended=1 rolled=0 type=1 ",
          "reply flags=0x12 length=44 abend= abended=0 "}},
        {"a single request whose program abends",
         "ask 0 0 IIOPA 0\n",
         {"reply flags=0x12 length=44 abend=CBAB abended=1 rolled=0 type=1 "}},
        {"a LocateRequest whose program makes no reply",
         "ask 0 3 IIOPN 0\n",
         {"reply flags=0x12 length=44 abend=AEIA abended=1 rolled=0 type=4 "}},
        {"a COMMIT first ends the task", "ask 2 0 X 0\n", {"reply none "}},
        {"a request longer than its record ends the task", "ask 0 0 OBJPGM 100 60\n", {"reply none "}},
        {"a record shorter than a header ends the task", "ask 1 0 OBJPGM 0 43\n", {"reply none "}},
    };
    std::string script;
    for (const auto &c : conversations)
        script += std::string("iiop CIOD\n") + c.script;
    listen(script);
    const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
    startWith("", {}, {{"KOVAPATH", tree}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::string out = output();
    const std::vector<std::string> replies = linesOf(out, "reply ");
    size_t next = 0;
    for (const auto &c : conversations) {
        SCOPED_TRACE(c.what);
        for (const char *expected : c.replies) {
            ASSERT_LT(next, replies.size()) << out;
            EXPECT_EQ(replies[next].rfind(expected, 0), 0u) << replies[next];
            ++next;
        }
    }
    EXPECT_EQ(next, replies.size()) << out;
    EXPECT_TRUE(consoleLine({"QMV115025E", "AB55"})) << messages();
    EXPECT_TRUE(consoleLine({"QMV115024E", "AB54"})) << messages();
    // The last task's symptom record is written as it ends, which may be after its connection closed.
    EXPECT_TRUE(kovatest::eventually(
        [&] { return this->symptoms().find("IIOP data area incomplete") != std::string::npos; },
        std::chrono::seconds(20)))
        << this->symptoms();
    EXPECT_TRUE(running()) << console();
}

} // namespace

namespace {

// The linked program runs under a distributed link's rules: it may take a syncpoint only when its request
// ends the unit of work (else INVREQ, EIBRESP2 200: the reply's data sums the two words), and it finds where
// its request came in, the listener's name and address, in the task's requestor information.
TEST_F(IIOPTasks, TheLinkedProgramRunsAsADistributedLinksTargetAndSeesWhereItsRequestCameIn) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    listen("iiop CIOD\nask 1 0 IIOPD 8\nask 3 0 X 0\n"
           "iiop CIOD\nask 0 0 IIOPD 8\n"
           "iiop CIOD\nask 0 0 IIOPR 0\n");
    const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
    startWith("", {}, {{"KOVAPATH", tree}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::vector<std::string> replies = linesOf(output(), "reply ");
    ASSERT_EQ(replies.size(), 4u) << output();
    EXPECT_EQ(replies[0].rfind("reply flags=0x10 length=52 abend= abended=0 rolled=0 type=1 n=8 sum=216", 0),
              0u)
        << replies[0];
    EXPECT_EQ(replies[2].rfind("reply flags=0x12 length=52 abend= abended=0 rolled=0 type=1 n=8 sum=0", 0),
              0u)
        << replies[2];
    EXPECT_EQ(replies[3].rfind("reply flags=0x12 length=44 abend= abended=0 rolled=0 type=1 ", 0), 0u)
        << replies[3];
    std::map<std::string, std::string> n = notes();
    EXPECT_EQ(n["iiopr.listener"], "OLTEST");
    EXPECT_EQ(n["iiopr.address"], "127.0.0.1");
    EXPECT_EQ(n["iiopr.port"], "0");
}

// A conversation of the linked program whose partner asked for a syncpoint (the executive's state, which
// the test scripts) ends a request inside a longer unit of work with AIS9; a single request ends its unit
// of work and is answered.
TEST_F(IIOPTasks, AConversationWaitingForASyncpointEndsARequestOfALongerUnitOfWorkWithAIS9) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    std::string cd = kovatest::connectionStanza("WX01", "PARTLU");
    cd.replace(cd.find("local_sna"), 9, "wexa_tcp");
    addStanza("CD", kovatest::replaced(cd, "RemoteCodePageTR=\"\"", "RemoteCodePageTR=\"Xelm-850\""));
    const std::string script = region_.dataPath() + "/wexa.script";
    std::ofstream(script) << "wexa_Allocate 0\nwexa_ExtractState 0 0x100\nwexa_Allocate 0\n";
    listen("iiop CIOD\nask 1 0 IIOPS 0\n"
           "iiop CIOD\nask 0 0 IIOPS 0\n");
    const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
    const std::string log = region_.dataPath() + "/wexa.log";
    startWith("", {"LocalSysId=\"KOVA\""},
              {{"KOVAPATH", tree}, {"KOVA_WEXA_SCRIPT", script}, {"KOVA_WEXA_LOG", log}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::vector<std::string> replies = linesOf(output(), "reply ");
    ASSERT_EQ(replies.size(), 2u) << output();
    EXPECT_EQ(replies[0].rfind("reply flags=0x12 length=44 abend=AIS9 abended=1 ", 0), 0u)
        << replies[0] << "\n"
        << kovatest::readFile(log) << notes()["iiops.allocate"] << "/" << notes()["iiops.connect"];
    EXPECT_EQ(replies[1].rfind("reply flags=0x12 length=44 abend= abended=0 rolled=0 type=1 ", 0), 0u)
        << replies[1];
    EXPECT_TRUE(consoleLine({"QMV115022E", "AIS9"})) << messages();
    EXPECT_TRUE(running()) << console();
}

} // namespace

namespace {

// A server killed during a request's LINK: the application manager answers the request the dead task held
// with A147 (or the session is closed), and the region runs on.
TEST_F(IIOPTasks, ARequestHeldByAServerThatDiesIsAnsweredWithA147OrClosed) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    listen("iiop CIOD\nask 1 0 IIOPW 0\n");
    const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
    startWith("", {}, {{"KOVAPATH", tree}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("iiopw.pid")) << output() << messages();
    ASSERT_EQ(kill(pid_t(std::stol(notes()["iiopw.pid"])), SIGKILL), 0);
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::vector<std::string> replies = linesOf(output(), "reply ");
    ASSERT_EQ(replies.size(), 1u) << output();
    // The transport closes the session when it sees the server gone, which may come before the application
    // manager's answer: either way the listener's wait ends, with one reply at most.
    EXPECT_TRUE(replies[0].rfind("reply flags=0x12 length=44 abend=A147 abended=1 rolled=0 type=1 ", 0) ==
                    0 ||
                replies[0].rfind("reply none rc=0 ", 0) == 0)
        << replies[0];
    EXPECT_TRUE(running()) << console();
}

} // namespace

namespace {

// The mirror over recoverable queues of either kind.
class IIOPQueues : public kovatest::OpenListener<kovatest::QueueKindRegion> {};

// An ABORT rolls the unit of work back: the queue item written by its request is gone; a COMMIT keeps it.
TEST_P(IIOPQueues, AnAbortRollsTheUnitOfWorkBackAndACommitKeepsIt) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("CIOD", "KJWMIRS"));
    addStanza("TSD", kovatest::recoverableTSStanza("CBQ"));
    listen("iiop CIOD\nask 1 0 OBJTS 0\nask 3 0 X 0\n"
           "iiop CIOD\nask 1 0 OBJTS 0\nask 2 0 X 0\n"
           "iiop CIOD\nask 1 0 OBJTS 0\nask 3 0 X 0\n"
           "iiop CIOD\nask 0 0 OBJTS 2\n");
    const std::string tree = installTreeWithLanguages(region_.dataPath() + "/install");
    startOn("", true, {}, {{"KOVAPATH", tree}});
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();
    const std::vector<std::string> replies = linesOf(output(), "reply ");
    ASSERT_EQ(replies.size(), 7u) << output();
    // One committed item: the count's first data byte is 1, its second still 1 as sent.
    EXPECT_EQ(replies[6].rfind("reply flags=0x12 length=46 abend= abended=0 rolled=0 type=1 n=2 sum=2", 0),
              0u)
        << output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IIOPQueues,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace
