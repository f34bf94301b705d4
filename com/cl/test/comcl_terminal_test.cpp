// Client terminals in a region started in this process: a defined terminal taken over by net name and given
// back, the refusals of both, the password record a client's verify level sets, and the reader of CTIN
// requests over good, malformed and damaged requests.
#include "reg/dc/test/regdc_region.h"

#include "com/cb/comcb.h"
#include "com/cl/comcl.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_section.h"
#include "com/su/comsu.h"
#include "kon/co/conco_rca.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/os/supos_icnv.h"
#include "test/support/fuzzmutate.h"
#include "ter/sh/tersh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using dctest::TemplateDef;

const std::vector<TemplateDef> kTerminals = {
    {"WD", "HT01", {{"GroupName", "\"DEMO\""}, {"NetName", "\"CLNT0001\""}, {"RemoteName", "\"RN01\""}}},
    {"WD", "HT02", {{"GroupName", "\"DEMO\""}, {"NetName", "\"CLNT0002\""}}},
    {"WD", "HT03", {{"GroupName", "\"DEMO\""}, {"NetName", "\"CLNT0003\""}, {"OutService", "yes"}}},
};

const ComCL_Client kClient = {"CL01", "@ABCAAAA", 2};
const ComCL_Client kOther = {"CL02", "@ABDAAAA", 0};

class ClientTerminals : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({"WD"}, kTerminals);
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "Groups=DEMO,TCPIP"}, [] { ComCB_Startup(); });
        if (HasFatalFailure()) return;
        RegDC_CallInitialise();
        // No terminal shell runs here to keep the net-name cache: net names are found by browsing.
        ConCO_RCAptr->TerSH_RCA.Mode |= 4;
    }
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    static RegTE_IEntry entry(const char *id) {
        RegTE_IEntry e{};
        EXPECT_EQ(RegTE_GetRun(id, &e), QMV_OK) << id;
        return e;
    }
    // Changes entry id in place.
    template <typename F> static void change(const char *id, F f) {
        void *p = nullptr;
        ASSERT_EQ(RegTE_GetPtrRun(id, &p, REGDC_DELTAMODE_CANCEL), QMV_OK);
        f(*static_cast<RegTE_IEntry *>(p));
        ASSERT_EQ(RegTE_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    }
};

TEST_F(ClientTerminals, HardInstallTakesADefinedTerminalAndUninstallGivesItBack) {
    char id[5] = "?";
    ASSERT_EQ(ComCL_HardTermInstall(&kClient, "CLNT0001", "a client's terminal", "", id), 0u) << console_;
    EXPECT_STREQ(id, "HT01");
    RegTE_IEntry e = entry("HT01");
    EXPECT_EQ(e.IsClientTerminal, 1u);
    EXPECT_EQ(e.AcqState, uint32_t(TERSH_STATE_INSTALLED));
    EXPECT_STREQ(e.RemoteSysId, "CL01");
    EXPECT_EQ(e.RemoteSysIdSet, 1u);
    EXPECT_STREQ(e.RemoteName, "HT01");
    EXPECT_STREQ(e.SavedRemoteName, "RN01");
    EXPECT_STREQ(e.RemoteNetName, "@ABCAAAA");
    EXPECT_EQ(std::string(e.ClientDescription, strnlen(e.ClientDescription, 80)), "a client's terminal");
    EXPECT_EQ(e.ClientPassword.Keep, 1u);
    EXPECT_EQ(e.ClientPassword.Vouches, 0u);

    // Another client's name is refused and changes nothing; the owner's gives it back.
    EXPECT_EQ(ComCL_TermUninstall("@ABDAAAA", "HT01"), COMCL_EREQUEST);
    EXPECT_EQ(entry("HT01").IsClientTerminal, 1u);
    EXPECT_EQ(ComCL_TermUninstall("", "HT01"), COMCL_EREQUEST);
    EXPECT_EQ(ComCL_TermUninstall("@ABCAAAA", "HT01"), 0u);
    e = entry("HT01");
    EXPECT_EQ(e.IsClientTerminal, 0u);
    EXPECT_EQ(e.AcqState, uint32_t(TERSH_STATE_DEFINED));
    EXPECT_STREQ(e.RemoteSysId, "");
    EXPECT_EQ(e.RemoteSysIdSet, 0u);
    EXPECT_STREQ(e.RemoteName, "RN01");
    EXPECT_STREQ(e.SavedRemoteName, "");
    EXPECT_STREQ(e.RemoteNetName, "");
    EXPECT_EQ(e.ClientDescription[0], '\0');
    // Given back already, or never installed: nothing to do.
    EXPECT_EQ(ComCL_TermUninstall("@ABCAAAA", "HT01"), COMCL_EREQUEST);
    EXPECT_EQ(ComCL_TermUninstall("@ABCAAAA", "NONE"), 0u);
    // Free again for the next client.
    ASSERT_EQ(ComCL_HardTermInstall(&kOther, "CLNT0001", "", "", id), 0u);
    EXPECT_STREQ(entry("HT01").RemoteSysId, "CL02");
}

