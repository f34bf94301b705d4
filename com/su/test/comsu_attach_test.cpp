// The attach header of shipped requests and the EBCDIC helpers, and the directory of TCP/IP connections.
// The header parser reads what a partner sent: a bounded fuzz run damages headers of every shape and the
// parser must read nothing past the bytes it was given.
#include "comsu_xp_test.h"
#include "sup/os/supos_icnv.h"

#include <random>
#include <vector>

namespace {

// The converters' tables live in region memory.
class ComSUAttach : public xptest::XPRegion {
  protected:
    // Region memory must exist before SupOS_IcnvInit runs, because the converters allocate their
    // tables there; the base SetUp therefore comes first.
    void SetUp() override {
        XPRegion::SetUp();
        SupOS_IcnvInit();
    }
};

} // namespace

TEST_F(ComSUAttach, TheHeaderCarriesTheProgramNameInEBCDICOrCPMI) {
    ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    uint8_t h[16] = {};
    // Byte 0 is the total length, 0x0D = 13: nine bytes up to and including the name length in
    // byte 8, then the four name bytes. 0xC3 0xD7 0xD4 0xC9 is "CPMI" in EBCDIC, the name sent
    // when the caller gives null or an empty string.
    const uint8_t cpmi[] = {0x0D, 0x85, 0x02, 0x02, 0x01, 0x02, 0x00, 0x00, 0x04, 0xC3, 0xD7, 0xD4, 0xC9};
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(ComSU_FSXEncAttach(h, none), 13);
        EXPECT_EQ(std::memcmp(h, cpmi, sizeof cpmi), 0);
    }
    EXPECT_EQ(ComSU_FSXEncAttach(h, "ABCDEF"), 13);
    // Six characters go in and four come out: "ABCDEF" is cut to "ABCD", so the header stays 13
    // bytes long and decoding cannot give back the full name.
    const uint8_t abcd[] = {0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(h[8], 4);
    EXPECT_EQ(std::memcmp(h + 9, abcd, 4), 0);
    char name[16] = "x";
    EXPECT_EQ(ComSU_FSXDecAttach(h, name), 13);
    EXPECT_STREQ(name, "ABCD");
}

TEST_F(ComSUAttach, TheParserChecksTypeLengthsAndStopsAtABlank) {
    ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        int16_t length;
        const char *name;
    };
    // A row with a wrong byte 2 or 3 returns 0 and leaves the caller's "x" in place, while an
    // accepted header with an unusable name returns its length and an empty name. In "skipped
    // fields", byte 6 holds length 1 and skips byte 7, byte 8 does the same for byte 9, and byte
    // 10 holds length 2 for the name "AB".
    const Row rows[] = {
        {"type 5 without its high bit",
         {0x0D, 0x05, 2, 2, 1, 2, 0, 0, 4, 0xC3, 0xD7, 0xD4, 0xC9},
         13,
         "CPMI"},
        {"a blank ends the name",
         {0x11, 0x85, 2, 2, 1, 2, 0, 0, 8, 0xC3, 0xD7, 0xD4, 0xC9, 0x40, 0xC1, 0xC1, 0xC1},
         17,
         "CPMI"},
        {"byte 2 not 2", {0x0D, 0x85, 1, 2, 1, 2, 0, 0, 4, 0xC3, 0xD7, 0xD4, 0xC9}, 0, "x"},
        {"byte 3 not 2", {0x0D, 0x85, 2, 3, 1, 2, 0, 0, 4, 0xC3, 0xD7, 0xD4, 0xC9}, 0, "x"},
        {"a length below 9", {0x08, 0x85, 2, 2, 1, 2, 0, 0, 4}, 8, ""},
        {"skipped fields", {0x0F, 0x85, 2, 2, 1, 2, 1, 0xFF, 1, 0xFF, 2, 0xC1, 0xC2, 0, 0}, 15, "AB"},
        {"a name longer than the header", {0x0D, 0x85, 2, 2, 1, 2, 0, 0, 9, 0xC3, 0xD7, 0xD4, 0xC9}, 13, ""},
        {"a field length read as negative",
         {0x0D, 0x85, 2, 2, 1, 2, 0x90, 0, 4, 0xC3, 0xD7, 0xD4, 0xC9},
         13,
         ""},
    };
    for (const Row &r : rows) {
        char name[64] = "x";
        EXPECT_EQ(ComSU_FSXDecAttachIn(r.bytes.data(), uint32_t(r.bytes.size()), name), r.length) << r.what;
        EXPECT_STREQ(name, r.name) << r.what;
    }
    // The EBCDIC blank 0x40 ends the count at 2; a field without a blank is counted up to the
    // given bound, 4.
    const uint8_t field[] = {0xC1, 0xC2, 0x40, 0xC3};
    EXPECT_EQ(ComSU_EBCDIC_strnlen(field, 4), 2);
    const uint8_t full[] = {0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(ComSU_EBCDIC_strnlen(full, 4), 4);
    char out[4] = {};
    EXPECT_EQ(ComSU_ConvertE2A(reinterpret_cast<const char *>(full), out, 4), QMV_OK);
    // Four characters fill the buffer with no terminator, so the string is built with an explicit
    // count.
    EXPECT_EQ(std::string(out, 4), "ABCD");
}

