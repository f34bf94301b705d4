// Object request support in a real region: the cold start's object definitions cached and found as the ORB
// support of an application server finds them, reloadable definitions installed through CURD (kovadef)
// recorded in the object broker's add table and refused a delete with object request support's code, the
// gateway reference read back by a real ORB, and a system dump that holds both areas.
#include "inf/du/test/dumpfile.h"
#include "pin/cb/pincb.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"
#include "test/support/tcppartner.h"

#include <gtest/gtest.h>

#ifdef KOVA_HAVE_OMNIORB
#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A whole object definition stanza of the region's group.
std::string objectStanza(const std::string &key, const std::string &module, const std::string &interface,
                         const std::string &operation, bool reloadable = false) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"\"\nAmendCounter=0\n"
           "Permanent=no\nModule=\"" +
           module + "\"\nInterface=\"" + interface + "\"\nOperation=\"" + operation +
           "\"\nTransId=\"\"\nManaged=no\nOrbAdapterDllName=\"orb\"\nImplementationLanguage=java\n"
           "Cached=no\nReloadable=" +
           (reloadable ? "yes" : "no") + "\n\n";
}

class OrbRegion : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        const passwd *pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        if (std::strlen(pw->pw_name) > 8)
            GTEST_SKIP() << "the login name " << pw->pw_name << " is longer than a region user id";
        addStanza("UD", kovatest::userStanza(pw->pw_name, "", "", "1|64", "1|24")); // may run CURD
        addStanza("TD", "\n" + kovatest::readFile(std::string(KOVA_PINCB_KOVADEF_STANZAS) + "/TD.stanza"));
        addStanza("WD", "\n" + kovatest::readFile(std::string(KOVA_PINCB_KOVADEF_STANZAS) + "/WD.stanza"));
        std::filesystem::copy_file(std::string(KOVA_PINCB_PROGRAMS) + "/ORBQ.so", dir() + "/bin/ORBQ.so");
        addStanza("PD", kovatest::programStanza("ORBQ"));
        addStanza("TD", kovatest::transactionStanza("ORBQ", "ORBQ"));
        addStanza("TD", kovatest::transactionStanza("ORBS", "ORBQ"));
        addStanza("OD", "\n" + objectStanza("O1", "M1", "I1", "o1") + objectStanza("O2", "M1", "I1", "o2") +
                            objectStanza("OI", "M1", "I1", ""));
    }
    std::string file(const std::string &name, const std::string &text) const {
        const std::string path = region_.dataPath() + "/" + name;
        kovatest::writeFile(path, text);
        return path;
    }
    // ORBQ's notes of a run of its own.
    std::map<std::string, std::string> query() {
        std::remove(notes_.c_str());
        EXPECT_EQ(rpcc({"run", "ORBQ"}).exit, 0) << messages();
        return notes();
    }
};