TEST_F(ClientTerminals, HardInstallRefusesWhatNoClientMayTake) {
    change("HT02", [](RegTE_IEntry &e) { std::strcpy(e.RemoteSysId, "OTHR"); });
    char id[5];
    ASSERT_EQ(ComCL_HardTermInstall(&kClient, "CLNT0001", "", "", id), 0u);
    const struct {
        const char *what, *netName;
        const ComCL_Client &client;
        uint32_t result;
    } cases[] = {
        {"no terminal has the net name", "NOSUCH", kClient, COMCL_ENOTERMINAL},
        {"defined for another system", "CLNT0002", kClient, COMCL_ENOTERMINAL},
        {"out of service", "CLNT0003", kClient, COMCL_EUNAVAILABLE},
        {"held by a client that answers", "CLNT0001", kOther, COMCL_EINUSE},
        {"held already by the same client", "CLNT0001", kClient, COMCL_EINUSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComCL_HardTermInstall(&c.client, c.netName, "", "", id), c.result) << c.what;
    EXPECT_STREQ(entry("HT02").RemoteSysId, "OTHR");
    EXPECT_EQ(entry("HT02").IsClientTerminal, 0u);
    EXPECT_EQ(entry("HT03").IsClientTerminal, 0u);
    EXPECT_STREQ(entry("HT01").RemoteSysId, "CL01");
    // An auto-installed entry is deleted, never returned to a definition: the release leaves it.
    RegTE_IEntry copy = entry("HT01");
    copy.InstallKind = 1;
    EXPECT_EQ(ComCL_FreeTerminal(&copy), 0u);
    EXPECT_EQ(entry("HT01").IsClientTerminal, 1u);
}

// A client whose connection no longer answers loses its terminals and its connection entry; a connection the
// region defines stays whatever its partner does, and KOVA_KEEPONDELETINGCONNECTION keeps a client's too.
TEST_F(ClientTerminals, AClientThatDoesNotAnswerIsCleanedUp) {
    RegCO_IEntry client{};
    ASSERT_EQ(RegCO_GetRun("RGB", &client), QMV_OK);
    std::strcpy(client.RemoteLUName, "@ABCAAAA");
    client.ClientConnection = 1;
    ASSERT_EQ(RegCO_InsertRun("CL01", &client), QMV_OK);
    char id[5];
    ASSERT_EQ(ComCL_HardTermInstall(&kClient, "CLNT0001", "", "", id), 0u);
    change("HT02", [](RegTE_IEntry &e) { std::strcpy(e.RemoteSysId, "RGB"); });
    RegCO_IEntry e;
    {
        kovatest::ScopedEnv keep("KOVA_KEEPONDELETINGCONNECTION", "1");
        EXPECT_EQ(ComCL_CheckClient("CL01"), 0);
        EXPECT_EQ(RegCO_GetRun("CL01", &e), QMV_OK);
        EXPECT_EQ(entry("HT01").IsClientTerminal, 1u);
    }
    EXPECT_EQ(ComCL_CheckClient("RGB"), 0);
    EXPECT_EQ(RegCO_GetRun("RGB", &e), QMV_OK) << "a defined connection stays";
    EXPECT_EQ(ComCL_CheckClient("CL01"), 0);
    EXPECT_EQ(RegCO_GetRun("CL01", &e), REGCO_WENTRY_NOTFOUND);
    EXPECT_EQ(entry("HT01").IsClientTerminal, 0u);
    EXPECT_STREQ(entry("HT01").RemoteSysId, "");
    EXPECT_STREQ(entry("HT02").RemoteSysId, "RGB");
    EXPECT_EQ(ComCL_CheckClient("NONE"), 0);
}

// Whether a record of a region-mutex chain lies in the storage of a connection entry at entry (deleted, it
// must hold none).
bool chainedIn(const void *entry) {
    const char *from = static_cast<const char *>(entry), *to = from + sizeof(RegCO_IEntry);
    for (SupPR_Mutex &head : ConCO_RCAptr->MutexChainHeads)
        for (SupPR_Mutex *m = head.Next; m != nullptr; m = m->Next)
            if (reinterpret_cast<const char *>(m) >= from && reinterpret_cast<const char *>(m) < to)
                return true;
    return false;
}

// A client connection installed at run time has its mutex and condition made; the removal of the client
// that went ends them with the entry, so that no link of the region's mutex chains is left in its storage.
TEST_F(ClientTerminals, AGoneClientsConnectionLeavesNothingOnTheMutexChains) {
    ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
    RegCO_IEntry client{};
    ASSERT_EQ(RegCO_GetRun("RGB", &client), QMV_OK);
    std::strcpy(client.RemoteLUName, "@ABCAAAA");
    client.ConnectionState = 0;
    client.ClientConnection = client.ClientInstall = client.CCINInstalled = 1;
    ASSERT_EQ(RegCO_InsertRun("CL01", &client), QMV_OK);
    void *pinned = nullptr;
    ASSERT_EQ(RegCO_GetPtrRun("CL01", &pinned, REGDC_DELTAMODE_CANCEL), QMV_OK);
    const auto *e = static_cast<const RegCO_IEntry *>(pinned);
    EXPECT_EQ(e->ConnectionState, 2u);
    EXPECT_TRUE(chainedIn(pinned));
    ASSERT_EQ(RegCO_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    EXPECT_EQ(ComCL_CheckClient("CL01"), 0);
    RegCO_IEntry gone;
    EXPECT_EQ(RegCO_GetRun("CL01", &gone), REGCO_WENTRY_NOTFOUND);
    EXPECT_FALSE(chainedIn(pinned));
}

// An RPC client's uninstall: its terminals given back through CTIN, its block released (left to the other
// users of one still in use, without the connection's name), its definition deleted; a second uninstall
// finds nothing to do. A client that closed is uninstalled by the next periodic ping.
TEST_F(ClientTerminals, AnRpcClientsUninstallGivesBackItsTerminalsBlockAndConnection) {
    ASSERT_EQ(ComRL_RegionInit(), QMV_OK);
    const uint8_t tokens[2][16] = {{0xC1, 1}, {0xC1, 2}};
    const char *names[2] = {"CL01", "CL02"};
    ComRL_CCB_t *ccb[2] = {};
    for (int i = 0; i < 2; ++i) {
        RegCO_IEntry client{};
        ASSERT_EQ(RegCO_GetRun("RGB", &client), QMV_OK);
        std::strcpy(client.RemoteLUName, i == 0 ? kClient.LUName : kOther.LUName);
        client.ConnectionType = COMSU_CDTYPE_RPCCLIENT;
        client.ClientConnection = 1;
        std::memcpy(client.ClientUUID, tokens[i], 16);
        ASSERT_EQ(RegCO_InsertRun(names[i], &client), QMV_OK);
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ccb[i] = ComRL_CreateCCB(tokens[i], "ncacn_kova_ipc:[gone]", getuid());
        ASSERT_NE(ccb[i], nullptr);
        std::strcpy(ccb[i]->ConnectionName, names[i]);
    }
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ASSERT_TRUE(ComRL_UseCCB(ccb[1])); // a conversation of the second client still holds it
    }
    char id[5];
    ASSERT_EQ(ComCL_HardTermInstall(&kClient, "CLNT0001", "", "", id), 0u);
    EXPECT_EQ(ComRL_UninstallClient("CL01"), 1);
    EXPECT_EQ(entry("HT01").IsClientTerminal, 0u);
    RegCO_IEntry e;
    EXPECT_EQ(RegCO_GetRun("CL01", &e), REGCO_WENTRY_NOTFOUND);
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        EXPECT_EQ(ComRL_FindCCB(tokens[0]), nullptr);
    }
    EXPECT_EQ(ComRL_UninstallClient("CL01"), 1) << "gone already";
    EXPECT_EQ(ComRL_UninstallClient("CL02"), 1);
    EXPECT_EQ(RegCO_GetRun("CL02", &e), REGCO_WENTRY_NOTFOUND);
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ASSERT_EQ(ComRL_FindCCB(tokens[1]), ccb[1]);
        EXPECT_EQ(ccb[1]->Users, 1u);
        EXPECT_STREQ(ccb[1]->ConnectionName, "");
        ComRL_DropCCB(ccb[1]);
    }
    // A client that said it closes goes at the next periodic ping, without being called.
    RegCO_IEntry closed{};
    ASSERT_EQ(RegCO_GetRun("RGB", &closed), QMV_OK);
    std::strcpy(closed.RemoteLUName, kClient.LUName);
    closed.ConnectionType = COMSU_CDTYPE_RPCCLIENT;
    closed.ClientConnection = 1;
    std::memcpy(closed.ClientUUID, tokens[0], 16);
    ASSERT_EQ(RegCO_InsertRun("CL01", &closed), QMV_OK);
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ComRL_CCB_t *c = ComRL_CreateCCB(tokens[0], "ncacn_kova_ipc:[gone]", getuid());
        ASSERT_NE(c, nullptr);
        std::strcpy(c->ConnectionName, "CL01");
        c->LastUsed = ComRL_Now();
        c->Closed = 1;
    }
    ComRL_PingAllClients();
    EXPECT_EQ(RegCO_GetRun("CL01", &e), REGCO_WENTRY_NOTFOUND);
    SupPR_MutexHold tree(ComRL_ClientMutex());
    EXPECT_EQ(ComRL_FindCCB(tokens[0]), nullptr);
}

