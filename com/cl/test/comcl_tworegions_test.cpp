// A client's requests between two real regions over TCP/IP on the loopback network: B's connection to A made
// a client's (as a client install leaves it), A's program sends CTIN requests to B and LINKs B's program that
// asks EXTRACT TCPIP where its client is.
#include "reg/co/regco.h"
#include "test/support/programregion.h"
#include "test/support/stanzas.h"
#include "test/support/tempregion.h"
#include "test/support/tworegions.h"

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string COSTART = std::string(KOVA_COMCL_PROGRAMS) + "/../conco_programs/COSTART.so";

class ClientRequests : public kovatest::TwoRegions {
  protected:
    // text as 16 hexadecimal digits of its EBCDIC form, blank-padded to 8 characters.
    static std::string ebcdicHex(const std::string &text) {
        std::string out;
        for (size_t i = 0; i < 8; ++i) {
            const char c = i < text.size() ? text[i] : ' ';
            const unsigned char e = c == ' '               ? 0x40
                                    : c >= '0' && c <= '9' ? 0xF0 + (c - '0')
                                    : c >= 'A' && c <= 'I' ? 0xC1 + (c - 'A')
                                    : c >= 'J' && c <= 'R' ? 0xD1 + (c - 'J')
                                                           : 0xE2 + (c - 'S');
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", e);
            out += hex;
        }
        return out;
    }
    // The template's display DSP1 as terminal HT01 of net name CLNT0001, RemoteName RN01.
    static std::string terminal() {
        std::string s = kovatest::templateStanza("WD", "DSP1");
        s = kovatest::replaced(s, "DSP1:", "HT01:");
        s = kovatest::replaced(s, "KOVADSP1", "CLNT0001");
        return "\n" + kovatest::replaced(s, "RemoteName=\"\"", "RemoteName=\"RN01\"");
    }
};

