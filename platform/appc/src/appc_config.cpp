// The node's configuration file (private to the node's user, since it holds the secret) and the proof of a
// partner node made from that secret.
#include "platform/appc/appc_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns false so that a caller can set the reason and leave in one statement. The error pointer
// may be null.
bool fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

// True for 1 to max characters of printable ASCII without the space (0x21 to 0x7E), so control
// characters and bytes above 0x7E are refused.
bool nameSound(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (uint8_t(c) < 0x21 || uint8_t(c) > 0x7E) return false;
    return true;
}

// Reads an unsigned decimal within low to high; on failure the output keeps its value. Nine digits
// at most give 999999999, which fits 32 bits, so stoul cannot throw and the cast loses nothing.
// Leading zeros pass: "0080" is 80.
bool number(const std::string &s, uint32_t low, uint32_t high, uint32_t *out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint32_t v = uint32_t(std::stoul(s));
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

bool address(const std::string &s) {
    // Dotted IPv4 only: the node never resolves a name.
    unsigned a, b, c, d;
    char tail;
    return std::sscanf(s.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 && b < 256 &&
           c < 256 && d < 256;
}

} // namespace

// OPENSSL_cleanse is used because a compiler may leave out a plain memset of memory that is about
// to be freed.
AppcConfig::~AppcConfig() {
    if (!Secret.empty()) OPENSSL_cleanse(Secret.data(), Secret.size());
}

// Fills Config line by line and stops at the first line it cannot take, so after false Config may
// hold part of the file. A repeated single-value line replaces the earlier one, while partner and
// lu lines add up.
bool AppcConfig_Parse(const std::string &Text, AppcConfig *Config, std::string *Error) {
    std::istringstream in(Text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const size_t hash = line.find('#');
        // A # starts a comment wherever it stands, even within a word, so no value can contain
        // one: "ab#cd" is read as "ab".
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        // The longest line, partner, has four words. Reading stops at five, which is enough for
        // every size check below to refuse the line.
        for (std::string word; words >> word && w.size() < 5;)
            w.push_back(word);
        if (w.empty()) continue;
        const std::string at = "line " + std::to_string(n) + ": ";
        const std::string &key = w[0];
        uint32_t v = 0;
        if (key == "node" && w.size() == 2 && nameSound(w[1], APPC_FRAME_MAX_NAME)) {
            Config->Node = w[1];
        } else if (key == "listen" && (w.size() == 2 || (w.size() == 3 && address(w[1]))) &&
                   number(w.back(), 1, 65535, &v)) {
            if (w.size() == 3) Config->ListenAddress = w[1];
            Config->ListenPort = uint16_t(v);
        } else if (key == "socket" && w.size() == 2 && w[1][0] == '/' && w[1].size() <= APPC_MAX_SOCKET) {
            Config->Socket = w[1];
        } else if (key == "secret" && w.size() == 2) {
            if (w[1].size() < APPC_MIN_SECRET || w[1].size() > APPC_MAX_SECRET)
                return fail(Error, at + "the secret must be 16 to 256 characters");
            Config->Secret = w[1];
            OPENSSL_cleanse(w[1].data(), w[1].size());
            OPENSSL_cleanse(line.data(), line.size());
        } else if (key == "partner" && w.size() == 4 && nameSound(w[1], APPC_FRAME_MAX_NAME) &&
                   address(w[2]) && number(w[3], 1, 65535, &v)) {
            if (Config->Partners.size() == APPC_MAX_PARTNERS) return fail(Error, at + "too many partners");
            // LU lines refer to a partner by name, so a name must stand for one partner only.
            for (const AppcPartner &p : Config->Partners)
                if (p.Name == w[1]) return fail(Error, at + "partner " + w[1] + " named twice");
            Config->Partners.push_back({w[1], w[2], uint16_t(v)});
        } else if (key == "lu" && w.size() == 3 && nameSound(w[1], APPC_FRAME_MAX_NAME) &&
                   nameSound(w[2], APPC_FRAME_MAX_NAME)) {
            if (Config->RemoteLus.size() == APPC_MAX_PARTNERS * 16) return fail(Error, at + "too many LUs");
            Config->RemoteLus.push_back({w[1], w[2]});
        } else if (key == "peer-limit" && w.size() == 2 && number(w[1], 1, 64, &v)) {
            Config->PeerLimit = v;
        } else if (key == "timeout" && w.size() == 2 && number(w[1], 1, 600, &v)) {
            Config->TimeoutSeconds = v;
        } else {
            // The message quotes just the first word, cut to 16 characters, so the value on a bad
            // secret line does not get into it.
            if (key == "secret") OPENSSL_cleanse(line.data(), line.size());
            return fail(Error,
                        at + "not a sound \"" + (key.size() <= 16 ? key : key.substr(0, 16)) + "\" line");
        }
    }
    if (Config->Node.empty()) return fail(Error, "no node line");
    if (!Config->Partners.empty() && Config->Secret.empty())
        return fail(Error, "partners named but no secret");
    // Checked after the last line, so an lu line may stand before the partner line it refers to.
    for (const AppcRemoteLu &lu : Config->RemoteLus) {
        bool known = false;
        for (const AppcPartner &p : Config->Partners)
            known = known || p.Name == lu.Node;
        if (!known) return fail(Error, "LU " + lu.Lu + " at node " + lu.Node + ", which is no partner");
    }
    return true;
}

// Opens first and then checks the open descriptor, so the file checked is the file read even if
// the path changes meanwhile. O_NOFOLLOW refuses a symbolic link as the last part of the path.
bool AppcConfig_Load(const std::string &Path, AppcConfig *Config, std::string *Error) {
    const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(Error, std::string("cannot open it: ") + std::strerror(errno));
    struct stat st;
    std::string text;
    bool ok = fstat(fd, &st) == 0;
    // The mask 077 covers the group's and others' bits: 0640 leaves 040 and is refused, 0600 and
    // 0400 leave 0 and pass.
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        close(fd);
        return fail(Error,
                    "it must be a regular file of this user that others can neither read nor write (0600)");
    }
    if (ok && st.st_size > off_t(APPC_MAX_CONFIG)) {
        close(fd);
        return fail(Error, "it is longer than 64 KB");
    }
    text.resize(ok ? size_t(st.st_size) : 0);
    // Reads exactly the size fstat gave. If the file has shrunk since, read returns 0 before the
    // end and the load fails rather than parse a partial text.
    for (size_t got = 0; ok && got < text.size();) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) got += size_t(n);
    }
    close(fd);
    ok = ok ? AppcConfig_Parse(text, Config, Error) : fail(Error, "cannot read it");
    // The text holds the secret line, so it is wiped whether or not parsing succeeded.
    OPENSSL_cleanse(text.data(), text.size());
    return ok;
}