// The password record is a terminal's own: no region is needed.
TEST(ClientTerminalPasswords, VerifyLevelDecidesWhatIsCheckedAndKept) {
    for (uint32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        RegTE_IEntry e{};
        std::strcpy(e.ClientPassword.Password, "stale");
        ComCL_SetPasswordFlags(&e, level);
        EXPECT_STREQ(e.ClientPassword.Password, "") << "every install empties it";
        const bool vouches = level == 1 || level == 3, kept = level >= 2;
        EXPECT_EQ(ComCL_ValidatePassword(&e), vouches ? 0 : 1);
        EXPECT_EQ(ComCL_SetTermPassword(&e, "pass8chr"), kept ? 1 : 0);
        char out[11] = "x";
        EXPECT_EQ(ComCL_GetTermPassword(&e, out), kept ? 1 : 0);
        EXPECT_STREQ(out, kept ? "pass8chr" : "");
        ComCL_SetTermPassword(&e, "twelve-chars");
        ComCL_GetTermPassword(&e, out);
        EXPECT_STREQ(out, kept ? "twelve-cha" : "");
        ComCL_ClearTermPassword(&e);
        EXPECT_EQ(ComCL_GetTermPassword(&e, out), kept ? 1 : 0);
        EXPECT_STREQ(out, "");
    }
}

