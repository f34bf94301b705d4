// Stage H, a terminal user of the sample region on s3270: the emulator's terminal autoinstalled, sign-on
// with a wrong and a right password, a transaction refused to a user without its key, the first screen
// transaction of the guide (NAME: its map, RETURN TRANSID, PF3 into the transaction it named) and the account
// inquiry, sign-off; one region start, one emulator, a table of steps. Then stage K on the files the region
// wrote: kovamon on its monitoring records and kovastat on its shutdown statistics.
#include "test/e2e/e2e_gateway.h"
#include "test/e2e/e2e_tools.h"

#include "test/support/stanzas.h"

#include "sup/pr/suppr_pwhash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace e2e_terminal_user_test {

using e2etest::Emulator;

// A key pressed after text typed where the cursor stands, then what the screen must show (empty: nothing
// awaited); guide: the screen then is the picture of doc/first-program.md.
struct Key {
    Key(std::string t, std::string k = "Enter()", std::string a = "", bool g = false)
        : text(std::move(t)), key(std::move(k)), awaited(std::move(a)), guide(g) {}
    std::string text, key, awaited;
    bool guide;
};

// The first guide's picture of NAME's answer, by line: the lines it numbers, 80 columns between bars.
std::map<int, std::string> guidePicture() {
    std::map<int, std::string> lines;
    std::istringstream doc(kovatest::readFile(KOVA_SOURCE_DIR "/doc/first-program.md"));
    const std::regex row(R"(^ +(\d+) \|(.{80})\|$)");
    std::smatch m;
    for (std::string line; std::getline(doc, line);)
        if (std::regex_match(line, m, row)) lines[std::stoi(m[1])] = m[2];
    return lines;
}

// Each line of the screen is the picture's, or blank where the picture numbers none.
void expectGuidePicture(const std::string &screen) {
    const std::map<int, std::string> picture = guidePicture();
    ASSERT_FALSE(picture.empty()) << "no picture in doc/first-program.md";
    std::istringstream in(screen);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto it = picture.find(number);
        EXPECT_EQ(line, it == picture.end() ? std::string(80, ' ') : it->second)
            << "line " << number << " of the guide's picture\n"
            << screen;
    }
    EXPECT_EQ(number, 24);
}
struct Step {
    const char *what;
    std::vector<Key> keys;
};

void PrintTo(const Step &s, std::ostream *os) {
    *os << s.what;
}

// SGON on a cleared screen, the user id, TAB, the password, ENTER: the screen's answer.
std::vector<Key> signOn(const std::string &user, const std::string &password, const std::string &answer) {
    return {{"", "Clear()"},
            {"SGON", "Enter()", "Type your user id and password."},
            {user, "Tab()"},
            {password, "Enter()", answer}};
}
std::vector<Key> transaction(const std::string &tran, const std::string &awaited) {
    return {{"", "Clear()"}, {tran, "Enter()", awaited}};
}

constexpr const char *CLERK_PASSWORD = "clerk1", *VISITOR_PASSWORD = "visit1";

class TerminalUser : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        // The inquiry needs transaction key 7: the clerk holds it, the visitor and the default user do not.
        const std::string td = dir() + "/database/TD/TD.stanza";
        std::string text = kovatest::readFile(td);
        const size_t acct = text.find("\nACCT:\n");
        ASSERT_NE(acct, std::string::npos);
        text.replace(text.find("TSLKey=1\n", acct), 9, "TSLKey=7\n");
        std::ofstream(td, std::ios::trunc) << text;
        for (const auto &[user, password, keys] :
             {std::tuple{"CLERK", CLERK_PASSWORD, "1|7"}, std::tuple{"VISITOR", VISITOR_PASSWORD, "1"}}) {
            char hash[SUPPR_PWHASH_SIZE];
            ASSERT_EQ(SupPR_HashPassword(password, hash), 0u);
            addStanza("UD", kovatest::userStanza(user, hash, "", keys, "none"));
        }
        e2etest::monitorAll(dir());
        // The default user's own keys decide at the terminal signed off.
        startOnTables({"StartType=cold", "MinServer=2", "TerminalAllowAnonymous=yes"});
        ASSERT_TRUE(running()) << console();
    }
};

