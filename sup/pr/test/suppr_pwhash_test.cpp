// Password hashes of user definitions: the padding around short passwords, the quoted form, the length limit,
// the salt and filler settings of the product key (each test has a registry file of its own), and the same
// hash in another process. The literal hashes pin the built-in defaults: every stored hash depends on them.
#include "sup/os/supos_crypt.h"
#include "sup/pr/suppr_pwhash.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace suppr_pwhash_test {

const std::string kProduct = "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\n";
constexpr char kGuard = 0x55;

struct Hash {
    uint32_t rc;
    std::string text; // "(untouched)" when nothing was written
};

Hash hash(const char *password) {
    char buffer[SUPPR_CRYPT_QUOTED_HASH_SIZE + 8];
    std::memset(buffer, kGuard, sizeof buffer);
    const uint32_t rc = SupPR_Crypt(password, buffer);
    if (buffer[0] == kGuard) return {rc, "(untouched)"};
    return {rc, std::string(buffer, strnlen(buffer, sizeof buffer))};
}

// The hash of an unquoted password of 1 to 8 characters, padded as the filler setting describes.
std::string expected(const std::string &password, const std::string &salt, const std::string &filler) {
    const size_t p = 8 - password.size();
    std::string padded = password;
    if (p > 0)
        padded =
            std::string((p + 1) / 2, filler[2 * (p - 1)]) + password + std::string(p / 2, filler[2 * p - 1]);
    return std::string(SupOS_crypt(padded.c_str(), salt.c_str()) + 2);
}

class SupPRCrypt : public ::testing::Test {
  protected:
    void settings(const std::string &lines) const {
        region.writeRegistry(kProduct + "DataPath=" + region.dataPath() + "\n" + lines);
    }
    kovatest::TempRegion region;
};

TEST_F(SupPRCrypt, DefaultsGiveTheseHashesForever) {
    struct {
        const char *password, *hash;
    } cases[] = {
        // crypt(3) with salt "t4" of the padded text in the comment, as the system library computes it.
        {"a", "qxCcJEpeGkM"},          // @@@@axxx
        {"abc", "ZifX/H0LYS."},        // ^^^abcmm
        {"secret1", "VmAM4ifVhv2"},    // ksecret1
        {"abcdefgh", "ZZ4ATzUcvms"},   // abcdefgh
        {"\"pw\"", "\"4eYTQb3Bcj6\""}, // WWWpw999
    };
    for (const auto &c : cases) {
        const Hash h = hash(c.password);
        EXPECT_EQ(h.rc, 0u) << c.password;
        EXPECT_EQ(h.text, c.hash) << c.password;
    }
}

TEST_F(SupPRCrypt, ShortPasswordsArePaddedWithTheirLengthsFillers) {
    const std::string all = "12345678";
    for (size_t n = 1; n <= 8; ++n) {
        const std::string password = all.substr(0, n);
        const Hash h = hash(password.c_str());
        EXPECT_EQ(h.rc, 0u) << password;
        EXPECT_EQ(h.text, expected(password, SUPPR_CRYPT_DEFAULT_SALT, SUPPR_CRYPT_DEFAULT_FILLER))
            << password;
        EXPECT_EQ(h.text.size(), 11u);
    }
    // 8 characters need no filler: the hash is crypt(3) of the password itself.
    EXPECT_EQ(hash("abcdefgh").text, std::string(SupOS_crypt("abcdefgh", "t4") + 2));
}

TEST_F(SupPRCrypt, QuotesEncloseThePasswordAndTheHash) {
    EXPECT_EQ(hash("\"abcdefgh\"").text, "\"" + hash("abcdefgh").text + "\"");
    EXPECT_EQ(hash("\"x y\"").text, "\"" + hash("x y").text + "\"");
    // Not quoted: a single double quote, or one that is not at both ends.
    EXPECT_EQ(hash("\"").text, expected("\"", "t4", SUPPR_CRYPT_DEFAULT_FILLER));
    EXPECT_EQ(hash("\"ab").text, expected("\"ab", "t4", SUPPR_CRYPT_DEFAULT_FILLER));
}

TEST_F(SupPRCrypt, EmptyPasswordsAreTheirOwnHash) {
    EXPECT_EQ(hash("").rc, 0u);
    EXPECT_EQ(hash("").text, "");
    EXPECT_EQ(hash("\"\"").text, "\"\"");
}

