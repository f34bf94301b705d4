// CEDF from real emulators: the catalogue texts the screens show, rows and columns of an emulator's screen,
// and a region with the gateway and the diagnosed test programs.
#pragma once

#include "test/e2e/e2e_gateway.h"

#include "sup/pr/suppr_pwhash.h"
#include "test/support/stanzas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e_cedf {

// The catalogue text of id with insert in its string directive.
inline std::string catalogueText(uint32_t id, const std::string &insert = "") {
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

inline std::string screenText(uint32_t n, const std::string &insert = "") {
    return catalogueText(0x24C00000u | (n << 12), insert);
}

using e2etest::Emulator;

// Row r (from 1) of an emulator's screen.
inline std::string row(const std::string &screen, int r) {
    std::istringstream in(screen);
    std::string line;
    for (int i = 0; i < r && std::getline(in, line); ++i) {
    }
    return line;
}
// Whether row r holds text at column c (from 0).
inline bool at(const std::string &screen, int r, size_t c, const std::string &text) {
    const std::string line = row(screen, r);
    return line.size() >= c + text.size() && line.compare(c, text.size(), text) == 0;
}

constexpr const char *PASSWORD = "secret1";

class Cedf : public e2etest::GatewayRegion {
  protected:
    void SetUp() override {
        GatewayRegion::SetUp();
        if (HasFatalFailure()) return;
        addTestProgram("EDFP");
        addTestProgram("EDFA");
        addTestProgram("EDFC");
        addTestProgram("EDFF");
        addTestProgram("EDFW");
        addTestProgram("HLPE");
        // EDFK runs EDFP under external transaction security, which CEDF's internal checks do not cover.
        std::string keyed = kovatest::transactionStanza("EDFK", "EDFP");
        keyed.replace(keyed.find("TSLCheck=internal\n"), 18, "TSLCheck=external\n");
        addStanza("TD", keyed);
        // EDFD runs EDFF, which then takes a dump; EDFY runs EDFC with a dump at an abend.
        addStanza("TD", kovatest::transactionStanza("EDFD", "EDFF"));
        std::string dumping = kovatest::transactionStanza("EDFY", "EDFC");
        dumping.replace(dumping.find("TransDump=no\n"), 13, "TransDump=yes\n");
        addStanza("TD", dumping);
        addSamples();
        ASSERT_FALSE(HasFatalFailure());
        // CEDF needs its own transaction key: this region's default user holds it, so that the terminals
        // nobody signed on at diagnose; CLERK and SNOOPER hold only key 1.
        const std::string ud = dir() + "/database/UD/UD.stanza";
        std::string users = kovatest::readFile(ud);
        const size_t own = users.find("\nKOVADEF:\n");
        ASSERT_NE(own, std::string::npos) << users;
        users.replace(users.find("TSLKeyList=1\n", own), 13, "TSLKeyList=1|63\n");
        std::ofstream(ud, std::ios::trunc) << users;
        for (const char *user : {"CLERK", "SNOOPER"}) {
            char hash[SUPPR_PWHASH_SIZE];
            ASSERT_EQ(SupPR_HashPassword(PASSWORD, hash), 0u);
            addStanza("UD", kovatest::userStanza(user, hash, "", "1", "none"));
        }
        // F1 is the sample file ACCOUNTS under another name.
        const std::string files = kovatest::readFile(dir() + "/database/FD/FD.stanza");
        const size_t at = files.find("ACCOUNTS:\n");
        ASSERT_NE(at, std::string::npos) << files;
        addStanza("FD", "F1" + files.substr(at + 8, files.find("\n\n", at) + 2 - at - 8));
        // The diagnosis runs at terminals nobody signs on at.
        startOnTables({"StartType=cold", "MinServer=2", "MaxServer=6", "TerminalAllowAnonymous=yes"});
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
        port_ = startGateway();
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(t1.connect(port_)) << "s3270 is missing: scripts/install-deps.sh installs it";
        ASSERT_TRUE(t2.connect(port_));
        id1 = ownId(t1);
        id2 = ownId(t2);
        ASSERT_FALSE(id1.empty() || id2.empty()) << t1.screen() << t2.screen();
        ASSERT_NE(id1, id2);
    }
    // Two emulators as twoTerminals gives them, T2's own marker switched off again and T2 then marked from
    // T1: T1 is T2's display terminal.
    void t2DiagnosedOnT1(Emulator &t1, Emulator &t2, std::string &id1, std::string &id2) {
        twoTerminals(t1, t2, id1, id2);
        if (HasFatalFailure()) return;
        std::string want = screenText(9, id2);
        ASSERT_NE(t2.enter("CEDF ,OFF", want).find(want), std::string::npos);
        want = screenText(8, id2);
        ASSERT_NE(t1.enter("CEDF " + id2, want).find(want), std::string::npos);
    }
    // SGON of user on e: true when the screen says so.
    static bool signOn(Emulator &e, const std::string &user) {
        const std::string done = "signed on as " + user;
        return e.enter("SGON", "Type your user id and password.").find("user id") != std::string::npos &&
               e.type(user, "Tab()") && e.type(PASSWORD) &&
               e.awaitScreen({done}).find(done) != std::string::npos;
    }
    int port_ = 0; // the gateway's
};

} // namespace e2e_cedf
