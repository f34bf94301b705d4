// The object broker's region start in a region started in this process: the IIOP group settings checked
// (a bad one halts the region with its message), and the gateway object reference built from them, byte for
// byte, with and without an SSL port.
#include "reg/dc/test/regdc_region.h"

#include "com/cb/comcb.h"
#include "pin/cb/pincb.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_names.h"

#include <gtest/gtest.h>

#ifdef KOVA_HAVE_OMNIORB
#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts a region from a template in this process, writes IIOP group settings straight into its
// region definition and runs the broker's start on them. Most tests go through start(), which
// calls PinCB_InitRegion and then PinCB_InitGatewayIOR, because the reference is built from the
// area the first call fills. Bad settings run in a child process, since they halt the region. The
// remaining tests cover the environment PinCB_Init sets and the freeing of a dead server's block.
class OrbStart : public dctest::TemplateRegion {
  protected:
    // A failed ASSERT in a helper leaves only that helper, so HasFatalFailure is tested after each
    // step that the next one depends on.
    void SetUp() override {
        RegionStorageTest::SetUp();
        prepareTemplate({}, {});
        if (HasFatalFailure()) return;
        startFromTemplate({"StartType=cold", "Groups=DEMO"}, [] { ComCB_Startup(); });
        if (HasFatalFailure()) return;
        RegDC_CallInitialise();
    }
    // The task pointer is cleared before the base class takes the region down, as
    // pincb::checkSizes reads through it whenever it is not null.
    void TearDown() override {
        TasTA_TheTCA = nullptr;
        RegionStorageTest::TearDown();
    }
    // The settings as text, copied unchanged into the definition; an empty string means not set.
    struct Group {
        const char *version, *uuid, *host, *port, *ssl;
    };
    static void set(const Group &g) {
        RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
        std::strcpy(def->IIOPObjrefsVersion, g.version);
        std::strcpy(def->IIOPGroupUUID, g.uuid);
        std::strcpy(def->IIOPGroupHost, g.host);
        std::strcpy(def->IIOPGroupPort, g.port);
        std::strcpy(def->IIOPGroupSSLPort, g.ssl);
    }
    // The region start with group g and the reference with options 0x66; the console in *console.
    static std::string start(const Group &g, std::string *console = nullptr) {
        set(g);
        // Captured around both calls, so the console text holds the messages of the region start
        // and of the reference build.
        testing::internal::CaptureStderr();
        PinCB_InitRegion();
        PinCB_InitGatewayIOR(0x66, 0x66);
        const std::string log = testing::internal::GetCapturedStderr();
        if (console != nullptr) *console = log;
        // Read through the section again, because each PinCB_InitRegion allocates a new area; a
        // pointer kept from an earlier start would show old values.
        return PinCB_Section()->OrbArea->GatewayIOR;
    }
};

