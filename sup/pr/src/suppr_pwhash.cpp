// The password hash kept in user definitions: padding to 8 bytes with the filler bytes of the password's
// length, SupOS_crypt under the region's salt, and the quoted form. The salt and fillers come from the
// product key at every call, so a changed setting reaches every process at once; a setting that is not
// valid refuses to hash rather than fall back, since a hash under other values could never verify.
#include "sup/pr/suppr_pwhash.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_crypt.h"
#include "sup/os/supos_registry.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr size_t kMaxChars = 8;

struct Settings {
    char salt[3];
    char filler[15]; // leading and trailing filler byte for each p from 1 to 7
};

bool saltChar(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool fillerChar(char c) {
    return c > ' ' && c <= '~';
}

// Reads one setting into out (size bytes with its terminator): the default when empty, false when the value
// is not size - 1 characters that all pass the test.
bool readSetting(const char *name, const char *fallback, bool (*valid)(char), char *out, size_t size) {
    char value[SUPOS_REG_VALUE_SIZE];
    SupOS_GetRegistry(name, value);
    const char *text = value[0] != 0 ? value : fallback;
    bool ok = std::strlen(text) == size - 1;
    for (size_t i = 0; ok && i < size - 1; ++i)
        ok = valid(text[i]);
    if (ok) std::memcpy(out, text, size);
    return ok;
}

// Both settings, or false after logging the name of one that is not valid.
bool readSettings(Settings &s) {
    if (!readSetting(SUPPR_CRYPT_SALT_VALUE, SUPPR_CRYPT_DEFAULT_SALT, saltChar, s.salt, sizeof s.salt)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056060E, 1261, SUPPR_CRYPT_SALT_VALUE);
        return false;
    }
    if (!readSetting(SUPPR_CRYPT_FILLER_VALUE, SUPPR_CRYPT_DEFAULT_FILLER, fillerChar, s.filler,
                     sizeof s.filler)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV056060E, 1262, SUPPR_CRYPT_FILLER_VALUE);
        return false;
    }
    return true;
}

} // namespace

KOVA_EXPORT uint32_t SupPR_Crypt(const char *password, char *hash) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %p)", "<hidden>", static_cast<void *>(hash));
    if (password == nullptr || hash == nullptr) INFTR_RETURN_RC(SUPPR_CRYPT_INVALID);
    const size_t length = std::strlen(password);
    const bool quoted = length >= 2 && password[0] == '"' && password[length - 1] == '"';
    const char *chars = quoted ? password + 1 : password;
    const size_t n = quoted ? length - 2 : length;
    if (n > kMaxChars) INFTR_RETURN_RC(SUPPR_CRYPT_TOO_LONG);
    if (n == 0) {
        std::memcpy(hash, password, length + 1);
        INFTR_RETURN_RC(0);
    }
    Settings settings;
    if (!readSettings(settings)) INFTR_RETURN_RC(SUPPR_CRYPT_INVALID);

    // p filler bytes: the larger half in front of the password, the smaller behind it.
    const size_t p = kMaxChars - n;
    const size_t lead = (p + 1) / 2;
    char padded[kMaxChars + 1];
    if (p > 0) {
        std::memset(padded, settings.filler[2 * (p - 1)], lead);
        std::memset(padded + lead + n, settings.filler[2 * (p - 1) + 1], p - lead);
    }
    std::memcpy(padded + lead, chars, n);
    padded[kMaxChars] = 0;
    const char *crypted = SupOS_crypt(padded, settings.salt);
    explicit_bzero(padded, sizeof padded);
    if (crypted == nullptr) INFTR_RETURN_RC(SUPPR_CRYPT_INVALID); // not for a valid salt

    char *out = hash;
    if (quoted) *out++ = '"';
    std::memcpy(out, crypted + 2, 11); // without the salt
    out += 11;
    if (quoted) *out++ = '"';
    *out = 0;
    INFTR_RETURN_RC(0);
}
