// INQUIRE CONNECTION and SET CONNECTION from a program in a real region with three connections: KOVA (the
// region's LocalSysId, never shown by a browse), CON1 and CON2.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <string>

namespace regcoec {

// Starts a region with three connection definitions, runs the program through transaction COIN and
// checks the notes it leaves. The notes carry the program's results, so they are read only after
// the run has exited with 0 and its last note has appeared.
class ConnectionCommands : public kovatest::ProgramRegion {};

TEST_F(ConnectionCommands, InquireAndSetConnections) {
    addPrograms(KOVA_REGCO_PROGRAMS);
    // The netname is built from the key, so CON2 gets LUCON2NM, the value expected below.
    for (const char *c : {"CON1", "KOVA", "CON2"})
        addStanza("CD", kovatest::connectionStanza(c, std::string("LU") + c + "NM"));
    addStanza("TD", kovatest::transactionStanza("COIN", "COINQ"));
    startWith("", {"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    kovatest::RpccOutput o = rpcc({"run", "COIN", "KOVADEF"});
    ASSERT_EQ(o.exit, 0) << o.text;
    ASSERT_TRUE(noted("co.done")) << messages();
    std::map<std::string, std::string> n = notes();
    EXPECT_EQ(n["start.resp"], "0");
    const std::string seen = n["seen"];
    EXPECT_EQ(seen.find("KOVA"), std::string::npos) << seen;
    // The comma is part of the match because the program adds one after each name; the browse
    // order is left open.
    EXPECT_NE(seen.find("CON1,"), std::string::npos) << seen;
    EXPECT_NE(seen.find("CON2,"), std::string::npos) << seen;
    // A nonzero response here also shows that the browse ended by itself, not at the loop's limit
    // of ten.
    EXPECT_EQ(n["next.resp"], "83");
    EXPECT_EQ(n["netname"], "LUCON2NM");
    EXPECT_EQ(n["protocol"], "124");
    EXPECT_EQ(n["count"], "-1");
    EXPECT_EQ(n["nosuch.resp"], "53");
    EXPECT_EQ(n["acqout.resp"], "16");
    EXPECT_EQ(n["acqout.resp2"], "2");
    EXPECT_EQ(n["serv75.resp"], "16");
    EXPECT_EQ(n["serv75.resp2"], "4");
    EXPECT_EQ(n["purge.resp"], "0");
    EXPECT_EQ(n["outin.resp"], "0");
    EXPECT_EQ(n["serv"], "74") << "options apply from the last given to the first";
    EXPECT_EQ(state(), 1);
}

} // namespace regcoec
