// The trace-control pipe's request language: the action from the leading words, the options each action
// knows with their values, and the refusals of unknown actions, unknown options and missing values, with
// nothing left allocated.
#include "inf/tr/inftr_control.h"
#include "inf/tr/src/inftr_requests.h"

#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace inftr_request_test {

// The options a parsed request gave, by name: their value text, or "(none)" for one without a value.
std::map<std::string, std::string> given(const InfTR_TC_Action *request) {
    std::map<std::string, std::string> out;
    for (const InfTR_TC_Option *o = request->Options; o->Name != nullptr; ++o)
        if (o->Value != nullptr) out[o->Name] = o->Value == INFTR_TC_NO_VALUE ? "(none)" : o->Value;
    return out;
}

TEST(TraceRequest, ParsesTheActionAndTheOptionsGiven) {
    struct Case {
        const char *text;
        uint32_t id;
        const char *name;
        std::map<std::string, std::string> options;
    } const cases[] = {
        {"", INFTR_TC_HELP, "", {}},
        {"-h", INFTR_TC_HELP, "", {{"-h", "(none)"}}},
        {"  -?\n", INFTR_TC_HELP, "", {{"-?", "(none)"}}},
        {"dump -p 1234", INFTR_TC_DUMP, "dump", {{"-p", "1234"}}},
        {"dump\t-t 1 -n 3 -d x\n", INFTR_TC_DUMP, "dump", {{"-t", "1"}, {"-n", "3"}, {"-d", "x"}}},
        {"set -B ON -region R1", INFTR_TC_SET, "set", {{"-B", "ON"}, {"-region", "R1"}}},
        {"set -B ON -B OFF", INFTR_TC_SET, "set", {{"-B", "OFF"}}}, // the last one given holds
        {"set -a -5", INFTR_TC_SET, "set", {{"-a", "-5"}}},         // a value may begin with "-"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        InfTR_TC_Action *request = nullptr;
        ASSERT_EQ(InfTR_GetAction(c.text, InfTR_TC_ActionList, &request), 0u);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->Id, c.id);
        EXPECT_STREQ(request->Name, c.name);
        EXPECT_EQ(given(request), c.options);
        // Every option row of the action is there, given or not.
        const InfTR_TC_Action *row = InfTR_TC_ActionList + (c.id - 1);
        for (const InfTR_TC_Option *o = row->Options; o->Name != nullptr; ++o)
            EXPECT_NE(InfTR_GetOption(request, o->Name), nullptr) << o->Name;
        drav_trace_Free(request);
    }
}

TEST(TraceRequest, RefusesBadRequestsWithTheirCodes) {
    struct Case {
        const char *text;
        uint32_t rc;
    } const cases[] = {
        {"dump -p", INFTR_TC_MISSING_VALUE},     {"set -Q x", INFTR_TC_UNKNOWN_OPTION},
        {"set B ON", INFTR_TC_UNKNOWN_ACTION}, // leading words form the action: "set B ON"
        {"dumps -p 1", INFTR_TC_UNKNOWN_ACTION}, {"dump -p 1 extra", INFTR_TC_UNKNOWN_OPTION},
        {"dump -h", INFTR_TC_UNKNOWN_OPTION}, // options belong to their action
        {"-h dump", INFTR_TC_UNKNOWN_OPTION},    {"DUMP -p 1", INFTR_TC_UNKNOWN_ACTION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        InfTR_TC_Action *request = reinterpret_cast<InfTR_TC_Action *>(1);
        EXPECT_EQ(InfTR_GetAction(c.text, InfTR_TC_ActionList, &request), c.rc);
        EXPECT_EQ(request, nullptr);
    }
}

TEST(TraceRequest, ActionListHasTheActionsAndTheirOptions) {
    const InfTR_TC_Action *list = InfTR_TC_ActionList;
    EXPECT_EQ(list[3].Id, 0u);
    EXPECT_STREQ(list[1].Name, "dump");
    EXPECT_STREQ(list[2].Name, "set");
    int setOptions = 0;
    for (const InfTR_TC_Option *o = list[2].Options; o->Name != nullptr; ++o, ++setOptions)
        EXPECT_EQ(o->TakesValue, 1) << o->Name;
    EXPECT_EQ(setOptions, 16);
    EXPECT_EQ(InfTR_GetOption(&list[0], "-h")->TakesValue, 0);
    EXPECT_EQ(InfTR_GetOption(&list[1], "-A"), nullptr);
    EXPECT_EQ(InfTR_GetOption(nullptr, "-p"), nullptr);
}

} // namespace inftr_request_test

// What the pipe's reads are cut into: requests ended by a zero or a newline or by a read that did not fill
// the buffer; one that a full read left unfinished goes on in the next read; one longer than the limit is
// refused whole and the requests after it are still served.
TEST(TracePipeRequests, ReadsAreCutIntoWholeRequests) {
    struct Read {
        std::string bytes;
        bool filled;
    };
    const std::string longOne(20, 'x');
    struct Case {
        const char *what;
        std::vector<Read> reads;
        std::vector<std::string> served;
        int refused;
    } const cases[] = {
        {"one request without an ending", {{"dump -p 1", false}}, {"dump -p 1"}, 0},
        {"several in one read",
         {{std::string("dump -p 1\nset -B ON\0-h", 22), false}},
         {"dump -p 1", "set -B ON", "-h"},
         0},
        {"blank requests are skipped", {{"\n \n\t\ndump\n", false}}, {"dump"}, 0},
        {"a full read's last request goes on",
         {{"set -B ON\nset -d /a/b", true}, {"/c\ndump", false}},
         {"set -B ON", "set -d /a/b/c", "dump"},
         0},
        {"continued over two full reads",
         {{"set -d /a", true}, {"/b/c", true}, {"/d\n", false}},
         {"set -d /a/b/c/d"},
         0},
        {"too long in one read", {{longOne + "\ndump", false}}, {"dump"}, 1},
        {"too long across reads",
         {{"set -d " + longOne.substr(0, 10), true}, {longOne, true}, {"yy\n-h\n", false}},
         {"-h"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inftr::PipeRequests requests(16);
        std::vector<std::string> served;
        int refused = 0;
        for (const Read &r : c.reads)
            requests.feed(
                r.bytes, r.filled, [&](std::string_view s) { served.emplace_back(s); }, [&] { ++refused; });
        EXPECT_EQ(served, c.served);
        EXPECT_EQ(refused, c.refused);
    }
}
