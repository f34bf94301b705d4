// Region start of intersystem support in a region started from the template: the communications section,
// the local LU name taken from the region's name, and the local system's connection definition, made anew,
// reset from one already installed, or not made at all when the region has no system id.
#include "com/su/comsu.h"

#include "com/fs/comfs.h"
#include "com/fs/comfs_tca.h"
#include "com/fs/comfs_xform.h"
#include "tas/ta/tasta_tca.h"
#include "sup/os/supos_icnv.h"

#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/test/regdc_region.h"
#include "reg/re/regre.h"
#include "inf/st/test/statsink.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs ComSU_InitRegion in a region started from the template and compares its console lines, the
// communications section and the installed connections with what is expected. Each region test
// first prepares the template, starts the region, and then sets whatever the step reads: the
// region's name and the connections already installed. Only then does it call initRegion(),
// because the results depend on that earlier state. The name and code page tests at the end of
// their groups are plain functions calls and need no region.
class CommsStart : public dctest::TemplateRegion {
  protected:
    // Region start's step, as the main region process makes it: its console lines.
    std::string initRegion() {
        // GoogleTest allows one stderr capture at a time, so a caller must not have one open when
        // it calls this.
        testing::internal::CaptureStderr();
        ComSU_InitRegion();
        return testing::internal::GetCapturedStderr();
    }
    static RegRE_IEntry &region() { return *ConCO_RCAptr->Perm.RegionRecord.get(); }
};

// One start of a region and its outcome. The ids in said must all appear in the console lines and
// those in unsaid must not, so a case also fails on a message too many.
struct Case {
    const char *name;
    const char *sysId;      // the region definition's LocalSysId
    const char *regionName; // set as region control sets it
    bool installed;         // a connection of that id is installed before
    std::vector<const char *> said, unsaid;
    const char *luName;
};

// The region names are given in lower case and the LU names expected in upper case: t1region
// becomes T1REGION. An installed connection adds QMV030003W to the usual QMV030001I, and without a
// system id QMV030001I must be absent.
const Case kCases[] = {
    {"Fresh",
     "KOVA",
     "t1region",
     false,
     {"QMV030004I", "T1REGION", "QMV030001I"},
     {"QMV030003W", "QMV030005W", "QMV030002W"},
     "T1REGION"},
    {"Installed", "KOVA", "t1region", true, {"QMV030003W", "QMV030001I"}, {"QMV030002W"}, "T1REGION"},
    {"NoSysId", "", "1region", false, {"QMV030004I", "QMV030005W", "QMV030002W"}, {"QMV030001I"}, "1REGION"},
};

class CommsStartCases : public CommsStart, public testing::WithParamInterface<Case> {};

} // namespace

