// The caller's identity on TCP: the user's key file in the runtime directory and the proof a client sends in
// its bind frame (HMAC-SHA256 over the server's nonce and the claimed uid). On "ncacn_kova_ipc" the server
// reads the peer's credentials instead (ncl_listen.cpp), so no key is involved there.
#include "ncl_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ncl {

namespace {

constexpr size_t kKeySize = 32;

bool readKey(const std::string &path, std::string *key) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // A key others could read or replace proves nothing.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == off_t(kKeySize);
    if (ok) {
        key->resize(kKeySize);
        ok = read(fd, key->data(), kKeySize) == ssize_t(kKeySize);
    }
    close(fd);
    return ok;
}

// Writes a new key under a name of its own and links it into place, so that a reader never sees a partial
// key and two creators agree on the one that was linked first.
bool createKey(const std::string &dir, const std::string &path) {
    unsigned char bytes[kKeySize];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    const std::string temp = dir + "/auth.key." + std::to_string(getpid()) + "." + std::to_string(gettid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written =
        fchmod(fd, 0600) == 0 && write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes) && fsync(fd) == 0;
    close(fd);
    const bool linked = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    unlink(temp.c_str());
    OPENSSL_cleanse(bytes, sizeof bytes);
    return linked;
}

} // namespace

bool randomBytes(unsigned char *out, size_t len) {
    while (len > 0) {
        const ssize_t n = getrandom(out, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += n;
        len -= size_t(n);
    }
    return true;
}

bool userKey(bool create, std::string *key) {
    std::string dir;
    if (runtimeDirectory(&dir) != rpc_s_ok) return false;
    const std::string path = dir + "/auth.key";
    if (readKey(path, key)) return true;
    return create && createKey(dir, path) && readKey(path, key);
}

bool identityProof(const std::string &key, const unsigned char *nonce, uint32_t uid, unsigned char *mac) {
    unsigned char message[9 + kNonceSize + 4];
    std::memcpy(message, "KNC1 bind", 9);
    std::memcpy(message + 9, nonce, kNonceSize);
    for (int i = 0; i < 4; ++i)
        message[9 + kNonceSize + i] = static_cast<unsigned char>(uid >> (8 * i));
    unsigned int len = kMacSize;
    return HMAC(EVP_sha256(), key.data(), int(key.size()), message, sizeof message, mac, &len) != nullptr &&
           len == kMacSize;
}

bool proofMatches(const unsigned char *a, const unsigned char *b) {
    return CRYPTO_memcmp(a, b, kMacSize) == 0;
}

std::string serverAddress() {
    const char *configured = std::getenv("KOVA_RPC_ADDRESS");
    return configured != nullptr && *configured != '\0' ? configured : "127.0.0.1";
}

} // namespace ncl
