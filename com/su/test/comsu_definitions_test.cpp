// Connection and gateway definitions as intersystem support checks and finds them, in a region started from
// the template with its TCP/IP and gateway groups: the template's listener TCP, gateway GW01 and connections
// RGB (kova_tcp) and SNA1 (through GW01), prepared by region start; the checks by connection type, the LU
// names the region shows and knows as its own, the lookups of an incoming conversation's connection and the
// request checks.
#include "com/cl/comcl.h"
#include "com/dl/comdl.h"
#include "com/su/comsu.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/ga/regga.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "platform/wexa/wexa.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Starts a region whose system ID is KOVA and whose local LU name is empty, then runs
// ComSU_InitRegion and keeps its messages in started. Tests take copies of the prepared
// definitions with cd(), alter one or two fields and pass them to the checks, or install them
// under another key to go through the insert hooks.
class Definitions : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        prepareTemplate({}, {});
        ASSERT_FALSE(HasFatalFailure());
        // The empty LocalLUName makes the region fall back on its own name, which is where the
        // REG1 expected in many tests comes from.
        startFromTemplate({"LocalSysId=\"KOVA\"", "LocalLUName=\"\"", "Groups=TCPIP,WEXA"});
        ASSERT_FALSE(HasFatalFailure());
        // The name must be set before ComSU_InitRegion, which gives it in upper case to the
        // gateway that has no LU name.
        std::strcpy(region().RegionName, "reg1");
        started = said([] { ComSU_InitRegion(); });
    }
    // This is the live region record, not a copy: a test that changes a field changes what the
    // checked functions see from then on.
    static RegRE_IEntry &region() { return *ConCO_RCAptr->Perm.RegionRecord.get(); }
    // What fn wrote to the console.
    static std::string said(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    // Returns a copy, so a test may damage it freely while the installed definition stays as
    // region start left it.
    static RegCO_IEntry cd(const char *key) {
        RegCO_IEntry e{};
        EXPECT_EQ(RegCO_GetRun(key, &e), QMV_OK) << key;
        return e;
    }
    // A listener definition of protocol under key, installed at run time.
    static void addListener(const char *key, uint32_t protocol) {
        RegLI_IEntry ld{};
        EXPECT_EQ(RegLI_GetRun("TCP", &ld), QMV_OK);
        ld.Protocol = protocol;
        ld.TCPProcessCount = 0;
        ASSERT_EQ(RegLI_InsertRun(key, &ld), QMV_OK) << key;
    }
    std::string started;
};

// Looks for the words anywhere in the text and in any order. Further messages do not fail it, so a
// test that wants silence compares the text with "" or names the unwanted messages in unsaid.
void expectWords(const std::string &text, const std::vector<const char *> &said,
                 const std::vector<const char *> &unsaid = {}) {
    for (const char *w : said)
        EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
    for (const char *w : unsaid)
        EXPECT_EQ(text.find(w), std::string::npos) << w << "\n" << text;
}

} // namespace