TEST_F(OrbStart, TheGatewayReferenceNamesTheGroupsHostPortAndUUID) {
    std::string console;
    const std::string ior = start({"1.1", "abc", "gw", "9000", ""}, &console);
    PinCB_OrbArea *a = PinCB_Section()->OrbArea;
    EXPECT_EQ(std::string(PinCB_Section()->Eyecatcher, 8), "QMVB4RRD");
    EXPECT_EQ(std::string(a->DefaultId), "1234");
    // The three characters of the UUID are padded with blanks to 36.
    EXPECT_EQ(std::string(a->GroupUUID), "abc" + std::string(33, ' '));
    EXPECT_EQ(a->GroupPort, 9000);
    EXPECT_EQ(a->GroupSSLPort, 0);
    // The object key is 38 bytes: one leading byte, the 36-character UUID as abc and 33 blanks,
    // and a closing zero. The replace swaps all 66 filler digits for the 33 blanks in hex.
    const std::string key = "04616263" + std::string(66, '2').replace(0, 66, [] {
        std::string s;
        for (int i = 0; i < 33; ++i)
            s += "20";
        return s;
    }()) + "00";
    // Numbers are little-endian: 3a is the body's 58 bytes, 2823 is port 9000 (0x2328) and 26 the
    // key's 38 bytes. The host length of 3 counts its terminator. The 00 after the host aligns the
    // port, and the 0000 after the port aligns the key length.
    EXPECT_EQ(ior, "IOR:0100000002000000580000000100000000000000"
                   "3a000000"
                   "01010000"
                   "03000000677700"
                   "00"
                   "2823"
                   "0000"
                   "26000000" +
                       key);
    // The text is the four characters IOR: and two hex digits for each of 82 bytes.
    EXPECT_EQ(ior.size(), 4u + 164u);
    EXPECT_NE(console.find("QMV114025I"), std::string::npos) << console;
    EXPECT_NE(console.find("gw"), std::string::npos) << console;

    // A second build with an SSL port replaces the whole text.
    a->GroupSSLPort = 9001;
    PinCB_InitGatewayIOR(0x66, 0x66);
    const std::string ssl = a->GatewayIOR;
    // The SSL port adds 22 bytes, so 44 digits: two of padding, a count, a tag and a length of
    // four each, and eight of data.
    ASSERT_EQ(ssl.size(), 4u + 208u);
    // Past IOR: and the 20 bytes before it stands the body length, 0x50, which is the earlier 58
    // plus 22.
    EXPECT_EQ(ssl.substr(4 + 40, 8), "50000000") << "the body is 80 bytes";
    EXPECT_EQ(ssl.substr(4 + 48, 8), "01010200");
    // The last two bytes are the SSL port, 9001 or 0x2329, low byte first; the two 6600 before it
    // are the options passed in.
    EXPECT_EQ(ssl.substr(ssl.size() - 44), "0000"
                                           "01000000"
                                           "14000000"
                                           "08000000"
                                           "0100"
                                           "6600"
                                           "6600"
                                           "2923");
}

TEST_F(OrbStart, WithoutAGroupUUIDNothingIsCheckedAndNoReferenceIsMade) {
    // An empty UUID skips the host and port checks, so a port of abc does not halt here. The empty
    // version counts as 1.1.
    EXPECT_EQ(start({"", "", "", "abc", "x"}), "");
    EXPECT_EQ(PinCB_Section()->OrbArea->GroupPort, 0);
    // The leading blank is skipped and reading stops at the a, giving 9000. An SSL port of 0 is
    // accepted with version 1.0, as only a nonzero one is refused there.
    EXPECT_EQ(start({"1.0", "u", "h", " 9000abc", "0"}).substr(0, 4), "IOR:") << "trailing text is ignored";
    EXPECT_EQ(PinCB_Section()->OrbArea->GroupPort, 9000);
    // 36 characters is the longest UUID accepted and fills the field with no padding.
    const std::string uuid(36, 'u');
    start({"1.1", uuid.c_str(), "h", "2809", ""});
    EXPECT_EQ(std::string(PinCB_Section()->OrbArea->GroupUUID), uuid);
    // Port 2809 is 0x0AF9, stored as f9 0a. A byte this high would come out as more than two
    // digits if it were sign-extended before formatting.
    EXPECT_NE(std::string(PinCB_Section()->OrbArea->GatewayIOR).find("f90a"), std::string::npos)
        << "a byte of 0x80 or more in lower-case hex";
}

