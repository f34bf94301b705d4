// The connection install exit's COMMAREA and the taking of its answer: what an install and a removal
// show it, its security byte's table, a refusal that changes nothing, lengths cut to their fields, and the
// answer that asks for the region's own code page.
#include "com/cl/comcl.h"
#include "reg/co/regco.h"
#include "sup/os/supos_icnv.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace comcl_exit_test {

RegCO_IEntry partner() {
    RegCO_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    std::strcpy(e.Key, "PAL1");
    std::strcpy(e.RemoteLUName, "PAYROLL1");
    std::strcpy(e.RemoteCodePageTR, "Xelm-850");
    std::strcpy(e.LinkUserId, "LINKER");
    e.ConnectionType = 2;
    e.RemoteTCPPort = 4321;
    return e;
}

void putText(uint8_t *area, size_t at, const std::string &text, uint16_t length) {
    std::memcpy(area + at, &length, 2);
    std::memcpy(area + at + 2, text.data(), text.size());
}

class ExitArea : public ::testing::Test {
  protected:
    kovatest::RegionPool pool_;
};

TEST_F(ExitArea, AnInstallShowsTheEntryAndARemovalOnlyItsNames) {
    ASSERT_TRUE(pool_.ok());
    const RegCO_IEntry e = partner();
    uint8_t area[COMCL_EXIT_AREA];
    ComCL_FillExitArea(area, 1, &e, "Xelm-037");
    uint16_t n = 0;
    std::memcpy(&n, area, 2);
    EXPECT_EQ(n, 308);
    EXPECT_EQ(area[2], 0);
    EXPECT_EQ(area[3], 1) << "a region";
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 6), "PAYROLL1");
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 18), "PAL1");
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 26), "Xelm-850");
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 190), "Xelm-037");
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 274), "LINKER");
    EXPECT_EQ(area[283], 2);
    uint32_t value = 0;
    std::memcpy(&value, area + 304, 4);
    EXPECT_EQ(value, 5u) << "a connection value of 0 is shown as 5";
    ComCL_FillExitArea(area, 3, &e, "");
    EXPECT_EQ(area[2], 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(area + 6), "PAYROLL1");
    for (size_t at = 24; at < COMCL_EXIT_AREA; ++at)
        ASSERT_EQ(area[at], 0) << at;
}

TEST_F(ExitArea, TheAnswerIsTakenByItsSecurityByteAndCutToItsFields) {
    ASSERT_TRUE(pool_.ok());
    const struct {
        uint8_t Byte;
        uint32_t Security, Level;
    } rows[] = {{0x00, 0, 0}, {0x01, 1, 0}, {0x11, 1, 1}, {0x21, 1, 2},
                {0x41, 1, 3}, {0x02, 2, 0}, {0x03, 2, 0}, {0x22, 2, 0}};
    for (const auto &row : rows) {
        RegCO_IEntry e = partner();
        uint8_t area[COMCL_EXIT_AREA];
        ComCL_FillExitArea(area, 1, &e, "");
        area[270] = row.Byte;
        char sysId[5] = "PAL1";
        EXPECT_EQ(ComCL_TakeExitAnswer(area, sysId, &e, "Xelm-850", ""), 0u);
        EXPECT_EQ(e.RemoteSysSecurity, row.Security) << int(row.Byte);
        EXPECT_EQ(e.ClientSecurity, row.Level) << int(row.Byte);
    }
    // A sysid of four characters with a length of 6, and an LU name longer than its field: cut.
    RegCO_IEntry e = partner();
    uint8_t area[COMCL_EXIT_AREA];
    ComCL_FillExitArea(area, 1, &e, "");
    putText(area, 16, "ABCD", 6);
    putText(area, 4, "NEWNAME1", 200);
    char sysId[5] = "PAL1";
    EXPECT_EQ(ComCL_TakeExitAnswer(area, sysId, &e, "Xelm-850", ""), 0u);
    EXPECT_STREQ(sysId, "ABCD");
    EXPECT_STREQ(e.RemoteLUName, "NEWNAME1");
    // A refusal changes nothing.
    RegCO_IEntry kept = partner();
    ComCL_FillExitArea(area, 1, &kept, "");
    putText(area, 16, "ZZZZ", 4);
    area[299] = 2;
    std::strcpy(sysId, "PAL1");
    EXPECT_EQ(ComCL_TakeExitAnswer(area, sysId, &kept, "Xelm-850", ""), COMCL_EEXIT_REFUSED);
    EXPECT_STREQ(sysId, "PAL1");
    // Response 1: the region's own code page.
    ComCL_FillExitArea(area, 1, &kept, "");
    area[299] = 1;
    EXPECT_EQ(ComCL_TakeExitAnswer(area, sysId, &kept, "Xelm-850", ""), COMCL_EXIT_LOCAL_CODEPAGE);
    EXPECT_STREQ(kept.RemoteCodePageTR, SupOS_LangInfo());
}

} // namespace comcl_exit_test
