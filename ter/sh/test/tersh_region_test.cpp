// Terminal commands of a real region's transactions on a client terminal, against the test client over the
// RPC runtime on 127.0.0.1: the template's display is made the client's installed terminal by the test host
// (transaction TCSU), which then schedules the programs on it as terminal starts.
#include "ter/sh/test/tersh_clientterminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kovatest::TermClient;
using kovatest::TermClientCall;
using kovatest::TermClientScript;
using tershtest::ClientTerminal;

// Two SENDs without WAIT and RECEIVE INTO LENGTH(10) NOTRUNCATE three times: the first stream goes when the
// second SEND starts, the second with the RECEIVE's converse, and the rest of the input without one; the
// last send carries the next transaction id. Then a SEND TEXT flushed by a SYNCPOINT during the task.
TEST_F(ClientTerminal, OutputGoesAtTheNextCommandTheSyncpointAndTheTaskEnd) {
    TermClient client(clientDir_);
    TermClientScript script;
    script.replies = {"'AM\x11"
                      "AJabcdefghijklmnopqrstuv"}; // 25 bytes after the AID and cursor
    startRegion({"MinServer=1", "MaxServer=1"});   // A, then B
    ASSERT_TRUE(startClient(client, script));
    host(client, {"TCA1", "TCB1"});
    ASSERT_TRUE(noted("a"));
    ASSERT_TRUE(noted("b"));
    const auto n = notes();
    EXPECT_EQ(n.at("l0"), "10");
    EXPECT_EQ(n.at("l1"), "10");
    EXPECT_EQ(n.at("l2"), "5");
    EXPECT_EQ(n.at("c0"), "0");
    EXPECT_EQ(n.at("c1"), "0");
    EXPECT_EQ(n.at("c2"), "255");
    EXPECT_EQ(n.at("r0"), "0");
    EXPECT_EQ(n.at("got"), "\x11"
                           "AJabcdefghijklmnopqrstuv");
    EXPECT_EQ(n.at("aid"), std::to_string(int('\'')));
    EXPECT_EQ(n.at("cposn"), "84");
    ASSERT_TRUE(client.waitCalls(5, 30s));
    const std::vector<TermClientCall> calls = client.calls();
    ASSERT_EQ(calls.size(), 5u);
    // Program A.
    EXPECT_EQ(calls[0].at("op"), "8");
    EXPECT_TRUE(endsWith(calls[0].at("data"), "stream one")) << calls[0].at("data");
    EXPECT_EQ(calls[0].at("last"), "0");
    EXPECT_EQ(calls[0].at("sync"), "0");
    EXPECT_EQ(calls[1].at("op"), "9");
    EXPECT_TRUE(endsWith(calls[1].at("data"), "stream two")) << calls[1].at("data");
    EXPECT_EQ(calls[1].at("maximum"), "32768");
    EXPECT_EQ(calls[2].at("op"), "8");
    EXPECT_EQ(calls[2].at("last"), "1");
    EXPECT_EQ(calls[2].at("sync"), "1");
    EXPECT_EQ(calls[2].at("end"), "NXT1");
    EXPECT_EQ(calls[2].at("abend"), "");
    // Program B: the syncpoint's flush, then its last send.
    EXPECT_EQ(calls[3].at("op"), "8");
    EXPECT_NE(calls[3].at("data").find("before the syncpoint"), std::string::npos);
    EXPECT_EQ(calls[3].at("sync"), "1");
    EXPECT_EQ(calls[3].at("last"), "0");
    EXPECT_EQ(calls[4].at("last"), "1");
    // The version word goes whole.
    EXPECT_EQ(calls[0].at("version"), "2");
}

// A version-1 client gets the version-1 operations with the terminal's identity; ten transactions of one
// server make one binding and one connection.
TEST_F(ClientTerminal, AVersionOneClientAndTenTransactionsOverOneConnection) {
    TermClient client(clientDir_);
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client));
    host(client, std::vector<std::string>(10, "TCG1"), 1);
    ASSERT_TRUE(notedTimes("g", 10));
    for (const std::string &g : all("g"))
        EXPECT_EQ(g, "0");
    ASSERT_TRUE(client.waitCalls(20, 30s));
    const auto calls = client.calls();
    for (const TermClientCall &c : calls) {
        EXPECT_EQ(c.at("op"), "0");
        EXPECT_EQ(c.at("termid"), "DSP1");
    }
    EXPECT_EQ(calls.back().at("connections"), "1");
}