// An HMAC-SHA256 keyed with the secret over a label for the side, both node names and both nonces.
// Both nodes must pass caller and answerer in the same order, or their proofs differ. Each nonce
// must have APPC_FRAME_NONCE bytes, and Proof needs room for the 32 bytes SHA-256 gives.
bool AppcProof_Make(const std::string &Secret, bool Answering, const char *CallerNode,
                    const char *AnswererNode, const uint8_t *CallerNonce, const uint8_t *AnswererNonce,
                    uint8_t *Proof) {
    if (Secret.empty() || !CallerNode || !AnswererNode) return false;
    // The two labels differ, so a proof made by the caller does not match the one expected from
    // the answerer, even with the same names and nonces.
    std::string text = Answering ? "KS-answerer" : "KS-caller";
    text.push_back('\0');
    // The zero byte after each name marks where it ends; without it the names "AB" and "C" would
    // give the same text as "A" and "BC".
    text.append(CallerNode).push_back('\0');
    text.append(AnswererNode).push_back('\0');
    text.append(reinterpret_cast<const char *>(CallerNonce), APPC_FRAME_NONCE);
    text.append(reinterpret_cast<const char *>(AnswererNonce), APPC_FRAME_NONCE);
    unsigned int len = APPC_FRAME_PROOF;
    return HMAC(EVP_sha256(), Secret.data(), int(Secret.size()),
                reinterpret_cast<const uint8_t *>(text.data()), text.size(), Proof, &len) != nullptr &&
           len == APPC_FRAME_PROOF;
}

bool AppcProof_Check(const std::string &Secret, bool Answering, const char *CallerNode,
                     const char *AnswererNode, const uint8_t *CallerNonce, const uint8_t *AnswererNonce,
                     const uint8_t *Proof) {
    uint8_t want[APPC_FRAME_PROOF];
    // Makes the expected proof anew and compares it with CRYPTO_memcmp, whose time does not depend
    // on where the first differing byte is. When no proof can be made the answer is false.
    const bool ok =
        AppcProof_Make(Secret, Answering, CallerNode, AnswererNode, CallerNonce, AnswererNonce, want) &&
        CRYPTO_memcmp(want, Proof, APPC_FRAME_PROOF) == 0;
    OPENSSL_cleanse(want, sizeof want);
    return ok;
}

// Fills the nonce from the kernel's random source, going on after a short or interrupted read.
// After false the buffer may be only partly filled and must not be used.
bool AppcProof_Nonce(uint8_t *Nonce) {
    for (size_t got = 0; got < APPC_FRAME_NONCE;) {
        const ssize_t n = getrandom(Nonce + got, APPC_FRAME_NONCE - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}
