// Function shipping's conversion of shipped data through the definitions of a real region: the exit test's
// PROG2 COMMAREA converted in and out by the template loaded from its file on the first request, a TS queue
// converted by the template of the definition its name matches, and the resources that pass unchanged.
#include "pin/cv/test/pincv_region.h"

#include "com/fs/comfs.h"
#include "com/fs/comfs_conv.h"
#include "com/fs/comfs_tca.h"
#include "com/fs/comfs_xform.h"

#include <cstdio>
#include <cstring>

namespace pincv_sconv_test {

using namespace pincvtest;

// Another application server of the region converts a request by the image the first one loaded.
KOVATEST_CHILD(otherServer) {
    KOVATEST_CHILD_CHECK(dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) != nullptr);
    KOVATEST_CHILD_CHECK(StoTA_Initialise() == QMV_OK);
    SupOS_IcnvInit();
    ComFS_TaskArea &a = TasTA_TheTCA->Task.TCA_ComFS.Area;
    std::snprintf(a.PartnerCodePage, sizeof a.PartnerCodePage, "Xelm-850");
    a.PartnerPlatform = 2;
    uint8_t data[8] = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' '};
    KOVATEST_CHILD_CHECK(ComFS_SConv(1, COMFS_CLASS_LINK, "PROG2", data, sizeof data, nullptr, 0) == QMV_OK);
    const uint8_t ebcdic[8] = {0xC8, 0xC5, 0xD3, 0xD3, 0xD6, 0x40, 0x40, 0x40};
    KOVATEST_CHILD_CHECK(std::memcmp(data, ebcdic, sizeof data) == 0);
    ComFS_CloseTemplateConverters();
    stotatest::endTaskStorage();
    storetest::leaveTask();
    return 0;
}

class PinCVSConv : public CVRegion {
  protected:
    void TearDown() override {
        ComFS_CloseTemplateConverters();
        CVRegion::TearDown();
    }
    ComFS_TaskArea &area() const { return TasTA_TheTCA->Task.TCA_ComFS.Area; }
    void partner(const char *codePage, int32_t platform) {
        std::snprintf(area().PartnerCodePage, sizeof area().PartnerCodePage, "%s", codePage);
        area().PartnerPlatform = platform;
    }
    uint32_t sconv(uint32_t direction, int32_t type, const char *name, Bytes &data) {
        return ComFS_SConv(direction, type, name, data.data(), uint16_t(data.size()), nullptr, 0);
    }
};

TEST_F(PinCVSConv, TheExitTestsCommareaIsConvertedByTheTemplateLoadedOnTheFirstRequest) {
    writeTemplate("PD", "PROG2", pincvtool::build(prog2()));
    partner("Xelm-850", 2);
    Bytes request = {'H', 'E', 'L', 'L', 'O', ' ', ' ', ' ', 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(sconv(1, COMFS_CLASS_LINK, "PROG2", request), QMV_OK);
    EXPECT_EQ(request, (Bytes{0xC8, 0xC5, 0xD3, 0xD3, 0xD6, 0x40, 0x40, 0x40, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_STREQ(area().DataCodePage, "Xelm-037") << "the request's data are now in the local code page";
    ASSERT_NE(held(PINCV_PD, "PROG2"), nullptr);
    // The file is read once: the reply is converted by the image loaded for the request.
    ASSERT_EQ(unlink(templatePath("PD", "PROG2").c_str()), 0);
    Bytes reply = {0xC2, 0xE8, 0xC5, 0x40, 0x40, 0x40, 0x40, 0x40, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(sconv(0, COMFS_CLASS_LINK, "PROG2", reply), QMV_OK);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "BYE     ");
    EXPECT_EQ(area().DataCodePage[0], '\0') << "and the reply's are out";
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_PR), 0u) << "no pin or use of the definition is left";
    const uint32_t loaded = sharedInUse();
    EXPECT_EQ(kovatest::runChild("otherServer"), 0) << "another process, the file gone";
    EXPECT_EQ(sharedInUse(), loaded) << "which loaded nothing";
}

TEST_F(PinCVSConv, ResourcesWithoutATemplatePassUnchangedAndAFailedLoadIsTheRequestsFailure) {
    partner("Xelm-850", 2);
    writeTemplate("PD", "PROG3", pincvtool::build(prog2()));
    for (const char *name : {"PROG3", "NOSUCH"}) {
        Bytes data = {'A', 'B', 'C'};
        EXPECT_EQ(sconv(1, COMFS_CLASS_LINK, name, data), QMV_OK) << name;
        EXPECT_EQ(data, (Bytes{'A', 'B', 'C'})) << name;
    }
    EXPECT_EQ(held(PINCV_PD, "PROG3"), nullptr) << "TemplateDefined no: the file is not read";
    // PROGX has TemplateDefined yes and no file.
    Bytes data = {'A', 'B', 'C'};
    uint32_t rc = 0;
    const std::string log = logged([&] { rc = sconv(1, COMFS_CLASS_LINK, "PROGX", data); });
    EXPECT_EQ(rc, COMFS_ETEMPLATE);
    EXPECT_NE(log.find("QMV002092E"), std::string::npos) << log;
    EXPECT_NE(log.find("QMV027014E"), std::string::npos) << log;
    EXPECT_EQ(data, (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_PR), 0u);
    // Without data the template is still looked up and loaded, and nothing else happens.
    pincvtool::Table t = prog2();
    t.name = "PROGX";
    writeTemplate("PD", "PROGX", pincvtool::build(t));
    EXPECT_EQ(ComFS_SConv(1, COMFS_CLASS_LINK, "PROGX", nullptr, 0, nullptr, 0), QMV_OK);
    EXPECT_NE(held(PINCV_PD, "PROGX"), nullptr);
}

TEST_F(PinCVSConv, AQueueIsConvertedByTheTemplateOfTheDefinitionItsNameMatches) {
    pincvtool::Table t = prog2();
    t.type = PINCV_TSD;
    t.name = "TSQA";
    t.selects[0].fields = {{PINCV_FIELD_CHARACTER, 0, 4}};
    writeTemplate("TSD", "TSQA", pincvtool::build(t));
    partner("Xelm-850", 2);
    Bytes item = {'D', 'A', 'T', 'A'};
    ASSERT_EQ(sconv(1, 2, "TSQA0001", item), QMV_OK);
    EXPECT_EQ(item, (Bytes{0xC4, 0xC1, 0xE3, 0xC1}));
    EXPECT_NE(held(PINCV_TSD, "TSQA"), nullptr) << "loaded for the definition TSQA";
}

} // namespace pincv_sconv_test