TEST_F(Definitions, RegionStartGivesTheGatewayTheLocalLUNameAndPreparesTheTemplatesConnections) {
    expectWords(started, {"QMV030006", "GW01", "REG1"},
                {"QMV030031E", "QMV030057W", "QMV030019W", "QMV030033W"});
    RegGA_IEntry gd{};
    // The entry is read back from the store, because the name has to be in the installed
    // definition and not just in the message.
    ASSERT_EQ(RegGA_GetRun("GW01", &gd), QMV_OK);
    EXPECT_STREQ(gd.GatewayLUName, "REG1") << "set in the installed entry";
    // With flag 0 the check is silent. The same gateway passes here and is refused once an SNA
    // listener exists, as the test of the connection checks shows at its end.
    EXPECT_EQ(ComSU_ValidateGD("GW01", &gd, 0), QMV_OK);
    const RegCO_IEntry rgb = cd("RGB"), sna = cd("SNA1");
    // State 2 is what a prepared, usable connection has; a partner address that cannot be resolved
    // leaves state 1.
    EXPECT_EQ(rgb.ConnectionState, 2u);
    // The address is kept in network byte order, hence htonl on the expected value.
    EXPECT_EQ(rgb.PartnerIPAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(sna.ConnectionState, 2u);
    // The signature fills its eight characters without a terminator being relied on, so the string
    // is built with a count. Its presence shows that the connection's mutex was initialised.
    EXPECT_EQ(std::string(sna.ConnectionMutex.Signature, 8), "QMV3005M");
}

namespace {

// An entry can be valid and still have messages: valid tells the expected return code, said what
// must be in the text. An empty said demands that there is no text at all.
struct CDCase {
    const char *name;
    std::function<void(RegCO_IEntry &)> change; // applied to a copy of RGB
    bool valid;
    std::vector<const char *> said;
};

// The letter at the end of a message does not decide the result. A missing listener or gateway
// gives a warning and leaves the entry valid, whereas a missing code page is reported by
// QMV030058W and refused.
const CDCase kCDCases[] = {
    {"Complete", [](RegCO_IEntry &) {}, true, {}},
    {"ListenerMissing", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "NOLIS"); }, true, {"QMV030019W"}},
    {"ListenerOfSNA", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "SNAL"); }, true, {"QMV030018W"}},
    {"ListenerNamedPipe", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "PIPE"); }, true, {}},
    {"GatewayIgnored",
     [](RegCO_IEntry &e) { std::strcpy(e.GatewayName, "GW01"); },
     true,
     {"QMV030057W", "GW01", "kova_tcp"}},
    {"NoAddressNoListener",
     [](RegCO_IEntry &e) { e.RemoteTCPAddress[0] = e.ListenerName[0] = '\0'; },
     false,
     {"QMV030031E", "RemoteTCPAddress", "ListenerName", "Communications Definition (CD)"}},
    {"ClientInstalledSkipsTheirs",
     [](RegCO_IEntry &e) {
         // For an installed client the address and the listener are not required, and a partner LU
         // name equal to the region's own brings no warning, unlike in PartnerIsTheRegion. The LU
         // name itself is still required, as the next case shows.
         e.CCINInstalled = 1;
         e.RemoteTCPAddress[0] = e.ListenerName[0] = '\0';
         std::strcpy(e.RemoteLUName, "REG1");
     },
     true,
     {}},
    {"ClientInstalledStillNeedsItsLU",
     [](RegCO_IEntry &e) { e.CCINInstalled = 1, e.RemoteLUName[0] = '\0'; },
     false,
     {"QMV030031E", "RemoteLUName"}},
    {"NoCodePage", [](RegCO_IEntry &e) { e.RemoteCodePageTR[0] = '\0'; }, false, {"QMV030058W"}},
    {"PartnerIsTheRegion",
     [](RegCO_IEntry &e) { std::strcpy(e.RemoteLUName, "REG1"); },
     true,
     {"QMV030026W", "REG1"}},
    {"WexaTCPUsesAddressAndListener",
     [](RegCO_IEntry &e) { e.ConnectionType = COMSU_CDTYPE_WEXATCP; },
     true,
     {}},
    {"WexaTCPIgnoresTheGateway",
     [](RegCO_IEntry &e) {
         // The same gateway name is ignored with the same warning as for kova_tcp; just the type
         // named in the message differs.
         e.ConnectionType = COMSU_CDTYPE_WEXATCP;
         std::strcpy(e.GatewayName, "GW01");
     },
     true,
     {"QMV030057W", "GW01", "wexa_tcp"}},
    {"LocalSNAWithBadNames",
     [](RegCO_IEntry &e) {
         // Both names break the rules, one by its small letters and the other by its leading
         // digit, and both must be reported by a single call: the check does not stop at the first
         // bad field.
         e.ConnectionType = COMSU_CDTYPE_LOCALSNA;
         std::strcpy(e.RemoteLUName, "regb");
         std::strcpy(e.RemoteNetworkName, "1NET");
     },
     false,
     {"QMV030032E", "regb", "1NET", "QMV030057W", "local_sna"}},
    {"GatewayEmpty",
     [](RegCO_IEntry &e) {
         // The address and listener copied from RGB are cleared here, so the missing gateway name
         // is the one thing left to complain about.
         e.ConnectionType = COMSU_CDTYPE_WEXAGATEWAY;
         e.RemoteTCPAddress[0] = e.ListenerName[0] = '\0';
     },
     false,
     {"QMV030031E", "GatewayName"}},
    {"GatewayMissing",
     [](RegCO_IEntry &e) {
         // A gateway that is named but not installed is a warning, since the definition itself is
         // complete; an empty gateway name, in the case above, is an error.
         e.ConnectionType = COMSU_CDTYPE_WEXAGATEWAY;
         std::strcpy(e.GatewayName, "GWXX");
     },
     true,
     {"QMV030033W", "GWXX", "QMV030057W", "wexa_gateway"}},
};

} // namespace

TEST_F(Definitions, ConnectionChecksByTypeAndTheirMessagesOnlyWhenAsked) {
    // Both listeners must be installed before the table is run, because its cases name SNAL and
    // PIPE. SNAL also stays for the checks after the loop, which depend on an SNA listener being
    // there.
    addListener("SNAL", REGLI_PROTOCOL_SNA);
    addListener("PIPE", REGLI_PROTOCOL_PIPE);
    const RegCO_IEntry rgb = cd("RGB");
    for (const CDCase &c : kCDCases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the changes of one case out of the next.
        RegCO_IEntry e = rgb;
        c.change(e);
        uint32_t rc = 0;
        const std::string text = said([&] { rc = ComSU_ValidateCD("RGX", &e, 1); });
        EXPECT_EQ(rc, c.valid ? QMV_OK : COMSU_EINVALID_NAME);
        expectWords(text, c.said);
        if (c.said.empty()) {
            EXPECT_EQ(text, "");
        }
        // The return code must not depend on the flag. It governs the messages alone, so a caller
        // may check quietly and get the same answer.
        const std::string quiet = said([&] { rc = ComSU_ValidateCD("RGX", &e, 0); });
        EXPECT_EQ(rc, c.valid ? QMV_OK : COMSU_EINVALID_NAME);
        EXPECT_EQ(quiet, "");
    }
    // With a local SNA listener, a local_sna entry no longer warns, and the gateway on the region's own LU
    // name is refused.
    RegCO_IEntry sna = rgb;
    sna.ConnectionType = COMSU_CDTYPE_LOCALSNA;
    // The TCP fields that came with the copy of RGB are cleared, as in GatewayEmpty, since a
    // local_sna entry has no use for them and the text is expected to be empty.
    sna.RemoteTCPAddress[0] = sna.ListenerName[0] = '\0';
    EXPECT_EQ(said([&] { EXPECT_EQ(ComSU_ValidateCD("RGX", &sna, 1), QMV_OK); }), "");
    RegGA_IEntry gd{};
    ASSERT_EQ(RegGA_GetRun("GW01", &gd), QMV_OK);
    // GW01 carries the LU name REG1, the region's own. With an SNA listener in the region that is
    // a conflict, and the gateway that was valid at region start is now refused.
    expectWords(said([&] { EXPECT_EQ(ComSU_ValidateGD("GW01", &gd, 1), COMSU_EINVALID_NAME); }),
                {"QMV030059E", "GW01", "REG1"});
}

