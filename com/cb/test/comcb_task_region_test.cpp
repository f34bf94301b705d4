// IIOP tasks of a real region, with oltest as the listener: it opens an XP session, schedules a transaction
// with an IIOP request's start data naming it and sends the request record. A task that abends answers the
// request it owes with its abend code, a LocateRequest with a LocateReply; a task that ends without an
// answer closes the session, so that the listener does not wait for ever.
#include "test/support/openlistener.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kovatest::linesOf;

class IIOPTasks : public kovatest::OpenListener<kovatest::ProgramRegion> {};

TEST_F(IIOPTasks, AnOwedRequestIsAnsweredByTheTasksAbendOrItsSessionClosed) {
    addPrograms(KOVA_COMCB_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("IIOA", "IIOPA"));
    addStanza("TD", kovatest::transactionStanza("IION", "IIOPN"));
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
    EXPECT_TRUE(running()) << console();
    EXPECT_EQ(console().find("QMV115020E"), std::string::npos) << console();
}

} // namespace
