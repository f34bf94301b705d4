// INQUIRE MODENAME from a program in a real region that has a connection but no SNA listener definition, so
// no SNA set up: the browse order is still checked, and every question for the node says it cannot answer.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace comsnmode {

class ModeNames : public kovatest::ProgramRegion {};

TEST_F(ModeNames, WithoutSNASetUpTheBrowseOrderHoldsAndTheNodeCannotAnswer) {
    addPrograms(KOVA_COMSN_PROGRAMS);
    addStanza("CD", kovatest::connectionStanza("CON1", "LUCON1NM"));
    addStanza("TD", kovatest::transactionStanza("MODE", "MODEQ"));
    startWith("", {"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    kovatest::RpccOutput o = rpcc({"run", "MODE", "KOVADEF"});
    ASSERT_EQ(o.exit, 0) << o.text;
    ASSERT_TRUE(noted("mode.done")) << messages();
    std::map<std::string, std::string> n = notes();
    const std::map<std::string, std::pair<const char *, const char *>> expected = {
        {"early", {"21", "1"}},    // NEXT before START
        {"start", {"0", "0"}},     //
        {"next", {"53", "1"}},     // the node's modes cannot be listed
        {"again", {"53", "1"}},    // nothing was built: the list is tried again
        {"restart", {"21", "1"}},  // START while browsing
        {"end", {"0", "0"}},       //
        {"endalone", {"21", "1"}}, // END without START
        {"con1", {"53", "2"}},     // the mode's counts cannot be read
        {"nosuch", {"53", "1"}},   // no such connection
        {"noconn", {"83", "2"}},   // outside a browse and without CONNECTION
    };
    for (const auto &[what, resp] : expected) {
        EXPECT_EQ(n[what + ".resp"], resp.first) << what;
        if (std::string(resp.first) != "0") {
            EXPECT_EQ(n[what + ".resp2"], resp.second) << what;
        }
    }
    EXPECT_EQ(n["con1"], "-1") << "no count is written when the query fails";
    EXPECT_EQ(state(), 1);
}

} // namespace comsnmode