TEST_F(Definitions, GatewayChecks) {
    RegGA_IEntry good{};
    ASSERT_EQ(RegGA_GetRun("GW01", &good), QMV_OK);
    struct Row {
        const char *name;
        std::function<void(RegGA_IEntry &)> change;
        std::vector<const char *> said;
    };
    // Each row damages one field of a gateway known to be good, so the message can come from that
    // field alone. "9LU" fails because it begins with a digit.
    const Row rows[] = {
        {"NoDirectoryName",
         [](RegGA_IEntry &g) { g.GatewayCDSName[0] = '\0'; },
         {"QMV030031E", "GatewayCDSName"}},
        {"NoCell",
         [](RegGA_IEntry &g) { g.DCECell[0] = '\0'; },
         {"QMV030031E", "DCECell", "Gateway Definition"}},
        {"BadLUName", [](RegGA_IEntry &g) { std::strcpy(g.GatewayLUName, "9LU"); }, {"QMV030032E", "9LU"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RegGA_IEntry g = good;
        r.change(g);
        expectWords(said([&] { EXPECT_EQ(ComSU_ValidateGD("GW02", &g, 1), COMSU_EINVALID_NAME); }), r.said);
    }
}

// Definitions installed while the region runs go through the store's insert hooks: checked with their
// messages, prepared as region start prepares them, or refused and not installed.
TEST_F(Definitions, RunTimeInstallsAreCheckedAndPreparedOrRefused) {
    // The checks in the insert hooks belong to a running region, so the state is set before the
    // first insert.
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    const RegCO_IEntry rgb = cd("RGB");
    struct Row {
        const char *key;
        std::function<void(RegCO_IEntry &)> change;
        bool installed;
        std::vector<const char *> said;
    };
    // Names ending in .invalid are reserved and do not resolve, so the NONE row fails in the
    // address lookup without depending on the network. BAD fails earlier, in the check for missing
    // fields.
    const Row rows[] = {
        {"DOT", [](RegCO_IEntry &e) { std::strcpy(e.RemoteTCPAddress, "127.0.0.9"); }, true, {}},
        {"NONE",
         [](RegCO_IEntry &e) { std::strcpy(e.RemoteTCPAddress, "no-such-host.invalid"); },
         false,
         {"QMV030091E", "no-such-host.invalid", "NONE"}},
        {"BAD",
         [](RegCO_IEntry &e) { e.RemoteTCPAddress[0] = e.ListenerName[0] = '\0'; },
         false,
         {"QMV030031E"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        RegCO_IEntry e = rgb;
        // The copy of RGB is already prepared. Resetting state and address makes sure that the
        // values found afterwards were set by the insert and not carried over.
        e.ConnectionState = 0;
        e.PartnerIPAddress = 0;
        r.change(e);
        uint32_t rc = 0;
        expectWords(said([&] { rc = RegCO_InsertRun(r.key, &e); }), r.said);
        RegCO_IEntry got{};
        // What counts is whether the definition is in the store; the return code of the insert is
        // just printed when this fails.
        EXPECT_EQ(RegCO_GetRun(r.key, &got) == QMV_OK, r.installed) << std::hex << rc;
        if (!r.installed) continue;
        EXPECT_EQ(got.ConnectionState, 2u);
        EXPECT_EQ(got.PartnerIPAddress, htonl(0x7F000009u));
        EXPECT_EQ(std::string(got.ConnectionMutex.Signature, 8), "QMV3005M");
    }
    // The same unresolvable partner at region start stays installed, unusable (state 1).
    RegCO_IEntry e = rgb;
    std::strcpy(e.RemoteTCPAddress, "no-such-host.invalid");
    // Called directly, the preparation reports the failure and marks the entry with state 1, and
    // the definition can stay. The insert hook turns the same failure into a refusal, as the NONE
    // row showed.
    EXPECT_EQ(ComSU_InitKOVATCPSystem(&e), COMSU_ENO_PARTNER);
    EXPECT_EQ(e.ConnectionState, 1u);

    // A gateway without an LU name takes the region's; one that fails its checks is refused.
    RegGA_IEntry gd{};
    ASSERT_EQ(RegGA_GetRun("GW01", &gd), QMV_OK);
    gd.GatewayLUName[0] = '\0';
    // Insertion fills in the empty LU name just as region start did for GW01, and with the same
    // message.
    expectWords(said([&] { EXPECT_EQ(RegGA_InsertRun("GW02", &gd), QMV_OK); }),
                {"QMV030006", "GW02", "REG1"});
    RegGA_IEntry got{};
    ASSERT_EQ(RegGA_GetRun("GW02", &got), QMV_OK);
    EXPECT_STREQ(got.GatewayLUName, "REG1");
    std::strcpy(gd.GatewayLUName, "9LU");
    expectWords(said([&] { EXPECT_NE(RegGA_InsertRun("GW03", &gd), QMV_OK); }), {"QMV030032E", "9LU"});
    EXPECT_NE(RegGA_GetRun("GW03", &got), QMV_OK);
}

TEST_F(Definitions, LUNamesBuiltSplitShownAndRecognised) {
    struct Split {
        const char *name, *network, *lu;
    };
    // The split is made at the last period: "NET1.SUB.APPL1" gives the network "NET1.SUB" and the
    // LU "APPL1". A name without a period is all LU, and one that ends in a period has an empty
    // LU.
    for (const Split &s : {Split{"", "", ""}, Split{"APPL1", "", "APPL1"}, Split{"NET.APPL1", "NET", "APPL1"},
                           Split{"NET1.SUB.APPL1", "NET1.SUB", "APPL1"}, Split{"NET.", "NET", ""}}) {
        // Either part can be as long as the whole name, so both buffers have room for the full
        // length and a terminator.
        char network[COMSU_FQLUNAME_MAX + 1], lu[COMSU_FQLUNAME_MAX + 1];
        ComSU_SplitFQLUName(s.name, network, lu);
        EXPECT_STREQ(network, s.network) << s.name;
        EXPECT_STREQ(lu, s.lu) << s.name;
    }
    // Eight characters of network, the period, eight of LU and the terminator make 18. With an
    // empty network the period is left out as well.
    char name[18];
    ComSU_MakeFQLUName("NET", "APPL1", name);
    EXPECT_STREQ(name, "NET.APPL1");
    ComSU_MakeFQLUName("", "APPL1", name);
    EXPECT_STREQ(name, "APPL1");
    // A null result buffer ends the task instead of being passed over, so callers must supply one.
    EXPECT_TRUE(kovatest::abends([] { ComSU_MakeFQLUName("NET", "LU", nullptr); }));

    // Set in the live region record, so the lookups below can tell the region's name from its LU
    // name.
    std::strcpy(region().LocalLUName, "MYLU");
    RegCO_IEntry e = cd("RGB");
    char local[9];
    ComSU_GetLocalLUName(&e, local);
    EXPECT_STREQ(local, "reg1") << "kova_tcp: the region's name, whatever LocalLUName says";
    e.ConnectionType = COMSU_CDTYPE_LOCALSNA;
    ComSU_GetLocalLUName(&e, local);
    EXPECT_STREQ(local, "MYLU");
    e = cd("SNA1");
    // SNA1 goes through GW01, whose LU name was filled in at region start; the MYLU set above does
    // not replace it.
    ComSU_GetLocalLUName(&e, local);
    EXPECT_STREQ(local, "REG1") << "its gateway's";
    std::strcpy(e.GatewayName, "GWXX");
    // Two rounds show that a missing gateway is reported on each call, and that the result is
    // empty whatever the buffer held before.
    for (int i = 0; i < 2; ++i) {
        const std::string text = said([&] { ComSU_GetLocalLUName(&e, local); });
        EXPECT_STREQ(local, "");
        expectWords(text, {"QMV030021E", "GWXX"});
    }

    // A listener's net names: the address list the listener writes into its share area.
    void *pinned = nullptr;
    // The pinned pointer lets the test fill in the share area, a part of the entry that the
    // listener itself normally writes. RegLI_DeltaRun below ends the update before the names are
    // looked up.
    ASSERT_EQ(RegLI_GetPtrRun("TCP", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
    auto *ld = static_cast<RegLI_IEntry *>(pinned);
    void *lists = nullptr;
    // Thirteen bytes per address: four for the address and nine for its name with the terminator.
    // For two, the addresses take bytes 0 to 7 and the names start at 8 and 17, 26 bytes in all.
    // The memset supplies zero addresses and name padding.
    ASSERT_EQ(StoRE_RegionAllocate(2 * 13, nullptr, 44, &lists), QMV_OK);
    std::memset(lists, 0, 26);
    std::strcpy(static_cast<char *>(lists) + 8, "HMA7SWPN");
    std::strcpy(static_cast<char *>(lists) + 17, "SECOND");
    ld->Share.AddressCount = 2;
    ld->Share.AddressList = lists;
    ld->Share.NetNameList = static_cast<char *>(lists) + 8;
    ASSERT_EQ(RegLI_DeltaRun("TCP", nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    // The region's name counts in both spellings: "reg1" is the region's own and "REG1" the
    // gateway's LU name. The last two come from the listener's list.
    for (const char *mine : {"MYLU", "reg1", "REG1", "HMA7SWPN", "SECOND"})
        EXPECT_EQ(ComSU_IsThisMyLocalLUName(mine), 1) << mine;
    // Names must agree in full. "MYL" and "HMA7SWP" are the beginnings of known names and are
    // still foreign, and so is the empty name.
    for (const char *other : {"REGB", "MYL", "", "HMA7SWP"})
        EXPECT_EQ(ComSU_IsThisMyLocalLUName(other), 0) << other;
}

TEST_F(Definitions, TheConnectionOfAnIncomingConversation) {
    // The mask is a set of acceptable connection types joined by or, and arrival is the local LU
    // name the conversation came in on. An empty sysId means that no connection is expected.
    struct Row {
        const char *name;
        uint32_t mask;
        const char *partner, *arrival, *tran;
        const char *sysId;
        std::vector<const char *> said;
    };
    // RGW makes the partner name REGB ambiguous: it is the LU name of RGB and the connect name of
    // RGW. The type mask then decides, kova_tcp giving RGB and wexa_tcp giving RGW.
    RegCO_IEntry other = cd("RGB");
    other.ConnectionType = COMSU_CDTYPE_WEXATCP; // the same partner by its connect name, another type
    other.ConnectionState = 0;
    std::strcpy(other.RemoteLUName, "REGW");
    std::strcpy(other.SNAConnectName, "REGB");
    ASSERT_EQ(RegCO_InsertRun("RGW", &other), QMV_OK);
    // Known by its connect name only, so that the browse (not the net-name cache) finds it.
    RegCO_IEntry behind = cd("SNA1");
    behind.ConnectionState = 0;
    std::strcpy(behind.RemoteLUName, "SNAX");
    std::strcpy(behind.SNAConnectName, "SNAPB");
    ASSERT_EQ(RegCO_InsertRun("SNA2", &behind), QMV_OK);
    // A network name in front of the partner does not prevent a match: "ANYNET.REGB" still finds
    // RGB. WrongType finds SNA1 by name but refuses it because its type is not in the mask, and
    // ThroughAnotherGateway refuses SNA2 because the arrival LU "ELSE" is not that of its gateway.
    // An empty partner is an error except for transaction CCIN, which gets the region's own system
    // ID.
    const Row rows[] = {
        {"ByItsLU", COMSU_CDTYPE_KOVATCP, "REGB", "", "TEST", "RGB", {}},
        {"NetworkOfTheCaller", COMSU_CDTYPE_KOVATCP, "ANYNET.REGB", "", "TEST", "RGB", {}},
        {"NoNetworkOfItsOwn",
         COMSU_CDTYPE_LOCALSNA | COMSU_CDTYPE_WEXAGATEWAY,
         "OTHER.SNAPART",
         "REG1",
         "TEST",
         "SNA1",
         {}},
        {"TypeOfTheSecond", COMSU_CDTYPE_WEXATCP, "REGB", "", "TEST", "RGW", {}},
        {"WrongType", COMSU_CDTYPE_LOCALSNA, "SNAPART", "", "TEST", "", {"QMV030035E", "SNA1"}},
        {"ThroughAnotherGateway",
         COMSU_CDTYPE_WEXAGATEWAY,
         "SNAPB",
         "ELSE",
         "TEST",
         "",
         {"QMV030099E", "SNA2", "ELSE"}},
        {"ThroughItsGatewayByConnectName", COMSU_CDTYPE_WEXAGATEWAY, "SNAPB", "REG1", "TEST", "SNA2", {}},
        {"ThroughItsGateway", COMSU_CDTYPE_WEXAGATEWAY, "SNAPART", "REG1", "TEST", "SNA1", {}},
        {"Unknown", COMSU_CDTYPE_KOVATCP, "NET.NOBODY", "", "TEST", "", {"QMV030030E", "NOBODY"}},
        {"NoPartner", COMSU_CDTYPE_KOVATCP, "", "", "TEST", "", {"QMV030030E"}},
        {"NoPartnerInCCIN", COMSU_CDTYPE_KOVATCP, "", "", "CCIN", "KOVA", {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The lookup reads the transaction from the task's own area, not from a parameter, so it
        // has to be set there for each row.
        std::strcpy(TasTA_MyTCA()->Task.TranId, r.tran);
        RegDC_UseControl_t *use = nullptr;
        // Prefilled so that a failing lookup must clear it; a result left untouched would show as
        // "XXXX".
        char sysId[5] = "XXXX";
        const std::string text = said([&] { ComSU_FindCD(r.mask, r.partner, r.arrival, &use, sysId); });
        EXPECT_STREQ(sysId, r.sysId);
        expectWords(text, r.said);
        if (r.said.empty()) {
            EXPECT_EQ(text, "");
        }
        // The use and the system ID go together: either both are given or neither is.
        EXPECT_EQ(use != nullptr, r.sysId[0] != '\0');
        if (use != nullptr) {
            // A found connection is handed over in use, and the store refuses to delete it
            // meanwhile. The caller must give it back with RegCO_EndUseRun, as the next line does.
            EXPECT_EQ(RegCO_DeleteRun(r.sysId), RegDC_Restamp(69, REGDC_WENTRY_IN_USE)) << "the use is held";
            EXPECT_EQ(RegCO_EndUseRun(use), QMV_OK);
        }
    }
    RegDC_UseControl_t *use = nullptr;
    // A system ID that is not installed returns 0 with a message and leaves use null, so there is
    // nothing to give back.
    expectWords(said([&] { EXPECT_EQ(ComSU_GetCD(COMSU_CDTYPE_KOVATCP, "NONE", "P", &use), 0); }),
                {"QMV030027E", "NONE"});
    EXPECT_EQ(use, nullptr);
    EXPECT_EQ(ComSU_CheckGatewayName("REG1", &other), 0) << "no gateway named";
}

TEST_F(Definitions, ConnectionsOfInstallingRegionsAndClients) {
    char sysId[5];
    // Address, port and listener must all agree. RGB is found with port 0 and listener TCP, and
    // changing either one gives an empty system ID.
    ComSU_FindKOVATCPServerCD(htonl(INADDR_LOOPBACK), 0, "TCP", sysId);
    EXPECT_STREQ(sysId, "RGB");
    ComSU_FindKOVATCPServerCD(htonl(INADDR_LOOPBACK), 1435, "TCP", sysId);
    EXPECT_STREQ(sysId, "") << "another port";
    ComSU_FindKOVATCPServerCD(htonl(INADDR_LOOPBACK), 0, "TCP2", sysId);
    EXPECT_STREQ(sysId, "") << "another listener";

    // Built from RGB, the client keeps its listener and port and differs in type, address, LU name
    // and the two client flags. The last lookup of this test makes use of that.
    RegCO_IEntry client = cd("RGB");
    client.ConnectionType = COMSU_CDTYPE_RPCCLIENT;
    client.CCINInstalled = client.ClientInstall = 1;
    client.PartnerIPAddress = htonl(0x0A000001);
    std::strcpy(client.RemoteLUName, "CLIENT1");
    // Bytes 1 to 16 in order, so that checking the first and the last is enough to see that the
    // identifier came over in its full length and not shifted.
    for (int i = 0; i < 16; ++i)
        client.ClientUUID[i] = uint8_t(i + 1);
    ASSERT_EQ(RegCO_InsertRun("CLI1", &client), QMV_OK);
    uint8_t uuid[16];
    // An empty LU name accepts the client found by its address alone. A name that is given must
    // match, so CLIENT2 at the same address finds nothing.
    ComSU_FindDCERPCClientCD(htonl(0x0A000001), "", uuid, sysId);
    EXPECT_STREQ(sysId, "CLI1");
    EXPECT_EQ(uuid[0], 1);
    EXPECT_EQ(uuid[15], 16);
    ComSU_FindDCERPCClientCD(htonl(0x0A000001), "CLIENT2", uuid, sysId);
    EXPECT_STREQ(sysId, "");
    // The array still held 16 here from the lookup before, so a zero shows that a failed lookup
    // clears the identifier.
    EXPECT_EQ(uuid[15], 0);
    // The client's address with its own listener still finds nothing: a client entry is not taken
    // for an installing region.
    ComSU_FindKOVATCPServerCD(htonl(0x0A000001), 0, "TCP", sysId);
    EXPECT_STREQ(sysId, "");
}

TEST_F(Definitions, RequestChecksInTheirOrder) {
    // PipeListener and SNAListener need these two, and InvalidGateway needs SNAL as well, because
    // GW01 is refused for its LU name just when an SNA listener exists.
    addListener("SNAL", REGLI_PROTOCOL_SNA);
    addListener("PIPE", REGLI_PROTOCOL_PIPE);
    struct Row {
        const char *name;
        std::function<void(RegCO_IEntry &)> change; // applied to a copy of RGB
        const char *tran;
        int32_t allowed;
        const char *message;
    };
    // The order shows in OutOfService, which is out of service and has the unusable state 1 too,
    // and must be reported as out of service. A connection whose key is the region's own system ID
    // is refused except for transaction CCIN.
    const Row rows[] = {
        {"Usable", [](RegCO_IEntry &) {}, "TEST", 1, nullptr},
        {"TheRegionsOwn", [](RegCO_IEntry &e) { std::strcpy(e.Key, "KOVA"); }, "TEST", 0, "QMV030034E"},
        {"TheRegionsOwnForCCIN", [](RegCO_IEntry &e) { std::strcpy(e.Key, "KOVA"); }, "CCIN", 1, nullptr},
        {"OutOfService", [](RegCO_IEntry &e) { e.InService = 74, e.ConnectionState = 1; }, "TEST", 0,
         "QMV030024E"},
        {"Unusable", [](RegCO_IEntry &e) { e.ConnectionState = 1; }, "TEST", 0, "QMV030094E"},
        {"NoListener", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "NOLIS"); }, "TEST", 0,
         "QMV030054E"},
        {"SNAListener", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "SNAL"); }, "TEST", 0,
         "QMV030098E"},
        {"PipeListener", [](RegCO_IEntry &e) { std::strcpy(e.ListenerName, "PIPE"); }, "TEST", 1, nullptr},
        {"NoGateway",
         [](RegCO_IEntry &e) {
             e.ConnectionType = COMSU_CDTYPE_WEXAGATEWAY, std::strcpy(e.GatewayName, "GWXX");
         },
         "TEST", 0, "QMV030021E"},
        {"InvalidGateway",
         [](RegCO_IEntry &e) {
             // GW01 exists, so this gets past the check that NoGateway fails, and then fails the
             // gateway's own check.
             e.ConnectionType = COMSU_CDTYPE_WEXAGATEWAY, std::strcpy(e.GatewayName, "GW01");
         },
         "TEST", 0, "QMV030059E"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        RegCO_IEntry e = cd("RGB");
        r.change(e);
        // Starts at -1, which is neither of the two answers, so an unset result cannot pass.
        int32_t allowed = -1;
        const std::string text = said([&] { allowed = ComSU_CheckISCRequest(&e, r.tran); });
        EXPECT_EQ(allowed, r.allowed);
        if (r.message != nullptr)
            expectWords(text, {r.message});
        else
            EXPECT_EQ(text, "");
    }
    RegCO_IEntry e = cd("RGB");
    // Over kova_tcp the general request check passes and function shipping and transaction routing
    // are allowed, but DTP is not: this check adds its own rule on the connection type.
    expectWords(said([&] { EXPECT_EQ(ComSU_DTPAllowedForSysId(&e, "TEST"), 0); }), {"QMV030095E"});
    EXPECT_EQ(ComSU_FSAllowedForSysId(&e, "TEST"), 1);
    EXPECT_EQ(ComSU_TRAllowedForSysId(&e, "TEST"), 1);
    e.ConnectionType = COMSU_CDTYPE_WEXATCP;
    // An entry installed by a client is refused for all three kinds of request. The type is
    // changed to wexa_tcp first, as under kova_tcp DTP is turned down for the type already.
    e.ClientInstall = 1;
    expectWords(said([&] { EXPECT_EQ(ComSU_DTPAllowedForSysId(&e, "TEST"), 0); }), {"QMV030096E"});
    EXPECT_EQ(ComSU_FSAllowedForSysId(&e, "TEST"), 0);
    EXPECT_EQ(ComSU_TRAllowedForSysId(&e, "TEST"), 0);
    // Without a system ID of its own the region refuses requests on any connection. This comes
    // last because it changes the live record.
    region().LocalSysId[0] = '\0';
    expectWords(said([&] { EXPECT_EQ(ComSU_CheckISCRequest(&e, "TEST"), 0); }), {"QMV030025E", "TEST"});
}

// Needs no region, as the function works on its arguments alone.
TEST(ComCLDeriveSysId, FromAnApplicationName) {
    struct Row {
        const char *name, *sysId;
    };
    // A name that begins with @ or $ keeps its first characters, up to four. Other names give
    // their first two and last two characters: "regcx1" becomes RE and X1, and in "abc" the two
    // pairs overlap to AB and BC. A single character is repeated four times. The result is in
    // upper case.
    for (const Row &r : {Row{"@abcdef", "@ABC"}, Row{"$x", "$X"}, Row{"q", "QQQQ"}, Row{"ab", "ABAB"},
                         Row{"abc", "ABBC"}, Row{"regcx1", "REX1"}, Row{"ABCD", "ABCD"}}) {
        // Filled with four characters beforehand, so that the short result "$X" proves that a
        // terminator is written.
        char id[5] = "zzzz";
        ComCL_DeriveSysIdFromApplId(r.name, id);
        EXPECT_STREQ(id, r.sysId) << r.name;
    }
}

TEST_F(Definitions, PartnersOfTheExecutiveAndTheRequestorRecord) {
    SupOS_IcnvInit();
    // The region part of this area comes before the task part. The requestor record used in the
    // second half of the test lives in the task's area, which ComDL_TaskCleanUp gives up at the
    // very end.
    said([] { ComDL_RegionInit(); });
    ComDL_TaskInit("REG1");
    const std::string log = region_.dataPath() + "/wexa.log", script = region_.dataPath() + "/wexa.script";
    kovatest::ScopedEnv logged("KOVA_WEXA_LOG", log.c_str());
    kovatest::ScopedEnv scripted("KOVA_WEXA_SCRIPT", script.c_str());
    kovatest::writeFile(script, "wexa_AddPartner 0x7601A019\n");
    // Comes after the environment and the script file are in place, so that the executive starts
    // afresh with them.
    wexa_Reset();
    std::strcpy(region().LocalNetworkName, "KOVANET");

    // Through the gateway: the gateway's names; the partner by its LU name while it has no connect name.
    RegCO_IEntry sna = cd("SNA1");
    char local[18], partner[15], key[33];
    // The local name is the gateway's plain "REG1", without the network name just set for the
    // region. The key is the gateway's directory name GW1 and not its definition key GW01.
    ASSERT_EQ(ComSU_GetWexaAlias(&sna, local, partner, key), 1);
    EXPECT_STREQ(local, "REG1");
    EXPECT_STREQ(partner, "SNAPART");
    EXPECT_STREQ(key, "GW1");
    std::strcpy(sna.SNAConnectName, "SNACONN");
    // Once a connect name is there it goes before the LU name.
    ASSERT_EQ(ComSU_GetWexaAlias(&sna, local, partner, key), 1);
    EXPECT_STREQ(partner, "SNACONN");
    // The first registration is refused by the script, the second made under the gateway's directory name.
    expectWords(said([&] { EXPECT_EQ(ComSU_AddWexaAlias(&sna), 0); }), {"QMV030020E", "GW1", "SNA1"});
    EXPECT_EQ(ComSU_AddWexaAlias(&sna), 1);
    ComSU_DeleteDCELiteWexaAlias("GW1");
    // Over wexa_tcp: the region's own name, fully qualified, and the partner's directory name.
    RegCO_IEntry tcp = cd("RGB");
    tcp.ConnectionType = COMSU_CDTYPE_WEXATCP;
    ASSERT_EQ(ComSU_GetWexaAlias(&tcp, local, partner, key), 1);
    // The region's name is taken in its own spelling, small letters included, with the network in
    // front; over a gateway neither applies.
    EXPECT_STREQ(local, "KOVANET.reg1");
    EXPECT_STREQ(partner, "REGB");
    EXPECT_STREQ(key, "REGB");
    EXPECT_EQ(ComSU_AddWexaAlias(&tcp), 1);
    const std::string calls = kovatest::readFile(log);
    // The words are looked for and not counted, so the line for GW1 stands for the refused and for
    // the successful registration alike.
    expectWords(calls, {"wexa_AddPartner GW1 0x8054 /.:/kova/wexa/gateway/GW1\n", "wexa_DeletePartner GW1\n",
                        "wexa_AddPartner REGB 0x54 /.:/kova/REGB/ts\n"});
    // A gateway named by its full directory name is registered under it; a missing gateway is refused.
    RegGA_IEntry gd{};
    ASSERT_EQ(RegGA_GetRun("GW01", &gd), QMV_OK);
    // A name that begins with /.../ is already complete. It gets no prefix and serves both as the
    // key of the partner and as its directory name.
    std::strcpy(gd.GatewayCDSName, "/.../cell/gw");
    gd.GatewayLUName[0] = '\0';
    ASSERT_EQ(RegGA_InsertRun("GW02", &gd), QMV_OK);
    std::strcpy(sna.GatewayName, "GW02");
    EXPECT_EQ(ComSU_AddWexaAlias(&sna), 1);
    EXPECT_NE(kovatest::readFile(log).find("wexa_AddPartner /.../cell/gw 0x8054 /.../cell/gw\n"),
              std::string::npos);
    std::strcpy(sna.GatewayName, "GWXX");
    expectWords(said([&] { EXPECT_EQ(ComSU_GetWexaAlias(&sna, local, partner, key), 0); }), {"QMV030021E"});
    // Asking for an alias on a kova_tcp connection is an error in the calling program and ends the
    // task, unlike the missing gateway above, which returns 0 with a message.
    EXPECT_TRUE(kovatest::abends([&] {
        RegCO_IEntry kova = cd("RGB");
        ComSU_AddWexaAlias(&kova);
    })) << "kova_tcp has no executive partner";

    // The requestor record of a request through a gateway: names split, the arrival LU's gateway found.
    ComDL_Requestor_t &r = ComDL_MyArea()->Requestor;
    r.Kind = COMSU_CDTYPE_WEXAGATEWAY;
    std::strcpy(r.LocalLUName, "KOVANET.REG1");
    // Two periods show that the record is split by the same rule as other names: the network is
    // "SNANET.SUB", everything before the last period.
    std::strcpy(r.PartnerLUName, "SNANET.SUB.PART1");
    std::strcpy(r.SNAConnectName, "CONN");
    std::strcpy(r.AddressText, "10.0.0.1");
    r.IPv4 = 1;
    r.Port = 2;
    r.UUID[0] = 9;
    EXPECT_EQ(said([] { ComSU_QueryRequestor(); }), "");
    EXPECT_STREQ(r.LocalLUName, "REG1");
    EXPECT_STREQ(r.PartnerLUName, "PART1");
    EXPECT_STREQ(r.PartnerNetworkName, "SNANET.SUB");
    // The connect name, address and port set above are cleared for a request that came through a
    // gateway, while the identifier below is left as it was.
    EXPECT_STREQ(r.SNAConnectName, "");
    EXPECT_STREQ(r.GatewayName, "GW01");
    EXPECT_STREQ(r.AddressText, "");
    EXPECT_EQ(r.IPv4 + r.Port, 0u);
    EXPECT_EQ(r.UUID[0], 9) << "kept";
    std::strcpy(r.LocalLUName, "OTHERLU");
    expectWords(said([] { ComSU_QueryRequestor(); }), {"QMV030097W", "OTHERLU"});
    // The record still held GW01 from the query before. An arrival LU that belongs to no gateway
    // must empty the field and not leave the old name standing.
    EXPECT_STREQ(r.GatewayName, "");
    // The same unknown LU name gives no warning now, because the gateway is looked up just for the
    // gateway type.
    r.Kind = COMSU_CDTYPE_LOCALSNA;
    EXPECT_EQ(said([] { ComSU_QueryRequestor(); }), "") << "no gateway asked for";
    wexa_Reset();
    ComDL_TaskCleanUp();
}
