// Autoinstall in a region's definitions: the checks of a hard install in their order, a soft install whose
// program is not there (with and without the pre-install) leaving the definitions and caches as they were,
// a client that gives an unknown net name and no device type, a reply that never reaches its client, and
// the uninstall.
#include "ter/sh/test/tersh_region.h"

#include "ter/sh/tersh_control.h"
#include "ter/sh/tersh_install.h"

#include <functional>

using namespace tershtest;

namespace {

class TerSHInstall : public ShellRegion {
  protected:
    void SetUp() override {
        ShellRegion::SetUp();
        if (!HasFatalFailure()) TerSH_Init();
    }
    void client(const char *netName, const char *deviceType, uint32_t isPrinter = 0) {
        std::memset(static_cast<void *>(&details_), 0, sizeof details_);
        std::strcpy(details_.TranId, "CHAT");
        std::snprintf(details_.NetName, sizeof details_.NetName, "%s", netName);
        std::snprintf(details_.DeviceType, sizeof details_.DeviceType, "%s", deviceType);
        std::strcpy(details_.NamePrefix, "client");
        std::strcpy(details_.StringBinding, "ncacn_ip_tcp:127.0.0.1[1]");
        details_.IsPrinter = isPrinter;
        details_.Protocol = 2;
    }
};

TEST_F(TerSHInstall, AHardInstallTakesAFreePredefinedTerminalAndRefusesInTheOrderOfItsChecks) {
    auto none = [](RegTE_IEntry &) {};
    ASSERT_EQ(define("T843", "NET843", [](RegTE_IEntry &e) { e.NumLines = 43; }), QMV_OK);
    ASSERT_EQ(define("TOUT", "NETOUT", [](RegTE_IEntry &e) { e.OutService = REGTE_OUTSERVICE_YES; }), QMV_OK);
    ASSERT_EQ(define("TREM", "NETREM", [](RegTE_IEntry &e) { std::strcpy(e.RemoteSysId, "OTHR"); }), QMV_OK);
    ASSERT_EQ(define("TNET", "NETNET", [](RegTE_IEntry &e) { e.IsSession = 1; }), QMV_OK);
    ASSERT_EQ(define("TAUT", "NETAUT", [](RegTE_IEntry &e) { e.AutoInstalled = 1; }), QMV_OK);
    ASSERT_EQ(define("TBSY", "NETBSY", none), QMV_OK);
    setState("TBSY", TERSH_STATE_HARD_INSTALL);
    ASSERT_EQ(define("TOLD", "NETOLD", none), QMV_OK);
    setState("TOLD", TERSH_STATE_INSTALLED); // its previous client gave no binding: it cannot answer
    struct Case {
        const char *netName;
        uint32_t flags, isPrinter;
        uint32_t rc;
        const char *abend; // "" when none is stored
    } cases[] = {
        {"NOSUCH", 0, 0, TERSH_WNOT_PREDEFINED, ""},
        {"NETAUT", 0, 0, TERSH_WNOT_PREDEFINED, ""}, // an autoinstalled entry is no predefined terminal
        {"NETBSY", 0, 0, QMV_ABEND, "A11T"},
        {"NETNET", 0, 0, QMV_ABEND, "A11T"},
        {"NET843", 0, 0, QMV_ABEND, "A11A"},
        {"NETREM", 0, 0, QMV_ABEND, "A11T"},
        {"KOVAPRT1", 0, 0, QMV_ABEND, "A11P"},
        {"KOVADSP1", 0, 1, QMV_ABEND, "A11P"},
        {"NETOUT", 0, 0, QMV_ABEND, "A11T"},
        {"NET843", TERSH_DETAILS_ANY_SCREEN, 0, QMV_OK, ""},
        {"NETOLD", 0, 0, QMV_OK, ""},
        {"KOVADSP1", 0, 0, QMV_OK, ""},
        {"KOVADSP1", 0, 0, QMV_ABEND, "A11T"}, // under way now
    };
    const uint32_t failed = counter(TERSH_COUNTER_FAILED);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netName);
        clearAbend();
        client(c.netName, "", c.isPrinter);
        EXPECT_EQ(TerSH_HardInstall(identity(), c.flags), c.rc);
        EXPECT_EQ(abend(), c.abend);
    }
    EXPECT_EQ(counter(TERSH_COUNTER_FAILED), failed); // hard installs are not counted as failed
    const RegTE_IEntry e = entry("DSP1");
    EXPECT_EQ(e.AcqState, uint32_t(TERSH_STATE_HARD_INSTALL));
    EXPECT_STREQ(e.SignedOnUser, "KOVAUSER");
    const auto *copy = reinterpret_cast<const TerSH_TerminalDetails *>(e.TerminalDetails - 4);
    EXPECT_STREQ(copy->TermId, "DSP1");
    EXPECT_STREQ(copy->StringBinding, "ncacn_ip_tcp:127.0.0.1[1]");
    EXPECT_EQ(copy->RegionLevel, 1u);
    EXPECT_STREQ(details_.TermId, "DSP1");
}

// A client whose reply never arrives has its terminal taken back: a predefined one goes back to state 0.
TEST_F(TerSHInstall, AReplyThatCannotBeSentFourTimesTakesTheTerminalBack) {
    client("KOVADSP1", "");
    const uint32_t failed = counter(TERSH_COUNTER_FAILED);
    EXPECT_EQ(TerSH_AutoInstall(identity(), "NOPROG", 0), QMV_ABEND);
    EXPECT_EQ(abend(), "A11A");
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_DEFINED));
    EXPECT_EQ(counter(TERSH_COUNTER_FAILED), failed + 1);
}

