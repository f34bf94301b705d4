// External calls from the test client: its terminal's transaction CPMI (the mirror, TCEM) receives the
// request record as the reply of its converse (a terminal's reply, whose AID and cursor the converse takes
// off), links to the record's program (TCED doubles its COMMAREA)
// and sends the reply record back.
#include "ter/sh/test/tersh_clientterminal.h"

#include "sup/er/super.h"
#include "sup/pr/suppr_pwhash.h"
#include "ter/ec/terec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tershtest::ClientTerminal;
using namespace std::chrono_literals;
using kovatest::TermClient;
using kovatest::TermClientScript;

struct Request {
    bool little = true;
    int16_t type = 0x204, mode = 0, version = 1;
    std::string program = "TCED", user, password, commarea;
    int flags = -1; // the flags byte when not the byte order's
};

void put16(std::string &r, size_t at, int16_t v, bool little) {
    const auto u = uint16_t(v);
    r[at] = char(little ? u & 0xFF : u >> 8);
    r[at + 1] = char(little ? u >> 8 : u & 0xFF);
}

int16_t get16(const std::string &r, size_t at, bool little) {
    const auto lo = uint8_t(r[little ? at : at + 1]), hi = uint8_t(r[little ? at + 1 : at]);
    return int16_t(uint16_t(lo | hi << 8));
}

void field(std::string &r, size_t at, size_t size, const std::string &text) {
    r.replace(at, size, (text + std::string(size, ' ')).substr(0, size));
}

// The record as the client sends it (from offset 3 on), behind the AID and cursor address that a converse
// reply of a terminal begins with.
std::string record(const Request &q) {
    std::string r(TEREC_HEADER + q.commarea.size(), '\0');
    r[TEREC_AT_FLAGS] = char(q.flags >= 0 ? q.flags : q.little ? 1 : 0);
    put16(r, TEREC_AT_REQUEST_TYPE, q.type, q.little);
    put16(r, TEREC_AT_COMMAREA_LENGTH, int16_t(q.commarea.size()), q.little);
    put16(r, TEREC_AT_EXTEND_MODE, q.mode, q.little);
    put16(r, TEREC_AT_VERSION, q.version, q.little);
    field(r, TEREC_AT_TRANID, 4, "CPMI");
    field(r, TEREC_AT_PROGRAM, 8, q.program);
    field(r, TEREC_AT_USERID, 8, q.user);
    field(r, TEREC_AT_PASSWORD, 8, q.password);
    r.replace(TEREC_HEADER, q.commarea.size(), q.commarea);
    return "'  " + r.substr(TEREC_RECEIVED_FROM);
}

class ExternalCall : public ClientTerminal {
  protected:
    void SetUp() override {
        ClientTerminal::SetUp();
        if (HasFatalFailure()) return;
        addStanza("TD", kovatest::transactionStanza("CPMI", "TCEM"));
        addStanza("TD", kovatest::transactionStanza("TCSN", "TCSN"));
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("ecipw1", hash), 0u);
        addStanza("UD", kovatest::userStanza("ECIU1", hash, "E01", "1", "1"));
    }
};

