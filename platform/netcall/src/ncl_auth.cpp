// The caller's identity on TCP: the user's key file in the runtime directory, the caller's key in its home,
// the server's file of registered keys, and the proofs both sides send in the handshake (HMAC-SHA256 over
// both nonces, the claim and the server's endpoint). On "ncacn_kova_ipc" the server reads the peer's
// credentials instead (ncl_listen.cpp), so no key is involved there.
#include "ncl_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ncl {

namespace {

// libcrypto's clean-up at exit frees its locks while detached threads of the process may still be proving a
// caller or a partner: a server's connection threads (ncl_listen.cpp), the executive's listener's handshake
// threads, and its thread of owed answers when a partner holds it past its stop's bound. None is done. This
// must be the process's first call of libcrypto, so it runs as the library loads.
__attribute__((constructor)) void noCryptoCleanUpAtExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// A file of this user that others can neither read nor replace; at most limit bytes. dirFd: AT_FDCWD or
// the directory the name is relative to.
bool readPrivate(int dirFd, const char *name, size_t limit, std::string *out) {
    const ncl::Descriptor file(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return false;
    const int fd = file.get();
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size >= 0 && size_t(st.st_size) <= limit;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < out->size()) {
            const ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) got += size_t(n);
        }
    }
    return ok;
}

bool readKey(const std::string &path, std::string *key) {
    return readPrivate(AT_FDCWD, path.c_str(), kKeySize, key) && key->size() == kKeySize;
}

// Writes a new key under a name of its own and links it into place, so that a reader never sees a partial
// key and two creators agree on the one that was linked first.
bool createKey(const std::string &dir, const std::string &path) {
    unsigned char bytes[kKeySize];
    if (!randomBytes(bytes, sizeof bytes)) return false;
    const std::string temp = dir + "/auth.key." + std::to_string(getpid()) + "." + std::to_string(gettid());
    ncl::Descriptor file(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return false;
    const int fd = file.get();
    const bool written = fchmod(fd, 0600) == 0 && write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes) &&
                         fsync(fd) == 0 && file.close();
    const bool linked = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    unlink(temp.c_str());
    OPENSSL_cleanse(bytes, sizeof bytes);
    return linked;
}

bool hmac(const std::string &key, const std::string &text, unsigned char *mac) {
    unsigned int len = kMacSize;
    return HMAC(EVP_sha256(), key.data(), int(key.size()),
                reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, &len) != nullptr &&
           len == kMacSize;
}

void forget(std::string *secret) {
    if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
    secret->clear();
}

std::mutex trustedLock;
std::string trustedPath; // under trustedLock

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

bool homeKey(std::string *key) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
        return false;
    const std::string dir = std::string(pw.pw_dir) + "/.kova";
    const ncl::Descriptor directory(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) return false;
    const int dirFd = directory.get();
    struct stat st;
    std::string text;
    // A directory another user may write could hold a key of theirs under the name.
    const bool ok = fstat(dirFd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
                    readPrivate(dirFd, "rpc.key", 2 * kKeySize + 1, &text) &&
                    parseKeyText(text.data(), text.size(), key);
    forget(&text);
    return ok;
}

void keyId(const std::string &key, unsigned char id[kKeyIdSize]) {
    unsigned char mac[kMacSize] = {};
    hmac(key, "KNC2 key id", mac);
    std::memcpy(id, mac, kKeyIdSize);
}

bool trustedKey(const unsigned char id[kKeyIdSize], std::string *principal, std::string *key) {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(trustedLock);
        path = trustedPath;
    }
    std::string text;
    if (path.empty() || !readPrivate(AT_FDCWD, path.c_str(), kMaxKeyFile, &text)) return false;
    std::vector<TrustedKey> keys;
    parseTrustedKeys(text.data(), text.size(), &keys);
    forget(&text);
    bool found = false;
    for (TrustedKey &k : keys) {
        unsigned char kid[kKeyIdSize];
        keyId(k.key, kid);
        if (!found && CRYPTO_memcmp(kid, id, kKeyIdSize) == 0) {
            *principal = k.principal;
            *key = k.key;
            found = true;
        }
        forget(&k.key);
    }
    return found;
}

bool handshakeProof(const std::string &key, bool server, const ProofInput &in, unsigned char *mac) {
    return hmac(key, proofText(server, in), mac);
}

bool proofMatches(const unsigned char *a, const unsigned char *b) {
    return CRYPTO_memcmp(a, b, kMacSize) == 0;
}

std::string serverEndpoint(int fd, bool client) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto *sa = reinterpret_cast<sockaddr *>(&addr);
    if ((client ? getpeername(fd, sa, &len) : getsockname(fd, sa, &len)) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (addr.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
        const std::string port = std::to_string(ntohs(in6->sin6_port));
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
            return std::string(text) + ":" + port;
        }
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        // Appended piecewise: the prefix-insert form draws a false -Wrestrict from g++ 12 in Release builds.
        std::string out = "[";
        out.append(text).append("]:").append(port);
        return out;
    }
    return std::string();
}

std::string serverAddress() {
    const char *configured = std::getenv("KOVA_RPC_ADDRESS");
    return configured != nullptr && *configured != '\0' ? configured : "127.0.0.1";
}

} // namespace ncl

using ncl::setStatus;

NETCALL_EXPORT void ncl_server_trust_keys(const char *path, unsigned32 *status) {
    std::lock_guard<std::mutex> hold(ncl::trustedLock);
    ncl::trustedPath = path != nullptr ? path : "";
    setStatus(status, rpc_s_ok);
}