TEST_F(ClientRequests, CTINAnswersAClientAndExtractTcpipTellsWhereItIs) {
    addPrograms(KOVA_COMCL_PROGRAMS);
    addPrograms(COSTART);
    a_.addStanza("TD", kovatest::runningTransactionStanza("CLTA", "CLTA"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("CLMK", "CLMK"));
    b_.addStanza("WD", terminal());
    envA_ = {{"KOVATEST_START", "CLTA"}, {"KOVATEST_LU_EBCDIC", ebcdicHex(luName(a_))}};
    envB_ = {{"KOVATEST_START", "CLMK"},
             {"KOVATEST_CLIENT_AT", std::to_string(offsetof(RegCO_IEntry, ClientConnection))}};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(b_, "local.resp")) << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    auto a = notes(a_), b = notes(b_);

    // A task that no client connection started: INVREQ (16), EIBRESP2 2.
    EXPECT_EQ(b.at("local.resp"), "16");
    EXPECT_EQ(b.at("local.resp2"), "2");
    // The client's address whole, cut to its length (LENGERR 22, EIBRESP2 3, the length left), and a
    // length of 0 (LENGERR, EIBRESP2 1, nothing filled).
    EXPECT_EQ(b.at("whole.resp"), "0") << kovatest::consoleText(b_.dir());
    EXPECT_EQ(b.at("whole.addr"), "127.0.0.1");
    EXPECT_EQ(b.at("whole.len"), "9");
    EXPECT_EQ(b.at("whole.nu"), std::to_string(0x0100007F));
    EXPECT_NE(b.at("whole.port"), "0");
    EXPECT_EQ(b.at("cut.resp"), "22");
    EXPECT_EQ(b.at("cut.resp2"), "3");
    EXPECT_EQ(b.at("cut.addr"), "127.0.0");
    EXPECT_EQ(b.at("cut.len"), "7");
    EXPECT_EQ(b.at("cut.nu"), std::to_string(0x0100007F)) << "the other options are still filled";
    EXPECT_EQ(b.at("zero.resp"), "22");
    EXPECT_EQ(b.at("zero.resp2"), "1");
    EXPECT_EQ(b.at("zero.nu"), "0");

    // The hard install takes HT01 and answers with its definition: the 12-byte header, then one record of
    // the shipped definition without its first 6 bytes (273 bytes and the record's 5).
    EXPECT_EQ(a.at("hard.len"), "290") << b_.messages() << "\nA: " << kovatest::readFile(notesFile(a_));
    EXPECT_EQ(a.at("hard.class"), "0");
    EXPECT_EQ(a.at("hard.code"), "0");
    const std::string messages = b_.messages();
    EXPECT_NE(messages.find("QMV042116W"), std::string::npos) << messages;
    // The auto install of a model's device type makes a terminal, answered the same way.
    EXPECT_EQ(a.at("auto.len"), "290");
    EXPECT_EQ(a.at("auto.class"), "0");
    EXPECT_EQ(a.at("auto.code"), "0");
    EXPECT_NE(messages.find("QMV042118W"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("QMV042109E"), std::string::npos) << "no definition failed to build";
    // No terminal for the net name (2, 2); a reserved byte and a record past the message (4, 6).
    EXPECT_EQ(a.at("nonet.class"), "2");
    EXPECT_EQ(a.at("nonet.code"), "2");
    EXPECT_EQ(a.at("reserved.class"), "4");
    EXPECT_EQ(a.at("reserved.code"), "6");
    EXPECT_EQ(a.at("past.class"), "4");
    EXPECT_EQ(a.at("past.code"), "6");
    // Uninstalls: under another client's LU name refused (A42C), under the client's own done (no abend).
    EXPECT_EQ(a.at("other.len"), "0");
    EXPECT_TRUE(abended(b_, "CTIN", "A42C")) << messages;
    EXPECT_NE(messages.find("QMV042123E"), std::string::npos) << messages;
    EXPECT_NE(messages.find("QMV042125E"), std::string::npos) << messages;
    EXPECT_EQ(a.at("own.len"), "0");
    EXPECT_EQ(messages.find("A42D"), std::string::npos) << messages;
    // 11 bytes: no reply, CTIN abends A42B.
    EXPECT_EQ(a.at("short.len"), "0");
    EXPECT_TRUE(abended(b_, "CTIN", "A42B")) << messages;
}

// Out of service for a client's terminal tells the client through its remote scheduler to run EXIT at the
// terminal; a value of KOVA_CLIENT_OOS other than "DROP" (here its lower case) does not drop the connection.
// A plays the client: its scheduler serves no EXIT and says so.
TEST_F(ClientRequests, OutOfServiceAsksTheClientToEndItsTerminal) {
    addPrograms(KOVA_COMCL_PROGRAMS);
    addPrograms(COSTART);
    a_.addStanza("TD", kovatest::runningTransactionStanza("CLTA", "CLTA"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("CLMK", "CLMK"));
    b_.addStanza("TD", kovatest::runningTransactionStanza("CLOS", "CLOS"));
    b_.addStanza("WD", terminal());
    envA_ = {{"KOVATEST_START", "CLTA"}, {"KOVATEST_HARD_ONLY", "1"}};
    envB_ = {{"KOVATEST_START", "CLMK,CLOS"},
             {"KOVATEST_CLIENT_AT", std::to_string(offsetof(RegCO_IEntry, ClientConnection))},
             {"KOVA_CLIENT_OOS", "drop"}};
    // CLOS waits in a server of its own beside CCIN, CTIN and the mirror.
    extraB_ = {"MinServer=4", "MaxServer=4"};
    startBoth({"StartupProgList=COSTART"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(b_, "client")) << consoles();
    std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
    ASSERT_TRUE(noted(a_, "done")) << consoles();
    ASSERT_EQ(notes(a_).at("hard.code"), "0") << consoles();
    std::ofstream(notesFile(b_), std::ios::app) << "oos=1\n";
    ASSERT_TRUE(noted(b_, "oos.done")) << consoles();
    EXPECT_EQ(notes(b_).at("oos.resp"), "0") << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return a_.messages().find("QMV032009E") != std::string::npos; },
                                     std::chrono::seconds(60)))
        << consoles();
    const std::string told = a_.messages();
    const size_t at = told.find("QMV032009E");
    ASSERT_NE(at, std::string::npos);
    const std::string line = told.substr(at, told.find('\n', at) - at);
    EXPECT_NE(line.find("EXIT"), std::string::npos) << line;
    EXPECT_NE(line.find("HT01"), std::string::npos) << line;
    EXPECT_FALSE(abended(a_, "CRSR", "A141")) << "a refusal the client sent is no failure of its scheduler";
}

} // namespace
