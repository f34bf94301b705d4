// INQUIRE TERMINAL, INQUIRE NETNAME and SET TERMINAL from a program in a real region made from the template
// (displays DSP1, printer PRT1, models M792 and M794) and a display DSP9 of the test's: models never show,
// refused values change nothing, a terminal put out of service by another task is uninstalled and goes.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace regteec {

class TerminalCommands : public kovatest::ProgramRegion {
  protected:
    // The template's display DSP1 (its stanza, up to the next one).
    static std::string templateDisplay() { return kovatest::templateStanza("WD", "DSP1"); }
};

TEST_F(TerminalCommands, InquireAndSetTerminals) {
    addPrograms(KOVA_REGTE_PROGRAMS);
    addStanza("TD", kovatest::transactionStanza("TEIN", "TEINQ"));
    addStanza("TD", kovatest::transactionStanza("CHAT", "TEUNI"));
    // The key, then the net name.
    addStanza("WD",
              kovatest::replaced(kovatest::replaced(templateDisplay(), "DSP1", "DSP9"), "DSP1", "DSP9"));
    startWith("", {"MinServer=1", "MaxServer=1"});
    ASSERT_TRUE(running()) << console();
    kovatest::RpccOutput o = rpcc({"run", "TEIN", "KOVADEF"});
    ASSERT_EQ(o.exit, 0) << o.text;
    ASSERT_TRUE(noted("te.done")) << messages();
    std::map<std::string, std::string> n = notes();
    EXPECT_EQ(n["start.resp"], "0");
    EXPECT_EQ(n["seen"], "DSP1,DSP9,PRT1,") << "models never appear";
    EXPECT_EQ(n["next.resp"], "83");
    EXPECT_EQ(n["end.resp"], "0");
    EXPECT_EQ(n["model.resp"], "11");
    EXPECT_EQ(n["ati"], "75");
    EXPECT_EQ(n["netname.resp"], "0");
    EXPECT_EQ(n["netname"], "PRT1");
    EXPECT_EQ(n["netname.serv"], "73");
    EXPECT_EQ(n["nonet.resp"], "11");
    const struct {
        const char *what, *resp, *resp2;
    } sets[] = {{"prio256", "16", "15"}, {"prio7", "0", "0"},    {"notti", "16", "5"}, {"uctran", "0", "0"},
                {"badserv", "16", "13"}, {"acqout", "16", "25"}, {"nosuch", "11", "0"}};
    for (const auto &s : sets) {
        EXPECT_EQ(n[std::string(s.what) + ".resp"], s.resp) << s.what;
        if (std::string(s.resp) == "16") {
            EXPECT_EQ(n[std::string(s.what) + ".resp2"], s.resp2) << s.what;
        }
    }
    EXPECT_EQ(n["prio"], "7");
    EXPECT_EQ(n["tti"], "77") << "the refused request changed nothing";
    EXPECT_EQ(n["uctranst"], "450");
    EXPECT_EQ(n["servafter"], "73") << "the cancelled request left the terminal in service";
    EXPECT_EQ(n["noati.resp"], "0");
    EXPECT_EQ(n["atikw"], "76") << "NOATI as ATISTATUS(76)";
    EXPECT_EQ(n["prttask"], "-7") << "no task at the printer: the area stays as it was";
    EXPECT_EQ(n.count("owntask"), 0u);
    EXPECT_EQ(n["oosdsp.resp"], "0");
    EXPECT_EQ(n["dspserv.resp"], "11") << "out of service, the predefined display was uninstalled";
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C0C030u), "DSP9", "KOVADSP9"})) << messages();
    EXPECT_EQ(n["oosprt.resp"], "0");
    EXPECT_EQ(n["prtgone.resp"], "11") << "out of service, the installed printer was uninstalled";
    EXPECT_EQ(n.count("uninstall"), 1u) << "the uninstall form of the autoinstall program ran";
    EXPECT_TRUE(consoleLine({kovatest::messageName(0x02C0C030u), "PRT1"})) << messages();

    // At a terminal, TASKID names the task running there.
    std::filesystem::remove(notes_);
    o = rpcc({"run", "TEIN", "KOVADEF", "DSP1"});
    ASSERT_EQ(o.exit, 0) << o.text;
    ASSERT_TRUE(noted("te.done")) << messages();
    n = notes();
    EXPECT_EQ(n["owntask.resp"], "0");
    EXPECT_EQ(n["owntask"], n["taskn"]);
    EXPECT_NE(n["taskn"], "0");
    EXPECT_EQ(n["prttask"], "-7");
    EXPECT_EQ(n["oosown.resp"], "16");
    EXPECT_EQ(n["oosown.resp2"], "11");
    EXPECT_EQ(n["ownserv"], "73") << "the own display stays in service";
    EXPECT_EQ(state(), 1);
}

} // namespace regteec