// Headers of random lengths and bytes, each in a buffer of exactly its size: the sanitizer run sees any read
// past it.
TEST_F(ComSUAttach, FuzzedHeadersAreReadWithinTheirBytes) {
    ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    std::mt19937 random(103);
    for (int i = 0; i < 20000; ++i) {
        const size_t n = random() % 40;
        std::vector<uint8_t> bytes(n);
        for (uint8_t &b : bytes)
            b = uint8_t(random());
        // Purely random bytes would seldom pass the type checks, so about half of the headers of
        // four bytes or more get a valid type. Their length byte runs from 0 to 47 while the
        // buffer holds at most 39 bytes, so it often promises more than is there.
        if (n >= 4 && random() % 2 == 0) {
            bytes[1] = 0x85;
            bytes[2] = bytes[3] = 2;
            bytes[0] = uint8_t(random() % 48);
        }
        std::vector<uint8_t> exact(bytes);
        // Left uninitialised on purpose of the check below: strlen stays within bounds just when
        // the parser has terminated the name, also for a header of zero bytes.
        char name[300];
        const int16_t len = ComSU_FSXDecAttachIn(exact.data(), uint32_t(exact.size()), name);
        ASSERT_GE(len, 0);
        ASSERT_LE(std::strlen(name), 255u);
    }
}

namespace {

class XDDirectory : public xptest::XPRegion {};

} // namespace

TEST_F(XDDirectory, EntriesAreFoundNewestFirstByKeyOrSysIdAndDeletedByListener) {
    EXPECT_EQ(ComSU_XDAdd(100, "RGB", -1, 0, 0), COMSU_XD_EBADCONN);
    ASSERT_EQ(ComSU_XDAdd(100, "RGBXYZ", 7, 1, 0), QMV_OK);
    ASSERT_EQ(ComSU_XDAdd(100, "RGB", 8, 0, 1), QMV_OK);
    ASSERT_EQ(ComSU_XDAdd(200, "OTHR", 7, 0, 0), QMV_OK);
    int32_t pid = 0;
    // The 9 is neither 0 nor 1, so the 0 expected after the first query must have been written by
    // it.
    uint32_t connection = 0, recorded = 9;
    char sysId[8] = "RGB";
    // With pid 0 the lookup goes by system ID and fills in the listener's pid and the connection;
    // with a pid set, as below, it goes by pid and connection and fills in the system ID.
    ASSERT_EQ(ComSU_XDQry(&pid, sysId, &connection, &recorded), QMV_OK);
    EXPECT_EQ(pid, 100);
    EXPECT_EQ(connection, 8u) << "the newest of two";
    EXPECT_EQ(recorded, 0u);
    pid = 100;
    connection = 7;
    std::strcpy(sysId, "????");
    ASSERT_EQ(ComSU_XDQry(&pid, sysId, &connection, &recorded), QMV_OK);
    EXPECT_STREQ(sysId, "RGBX") << "four characters kept";
    EXPECT_EQ(recorded, 1u);
    connection = 9;
    EXPECT_EQ(ComSU_XDQry(&pid, sysId, &connection, &recorded), COMSU_WXD_NOTFOUND);
    EXPECT_STREQ(sysId, "RGBX") << "left alone";
    // Connection 0xFFFFFFFF removes all entries of listener 100, both 7 and 8. Listener 200 also
    // has a connection 7, which shows that the pid is part of the key.
    EXPECT_EQ(ComSU_XDDel(100, 0xFFFFFFFFu), QMV_OK);
    pid = 0;
    std::strcpy(sysId, "RGB");
    EXPECT_EQ(ComSU_XDQry(&pid, sysId, &connection, &recorded), COMSU_WXD_NOTFOUND);
    std::strcpy(sysId, "OTHR");
    EXPECT_EQ(ComSU_XDQry(&pid, sysId, &connection, &recorded), QMV_OK) << "another listener's stays";
    EXPECT_EQ(ComSU_XDDel(200, 7), QMV_OK);
    expectAllBack();
}