// A client answering a converse with its time-out: the task abends AKCT and the server serves the next.
TEST_F(ClientTerminal, AClientsTimeOutAbendsTheConverseWithAKCT) {
    TermClient client(clientDir_);
    TermClientScript script;
    script.converseResult = 0x05A00010;
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"TCC1", "TCG1"});
    ASSERT_TRUE(noted("g"));
    EXPECT_EQ(notes().count("c_resp"), 0u);
    EXPECT_TRUE(consoleLine({"TCC1", "AKCT"}));
}

// A client that is killed, never answers, or answers a reply that breaks the interface while a task is in
// CONVERSE: the converse ends within the bound with TERMERR, and the server serves the next task.
TEST_F(ClientTerminal, ADeadSilentOrWildClientEndsTheConverseInTime) {
    startRegion({"MinServer=1", "MaxServer=1"});
    for (TermClientScript::Mode mode : {TermClientScript::Hang, TermClientScript::Wild,
                                        TermClientScript::Answer, TermClientScript::Garbage}) {
        SCOPED_TRACE(int(mode));
        const size_t before = all("c_resp").size();
        TermClient client(clientDir_ + std::to_string(int(mode)));
        TermClientScript script;
        script.mode = mode;
        script.replies = {"'AMxyz"};
        ASSERT_TRUE(startClient(client, script));
        const auto began = std::chrono::steady_clock::now();
        if (mode == TermClientScript::Answer) client.kill(); // killed before the converse
        host(client, {"TCC1"});
        ASSERT_TRUE(notedTimes("c_resp", before + 1, 60s));
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(all("c_resp").back(), "81");
        EXPECT_LT(took, 20s);
        if (mode == TermClientScript::Hang) {
            EXPECT_GE(took, 3s);
        }
    }
    // The server goes on.
    TermClient client(clientDir_ + "next");
    ASSERT_TRUE(startClient(client));
    host(client, {"TCG1"});
    ASSERT_TRUE(noted("g"));
    EXPECT_EQ(notes().at("g"), "0");
}

// With output pending the client is killed: the next plain SEND raises TERMERR (81), a SEND TEXT abends
// ATNI.
TEST_F(ClientTerminal, AKilledClientGivesTermErrOrATNIAtTheNextSend) {
    startRegion({"MinServer=1", "MaxServer=1"});
    for (const char *tran : {"TCD1", "TCDT"}) {
        SCOPED_TRACE(tran);
        TermClient client(clientDir_ + tran);
        ASSERT_TRUE(startClient(client));
        const size_t ready = all("d_ready").size();
        host(client, {tran});
        ASSERT_TRUE(notedTimes("d_ready", ready + 1));
        client.kill();
        note(std::string("killed_") + tran);
        if (std::string(tran) == "TCD1") {
            ASSERT_TRUE(noted("d_resp"));
            EXPECT_EQ(notes().at("d_resp"), "81");
        } else {
            EXPECT_TRUE(consoleLine({"TCDT", "ATNI"}));
        }
    }
}

// A second task on the terminal waits in its attach until the first has ended.
TEST_F(ClientTerminal, ASecondTaskWaitsForTheTerminalUntilTheFirstEnds) {
    TermClient client(clientDir_);
    startRegion({"MinServer=2", "MaxServer=2"});
    ASSERT_TRUE(startClient(client));
    host(client, {"TCF1", "TCF1"});
    ASSERT_TRUE(notedTimes("f_end", 2));
    const auto begins = all("f_begin"), ends = all("f_end");
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_GE(std::stol(begins[1]), std::stol(ends[0]));
}