TEST_F(OrbStart, ABadGroupSettingHaltsTheRegion) {
    struct Case {
        Group group;
        const char *message, *diagnosis;
    };
    // Despite its name this is 37 characters, one more than the limit.
    const std::string long36(37, 'u');
    const std::string host(254, 'h');
    // The version is checked before the UUID is looked at, so its cases need no group. Port -1 is
    // read as 65536 and abc as 0, both out of range. The 254-character host passes
    // PinCB_InitRegion, which only refuses an empty one, and is halted by PinCB_InitGatewayIOR.
    const std::vector<Case> cases = {
        {{"1.2", "", "", "", ""}, "QMV114049E", "IIOPObjrefsVersion is set to an invalid value"},
        {{" 1.1", "", "", "", ""}, "QMV114049E", "IIOPObjrefsVersion is set to an invalid value"},
        {{"1.1", long36.c_str(), "h", "9000", ""}, "QMV114042E", "IIOPGroupUUID is of invalid length"},
        {{"1.1", "u", "", "9000", ""}, "QMV114043E", "IIOPGroupHost is invalid or not set"},
        {{"1.1", "u", "h", "abc", ""}, "QMV114044E", "IIOPGroupPort is invalid or not set"},
        {{"1.1", "u", "h", "0", ""}, "QMV114044E", "IIOPGroupPort is invalid or not set"},
        {{"1.1", "u", "h", "65536", ""}, "QMV114044E", "IIOPGroupPort is invalid or not set"},
        {{"1.1", "u", "h", "-1", ""}, "QMV114044E", "IIOPGroupPort is invalid or not set"},
        {{"1.1", "u", "h", "9000", "x"}, "QMV114050E", "IIOPGroupSSLPort is invalid"},
        {{"1.0", "u", "h", "9000", "443"},
         "QMV114050E",
         "IIOPGroupSSLPort cannot be set if IIOPObjrefsVersion is 1.0"},
        {{"1.1", "u", host.c_str(), "9000", "443"}, "QMV114043E", "IIOPGroupHost is too large for ior"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.diagnosis);
        // The halt happens in the child process, so its symptom is counted from here, before and
        // after, and must go up by exactly one.
        const size_t before = symptomCount(c.diagnosis);
        // The settings are changed in the child alone, so one case leaves nothing behind for the
        // next. An exit status keeps only the low eight bits, so 666 is seen as 154.
        EXPECT_EXIT(
            {
                set(c.group);
                PinCB_InitRegion();
                PinCB_InitGatewayIOR(0x66, 0x66);
            },
            ::testing::ExitedWithCode(666 % 256), c.message);
        EXPECT_EQ(symptomCount(c.diagnosis), before + 1) << symptoms();
    }
    // The longest host that fits: 24 bytes up to and including the body length, then a body of 328
    // with the SSL component, make 352 bytes.
    const std::string host253(253, 'h');
    EXPECT_EQ(start({"1.1", "u", host253.c_str(), "9000", "443"}).size(), 4u + 2u * 352u) << "still fits";
}

// The ORB support's environment: the install tree's message directory in front of what NLSPATH held, and
// the object model's support library.
TEST_F(OrbStart, TheORBSupportsEnvironmentNamesTheMessageDirectory) {
    const char *saved = std::getenv("NLSPATH");
    // Copied before the variable is changed, since the text getenv points to may not survive that;
    // saved is later used only to tell unset from empty.
    const std::string before = saved != nullptr ? saved : "";
    const std::string dir = SupPR_GetNames(SUPPR_NAME_INSTALL_MSG);
    unsetenv("NLSPATH");
    PinCB_Init();
    // With NLSPATH unset there must be no trailing colon after the new entry.
    EXPECT_EQ(std::string(std::getenv("NLSPATH")), dir + "/%L/%N");
    EXPECT_STREQ(std::getenv("VUSK_CSDLLNAME"), "libkovashpt.so");
    // Replaces what the first PinCB_Init left, so the second result shows one new entry in front
    // of the old path.
    setenv("NLSPATH", "/old/%N", 1);
    PinCB_Init();
    EXPECT_EQ(std::string(std::getenv("NLSPATH")), dir + "/%L/%N:/old/%N");
    if (saved != nullptr)
        setenv("NLSPATH", before.c_str(), 1);
    else
        unsetenv("NLSPATH");
    unsetenv("VUSK_CSDLLNAME");
}