TEST_F(ExternalCall, CallsAreAnsweredWithTheirReturnCodeAbendFieldAndCommArea) {
    const std::string five("\x01\x02\x03\x00\x00", 5);
    struct Case {
        const char *what;
        Request request;
        int16_t rc;
        const char *abend;
        std::string commarea; // the reply's COMMAREA, trailing zero bytes trimmed
    } cases[] = {
        {"little-endian, doubled", {}, 0, "    ", std::string("\x02\x04\x06", 3)},
        {"big-endian", {}, 0, "    ", std::string("\x02\x04\x06", 3)},
        {"request type 0x203", {}, -14, "    ", five.substr(0, 3)},
        {"parameter version 2", {}, -21, "    ", five.substr(0, 3)},
        {"extend mode 4", {}, -2, "    ", five.substr(0, 3)},
        {"program abends", {}, -7, "EC01", "AB"},
        {"program not defined", {}, -7, "AEI0", five.substr(0, 3)},
        {"wrong password", {}, -7, "AEY7", five.substr(0, 3)},
        {"right password", {}, 0, "    ", std::string("\x02\x04\x06", 3)},
    };
    for (Case &c : cases)
        c.request.commarea = five;
    cases[1].request.little = false;
    cases[2].request.type = 0x203;
    cases[3].request.version = 2;
    cases[4].request.mode = 4;
    cases[5].request.commarea = "AB";
    cases[6].request.program = "NOSUCH";
    cases[7].request.user = cases[8].request.user = "ECIU1";
    cases[7].request.password = "badpw";
    cases[8].request.password = "ecipw1";

    TermClient client(clientDir_);
    TermClientScript script;
    std::vector<std::string> trans;
    for (const Case &c : cases) {
        script.replies.push_back(record(c.request));
        trans.push_back("CPMI");
    }
    // Last: a request of 93 bytes abends the mirror A64C; the terminal's user is noted after every call.
    script.replies.push_back(record(Request{}).substr(0, 3 + 93));
    trans.push_back("CPMI");
    trans.push_back("TCSN");
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, trans);
    ASSERT_TRUE(noted("user")) << "mirror results " << all("mirror").size() << ", client calls "
                               << client.calls().size() << "\n"
                               << messages();
    EXPECT_EQ(notes().at("user"), "KOVADEF") << "the caller's user is signed off again";
    // Every call is served (QMV_OK) but the short request's, which abends the mirror (QMV_ABEND, A64C).
    const std::vector<std::string> mirror = all("mirror");
    ASSERT_EQ(mirror.size(), std::size(cases) + 1);
    EXPECT_EQ(mirror.back(), std::to_string(QMV_ABEND));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mirror[i], "0") << cases[i].what;

    std::vector<std::string> replies;
    for (const auto &call : client.calls())
        if (call.at("op") == "8" && call.at("data").size() >= TEREC_HEADER)
            replies.push_back(call.at("data"));
    ASSERT_GE(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string &r = replies[i];
        EXPECT_EQ(r.substr(0, 3), std::string(3, '\0'));
        EXPECT_EQ(get16(r, TEREC_AT_RETURN_CODE, c.request.little), c.rc);
        EXPECT_EQ(r.substr(TEREC_AT_ABEND, 4), c.abend);
        EXPECT_EQ(r.substr(TEREC_HEADER), c.commarea);
        EXPECT_EQ(r.substr(TEREC_AT_PASSWORD, 8), std::string(8, '\0')) << "the password goes back cleared";
    }
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x10001005u), "DSP1"}));
    EXPECT_EQ(messages().find("ecipw1"), std::string::npos);
}

// An extended call and then its commit, one mirror task: each request is answered, the first after its
// program ran, the commit after the unit of work ended.
TEST_F(ExternalCall, AnExtendedCallAndItsCommitAreAnsweredInTurn) {
    Request call, commit;
    call.type = commit.type = 0x205;
    call.mode = 1;
    commit.mode = 2;
    call.commarea = commit.commarea = std::string("\x05\x06", 2);
    TermClient client(clientDir_);
    TermClientScript script;
    script.replies = {record(call), record(commit)};
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"CPMI"});
    ASSERT_TRUE(noted("mirror")) << messages();
    EXPECT_EQ(notes().at("mirror"), "0");
    EXPECT_EQ(all("ed_len"), (std::vector<std::string>{"2"})) << "the program runs once";
    std::vector<std::string> replies;
    for (const auto &c : client.calls())
        if (c.at("op") == "8" && c.at("data").size() >= TEREC_HEADER) replies.push_back(c.at("data"));
    ASSERT_EQ(replies.size(), 2u);
    for (const std::string &r : replies)
        EXPECT_EQ(get16(r, TEREC_AT_RETURN_CODE, true), 0);
    EXPECT_EQ(replies[0].substr(TEREC_HEADER), std::string("\x0A\x0C", 2));
    EXPECT_EQ(replies[1].substr(TEREC_HEADER), std::string("\x05\x06", 2));
}

} // namespace