TEST_F(TerminalUser, SignsOnRunsTheScreensItsKeysAllowAndSignsOffAndTheToolsReadWhatTheRegionWrote) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
    ASSERT_TRUE(consoleLine({"is autoinstalled", "from model 3279-2"})) << console();

    const std::string refused = "Transaction ACCT ended abnormally with abend code A146.";
    std::vector<Step> steps = {
        {"a wrong password is refused", signOn("CLERK", "wrong1", "NOTAUTH 70/2")},
        {"the visitor signs on", signOn("VISITOR", VISITOR_PASSWORD, "signed on as VISITOR")},
        {"the inquiry is refused to the visitor", transaction("ACCT", refused)},
        {"the visitor signs off: a sign-on comes after a sign-off", transaction("SGOF", "signed off")},
        {"the clerk signs on", signOn("CLERK", CLERK_PASSWORD, "signed on as CLERK")},
        {"the first screen transaction sends its map",
         transaction("NAME", "Type your name and press ENTER.")},
        {"RETURN TRANSID runs NAME at the next key, and the screen is the guide's",
         {{"Ada", "Enter()", "Hello, Ada. Type another name", true}}},
        {"PF3 goes to NAME too, which ends", {{"", "PF(3)", "Goodbye: NAME has ended."}}},
        {"the next word names a transaction again: the inquiry, the clerk's",
         transaction("ACCT", "Type an account number")},
        {"the inquiry answers", {{"ACCT0002", "Enter()", "Owner:   Alan Turing"}}},
        {"sign-off", transaction("SGOF", "signed off")},
        {"the default user holds no key 7 either", transaction("ACCT", refused)},
    };
    for (const Step &step : steps)
        for (const Key &k : step.keys) {
            ASSERT_TRUE(e.type(k.text, k.key)) << step.what << ": " << k.key << "\n" << e.screen();
            if (k.awaited.empty()) continue;
            const std::string s = e.awaitScreen({k.awaited});
            ASSERT_NE(s.find(k.awaited), std::string::npos) << step.what << "\n" << s << messages();
            EXPECT_EQ(s.find(CLERK_PASSWORD), std::string::npos) << "a password is never shown";
            if (k.guide) expectGuidePicture(s);
        }
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x0380F041u), "ACCT", "A146"})) << messages();
    EXPECT_NE(csmt("").find("QMV045004E"), std::string::npos) << "the refusal names user and transaction";
    stopGateway(SIGTERM);
    kill(main_, SIGHUP);
    ASSERT_EQ(exitCode(), 666 % 256) << console();

    // Stage K: the monitoring record of each task names its transaction; the shutdown's statistics print.
    const kovatest::Ran mon = e2etest::runTool(stage_, "kovamon", {dir() + "/data/CMON.out"});
    EXPECT_EQ(mon.exit, 0) << mon.err;
    for (const char *tran : {"NAME", "ACCT", "SGON", "SGOF"})
        EXPECT_NE(mon.out.find(tran), std::string::npos) << tran << "\n" << mon.out.substr(0, 2000);
    const kovatest::Ran stat = e2etest::runTool(stage_, "kovastat", {dir() + "/data/statsfile"});
    EXPECT_EQ(stat.exit, 0) << stat.err;
    EXPECT_NE(stat.out.find("NAME"), std::string::npos) << stat.out.substr(0, 2000);
    for (const char *label :
         {"Tasks started", "Tasks that abended", "Class 1 maximum tasks", "Requests shipped, program link",
          "Queued requests reshipped", "Autoinstalls", "Region pool used now",
          "Transient-data queue statistics", "Extrapartition writes", "Intrapartition writes",
          "Trigger transactions requested"})
        EXPECT_NE(stat.out.find(label), std::string::npos) << label;
    // Transient data counted the monitoring records it wrote to CMON, an extrapartition queue.
    std::smatch writes;
    EXPECT_TRUE(std::regex_search(stat.out, writes, std::regex("    Extrapartition writes = ([0-9]+)\n")) &&
                std::stoul(writes[1]) > 0)
        << stat.out.substr(0, 2000);
    // Every item has its label, the intersystem items that nothing counts yet too.
    EXPECT_NE(stat.out.find("Reserved intersystem count, item 11"), std::string::npos);
    const size_t bare = stat.out.find("0x2C");
    EXPECT_EQ(bare, std::string::npos)
        << "an item without its label: " << stat.out.substr(bare > 80 ? bare - 80 : 0, 120);
}

// The region's own transactions run only where the region starts them: typed at a terminal nobody signed on
// at, each is refused at its start, and the region runs on and serves the terminal.
TEST_F(TerminalUser, TheRegionsOwnTransactionsAreRefusedAtATerminal) {
    const int port = startGateway();
    ASSERT_GT(port, 0);
    Emulator e;
    ASSERT_TRUE(e.connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
    const size_t from = console().size();
    for (const std::string tran : {"CROW", "CAIN", "CLAM", "CRAB"}) {
        const std::string refused = "Transaction " + tran + " ended abnormally with abend code A146.";
        const std::string s = e.enter(tran, refused);
        EXPECT_NE(s.find(refused), std::string::npos) << s << messages();
        EXPECT_EQ(state(), 1) << tran << console().substr(from);
    }
    const std::string map = "Type your name and press ENTER.";
    EXPECT_NE(e.enter("NAME", map).find(map), std::string::npos) << e.screen();
    const std::string text = console().substr(from);
    for (uint32_t begins : {0x0287422Cu, 0x02872224u, 0x0281B078u, 0x028631E0u})
        EXPECT_EQ(text.find(kovatest::messageName(begins)), std::string::npos) << text;
}

} // namespace e2e_terminal_user_test