TEST_P(CommsStartCases, LaysOutTheSectionAndInstallsTheLocalSystemsConnection) {
    const Case &c = GetParam();
    prepareTemplate({}, {});
    ASSERT_FALSE(HasFatalFailure());
    // Kept in a named string because startFromTemplate is handed its c_str(), which must stay
    // valid during the call. The empty LocalLUName beside it makes the region's name the source of
    // the LU name.
    const std::string sysId = std::string("LocalSysId=\"") + c.sysId + "\"";
    startFromTemplate({sysId.c_str(), "LocalLUName=\"\""});
    ASSERT_FALSE(HasFatalFailure());
    std::strcpy(region().RegionName, c.regionName);
    // The partner differs from the local system's definition in type, LU name and address, so the
    // checks on the entry further down would show any of its values that survived.
    if (c.installed) {
        RegCO_IEntry partner{};
        partner.ConnectionType = 2; // kova_tcp
        std::strcpy(partner.RemoteLUName, "PARTNER");
        std::strcpy(partner.RemoteTCPAddress, "partner.example");
        ASSERT_EQ(RegCO_InsertRun(c.sysId, &partner), QMV_OK);
    }
    const std::string said = initRegion();
    for (const char *word : c.said)
        EXPECT_NE(said.find(word), std::string::npos) << word << "\n" << said;
    for (const char *word : c.unsaid)
        EXPECT_EQ(said.find(word), std::string::npos) << word << "\n" << said;
    EXPECT_STREQ(region().LocalLUName, c.luName);

    // A reference, not a copy: the statistics checks below read the live counts through it after
    // they have been reset.
    const ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    EXPECT_EQ(std::string(s.Eyecatcher, 8), "QMV30RRD");
    EXPECT_EQ(std::string(s.StatsMutex.Signature, 8), "QMV3001M");
    EXPECT_EQ(std::string(s.CFTSMutex.Signature, 8), "QMV3002M");
    EXPECT_EQ(s.Stats[0].Kind, 0x3000Cu);
    EXPECT_EQ(s.Stats[0].Label, 0x2CC38000u);
    EXPECT_EQ(s.Stats[32].Kind, 0x30004u);
    EXPECT_EQ(s.Stats[2].Keep + s.Stats[28].Keep, 2u) << "the two levels";
    ASSERT_NE(s.XData.get(), nullptr);
    const auto *x = static_cast<const ComSU_XData_t *>(s.XData.get());
    EXPECT_EQ(std::string(x->Tag, 8), "QMV30XGD");
    // The pool follows the region's own MaxServer, so the test holds whatever number the template
    // gives.
    EXPECT_EQ(x->ICBPool->Initial, 2u * region().MaxServer) << "the session pool";
    EXPECT_EQ(x->ICBPool->Growth, region().MaxServer);

    // Statistics with reset clear every count but the two levels; another format abends the task.
    for (auto &row : ConCO_RCAptr->ComSU_RCA.Stats)
        row.Value = 7;
    // Every row holds 7 beforehand, so a cleared row shows 0 and a kept one still shows 7. Only
    // rows 2 and 28 may keep it.
    sttest::collect(sttest::category(3), INFST_FORMAT_SUMMARY, "", INFST_OUTPUTTYPE_INTERVAL);
    for (uint32_t i = 0; i < COMSU_STAT_ITEMS; ++i)
        EXPECT_EQ(s.Stats[i].Value, i == 2 || i == 28 ? 7u : 0u) << "row " << i;
    EXPECT_TRUE(kovatest::abends([] { ComSU_ProduceStats(COMSU_STATS_CATEGORY, 1, "", 0); }));
    EXPECT_EQ(s.Stats[2].Value, 7u) << "nothing written or changed";

    RegCO_IEntry entry{};
    // With no system id there must be no entry under the empty key either, and the checks that
    // follow would have nothing to read.
    if (c.sysId[0] == '\0') {
        EXPECT_EQ(RegCO_GetRun("", &entry), REGCO_WENTRY_NOTFOUND);
        return;
    }
    ASSERT_EQ(RegCO_GetRun(c.sysId, &entry), QMV_OK);
    EXPECT_EQ(entry.ConnectionType, 8u) << "wexa_tcp, whatever was installed";
    // The LU name is expected as eight blanks, not as an empty string, while the address is empty.
    EXPECT_STREQ(entry.RemoteLUName, "        ");
    EXPECT_STREQ(entry.RemoteTCPAddress, "");
    // The class's default stanza (the template's) gives the defaults: not_sent, in service.
    EXPECT_EQ(entry.OutboundUserIds, 0u);
    EXPECT_EQ(entry.InService, uint32_t(REGCO_INSERVICE_YES));
    EXPECT_EQ(entry.Stats[5].Kind, 0x3000Cu) << "its statistics items are set up";
    // The delete must be refused because the entry is still in use. The expected code is the
    // definition store's in-use answer passed through RegDC_Restamp, not the bare constant.
    EXPECT_EQ(RegCO_DeleteRun(c.sysId), RegDC_Restamp(69, REGDC_WENTRY_IN_USE))
        << "kept by region start's use";
}

// The name function makes the tests end in /Fresh, /Installed and /NoSysId instead of a number.
// GoogleTest needs these names to be unique and without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(LocalSystem, CommsStartCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

TEST(ComSUValidateSNAName, UpperCaseLetterThenLettersOrDigitsOfAtMostEight) {
    struct Row {
        const char *name;
        bool valid;
    };
    const char *before = std::getenv("KOVA_SNA_LUNAME_NOCHECK");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment is changed. Afterwards the pointer is only compared with null, to tell a
    // variable that was unset from one that was empty.
    const std::string saved = before != nullptr ? before : "";
    unsetenv("KOVA_SNA_LUNAME_NOCHECK");
    // Eight characters pass and nine fail. A leading digit, a lower case letter and an underscore
    // each fail alone, while the empty name is accepted.
    for (const Row &r : {Row{"", true}, Row{"ABCDEFGH", true}, Row{"A1B2", true}, Row{"ABCDEFGHI", false},
                         Row{"1ABC", false}, Row{"ABc", false}, Row{"AB_C", false}})
        EXPECT_EQ(ComSU_ValidateSNAName(r.name) == QMV_OK, r.valid) << r.name;
    // With the variable set the character rules are dropped, so 1abc passes, but the limit of
    // eight stays.
    setenv("KOVA_SNA_LUNAME_NOCHECK", "", 1);
    EXPECT_EQ(ComSU_ValidateSNAName("1abc"), QMV_OK);
    EXPECT_EQ(ComSU_ValidateSNAName("ABCDEFGHI"), COMSU_EINVALID_NAME) << "nine are too many even so";
    if (before != nullptr)
        setenv("KOVA_SNA_LUNAME_NOCHECK", saved.c_str(), 1);
    else
        unsetenv("KOVA_SNA_LUNAME_NOCHECK");
}