// SEND MAP of the sample map set ENQUIRY goes to the client with the converse of RECEIVE MAP, which fills
// the symbolic map from the reply's fields; a reply whose cursor lies beyond the screen gives INVMPSZ with
// "L" (an 80-column terminal) in the fourth byte of EIBRCODE.
TEST_F(ClientTerminal, SendMapReachesTheClientAndReceiveMapFillsTheSymbolicMap) {
    installEnquiry();
    TermClient client(clientDir_);
    TermClientScript script;
    // ENTER with the cursor at 172; NAME's data at 170, AMT's at 250 (12-bit addresses in graphic form).
    script.replies = {"'B%\x11"
                      "B|XYZ\x11"
                      "C:42",
                      "'\"\"\x11"
                      "B|XYZ"};
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"TCM1", "TCM1"});
    ASSERT_TRUE(notedTimes("m_resp", 2, 20s)) << messages();
    EXPECT_EQ(all("m_send"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(all("m_resp"), (std::vector<std::string>{"0", "38"}));
    EXPECT_EQ(all("m_rcode3").at(1), std::to_string(int('L')));
    EXPECT_EQ(all("m_namel").at(0), "3");
    EXPECT_EQ(all("m_name").at(0), "XYZ       ");
    EXPECT_EQ(all("m_amt").at(0), "000042"); // numeric: right-justified, zero fill
    ASSERT_TRUE(client.waitCalls(2, 30s));
    const TermClientCall first = client.calls().at(0);
    EXPECT_EQ(first.at("op"), "9");
    const std::string &data = first.at("data");
    for (const char *text : {"CUSTOMER ENQUIRY", "Name:", "AB", "Amount:"})
        EXPECT_NE(data.find(text), std::string::npos) << text << " in " << data;
}

// RECEIVE MAP SET after a map-only SEND MAP: a cleared area of the symbolic map's length with that length
// in its first two bytes; a reply without field data raises MAPFAIL.
TEST_F(ClientTerminal, ReceiveMapSetSizesTheAreaByTheMapAndAReplyWithoutFieldsIsMapFail) {
    installEnquiry();
    TermClient client(clientDir_);
    TermClientScript script;
    script.replies = {"'B%\x11"
                      "B|XYZ",
                      "'B%"};
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client, script));
    host(client, {"TCM2", "TCM2"});
    ASSERT_TRUE(notedTimes("s_resp", 2, 20s)) << messages();
    EXPECT_EQ(all("s_send"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(all("s_resp"), (std::vector<std::string>{"0", "36"}));
    EXPECT_EQ(all("s_length"), (std::vector<std::string>{"36", "36"}));
    EXPECT_EQ(all("s_namel"), (std::vector<std::string>{"3", "0"}));
    ASSERT_TRUE(client.waitCalls(1, 30s));
    // Map only: the map's own text without the program's data.
    const std::string data = client.calls().at(0).at("data");
    EXPECT_NE(data.find("CUSTOMER ENQUIRY"), std::string::npos) << data;
}

// A soft install: CHAT, whose program is the autoinstall program TCAI, installs a terminal for a client that
// brings a device type and its string binding but no network name; the program takes the first model of the
// device type's candidates, the client gets the install reply with the model's screen, and the console
// names the model.
TEST_F(ClientTerminal, ASoftInstallTakesTheProgramsModelAndRepliesToTheClient) {
    addStanza("TD", kovatest::transactionStanza("CHAT", "TCAI"));
    TermClient client(clientDir_);
    startRegion({"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(startClient(client));
    kovatest::writeFile(clientDir_ + "/install", client.binding() + "\n3279-2\n");
    const kovatest::RpccOutput o = rpcc({"schedule", "TCSI", "", "", "sync"});
    ASSERT_EQ(o.exit, 0) << o.text;
    ASSERT_TRUE(noted("install"));
    ASSERT_EQ(notes().at("install"), "0");
    ASSERT_TRUE(notedTimes("ai_model", 1, 30s)) << messages();
    const std::string model = all("ai_model").at(0);
    EXPECT_FALSE(model.empty());
    EXPECT_NE(all("ai_count").at(0), "0");
    ASSERT_TRUE(kovatest::eventually(
        [&] {
            for (const TermClientCall &c : client.calls())
                if (c.at("op") == "14") return true;
            return false;
        },
        30s))
        << messages();
    TermClientCall reply;
    for (const TermClientCall &c : client.calls())
        if (c.at("op") == "14") reply = c;
    EXPECT_FALSE(reply.at("termid").empty());
    EXPECT_EQ(reply.at("lines"), "24");
    EXPECT_EQ(reply.at("columns"), "80");
    ASSERT_TRUE(kovatest::eventually(
        [&] { return messages().find("is autoinstalled for user") != std::string::npos; }, 30s))
        << messages();
    EXPECT_NE(messages().find("from model " + model), std::string::npos) << messages();
}

} // namespace