TEST_F(SupPRCrypt, MoreThanEightCharactersAreRefusedWithNothingWritten) {
    for (const char *password : {"abcdefghi", "\"abcdefghi\"", "a much longer password"}) {
        const Hash h = hash(password);
        EXPECT_EQ(h.rc, SUPPR_CRYPT_TOO_LONG) << password;
        EXPECT_EQ(h.text, "(untouched)") << password;
    }
    char buffer[SUPPR_CRYPT_HASH_SIZE];
    EXPECT_EQ(SupPR_Crypt(nullptr, buffer), SUPPR_CRYPT_INVALID);
    EXPECT_EQ(SupPR_Crypt("pw", nullptr), SUPPR_CRYPT_INVALID);
}

TEST_F(SupPRCrypt, SaltAndFillerSettingsChangeTheHash) {
    const std::string filler = "ABCDEFGHIJKLMN";
    settings("PasswordSalt=ab\nPasswordFiller=" + filler + "\n");
    EXPECT_EQ(hash("pw").text, expected("pw", "ab", filler));
    EXPECT_EQ(hash("abcdefgh").text, std::string(SupOS_crypt("abcdefgh", "ab") + 2));
    settings("PasswordFiller=" + filler + "\n");
    EXPECT_EQ(hash("pw").text, expected("pw", "t4", filler));
    // A filler setting reaches only passwords that need filler.
    EXPECT_EQ(hash("abcdefgh").text, std::string(SupOS_crypt("abcdefgh", "t4") + 2));
}

TEST_F(SupPRCrypt, SettingsThatAreNotValidRefuseToHash) {
    const char *bad[] = {
        "PasswordSalt=a\n",
        "PasswordSalt=abc\n",
        "PasswordSalt=a!\n",
        "PasswordFiller=ABCDEFGHIJKLM\n",
        "PasswordFiller=ABCDEFG IJKLMN\n",
        "PasswordFiller=ABCDEFGHIJKLMNO\n",
    };
    for (const char *line : bad) {
        settings(line);
        testing::internal::CaptureStderr();
        const Hash h = hash("Sesame1");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(h.rc, SUPPR_CRYPT_INVALID) << line;
        EXPECT_EQ(h.text, "(untouched)") << line;
        EXPECT_NE(log.find("QMV056060E"), std::string::npos) << line << log;
        EXPECT_EQ(log.find("Sesame1"), std::string::npos) << "the password reached the log: " << log;
    }
}

KOVATEST_CHILD(pwhash) {
    char buffer[SUPPR_CRYPT_QUOTED_HASH_SIZE];
    if (SupPR_Crypt(args.at(0).c_str(), buffer) != 0) return 2;
    return args.at(1) == buffer ? 0 : 1;
}

TEST_F(SupPRCrypt, AnotherProcessGivesTheSameHash) {
    for (const char *password : {"x", "\"quoted\"", "8chars!!"})
        EXPECT_EQ(kovatest::runChild("pwhash", {password, hash(password).text}), 0) << password;
}

} // namespace suppr_pwhash_test

// The stored form: crypt-library hashes with a salt of their own, the older form still verified.
TEST(SupPRPasswordStore, HashesVerifyInEveryFormAndRefuseWhatCannotBeHeld) {
    char a[SUPPR_PWHASH_SIZE], b[SUPPR_PWHASH_SIZE];
    ASSERT_EQ(SupPR_HashPassword("secret1", a), 0u);
    ASSERT_EQ(SupPR_HashPassword("secret1", b), 0u);
    EXPECT_TRUE(a[0] == '$' && (a[1] == 'y' || a[1] == '6')) << a;
    EXPECT_STRNE(a, b) << "each hash has a salt of its own";
    char des[SUPPR_CRYPT_QUOTED_HASH_SIZE];
    ASSERT_EQ(SupPR_Crypt("secret1", des), 0u);
    const struct {
        const char *password, *stored;
        int32_t same, older;
    } cases[] = {
        {"secret1", a, 1, 0},           {"secret2", a, 0, 0},         {"", a, 0, 0},  {"secret1", b, 1, 0},
        {"secret1", des, 1, 1},         {"secret2", des, 0, 1},       {"", "", 1, 0}, {"x", "", 0, 0},
        {"secret1", "$y$broken", 0, 0}, {"secret1", "t4short", 0, 1},
    };
    for (const auto &c : cases) {
        int32_t older = -1;
        EXPECT_EQ(SupPR_VerifyPassword(c.password, c.stored, &older), c.same)
            << c.password << " " << c.stored;
        EXPECT_EQ(older, c.older) << c.password << " " << c.stored;
    }
    EXPECT_EQ(SupPR_HashPassword("", a), 0u);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(SupPR_HashPassword("ninechars", a), SUPPR_CRYPT_TOO_LONG);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(SupPR_HashPassword(nullptr, a), SUPPR_CRYPT_INVALID);
    EXPECT_EQ(SupPR_VerifyPassword(nullptr, des, nullptr), 0);
}