TEST_F(OrbRegion, ReloadableDefinitionsInstalledThroughCURDAreRecordedAndKeptFromDeletes) {
    startWith("", {"IIOPGroupUUID=abc", "IIOPGroupHost=gw", "IIOPGroupPort=9000"});
    ASSERT_TRUE(running()) << console();
    std::map<std::string, std::string> n = query();
    EXPECT_EQ(n["o3"], "0/OI") << "an operation without a definition of its own: the interface-wide one";
    EXPECT_EQ(n["o1"], "0/O1");
    EXPECT_EQ(n["m2"], "1/zeroed");
    EXPECT_EQ(n["lookup"], "00000000/OI");
    EXPECT_EQ(n["onecolon"], "39200017/");
    EXPECT_EQ(n["hwm"], "0") << "the cold start's definitions are not recorded";
    EXPECT_EQ(n["added"], "");
    EXPECT_TRUE(consoleLine({"QMV114025I", "gw"})) << messages();

    // Three reloadable definitions of modules A, B and C, and a generic factory, through CURD.
    const std::string defs = objectStanza("RA", "A", "IA", "", true) +
                             objectStanza("RB", "B", "IB", "", true) +
                             objectStanza("RC", "C", "IC", "", true) +
                             objectStanza("RF", "CosLifeCycle", "GenericFactory", "", true);
    kovatest::RpccOutput r = tool("kovadef", {"install", "OD", file("od", defs)}, true);
    ASSERT_EQ(r.exit, 0) << r.text << messages();
    // A clash with a cached definition and an incomplete one are refused, and nothing is recorded.
    r = tool("kovadef", {"install", "OD", file("bad", objectStanza("O4", "M1", "I1", "o1", true))}, true);
    EXPECT_EQ(r.exit, 1) << r.text;
    r = tool("kovadef", {"install", "OD", file("empty", objectStanza("O5", "E", "", "", true))}, true);
    EXPECT_EQ(r.exit, 1) << r.text;
    n = query();
    EXPECT_EQ(n["hwm"], "3");
    EXPECT_EQ(n["added"], "A::IA,B::IB,C::IC,");
    EXPECT_EQ(n["from2"], "C::IC,");

    // A recorded definition keeps its module deployed: its delete is refused with 0x39A00006.
    r = tool("kovadef", {"delete", "OD", "RA"}, true);
    EXPECT_EQ(r.exit, 1) << r.text;
    EXPECT_NE(r.text.find("0x39A00006"), std::string::npos) << r.text;
    r = tool("kovadef", {"delete", "OD", "O2"}, true);
    EXPECT_EQ(r.exit, 0) << r.text;
    n = query();
    EXPECT_EQ(n["o1"], "0/O1");
    EXPECT_EQ(n["hwm"], "3");

#ifdef KOVA_HAVE_OMNIORB
    // The reference the region made, as a real ORB reads it.
    int argc = 1;
    char name[] = "test_pincb";
    char *argv[] = {name, nullptr};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var object = orb->string_to_object(n["ior"].c_str());
    ASSERT_FALSE(CORBA::is_nil(object)) << n["ior"];
    omniIOR *parsed = object->_PR_getobj()->_getIOR();
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(parsed->iopProfiles()[0], body);
    EXPECT_STREQ(static_cast<const char *>(body.address.host), "gw");
    EXPECT_EQ(body.address.port, 9000);
    EXPECT_EQ(body.object_key.length(), 38u);
    parsed->release();
    orb->destroy();
#endif

    // A system dump: the broker's section and area, with the three modules counted, and the cache's.
    EXPECT_EQ(rpcc({"run", "ORBS"}).exit, 0) << messages();
    EXPECT_EQ(notes()["snap.resp"], "0");
    const std::string dump = dir() + "/dumps/dir1/SNAP0001.dmp01";
    const std::string written = kovatest::messageName(0x0D00501Cu); // the dump's end
    ASSERT_TRUE(kovatest::eventually(
        [&] { return std::filesystem::exists(dump) && messages().find(written) != std::string::npos; }, 60s))
        << messages();
    std::vector<uint16_t> ids;
    std::string area;
    for (const dumptest::Record &rec : dumptest::readRecords(dump)) {
        if (rec.Id >= 80 && rec.Id <= 94 && rec.Id != 89) ids.push_back(rec.Id); // 89: an object's entry
        if (rec.Id == 94) area = rec.Data;
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{90, 92, 91, 80, 82, 94, 81}));
    ASSERT_EQ(area.size(), sizeof(PinCB_OrbArea));
    uint32_t hwm = 0;
    std::memcpy(&hwm, area.data() + offsetof(PinCB_OrbArea, AddHWM), 4);
    EXPECT_EQ(hwm, 3u);
    EXPECT_EQ(area.substr(offsetof(PinCB_OrbArea, GatewayIOR), 4), "IOR:");
}

// An IIOP listener definition: its configuration is made and its listener program kovacb started like any
// listener's; it listens on its port, and the region runs on.
TEST_F(OrbRegion, AnIIOPListenerIsConfiguredAndItsProgramStarted) {
    std::string listener = kovatest::listenerStanza("IIOPL", "IIOP", 1);
    const std::string port = "TCPService=\"";
    const size_t at = listener.find(port) + port.size();
    const int number = kovatest::freeTcpPort();
    listener.replace(at, listener.find('"', at) - at, "IIOP/PORT=" + std::to_string(number));
    addStanza("LD", listener);
    startWith("");
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(consoleLine({"kovacb", "IIOPL"})) << console();
    EXPECT_TRUE(consoleLine({"QMV115120I", "127.0.0.1:" + std::to_string(number)})) << console();
    EXPECT_EQ(console().find("U1032"), std::string::npos) << console();
    EXPECT_EQ(console().find("not built"), std::string::npos) << console();
}

} // namespace
