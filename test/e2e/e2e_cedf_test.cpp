// CEDF from real emulators: s3270 on kovatnd. Each reply is compared with the catalogue text of its screen
// text number, so the test holds whatever the wording.
#include "test/e2e/e2e_gateway.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace e2e_cedf_test {

// The catalogue text of id with insert in its string directive.
std::string catalogueText(uint32_t id, const std::string &insert = "") {
    std::ifstream in(KOVA_SOURCE_DIR "/msg/kova.msgs");
    char key[16];
    std::snprintf(key, sizeof key, "0x%08X\t", id);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) != 0) continue;
        std::string text = line.substr(line.find('\t', 11) + 1);
        const size_t at = text.find("%1$s");
        if (at != std::string::npos) text.replace(at, 4, insert);
        return text;
    }
    ADD_FAILURE() << "no catalogue text " << key;
    return "?";
}

std::string screenText(uint32_t n, const std::string &insert = "") {
    return catalogueText(0x24C00000u | (n << 12), insert);
}

using e2etest::Emulator;

class Cedf : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        addTestProgram("EDFP");
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        startOnTables({"StartType=cold", "MinServer=2", "MaxServer=6"});
        ASSERT_TRUE(running()) << console();
    }
    // The id of the terminal e: CEDF alone marks it and names it.
    static std::string ownId(Emulator &e) {
        const std::string on = screenText(8, "@");
        const std::string before = on.substr(0, on.find('@'));
        const std::string s = e.enter("CEDF", before);
        const size_t at = s.find(before);
        if (at == std::string::npos) return "";
        std::string id = s.substr(at + before.size(), 4);
        while (!id.empty() && (id.back() == ' ' || id.back() == '.'))
            id.pop_back();
        return id;
    }
    // Two emulators on the gateway, each with its terminal's id (CEDF alone marks it and names it).
    void twoTerminals(Emulator &t1, Emulator &t2, std::string &id1, std::string &id2) {
        const int port = startGateway();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(t1.connect(port)) << "s3270 is missing: scripts/install-deps.sh installs it";
        ASSERT_TRUE(t2.connect(port));
        id1 = ownId(t1);
        id2 = ownId(t2);
        ASSERT_FALSE(id1.empty() || id2.empty()) << t1.screen() << t2.screen();
        ASSERT_NE(id1, id2);
    }
};

TEST_F(Cedf, TwoEmulatorsSwitchDiagnosisOnAndOffAndEachFaultyInputGetsItsText) {
    Emulator t1, t2;
    std::string id1, id2;
    twoTerminals(t1, t2, id1, id2);
    if (HasFatalFailure()) return;

    // Off in lower case from its own terminal, on again from the other one, off again by its id.
    std::string want = screenText(9, id2);
    EXPECT_NE(t2.enter("cedf " + id2 + ",off", want).find(want), std::string::npos);
    want = screenText(8, id2);
    EXPECT_NE(t1.enter("CEDF " + id2, want).find(want), std::string::npos);
    want = screenText(9, id2);
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);
    // Off for a terminal no marker hangs on still answers that it is off.
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);

    const struct {
        const char *input;
        uint32_t text;
        std::string insert;
    } faults[] = {
        {"CEDF ABCDE", 6, ""},  {"CEDF T2 X", 76, ""},    {"CEDF T2,", 76, ""},
        {"CEDF T2,ONX", 2, ""}, {"CEDF ZZZZ", 7, "ZZZZ"}, {"CEDF KOVA", 4, ""},
    };
    for (const auto &f : faults) {
        want = screenText(f.text, f.insert);
        EXPECT_NE(t1.enter(f.input, want).find(want), std::string::npos) << f.input;
    }
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

TEST_F(Cedf, AMarkedTerminalsProgramGetsASessionShownOnTheDisplayTerminalThatEndsAndFreesTheMarker) {
    Emulator t1, t2;
    std::string id1, id2;
    twoTerminals(t1, t2, id1, id2);
    if (HasFatalFailure()) return;
    // T2 off again, then marked from T1: T1 is T2's display terminal.
    std::string want = screenText(9, id2);
    ASSERT_NE(t2.enter("CEDF ,OFF", want).find(want), std::string::npos);
    want = screenText(8, id2);
    ASSERT_NE(t1.enter("CEDF " + id2, want).find(want), std::string::npos);

    // The program on T2 opens a session at its first intercept; the screens not built yet end it, so T1
    // gets the closing text and T2's program runs to its end.
    const std::string ended = screenText(81);
    const std::string ran = "EDFP ran to its end.";
    EXPECT_NE(t2.enter("EDFP", ran).find(ran), std::string::npos) << t2.screen();
    EXPECT_NE(t1.awaitScreen({ended}).find(ended), std::string::npos) << t1.screen();

    // The session's end freed the marker: the next run on T2 is not diagnosed and T1 stays as it was.
    ASSERT_TRUE(t1.type("", "Clear()"));
    EXPECT_NE(t2.enter("EDFP", ran).find(ran), std::string::npos);
    // A diagnosed task writes T1 before it goes on, so T1 would show the text by now.
    EXPECT_EQ(t1.screen().find(ended), std::string::npos) << t1.screen();
    want = screenText(9, id2);
    EXPECT_NE(t1.enter("CEDF " + id2 + ",OFF", want).find(want), std::string::npos);
    EXPECT_EQ(messages().find("QMV014016E"), std::string::npos) << "no transaction abended";
    EXPECT_EQ(messages().find("QMV019"), std::string::npos) << messages();
}

} // namespace e2e_cedf_test
