// The stored form of passwords through the system's crypt library. Only the library's hash and the random
// salt it makes are used: no hashing of our own. The clear password lives only in the caller's buffer.
#include "sup/pr/suppr_pwhash.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <crypt.h>
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t kMaxChars = 8;

// Equal texts, in time that depends on the stored text's length only.
bool sameText(const char *a, const char *b) {
    const size_t n = std::strlen(b);
    unsigned char diff = std::strlen(a) == n ? 0 : 1;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A random setting of the preferred method: yescrypt where the library offers it, else SHA-512-crypt.
bool newSetting(char *setting, int size) {
    for (const char *prefix : {"$y$", "$6$"}) {
        if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, size) != nullptr && setting[0] == '$')
            return true;
    }
    return false;
}

} // namespace

KOVA_EXPORT uint32_t SupPR_HashPassword(const char *password, char hash[SUPPR_PWHASH_SIZE]) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %p)", "<hidden>", static_cast<void *>(hash));
    if (password == nullptr || hash == nullptr) INFTR_RETURN_RC(SUPPR_CRYPT_INVALID);
    hash[0] = 0;
    const size_t n = std::strlen(password);
    if (n > kMaxChars) INFTR_RETURN_RC(SUPPR_CRYPT_TOO_LONG);
    if (n == 0) INFTR_RETURN_RC(0);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!newSetting(setting, sizeof setting)) INFTR_RETURN_RC(SUPPR_PWHASH_FAILED);
    crypt_data data{};
    const char *out = crypt_r(password, setting, &data);
    uint32_t rc = SUPPR_PWHASH_FAILED;
    if (out != nullptr && out[0] == '$' && std::strlen(out) < SUPPR_PWHASH_SIZE) {
        std::memcpy(hash, out, std::strlen(out) + 1);
        rc = 0;
    }
    explicit_bzero(&data, sizeof data); // the library keeps the phrase's work in it
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT int32_t SupPR_VerifyPassword(const char *password, const char *stored, int32_t *older) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %p)", "<hidden>", static_cast<const void *>(stored));
    if (older != nullptr) *older = 0;
    if (password == nullptr || stored == nullptr) INFTR_RETURN_RC(0);
    if (stored[0] == 0) INFTR_RETURN_RC(password[0] == 0 ? 1 : 0);
    if (std::strlen(password) > kMaxChars + 2) INFTR_RETURN_RC(0); // never the hash of a stored password
    int32_t same = 0;
    if (stored[0] == '$') {
        crypt_data data{};
        const char *out = crypt_r(password, stored, &data);
        same = out != nullptr && out[0] == '$' && sameText(out, stored) ? 1 : 0;
        explicit_bzero(&data, sizeof data);
    } else {
        if (older != nullptr) *older = 1;
        char hash[SUPPR_CRYPT_QUOTED_HASH_SIZE];
        same = SupPR_Crypt(password, hash) == 0 && sameText(hash, stored) ? 1 : 0;
        explicit_bzero(hash, sizeof hash);
    }
    INFTR_RETURN_RC(same);
}
