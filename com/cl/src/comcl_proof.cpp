// The proof of a partner region at the install exchange: the key each connection shares with its partner
// (a file of the region's user that no one else can read), the nonces of both sides and the proofs over
// them, the records that carry them, and the rate of the console lines that installs write. A key file is
// written by a user: its length and every digit are checked before use; the key is never logged or traced.
#include "com/cl/comcl.h"

#include "com/cl/src/comcl_msg.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <map>
#include <mutex>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace comcl;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A descriptor closed at scope end.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The user's own, and no other user may write it (a directory: its group only when that is the user's own);
// a file neither read nor written by anyone else.
bool ownAndClosed(const struct stat &st, bool file, uid_t me) {
    if (st.st_uid != me) return false;
    if (file) return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
    return S_ISDIR(st.st_mode) && (st.st_mode & 002) == 0 &&
           ((st.st_mode & 020) == 0 || st.st_gid == getegid());
}

bool ownAndClosed(int fd, bool file, struct stat *seen, uid_t me) {
    return fstat(fd, seen) == 0 && ownAndClosed(*seen, file, me);
}

bool sysIdSafe(const char *sysId) {
    const size_t n = strnlen(sysId, 5);
    if (n == 0 || n > 4) return false;
    for (size_t i = 0; i < n; ++i)
        if (sysId[i] == '/' || sysId[i] == '.' || sysId[i] <= ' ' || sysId[i] > '~') return false;
    return true;
}

} // namespace

namespace {

// What a key file and its directory were when the key was read: the same again means the same key.
struct Seen {
    dev_t KeysDev, FileDev;
    ino_t KeysIno, FileIno;
    off_t Size;
    timespec Mtime, Ctime;
};

bool sameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const Seen &a, const Seen &b) {
    return a.KeysDev == b.KeysDev && a.KeysIno == b.KeysIno && a.FileDev == b.FileDev &&
           a.FileIno == b.FileIno && a.Size == b.Size && sameTime(a.Mtime, b.Mtime) &&
           sameTime(a.Ctime, b.Ctime);
}