// A request as a client sends it: the header, then {length, id, EBCDIC value} records.
struct Record {
    uint8_t id;
    std::string value;   // ASCII, converted
    int32_t length = -1; // the record's length field when not its own
};
std::vector<uint8_t> request(uint8_t type, const std::vector<Record> &records, uint8_t reserved = 0,
                             uint8_t kind = 1) {
    std::vector<uint8_t> m = {0, 0, 0, 12, kind, type, reserved, 0, 0, 0, 0, uint8_t(records.size())};
    for (const Record &r : records) {
        const uint32_t n = uint32_t(r.length >= 0 ? uint32_t(r.length) : r.value.size() + 5);
        m.insert(m.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), r.id});
        std::string e(r.value.size(), '\0');
        if (!r.value.empty()) {
            EXPECT_EQ(ComSU_ConvertA2E(r.value.data(), e.data(), uint32_t(e.size())), 0u);
        }
        m.insert(m.end(), e.begin(), e.end());
    }
    return m;
}

class CTINRequests : public ClientTerminals {
  protected:
    void SetUp() override {
        ClientTerminals::SetUp();
        if (HasFatalFailure()) return;
        // The converters' tables live in region memory.
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), 0u);
    }
};

TEST_F(CTINRequests, RecordsAreReadWithinTheBytesReceived) {
    ComCL_TermRequestFields f;
    const std::vector<uint8_t> good =
        request(0x11, {{5, "ABCDEFGH"}, {3, "desc  "}, {6, "xelm-kova-client"}, {2, "skipped"}});
    ASSERT_EQ(ComCL_ReadTermRequest(good.data(), uint32_t(good.size()), &f), 0u);
    EXPECT_EQ(f.Type, 0x11);
    EXPECT_STREQ(f.NetName, "ABCDEFGH");
    EXPECT_STREQ(f.Description, "desc");
    EXPECT_STREQ(f.DeviceType, "xelm-kova-client");
    const std::vector<uint8_t> out = request(0x13, {{1, "@ABCAAAA"}, {8, "T001"}}, 0x80, 3);
    ASSERT_EQ(ComCL_ReadTermRequest(out.data(), uint32_t(out.size()), &f), 0u);
    EXPECT_STREQ(f.LUName, "@ABCAAAA");
    EXPECT_STREQ(f.TermId, "T001");

    std::vector<uint8_t> badHeader = request(0x11, {}), kind2 = request(0x11, {}, 0, 2),
                         reply = request(0x12, {});
    badHeader[3] = 13;
    const struct {
        const char *what;
        std::vector<uint8_t> msg;
        size_t cut; // bytes dropped from the end
        uint32_t result;
        bool header; // the header was a request's
    } cases[] = {
        {"11 bytes", request(0x11, {}), 1, COMCL_EMALFORMED, false},
        {"header length 13", badHeader, 0, COMCL_EMALFORMED, false},
        {"kind 2", kind2, 0, COMCL_EMALFORMED, false},
        {"type 0x12", reply, 0, COMCL_EMALFORMED, false},
        {"reserved 1", request(0x11, {}, 1), 0, COMCL_ERESERVED, true},
        {"net name twice", request(0x11, {{5, "A"}, {5, "B"}}), 0, COMCL_EMALFORMED, true},
        {"net name of 9", request(0x11, {{5, "ABCDEFGHI"}}), 0, COMCL_EMALFORMED, true},
        {"net name of 8 before a blank", request(0x11, {{5, "ABCDEFGH X"}}), 0, 0, true},
        {"record past the end", request(0x11, {{5, "ABCD"}}), 1, COMCL_EMALFORMED, true},
        {"record under 5 bytes", request(0x11, {{5, "", 4}}), 0, COMCL_EMALFORMED, true},
        {"zero-length record", request(0x11, {{5, "", 0}}), 0, COMCL_EMALFORMED, true},
        {"count beyond the records", request(0x11, {{5, "AB"}, {3, "x"}}), 7, COMCL_EMALFORMED, true},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> m(c.msg.begin(), c.msg.end() - std::ptrdiff_t(c.cut));
        EXPECT_EQ(ComCL_ReadTermRequest(m.data(), uint32_t(m.size()), &f), c.result) << c.what;
        EXPECT_EQ(f.Type != 0, c.header) << c.what;
    }
}