// A dead server's block of the ORB support is freed and its word cleared; a word of 0 is left alone.
TEST_F(OrbStart, ADeadServersORBBlockIsFreedOnce) {
    TCA dead;
    std::memset(static_cast<void *>(&dead), 0, sizeof dead);
    // The zeroed TCA has no block, so this call must return without freeing anything.
    PinCB_ProcessCleanUp(&dead);
    EXPECT_FALSE(dead.Perm.OrbSharedBlock);
    void *block = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(64, nullptr, &block, 0, 114), QMV_OK);
    dead.Perm.OrbSharedBlock = block;
    PinCB_ProcessCleanUp(&dead);
    EXPECT_FALSE(dead.Perm.OrbSharedBlock);
    // The word was cleared by the call before, so a repeat must not free the block a second time.
    PinCB_ProcessCleanUp(&dead);
    // The free below is meant to fail; capturing keeps its messages out of the test output.
    testing::internal::CaptureStderr();
    // Storage control refusing the address shows that the clean-up really freed the block, beyond
    // clearing the word.
    EXPECT_EQ(StoRE_TaskSHFree(block), uint32_t(STORE_EINVALIDADDR)) << "the block was freed";
    testing::internal::GetCapturedStderr();
}

// A real ORB turns the reference the region publishes into an object reference naming the group's host,
// port and object key, with and without the SSL component.
TEST_F(OrbStart, ARealORBReadsTheGatewayReference) {
#ifndef KOVA_HAVE_OMNIORB
    GTEST_SKIP() << "omniORB (libomniorb4-dev) is not installed";
#else
    int argc = 1;
    char name[] = "test_pincb";
    char *argv[] = {name, nullptr};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    struct Case {
        const char *ssl;
        uint16_t sslPort;
    };
    // Each pass runs a whole region start, so the second reference is built in a new area and owes
    // nothing to the first.
    for (const Case &c : {Case{"", 0}, Case{"9001", 9001}}) {
        SCOPED_TRACE(c.ssl);
        const std::string ior = start({"1.1", "abc", "gw.example", "9000", c.ssl});
        CORBA::Object_var object = orb->string_to_object(ior.c_str());
        ASSERT_FALSE(CORBA::is_nil(object));
        omniIOR *parsed = object->_PR_getobj()->_getIOR();
        const IOP::TaggedProfileList &profiles = parsed->iopProfiles();
        ASSERT_EQ(profiles.length(), 1u);
        EXPECT_EQ(profiles[0].tag, IOP::TAG_INTERNET_IOP);
        IIOP::ProfileBody body;
        IIOP::unmarshalProfile(profiles[0], body);
        EXPECT_STREQ(static_cast<const char *>(body.address.host), "gw.example");
        EXPECT_EQ(body.address.port, 9000);
        const std::string key(reinterpret_cast<const char *>(body.object_key.get_buffer()),
                              body.object_key.length());
        // The \x04 stands in a literal of its own because a hex escape would take in the a, b and
        // c after it. The closing zero byte is added by count, as a literal would end at it.
        EXPECT_EQ(key, std::string("\x04") + "abc" + std::string(33, ' ') + std::string(1, '\0'));
        // The SSL port travels in a tagged component, which an IIOP 1.0 body has no place for, so
        // the minor version rises to 2 when one is set.
        EXPECT_EQ(body.version.minor, c.sslPort != 0 ? 2 : 0);
        ASSERT_EQ(body.components.length(), c.sslPort != 0 ? 1u : 0u);
        if (c.sslPort != 0) {
            EXPECT_EQ(body.components[0].tag, IOP::TAG_SSL_SEC_TRANS);
        }
        // Gives back the reference _getIOR handed out, once per pass and before the ORB is
        // destroyed.
        parsed->release();
    }
    orb->destroy();
#endif
}

} // namespace