uint32_t readKey(const char *region, const char *name, uint8_t *Key, Seen *seen) {
    const Fd dir(open(region, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    const uid_t me = geteuid();
    if (dir.fd < 0 || !ownAndClosed(dir.fd, false, &st, me)) return COMCL_ENOKEY;
    const Fd keys(openat(dir.fd, "keys", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (keys.fd < 0 || !ownAndClosed(keys.fd, false, &st, me)) return COMCL_ENOKEY;
    seen->KeysDev = st.st_dev;
    seen->KeysIno = st.st_ino;
    const Fd file(openat(keys.fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0 || !ownAndClosed(file.fd, true, &st, me)) return COMCL_ENOKEY;
    seen->FileDev = st.st_dev;
    seen->FileIno = st.st_ino;
    seen->Size = st.st_size;
    seen->Mtime = st.st_mtim;
    seen->Ctime = st.st_ctim;
    char text[2 * COMCL_KEY_SIZE + 2];
    size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = read(file.fd, text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    uint32_t rc = COMCL_ENOKEY;
    if (got == 2 * COMCL_KEY_SIZE + 1 && text[got - 1] == '\n') --got;
    if (got == 2 * COMCL_KEY_SIZE) {
        rc = 0;
        for (size_t i = 0; i < COMCL_KEY_SIZE && rc == 0; ++i) {
            const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
            if (hi < 0 || lo < 0)
                rc = COMCL_ENOKEY;
            else
                Key[i] = uint8_t(hi << 4 | lo);
        }
    }
    OPENSSL_cleanse(text, sizeof text);
    if (rc != 0) OPENSSL_cleanse(Key, COMCL_KEY_SIZE);
    return rc;
}

// A key kept in memory, wiped when it is dropped or replaced.
struct KeptKey {
    Seen File{};
    uint8_t Key[COMCL_KEY_SIZE] = {};
    KeptKey() = default;
    KeptKey(const KeptKey &) = delete;
    KeptKey &operator=(const KeptKey &) = delete;
    ~KeptKey() { OPENSSL_cleanse(Key, sizeof Key); }
};

struct KeptKeys {
    std::mutex Lock;
    std::map<std::string, KeptKey> ByPath;
};

KeptKeys &keptKeys() {
    static KeptKeys *k = new KeptKeys; // lives past static destruction: proofs may run at process end
    return *k;
}

// The directories and the file as they stand now, by name, with the same checks as the read: a key kept
// from before stands only while all of them do and the file is the one it was read from.
bool seenNow(const char *region, const std::string &keysPath, const std::string &filePath, Seen *now) {
    struct stat st;
    const uid_t me = geteuid();
    if (stat(region, &st) != 0 || !ownAndClosed(st, false, me)) return false;
    if (fstatat(AT_FDCWD, keysPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ownAndClosed(st, false, me))
        return false;
    now->KeysDev = st.st_dev;
    now->KeysIno = st.st_ino;
    if (fstatat(AT_FDCWD, filePath.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ownAndClosed(st, true, me))
        return false;
    now->FileDev = st.st_dev;
    now->FileIno = st.st_ino;
    now->Size = st.st_size;
    now->Mtime = st.st_mtim;
    now->Ctime = st.st_ctim;
    return true;
}

// A file's times move in clock ticks: one changed within the tick of its read may show the same times
// after the change, so a key is kept only once its file is older than this.
constexpr time_t SETTLED_SECONDS = 2;

bool settled(const Seen &file) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec &last = file.Ctime.tv_sec > file.Mtime.tv_sec ? file.Ctime : file.Mtime;
    return now.tv_sec - last.tv_sec > SETTLED_SECONDS;
}

// The key of a partner: the one kept while its file stands as it was read, else read again (and kept when
// its file is settled). The file's identity and times are looked at on every call.
uint32_t readKey(const char *SysId, uint8_t *Key) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (region == nullptr || region[0] == '\0' || !sysIdSafe(SysId)) return COMCL_ENOKEY;
    char name[16];
    std::snprintf(name, sizeof name, "%.4s.key", SysId);
    const std::string keysPath = std::string(region) + "/keys", filePath = keysPath + "/" + name;
    KeptKeys &kept = keptKeys();
    Seen now{};
    if (seenNow(region, keysPath, filePath, &now)) {
        std::lock_guard<std::mutex> hold(kept.Lock);
        auto it = kept.ByPath.find(filePath);
        if (it != kept.ByPath.end() && sameFile(it->second.File, now)) {
            std::memcpy(Key, it->second.Key, COMCL_KEY_SIZE);
            return 0;
        }
    }
    Seen read{};
    const uint32_t rc = readKey(region, name, Key, &read);
    std::lock_guard<std::mutex> hold(kept.Lock);
    if (rc != 0 || !settled(read)) {
        kept.ByPath.erase(filePath);
        return rc;
    }
    KeptKey &k = kept.ByPath[filePath];
    k.File = read;
    std::memcpy(k.Key, Key, COMCL_KEY_SIZE);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t ComCL_PartnerKey(const char *SysId, uint8_t *Key) {
    const uint32_t rc = readKey(SysId, Key);
    if (rc != 0 && ComCL_MayTell(kova::msg::QMV042066E)) {
        char shown[5] = "";
        std::snprintf(shown, sizeof shown, "%.4s", sysIdSafe(SysId) ? SysId : "?");
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV042066E, 1, shown);
    }
    return rc;
}

KOVA_EXPORT bool ComCL_HasPartnerKey(const char *SysId) {
    uint8_t key[COMCL_KEY_SIZE];
    const bool has = readKey(SysId, key) == 0;
    OPENSSL_cleanse(key, sizeof key);
    return has;
}

KOVA_EXPORT uint32_t ComCL_MakeNonce(uint8_t *Nonce) {
    size_t got = 0;
    while (got < COMCL_NONCE_SIZE) {
        const ssize_t n = getrandom(Nonce + got, COMCL_NONCE_SIZE - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return COMCL_EPROOF;
        got += size_t(n);
    }
    return 0;
}

KOVA_EXPORT void ComCL_InstallProof(const uint8_t *Key, bool Requester, const uint8_t *RequesterNonce,
                                    const uint8_t *AcceptorNonce, uint8_t *Proof) {
    static const char requester[] = "kova install requester", acceptor[] = "kova install acceptor ";
    uint8_t text[sizeof requester + 2 * COMCL_NONCE_SIZE];
    std::memcpy(text, Requester ? requester : acceptor, sizeof requester);
    std::memcpy(text + sizeof requester, RequesterNonce, COMCL_NONCE_SIZE);
    std::memcpy(text + sizeof requester + COMCL_NONCE_SIZE, AcceptorNonce, COMCL_NONCE_SIZE);
    unsigned int length = COMCL_PROOF_SIZE;
    if (HMAC(EVP_sha256(), Key, COMCL_KEY_SIZE, text, sizeof text, Proof, &length) == nullptr ||
        length != COMCL_PROOF_SIZE)
        std::memset(Proof, 0, COMCL_PROOF_SIZE); // proves nothing: no partner's proof is all zeros
}

KOVA_EXPORT bool ComCL_ProofsMatch(const uint8_t *A, const uint8_t *B) {
    static const uint8_t zero[COMCL_PROOF_SIZE] = {};
    return CRYPTO_memcmp(A, B, COMCL_PROOF_SIZE) == 0 && CRYPTO_memcmp(A, zero, COMCL_PROOF_SIZE) != 0;
}

KOVA_EXPORT uint32_t ComCL_AppendInstallParm(uint8_t *Msg, uint32_t Room, uint32_t *Length, uint8_t Id,
                                             const uint8_t *Value, uint32_t N) {
    if (*Length < HEADER || *Length > Room || Room - *Length < N + 5) return COMCL_EROOM;
    uint8_t *at = Msg + *Length;
    put32(at, N + 5);
    at[4] = Id;
    if (N > 0) std::memcpy(at + 5, Value, N);
    *Length += N + 5;
    const uint32_t count = uint32_t((Msg[AT_COUNT] << 8) | Msg[AT_COUNT + 1]) + 1;
    Msg[AT_COUNT] = uint8_t(count >> 8);
    Msg[AT_COUNT + 1] = uint8_t(count);
    return 0;
}

KOVA_EXPORT bool ComCL_MayTell(uint32_t Id) {
    // Five lines of one message a minute; the ids past the table's share its last row.
    constexpr size_t ROWS = 16;
    constexpr uint32_t PER_MINUTE = 5;
    static std::mutex turn;
    static struct {
        uint32_t Id;
        int64_t Minute;
        uint32_t Told;
    } rows[ROWS];
    const int64_t minute = int64_t(time(nullptr) / 60);
    std::lock_guard<std::mutex> hold(turn);
    size_t i = 0;
    while (i < ROWS - 1 && rows[i].Id != Id && rows[i].Id != 0)
        ++i;
    auto &r = rows[i];
    if (r.Id != Id || r.Minute != minute) r = {Id, minute, 0};
    if (r.Told >= PER_MINUTE) return false;
    ++r.Told;
    return true;
}
