// An open listener of a started region: the region's listener manager starts oltest from a listener
// definition with Protocol open; oltest registers its entry and request blocks, holds conversations with the
// open-listener mirror, and the region's normal shutdown calls its stop callback once with 1, after which its
// clean-up leaves nothing of it behind.
#include "test/support/openlistener.h"
#include "test/support/programregion.h"
#include "test/support/queuekinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::linesOf;

// The open-listener mirror's programs, transaction and recoverable queue; Base is the kind of region.
template <class Base> class OpenListener : public kovatest::OpenListener<Base> {
  protected:
    void SetUp() override {
        kovatest::OpenListener<Base>::SetUp();
        if (this->HasFatalFailure()) return;
        this->addPrograms(KOVA_COMOL_PROGRAMS);
        this->addStanza("TD", kovatest::transactionStanza("OLMI", "KJWMIRS"));
        this->addStanza("TSD", kovatest::recoverableTSStanza("OLQ"));
    }
};

using OpenListenerRegion = OpenListener<kovatest::ProgramRegion>;
// PROG1's recoverable queue on either kind of queue files.
using OpenListenerQueues = OpenListener<kovatest::QueueKindRegion>;

TEST_F(OpenListenerRegion, TheShutdownCallsTheStopCallbackOnceAndTheListenersCleanUpFreesItsEntry) {
    listen("");
    startWith("");
    ASSERT_TRUE(running()) << console();
    // An entry, seven request blocks and the four blocks they own.
    ASSERT_TRUE(outputHas("registered ")) << output() << console();
    EXPECT_NE(output().find(" blocks 12\n"), std::string::npos) << output();

    kill(main_, SIGHUP); // a normal shutdown
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    const std::string out = output();
    EXPECT_NE(out.find("stop 1 calls 1\n"), std::string::npos) << out << console();
    EXPECT_NE(out.find("cleaned live 0 registered 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("again unchanged 1\n"), std::string::npos) << out;
    const std::string text = console();
    EXPECT_EQ(text.find("ends after an error"), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("QMV[0-9]{6}[EW]/"))) << text;
}

// Each conversation of the script and the responses it must get, in order. PROG1 writes an item of the
// recoverable queue OLQ1 and adds 1 to each COMMAREA byte (byte i is i as sent: the sum of n bytes back is
// n(n + 1) / 2); PROG1=? answers how many items the queue holds.
TEST_P(OpenListenerQueues, TheMirrorLinksEachRequestAndAnswersAsTheUnitOfWorkEnds) {
    const struct {
        const char *what;
        const char *script;
        std::vector<const char *> responses;
    } conversations[] = {
        {"links in a unit of work, then a commit",
         "send 1 PROG1 100\nsend 2 X 0\n",
         {"flags=0x10 length=123 abend= n=100 abended=0 rolled=0 same=1 sum=5050 ", "flags=0x12 length=0 "}},
        {"a SYNCONRETURN link answered once it committed",
         "send 0 PROG1 10\n",
         {"flags=0x12 length=33 abend= n=10 abended=0 rolled=0 same=1 sum=55 "}},
        {"two links and an abort",
         "send 1 PROG1 5\nsend 1 PROG1 5\nsend 3 X 0\n",
         {"flags=0x10 length=28 abend= n=5 abended=0 rolled=0 same=1 sum=15 ",
          "flags=0x10 length=28 abend= n=5 abended=0 rolled=0 same=1 sum=15 ",
          "flags=0x12 length=24 abend= n=0 abended=0 rolled=0 same=1 "}},
        {"type 5 is a link; without a COMMAREA the response has none",
         "send 5 PROG1 0\nsend 3 X 0\n",
         {"flags=0x10 length=24 abend= n=0 abended=0 rolled=0 same=1 ", "flags=0x12 length=24 "}},
        {"only the committed items stayed",
         "send 1 PROG1=? 4\nsend 3 X 0\n",
         {"flags=0x10 length=27 abend= n=4 abended=0 rolled=0 same=1 sum=", "flags=0x12 length=24 "}},
        {"the program's abends are the listener's to hear, the mirror goes on",
         "send 1 PROGA 0\nsend 1 PROG1 3\nsend 1 NOSUCHPROGRAM 0\nsend 3 X 0\n",
         {"flags=0x10 length=24 abend=1234 n=0 abended=1 rolled=0 same=1 ",
          "flags=0x10 length=26 abend= n=3 abended=0 rolled=0 same=1 sum=6 ",
          "flags=0x10 length=24 abend=AEI0 n=0 abended=1 ", "flags=0x12 length=24 "}},
        {"a COMMAREA longer than LINK's LENGTH carries is refused with LENGERR; the largest one is linked",
         "send 1 PROG1 40000\nsend 1 PROG1 32767\nsend 3 X 0\n",
         {"flags=0x10 length=24 abend=AEIV n=0 abended=1 ",
          "flags=0x10 length=32790 abend= n=32767 abended=0 rolled=0 same=1 ", "flags=0x12 length=24 "}},
        {"a SYNCONRETURN link that abends is answered at once",
         "send 0 PROGA 0\n",
         {"flags=0x12 length=24 abend=1234 n=0 abended=1 "}},
        {"a first request that commits ends the server without a response", "send 2 X 0\n", {"none "}},
        {"a request longer than its message ends the server with the abend response",
         "send 1 PROG1 100 60\n",
         {"flags=0x12 length=24 abend=A403 n=0 abended=1 "}},
        {"a request in a block that is no transport buffer is not touched; the server ends",
         "sendwild\n",
         {"none "}},
        {"a task that ends before its mirror runs answers from its end (OLNO may not start from a link)",
         "send 1 PROG1 1\n",
         {"flags=0x12 length=24 abend=A146 n=0 abended=1 "}},
    };
    // Start data whose handle names no session: the mirror fails before it reads anything.
    std::string script = "open OLMI wild\n";
    for (const auto &c : conversations)
        script +=
            std::string(c.what[0] == 'a' && std::strstr(c.what, "OLNO") ? "open OLNO\n" : "open OLMI\n") +
            c.script;
    std::string olno = kovatest::transactionStanza("OLNO", "KJWMIRS");
    olno.replace(olno.find("|comms_link"), 11, "");
    addStanza("TD", olno);
    listen(script);
    startOn("", true);
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(outputHas("script done\n")) << output() << messages();

    const std::string out = output();
    const std::vector<std::string> opens = linesOf(out, "open "), responses = linesOf(out, "resp ");
    size_t next = 0;
    for (const auto &c : conversations) {
        SCOPED_TRACE(c.what);
        for (const char *expected : c.responses) {
            ASSERT_LT(next, responses.size()) << out;
            EXPECT_NE(responses[next].find(std::string("resp ") + expected), std::string::npos)
                << responses[next];
            ++next;
        }
    }
    EXPECT_EQ(next, responses.size()) << out;
    for (const std::string &o : opens)
        EXPECT_NE(o.find(" rc=0"), std::string::npos) << o;
    // The count: the commit's item and the SYNCONRETURN link's; the aborted links' items went.
    const std::string count = responses[8];
    EXPECT_NE(count.find(" data=2"), std::string::npos) << count;

    // Each failure with its message and sequence number: the wild start data and the block that is no
    // buffer read nothing (A403, 4 and 5), the commit that came first (A404, 4), the request past its
    // message (A403, 5).
    EXPECT_TRUE(consoleLine({"QMV106004E/0004", "A403"})) << messages();
    EXPECT_TRUE(consoleLine({"QMV106005E/0004", "A404"})) << messages();
    EXPECT_EQ(messageCount(0, "QMV106004E/0005"), 2u) << messages();
    const std::string symptoms = this->symptoms();
    EXPECT_NE(symptoms.find("COMMIT or ABORT requested for first OL request"), std::string::npos) << symptoms;
    EXPECT_NE(symptoms.find("XP read request failure in Open Listener mirror"), std::string::npos)
        << symptoms;
}

// A server killed during a LINK leaves the listener's wait without an answer and the application manager
// notes the request; a listener that ends while the mirror waits for its next request ends the mirror with
// A403.
TEST_F(OpenListenerRegion, AServerOrAListenerThatDiesEndsOnlyItsConversation) {
    listen("open OLMI\nsend 1 PROGW 0\nopen OLMI\nsend 1 NOSUCHPROGRAM 0\npause\n");
    startWith("");
    ASSERT_TRUE(running()) << console();
    ASSERT_TRUE(noted("progw.pid")) << output() << messages();
    const pid_t server = pid_t(std::stol(notes()["progw.pid"]));
    ASSERT_EQ(kill(server, SIGKILL), 0);
    ASSERT_TRUE(outputHas("paused\n")) << output() << messages();
    const std::vector<std::string> responses = linesOf(output(), "resp ");
    ASSERT_EQ(responses.size(), 2u) << output();
    EXPECT_EQ(responses[0].rfind("resp none ", 0), 0u) << responses[0];
    EXPECT_NE(responses[1].find("flags=0x10 length=24 abend=AEI0 n=0 abended=1"), std::string::npos)
        << responses[1];
    EXPECT_TRUE(eventually(
        [&] { return console().find("Found an open listener request") != std::string::npos; }, 60s))
        << console();

    const std::vector<std::string> registered = linesOf(output(), "registered ");
    ASSERT_EQ(registered.size(), 1u) << output();
    ASSERT_EQ(kill(pid_t(std::stol(registered[0].substr(11))), SIGKILL), 0);
    EXPECT_TRUE(consoleLine({"QMV106004E/0006", "A403"})) << messages();
    EXPECT_TRUE(eventually(
        [&] { return symptoms().find("Listener process terminated unexpectedly") != std::string::npos; },
        60s))
        << symptoms();
    // Only the mirror's server ended: the region runs on.
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(messageCount(0, "Found an open listener request"), 1u) << console();
    // A normal shutdown does not wait for the listener that is gone: the listener manager answers the
    // region's stop (it used to wait 30 s for the dead listener, and the region ended without its answer).
    ASSERT_EQ(kill(main_, SIGHUP), 0);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
    EXPECT_EQ(messageCount(0, "has ended without ending the region"), 0u) << console();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenListenerQueues,
                         testing::Values(kovatest::QueueKind::Relational, kovatest::QueueKind::Structured),
                         kovatest::queueKindName);

} // namespace