namespace {

// The connections of an intersystem test: a kova_tcp partner on this machine, one that fails its checks (no
// partner LU name, no code page), and one under the local system id that region start replaces.
RegCO_IEntry connection(const char *lu, const char *codePage) {
    // Fields not set here stay zero. The strings are copied without a length check, so callers
    // must pass ones that fit the entry.
    RegCO_IEntry e{};
    e.ConnectionType = 2; // kova_tcp
    std::strcpy(e.RemoteLUName, lu);
    std::strcpy(e.RemoteTCPAddress, "127.0.0.1");
    std::strcpy(e.ListenerName, "TCPLIS");
    std::strcpy(e.RemoteCodePageTR, codePage);
    return e;
}

} // namespace

TEST_F(CommsStart, ConnectionsArePreparedAtRegionStartAndTheCodePageIsReported) {
    prepareTemplate({}, {});
    ASSERT_FALSE(HasFatalFailure());
    // MaxServer is fixed at 10 so that the pool sizes can be checked as plain numbers: 20 at
    // first, then 10 for each growth.
    startFromTemplate({"LocalSysId=\"KOVA\"", "LocalLUName=\"\"", "MaxServer=10"});
    ASSERT_FALSE(HasFatalFailure());
    std::strcpy(region().RegionName, "reg1");
    // KOVA is also the LocalSysId, so its entry is the one replaced, and QMV030003W is expected
    // among the messages below.
    for (auto [key, entry] :
         {std::pair{"RGB", connection("REGB", "Xelm-850")}, std::pair{"BAD", connection("", "")},
          std::pair{"KOVA", connection("SELF", "Xelm-850")}})
        ASSERT_EQ(RegCO_InsertRun(key, &entry), QMV_OK) << key;
    const std::string said = initRegion();
    for (const char *word : {"QMV030004", "REG1", "QMV030003W", "QMV030001", "QMV030031E", "QMV030058W",
                             "QMV030053", SupOS_LangInfo()})
        EXPECT_NE(said.find(word), std::string::npos) << word << "\n" << said;
    EXPECT_EQ(said.find("QMV030002W"), std::string::npos) << said;
    const auto *x = static_cast<const ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
    EXPECT_EQ(x->ICBPool->Initial, 20u) << "twice MaxServer";
    EXPECT_EQ(x->ICBPool->Growth, 10u);
    void *pinned = nullptr;
    ASSERT_EQ(RegCO_GetPtrRun("RGB", &pinned, REGDC_DELTAMODE_QUICK), QMV_OK);
    const auto *rgb = static_cast<const RegCO_IEntry *>(pinned);
    // The three entries end in three different states: RGB, which is complete, in 2; BAD, without
    // LU name and code page, in 1; and KOVA, the local system's own, in 0.
    EXPECT_EQ(rgb->ConnectionState, 2u);
    // The address is compared byte by byte with 127 first, which is network order, so the check
    // does not depend on the machine's byte order.
    const uint8_t loopback[4] = {0x7F, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&rgb->PartnerIPAddress, loopback, 4), 0);
    EXPECT_EQ(std::string(rgb->ConnectionMutex.Signature, 8), "QMV3005M");
    // Pairs with the quick RegCO_GetPtrRun above and brings no new entry. The pointer rgb is not
    // used after this call.
    ASSERT_EQ(RegCO_DeltaRun("RGB", nullptr, REGDC_DELTAMODE_QUICK), QMV_OK);
    RegCO_IEntry copy{};
    ASSERT_EQ(RegCO_GetRun("BAD", &copy), QMV_OK) << "an invalid connection stays installed";
    EXPECT_EQ(copy.ConnectionState, 1u);
    ASSERT_EQ(RegCO_GetRun("KOVA", &copy), QMV_OK);
    EXPECT_EQ(copy.ConnectionType, 8u) << "the local system's, whatever the stanza said";
    EXPECT_EQ(copy.ConnectionState, 0u) << "not prepared as a partner";
}