TEST_F(CTINRequests, DamagedRequestsAreReadWithinTheirBytes) {
    const std::vector<std::vector<uint8_t>> seeds = {
        request(0x11, {{5, "ABCDEFGH"}, {3, "desc"}, {6, "xelm-kova-client"}}),
        request(0x13, {{1, "@ABCAAAA"}, {8, "T001"}}),
    };
    std::mt19937 random(20261231u);
    for (int round = 0; round < 30000; ++round) {
        const std::vector<uint8_t> &seed = seeds[size_t(round) % seeds.size()];
        const std::string mutated = kovatest::mutate(std::string(seed.begin(), seed.end()), random);
        // Exactly its own size, so that a read past it is the sanitizer's.
        std::vector<uint8_t> in(mutated.begin(), mutated.end());
        ComCL_TermRequestFields f;
        if (ComCL_ReadTermRequest(in.data(), uint32_t(in.size()), &f) == 0) {
            ASSERT_LE(std::strlen(f.NetName), 8u);
            ASSERT_LE(std::strlen(f.LUName), 8u);
            ASSERT_LE(std::strlen(f.TermId), 4u);
            ASSERT_LE(std::strlen(f.Description), 80u);
            ASSERT_LE(std::strlen(f.DeviceType), 255u);
        }
    }
}

} // namespace
