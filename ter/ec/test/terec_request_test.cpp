// Reading an external-call request and its character fields: every field bounded by the record, the byte
// order from the flags byte, the long-form credentials used only when both short ones are empty.
#include "ter/ec/terec.h"

#include "sup/er/super.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ExtractCharField, BlanksEndTheValueAndALongValueDoesNotFit) {
    const struct {
        const char *field;
        // Signed, since a negative length is a valid call: the -1 row expects an empty value and
        // QMV_OK.
        int16_t length;
        // Counts the terminating NUL, so 9 leaves room for 8 characters.
        uint16_t size;
        // Checked on failure too: the row that returns QMV_ABEND still expects the first 8
        // characters, terminated.
        const char *value;
        uint32_t rc;
    } cases[] = {
        {"PROG    ", 8, 9, "PROG", QMV_OK},
        {"AB CD   ", 8, 9, "AB", QMV_OK},                        // the value ends at its first blank
        {"LONGUSER        ", 16, 9, "LONGUSER", QMV_OK},         // trailing blanks dropped to fit
        {"LONGUSERX       ", 16, 9, "LONGUSER", QMV_ABEND},      // 9 characters do not fit 8
        {"ABCDEFGH\0\0\0\0\0\0\0\0", 16, 9, "ABCDEFGH", QMV_OK}, // trailing NULs dropped
        {"        ", 8, 9, "", QMV_OK},
        {"ABC", -1, 9, "", QMV_OK},
    };
    for (const auto &c : cases) {
        char dest[17];
        // With no NUL left in dest, the string comparison holds only if the call writes the
        // terminator itself, even for an empty value.
        std::memset(dest, 'x', sizeof dest);
        EXPECT_EQ(TerEC_ExtractCharField(c.field, c.length, dest, c.size), c.rc) << c.field;
        EXPECT_STREQ(dest, c.value) << c.field;
    }
}

// A zeroed record of the full buffer size: fields a test leaves alone read as empty.
std::vector<uint8_t> recordOf(uint8_t flags) {
    std::vector<uint8_t> r(TEREC_BUFFER, 0);
    r[TEREC_AT_FLAGS] = flags;
    return r;
}

TEST(ReadRequest, TheFlagsByteNamesTheByteOrderAndShortOrBadRequestsAreRefused) {
    std::vector<uint8_t> r = recordOf(0);
    r[TEREC_AT_REQUEST_TYPE] = 0x02, r[TEREC_AT_REQUEST_TYPE + 1] = 0x04; // big-endian 0x204
    // Big-endian 0xFFFE is -2 as a signed 16-bit value; read in the other order it would be
    // 0xFEFF, or -257.
    r[TEREC_AT_COMMAREA_LENGTH] = 0xFF, r[TEREC_AT_COMMAREA_LENGTH + 1] = 0xFE;
    std::memcpy(&r[TEREC_AT_PROGRAM], "DOUBLE  ", 8);
    TerEC_Request q;
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 94, &q), QMV_OK);
    EXPECT_EQ(q.Little, 0);
    EXPECT_EQ(q.RequestType, 0x204);
    EXPECT_EQ(q.CommAreaLength, -2);
    EXPECT_STREQ(q.Program, "DOUBLE");
    // The type's bytes stay 02 04; only the flag changes, so they now read as 0x0402.
    r[TEREC_AT_FLAGS] = 1;
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 94, &q), QMV_OK);
    EXPECT_EQ(q.Little, 1);
    EXPECT_EQ(q.RequestType, 0x402);
    // The same record passed with 94 bytes, so the count alone causes the refusal.
    EXPECT_EQ(TerEC_ReadRequest(r.data(), 93, &q), 1u) << "93 bytes";
    EXPECT_EQ(TerEC_ReadRequest(r.data(), TEREC_MAX_REQUEST + 1, &q), 1u) << "longer than the buffer holds";
    r[TEREC_AT_FLAGS] = 2;
    EXPECT_EQ(TerEC_ReadRequest(r.data(), 94, &q), 1u) << "flags above 1";
}

TEST(ReadRequest, LongCredentialsOnlyWhenBothShortOnesAreEmpty) {
    std::vector<uint8_t> r = recordOf(1);
    std::memcpy(&r[TEREC_AT_LONG_USERID], "LONGUSER        ", 16);
    std::memcpy(&r[TEREC_AT_LONG_PASSWORD], "longpass        ", 16);
    TerEC_Request q;
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 100, &q), QMV_OK);
    EXPECT_STREQ(q.UserId, "LONGUSER");
    EXPECT_STREQ(q.Password, "longpass");
    EXPECT_EQ(q.CredentialFault, nullptr);
    // Twelve characters exceed the 8 a password may have. The request is still read with QMV_OK;
    // only CredentialFault tells of it.
    std::memcpy(&r[TEREC_AT_LONG_PASSWORD], "longpassword    ", 16);
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 100, &q), QMV_OK);
    EXPECT_STREQ(q.CredentialFault, "AEY7");
    // Both long fields are now too long, and the user id's fault is the one reported.
    std::memcpy(&r[TEREC_AT_LONG_USERID], "LONGUSERNAME    ", 16);
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 100, &q), QMV_OK);
    EXPECT_STREQ(q.CredentialFault, "AEYX");
    // One short field is enough to rule out the long pair: the password stays empty, and the
    // oversized long values, still in the record, raise no fault.
    std::memcpy(&r[TEREC_AT_USERID], "SHORT   ", 8);
    ASSERT_EQ(TerEC_ReadRequest(r.data(), 100, &q), QMV_OK);
    EXPECT_STREQ(q.UserId, "SHORT");
    EXPECT_STREQ(q.Password, "");
    EXPECT_EQ(q.CredentialFault, nullptr);
}

TEST(GetEciCredentials, FieldsAreCopiedAsStrncpyDoesAndNeverPastTheData) {
    std::string in(66, ' ');
    in.replace(30, 4, "CPMI");
    in.replace(50, 8, "USERID01");
    // The count keeps the NULs; without it the literal would end after "pw" and shorten the data
    // to 60 bytes.
    in.replace(58, 8, "pw\0\0\0\0\0\0", 8);
    char tran[5], user[9], password[9];
    TerEC_GetEciCredentials(in.data(), uint32_t(in.size()), tran, 4, user, sizeof user, password,
                            sizeof password);
    EXPECT_EQ(std::string(tran, 4), "CPMI") << "no NUL when the field fills it";
    EXPECT_STREQ(user, "USERID01");
    EXPECT_STREQ(password, "pw");
    // 54 bytes end four into the user id at 50, giving "USER", and before the password at 58,
    // which comes out empty.
    TerEC_GetEciCredentials(in.data(), 54, tran, sizeof tran, user, sizeof user, password, sizeof password);
    EXPECT_STREQ(tran, "CPMI");
    EXPECT_STREQ(user, "USER");
    EXPECT_STREQ(password, "");
}

} // namespace