// What a mirror takes for its partner when the attach announces nothing: a kova_tcp partner is a region of
// this system with the definition's code page, when it names one; of an SNA partner nothing is known.
TEST_F(CommsStart, AMirrorWithoutTheAttachsParametersTakesThePartnerFromItsConnection) {
    prepareTemplate({}, {});
    ASSERT_FALSE(HasFatalFailure());
    startFromTemplate({"LocalSysId=\"KOVA\"", "LocalLUName=\"\""});
    ASSERT_FALSE(HasFatalFailure());
    // This entry names a code page too, yet none is expected to be known: the connection type
    // decides, not the field.
    RegCO_IEntry sna = connection("REGS", "Xelm-037");
    sna.ConnectionType = 1;
    for (auto [key, entry] : {std::pair{"RGB", connection("REGB", "Xelm-850")},
                              std::pair{"NOCP", connection("REGN", "")}, std::pair{"SNA1", sna}})
        ASSERT_EQ(RegCO_InsertRun(key, &entry), QMV_OK) << key;
    (void)initRegion();
    struct Row {
        const char *sysId;
        uint32_t known, format, codePageKnown;
        const char *partnerCodePage;
    };
    const Row rows[] = {
        {"RGB", 1, 2, 1, "Xelm-850"}, {"NOCP", 1, 2, 0, ""}, {"SNA1", 0, 0, 0, ""}, {"NONE", 0, 0, 0, ""}};
    ComFS_TaskArea &area = TasTA_TheTCA->Task.TCA_ComFS.Area;
    for (const Row &r : rows) {
        RegCO_IEntry copy{};
        // NONE is never installed, so its row skips these checks and tests only the transformation
        // for a partner without a connection.
        if (RegCO_GetRun(r.sysId, &copy) == QMV_OK) {
            EXPECT_EQ(copy.PartnerKnown, r.known) << r.sysId;
            EXPECT_EQ(copy.PartnerDataFormat, r.format) << r.sysId;
            EXPECT_EQ(copy.PartnerCodePageKnown, r.codePageKnown) << r.sysId;
        }
        std::snprintf(TasTA_TheTCA->Task.TCA_ComSUBET.SysId, 8, "%s", r.sysId);
        // Values that no row expects. For NOCP, SNA1 and NONE the code page must come back empty,
        // so the call has to clear the field and not just leave it alone, and the platform must be
        // 2 in every row.
        std::strcpy(area.PartnerCodePage, "before");
        area.PartnerPlatform = 9;
        EXPECT_EQ(ComFS_FSXform2PIP(0), QMV_OK) << r.sysId;
        EXPECT_STREQ(area.PartnerCodePage, r.partnerCodePage) << r.sysId;
        EXPECT_EQ(area.PartnerPlatform, 2) << r.sysId;
    }
}

TEST(ComFSCodePages, TheFirstRowOfANameOrShortCodeWins) {
    char name[80], code[8];
    EXPECT_EQ(ComFS_ShortCodeToCodePage("850", name), 1);
    EXPECT_STREQ(name, "Xelm-850");
    // The two directions need not mirror each other: 950 gives big5, but big5 gives BIG5, since
    // each lookup stops at its own first match.
    EXPECT_EQ(ComFS_ShortCodeToCodePage("950", name), 1);
    EXPECT_STREQ(name, "big5");
    EXPECT_EQ(ComFS_CodePageToShortCode("big5", code), 1);
    EXPECT_STREQ(code, "BIG5");
    EXPECT_EQ(ComFS_CodePageToShortCode("ISO8859-1", code), 1);
    EXPECT_STREQ(code, "8859-1");
    EXPECT_EQ(ComFS_CodePageToShortCode("Xelm-850", code), 1);
    EXPECT_STREQ(code, "850");
    // A failed lookup returns 0 and also empties the output. The buffer still held 850 from the
    // call before, so a result left untouched would show.
    EXPECT_EQ(ComFS_CodePageToShortCode("", code), 0);
    EXPECT_STREQ(code, "");
    EXPECT_EQ(ComFS_ShortCodeToCodePage("nope", name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(ComFS_IsCodePageEBCDIC("Xelm-1140"), 1);
    EXPECT_EQ(ComFS_IsCodePageEBCDIC("UTF-8"), 0);
}
