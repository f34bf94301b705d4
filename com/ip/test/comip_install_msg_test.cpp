// The install exchange's request and reply in region A (its connection RGB to REGB defines Xelm-850): the
// request's room, the reply's responses and names, and the operator's code-page warnings.
#include "com/cl/comcl.h"
#include "com/fs/comfs.h"
#include "com/ip/test/comip_regiona.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kovatest::Bytes;

class InstallMessage : public comiptest::RegionA {
  protected:
    // A reply of region REGB (Kind 2, Type 2) with class and code, and records {id, ASCII text}.
    static Bytes reply(uint8_t cls, uint16_t code,
                       const std::vector<std::pair<uint8_t, std::string>> &records, uint16_t count = 0xFFFF) {
        Bytes m = {0, 0, 0, 12, 2, 2, 0, cls, uint8_t(code >> 8), uint8_t(code), 0, 0};
        for (const auto &[id, text] : records) {
            std::vector<char> e(text.size());
            EXPECT_EQ(ComSU_ConvertA2E(text.c_str(), e.data(), uint32_t(text.size())), QMV_OK);
            const uint32_t n = uint32_t(text.size()) + 5;
            m.insert(m.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), id});
            m.insert(m.end(), e.begin(), e.end());
        }
        const uint16_t c = count == 0xFFFF ? uint16_t(records.size()) : count;
        m[10] = uint8_t(c >> 8);
        m[11] = uint8_t(c);
        return m;
    }
    // Reads m for a copy of RGB whose RemoteLUName is lu: the result, the name handed back, the console.
    struct Read {
        uint32_t Result;
        std::string Name, LU, Console;
    };
    Read read(const Bytes &m, const char *lu = "REGB") {
        RegCO_IEntry e = *cd_;
        std::strcpy(e.RemoteLUName, lu);
        char name[9] = "REGA";
        testing::internal::CaptureStderr();
        const uint32_t rc =
            ComCL_ProcessSysInstallReply(m.data(), uint32_t(m.size()), &e, "NETPARTN", "NETLOCAL", name);
        return {rc, name, e.RemoteLUName, testing::internal::GetCapturedStderr()};
    }
};

// The request needs the name's length and 41 bytes of room; with it, applid, short code page and the port
// as given. A connection without its code page sends the region's code set.
TEST_F(InstallMessage, TheRequestNeedsRoomForItsNameAndCarriesTheCodePageAndPort) {
    uint8_t buffer[128];
    uint32_t length = 48;
    EXPECT_EQ(ComCL_BuildSysInstallMsg(buffer, "REGIONAB", htons(4321), cd_, &length), COMCL_EROOM);
    EXPECT_EQ(length, 0u);
    length = 49;
    ASSERT_EQ(ComCL_BuildSysInstallMsg(buffer, "REGIONAB", htons(4321), cd_, &length), 0u);
    ASSERT_EQ(length, 42u);
    const Bytes expected = {0, 0,  0,    12,   2,    1,    0,    0,    0,    0,    0,    3, 0,    0,
                            0, 13, 10,   0xD9, 0xC5, 0xC7, 0xC9, 0xD6, 0xD5, 0xC1, 0xC2, 0, 0,    0,
                            8, 3,  0xF8, 0xF5, 0xF0, 0,    0,    0,    9,    2,    0,    2, 0x10, 0xE1};
    EXPECT_EQ(Bytes(buffer, buffer + length), expected);
    RegCO_IEntry bare = *cd_;
    bare.RemoteCodePageTR[0] = '\0';
    length = sizeof buffer;
    ASSERT_EQ(ComCL_BuildSysInstallMsg(buffer, "REGA", htons(4321), &bare, &length), 0u);
    char shortCode[8] = "";
    const char *local = SupOS_LangInfo();
    const std::string sent =
        ComFS_CodePageToShortCode(local, shortCode) ? shortCode : std::string(local, 0, 10);
    EXPECT_EQ(uint32_t(buffer[12 + 9 + 3]), sent.size() + 5) << local;
}