TEST_F(TerSHInstall, AnUnknownNetNameWithoutDeviceTypeIsNotSoftInstalled) {
    client("NOSUCH", "");
    const uint32_t terminals = installed(REGDC_CLASS_TE).size(), names = TerSH_NetNameCount();
    EXPECT_EQ(TerSH_AutoInstall(identity(), "NOPROG", 0), QMV_ABEND);
    EXPECT_EQ(abend(), "A11F");
    EXPECT_EQ(installed(REGDC_CLASS_TE).size(), terminals);
    EXPECT_EQ(TerSH_NetNameCount(), names);
}

// Without its program a soft install leaves nothing behind, also the pre-installed entry of mode 2.
TEST_F(TerSHInstall, ASoftInstallWithoutItsProgramLeavesTheDefinitionsAsTheyWere) {
    for (uint32_t mode : {0u, uint32_t(TERSH_AIMODE_PREINSTALL)}) {
        SCOPED_TRACE(mode);
        tersh::section().Mode = mode | TERSH_AIMODE_REBALANCE;
        const std::set<std::string> before = installed(REGDC_CLASS_TE);
        const uint32_t names = TerSH_NetNameCount(), failed = counter(TERSH_COUNTER_FAILED);
        for (const char *type : {"3279-2", ""}) {
            clearAbend();
            client("", type);
            EXPECT_EQ(TerSH_AutoInstall(identity(), "NOPROG", 0), QMV_ABEND);
            EXPECT_EQ(abend(), "A11U");
            EXPECT_EQ(std::strlen(details_.TermId), 4u);
        }
        EXPECT_EQ(installed(REGDC_CLASS_TE), before);
        EXPECT_EQ(TerSH_NetNameCount(), names);
        EXPECT_EQ(counter(TERSH_COUNTER_FAILED), failed + 2);
    }
    // A device type no model serves fails before any program runs.
    tersh::section().Mode = TERSH_AIMODE_PREINSTALL | TERSH_AIMODE_REBALANCE;
    clearAbend();
    client("", "NO-SUCH-TYPE");
    EXPECT_EQ(TerSH_AutoInstall(identity(), "NOPROG", 0), QMV_ABEND);
    EXPECT_EQ(abend(), "A11A");
}

TEST_F(TerSHInstall, UninstallLeavesTheInstalledStateAndFailsForAnUnknownTerminal) {
    setState("DSP1", TERSH_STATE_INSTALLED);
    EXPECT_EQ(TerSH_UnInstall("DSP1"), QMV_OK);
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_OUT_OF_SERVICE));
    setState("DSP1", TERSH_STATE_DEFINED);
    EXPECT_EQ(TerSH_UnInstall("DSP1"), QMV_OK);
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_DEFINED));
    EXPECT_EQ(TerSH_UnInstall("NONE"), QMV_ABEND);
    EXPECT_EQ(abend(), "A11W");
}

// Control requests and checks of clients that cannot be reached, of another region's terminal and of models.
TEST_F(TerSHInstall, ControlRequestsPingsAndStartsFollowTheTerminalsState) {
    TerSH_ControlRequest kill{-1, 1, -1, 0};
    EXPECT_EQ(TerSH_Control("NONE", &kill, 0), TERSH_ENO_TERMINAL_ENTRY);
    EXPECT_EQ(TerSH_Control("DSP1", &kill, 0), TERSH_ECOMMS); // no binding
    ASSERT_EQ(define("TREM", "NETREM", [](RegTE_IEntry &e) { std::strcpy(e.RemoteSysId, "OTHR"); }), QMV_OK);
    EXPECT_EQ(TerSH_Control("TREM", &kill, 1), QMV_OK); // another region's: nothing is sent
    EXPECT_EQ(TerSH_ATIControl("TREM", 2), QMV_OK);
    const RegTE_IEntry model = entry("M792"), display = entry("DSP1"), remote = entry("TREM");
    EXPECT_EQ(TerSH_PingTerminal(&model, 0), 1);
    EXPECT_EQ(TerSH_PingTerminal(&display, 1), 0);
    EXPECT_EQ(TerSH_PingTerminal(&remote, 0), 1);
    setState("DSP1", TERSH_STATE_INSTALLED);
    EXPECT_EQ(TerSH_CheckTerminal("DSP1"), 0);
    EXPECT_EQ(entry("DSP1").AcqState, uint32_t(TERSH_STATE_NOT_ANSWERING));
    EXPECT_EQ(TerSH_CheckTerminal("NONE"), 0);
    // A start waits while the terminal is not installed; one that refuses automatic starts fails.
    EXPECT_EQ(TerSH_StartReqid("KOVAUSER", "DSP1", "T1", "REQ1", "", "", ""), TERSH_ENOT_READY);
    ASSERT_EQ(define("TNOA", "NETNOA", [](RegTE_IEntry &e) { e.CanStartATIs = REGTE_CANSTARTATIS_NO; }),
              QMV_OK);
    EXPECT_EQ(TerSH_StartReqid("KOVAUSER", "TNOA", "T1", "REQ2", "", "", ""), TERSH_ENO_ATI);
    const char *ids[] = {"REQ1    "};
    EXPECT_EQ(TerSH_StopReqid("NONE", 1, ids), TERSH_ENO_TERMINAL_ENTRY);
}

} // namespace
