// The region's sign-on transaction SGON and sign-off transaction SGOF of the template on the test client's
// terminal: the sign-on map goes out with the converse of its RECEIVE MAP, the typed user id and password
// come back, and the answer is the last screen; the terminal entry's user (TCSN notes it) follows.
#include "ter/sh/test/tersh_clientterminal.h"

#include "sup/pr/suppr_pwhash.h"
#include "ter/bm/test/terbm_orders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tershtest::ClientTerminal;
using namespace std::chrono_literals;
using kovatest::TermClient;
using kovatest::TermClientScript;

using terbmtest::address;
using terbmtest::sba;

// ENTER with the cursor on the password field, the user id and password typed into the sign-on map's
// fields (line 4 and line 6, data from column 13).
std::string typed(const std::string &user, const std::string &password) {
    return std::string("'") + address(412) + sba(252) + user + sba(412) + password;
}

class SignOnScreen : public ClientTerminal {
  protected:
    void SetUp() override {
        ClientTerminal::SetUp();
        if (HasFatalFailure()) return;
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("signpw1", hash), 0u);
        addStanza("UD", kovatest::userStanza("SIGNU1", hash, "S01", "1", "1"));
        addStanza("TD", kovatest::transactionStanza("TCSN", "TCSN"));
    }
};

// A wrong password, the right one, a second sign-on and a sign-off, each answered on the screen.
TEST_F(SignOnScreen, SgonSignsOnAndSgofSignsOffAnsweringOnTheScreen) {
    TermClient client(clientDir_);
    TermClientScript script;
    script.replies = {typed("SIGNU1", "wrongpw"), typed("SIGNU1", "signpw1")}; // the last one repeats
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"SGON", "TCSN", "SGON", "TCSN", "SGON", "TCSN", "SGOF", "TCSN"});
    ASSERT_TRUE(notedTimes("user", 4, 90s)) << messages();
    EXPECT_EQ(all("user"), (std::vector<std::string>{"KOVADEF", "SIGNU1", "SIGNU1", "KOVADEF"}));

    // Each SGON: the map with the converse, then its answer with the task's last send; SGOF: its answer;
    // TCSN: an empty last send.
    ASSERT_TRUE(client.waitCalls(11, 30s));
    std::vector<std::string> answers, maps;
    for (const auto &c : client.calls()) {
        const std::string data = c.at("data");
        if (c.at("op") == "9") maps.push_back(data);
        if (c.at("op") == "8" && !data.empty()) answers.push_back(data);
        EXPECT_EQ(data.find("signpw1"), std::string::npos) << "a password on a screen: " << data;
        EXPECT_EQ(data.find("wrongpw"), std::string::npos) << data;
    }
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_NE(maps[0].find("KOVA SIGN-ON"), std::string::npos) << maps[0];
    EXPECT_NE(maps[0].find("Password:"), std::string::npos) << maps[0];
    ASSERT_EQ(answers.size(), 4u);
    const char *expected[] = {"NOTAUTH 70/2", "signed on as SIGNU1", "INVREQ 16/9", "signed off"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(answers[i].find(expected[i]), std::string::npos) << i << ": " << answers[i];

    EXPECT_TRUE(consoleLine({kovatest::messageName(0x03003008u), "SIGNU1"}));
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x0B40B041u), "SIGNU1"}));
    EXPECT_EQ(messages().find("signpw1"), std::string::npos);
    EXPECT_EQ(messages().find("wrongpw"), std::string::npos);
}

// CSSF, the sign-off a routing session ends with in the region it routed to, defined with the sign-on
// program: it signs the terminal off as SGOF does, with no sign-on map.
TEST_F(SignOnScreen, CssfWithTheSignOnProgramSignsOff) {
    addStanza("TD", kovatest::transactionStanza("CSSF", "SGON"));
    TermClient client(clientDir_);
    TermClientScript script;
    script.replies = {typed("SIGNU1", "signpw1")};
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"SGON", "TCSN", "CSSF", "TCSN"});
    ASSERT_TRUE(notedTimes("user", 2, 90s)) << messages();
    EXPECT_EQ(all("user"), (std::vector<std::string>{"SIGNU1", "KOVADEF"}));
    ASSERT_TRUE(client.waitCalls(5, 30s));
    size_t maps = 0;
    std::vector<std::string> answers;
    for (const auto &c : client.calls()) {
        if (c.at("op") == "9") ++maps;
        if (c.at("op") == "8" && !c.at("data").empty()) answers.push_back(c.at("data"));
    }
    EXPECT_EQ(maps, 1u) << "SGON's map only";
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[1].find("signed off"), std::string::npos) << answers[1];
}

} // namespace