// Every response of the table, the applid and code page read back, records beyond the count or the data
// ignored, a record that reaches past the data ends the walk; without an applid the partner is its net
// name, and one that differs from RemoteLUName is refused with the console's line.
TEST_F(InstallMessage, TheReplyIsReadByItsResponseAndItsRecordsWithinTheData) {
    const struct {
        uint8_t Class;
        uint16_t Code;
        uint32_t Result;
    } rows[] = {{0, 0, 0},
                {1, 7, 0},
                {1, 6, COMCL_EREPLY},
                {2, 1, COMCL_ECONNECTED},
                {2, 4, COMCL_EREFUSED},
                {2, 5, COMCL_EINSTALL},
                {2, 9, COMCL_EREPLY},
                {4, 6, COMCL_EREPLY},
                {3, 0, COMCL_EREPLY}};
    for (const auto &row : rows) {
        const Read r = read(reply(row.Class, row.Code, {{10, "REGB"}, {3, "850"}}));
        EXPECT_EQ(r.Result, row.Result) << int(row.Class) << "," << row.Code;
    }
    Read r = read(reply(0, 0, {{10, "REGB"}, {3, "850"}}));
    EXPECT_EQ(r.Name, "REGB");
    EXPECT_EQ(r.Console.find("QMV0420"), std::string::npos) << r.Console; // the code page agrees
    // A blank ends a name; records after the count are not read.
    r = read(reply(0, 0, {{3, "850"}, {10, "REGB XY"}, {10, "OTHER"}}, 2));
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.Name, "REGB");
    // A count beyond the records present stops at the data's end.
    EXPECT_EQ(read(reply(0, 0, {{10, "REGB"}}, 40)).Result, 0u);
    // A name of 9 characters is a conversion failure.
    EXPECT_NE(read(reply(0, 0, {{10, "REGBREGBX"}})).Result, 0u);
    // Too short, a wrong header length, kind or type.
    for (size_t at : {size_t(3), size_t(4), size_t(5)}) {
        Bytes m = reply(0, 0, {});
        m[at] = 1;
        EXPECT_EQ(read(m).Result, COMCL_EREPLY) << at;
    }
    EXPECT_EQ(read(Bytes(11, 0)).Result, COMCL_EREPLY);
    // A record whose length reaches past the data is not read: the partner named nobody.
    Bytes cut = reply(0, 0, {{10, "REGB"}});
    cut[15] = 40;
    r = read(cut, "NETPARTN");
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.Name, "NETLOCAL");
    // No applid: the partner's net name must be its RemoteLUName, or an empty one takes it.
    r = read(reply(0, 0, {{3, "850"}}));
    EXPECT_EQ(r.Result, COMCL_EREFUSED);
    EXPECT_NE(r.Console.find("QMV042061E"), std::string::npos) << r.Console;
    r = read(reply(0, 0, {{3, "850"}}), "");
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(r.LU, "NETPARTN");
    EXPECT_EQ(r.Name, "NETLOCAL");
}

// The partner's code page against the definition: another one is said; none, with the definition empty or
// the region's own code set, is said as not EBCDIC; none with an EBCDIC definition is not said.
TEST_F(InstallMessage, ACodePageTheDefinitionDoesNotHoldIsSaid) {
    const char *local = SupOS_LangInfo();
    const struct {
        const char *Partner, *Defined;
        const char *Said; // the message, or "" for none
    } rows[] = {{"Xelm-850", "Xelm-850", ""},
                {"Xelm-037", "Xelm-850", "QMV042062W"},
                {"", "", "QMV042056W"},
                {"", local, "QMV042056W"},
                {"", "Xelm-037", ""}};
    for (const auto &row : rows) {
        RegCO_IEntry e = *cd_;
        std::strcpy(e.RemoteCodePageTR, row.Defined);
        testing::internal::CaptureStderr();
        ComCL_CheckCodePage(row.Partner, local, &e);
        const std::string said = testing::internal::GetCapturedStderr();
        if (row.Said[0] == '\0') {
            EXPECT_EQ(said.find("QMV0420"), std::string::npos) << row.Partner << "/" << row.Defined << said;
        } else {
            EXPECT_NE(said.find(row.Said), std::string::npos) << row.Partner << "/" << row.Defined << said;
            EXPECT_NE(said.find("RGB"), std::string::npos) << said;
        }
    }
}

} // namespace
