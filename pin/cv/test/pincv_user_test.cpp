// The user conversion program KJWUCNV, a real C program run by program control in this process: it gets
// its 276-byte block before the template's selections run, which then go on with the data as it left them;
// its abend, or its absence, ends the conversion with the task's abend.
#define KOVA_TASPR_PROGRAMS KOVA_PINCV_PROGRAMS
#include "tas/pr/test/taspr_region.cpp"

#include "com/fs/comfs_conv.h"
#include "com/fs/comfs_tca.h"
#include "pin/cv/test/pincv_tables.h"

namespace pincv_user_test {

class PinCVUser : public taspr_test::ProgramTest {
  protected:
    // A template with user conversion and one halfword at 0, relocated into region storage.
    const KOVA_FSCV_ConvInitial *place() {
        pincvtool::Table t;
        t.type = PINCV_PD;
        t.name = "PROG2";
        t.local = t.remote = "037";
        t.user = 1;
        pincvtool::Select s;
        s.fields = {{PINCV_FIELD_HALFWORD, 0, 2}};
        t.selects = {s};
        return pincvtest::placeInRegion(t);
    }
    uint32_t convert(const KOVA_FSCV_ConvInitial *t, uint8_t *data, int32_t platform) {
        ComFS_TaskArea &a = TasTA_TheTCA->Task.TCA_ComFS.Area;
        std::snprintf(a.PartnerCodePage, sizeof a.PartnerCodePage, "Xelm-037");
        a.PartnerPlatform = platform;
        TasTA_TheTCA->Task.TasPR.AbendState = TASPR_ABENDSTATE_NONE;
        char buffer[64];
        return ComFS_DoConversion(1, PINCV_PD, "PROG2", data, 8, nullptr, 0, t, sizeof buffer, buffer);
    }
};

TEST_F(PinCVUser, KJWUCNVGetsItsBlockFirstAndItsAbendOrAbsenceEndsTheConversion) {
    const KOVA_FSCV_ConvInitial *t = place();
    void *area = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 8, 1, 0, &area, 0, 27), QMV_OK);
    auto *data = static_cast<uint8_t *>(area);
    std::memcpy(data, "abcdefgh", 8);
    define("KJWUCNV");
    ASSERT_EQ(convert(t, data, COMFS_PLATFORM_VORSK), QMV_OK);
    EXPECT_EQ(taspr_test::note("cv.length"), 276);

    EXPECT_EQ(taspr_test::note("cv.tag"), 1);
    EXPECT_EQ(taspr_test::note("cv.direction"), 1);
    EXPECT_EQ(taspr_test::note("cv.name"), 1) << "blank-padded to 64";
    EXPECT_EQ(taspr_test::note("cv.namelength"), 5);
    EXPECT_EQ(taspr_test::note("cv.type"), 5);
    EXPECT_EQ(taspr_test::note("cv.datalength"), 8);
    EXPECT_EQ(taspr_test::note("cv.key"), 0);
    EXPECT_EQ(taspr_test::note("cv.converters"), 0);
    EXPECT_EQ(taspr_test::note("cv.local"), 1);
    EXPECT_EQ(taspr_test::note("cv.native"), 0) << "the partner's integers are of the other order";
    EXPECT_EQ(taspr_test::note("cv.firstselect"), long(t->FirstSelect));
    // The program wrote 01 02; the halfword field then swapped it for the partner.
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(std::memcmp(data + 2, "cdefgh", 6), 0);

    ASSERT_EQ(convert(t, data, COMFS_PLATFORM_INTEL), QMV_OK);
    EXPECT_EQ(taspr_test::note("cv.native"), 1);
    EXPECT_EQ(data[0], 1) << "no swap for a partner of the same order";

    data[0] = 0xAA;
    data[1] = 0xBB;
    data[2] = '!';
    EXPECT_EQ(convert(t, data, COMFS_PLATFORM_VORSK), QMV_ABEND);
    EXPECT_EQ(abendCode(), "UCNV");
    EXPECT_EQ(data[0], 0xAA) << "the selections did not run";
    EXPECT_EQ(data[1], 0xBB);
    EXPECT_EQ(StoTA_Deallocate(area), QMV_OK);
}

TEST_F(PinCVUser, WithoutALocalKJWUCNVTheTaskAbendsA30CAndNothingIsConverted) {
    const KOVA_FSCV_ConvInitial *t = place();
    void *area = nullptr;
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 8, 1, 0, &area, 0, 27), QMV_OK);
    auto *data = static_cast<uint8_t *>(area);
    data[0] = 0xAA;
    data[1] = 0xBB;
    EXPECT_EQ(convert(t, data, COMFS_PLATFORM_VORSK), QMV_ABEND);
    EXPECT_EQ(abendCode(), "A30C");
    EXPECT_EQ(taspr_test::note("cv.length"), -1);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(StoTA_Deallocate(area), QMV_OK);
}

} // namespace pincv_user_test
