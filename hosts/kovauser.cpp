// kovauser: adds a user definition with a password to a region's user definitions, or gives it a new
// password, so that nobody writes password hashes by hand; and with --salt, gives the registry a random
// PasswordSalt (the region maker calls it) before any password is hashed with the older form. The password
// is read from standard input, never from the command line; only its salted hash is written.
#include "hosts/hostsay.h"
#include "sup/os/supos_registry.h"
#include "sup/pr/suppr_pwhash.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes to standard output for --help and to standard error when the arguments are wrong. The exit
// codes restate the enum below, and the limits of 3 and 30 characters restate validOpId and
// validDescription, so a change on one side needs the other.
const char kUsage[] =
    "usage: kovauser [--tsl LIST] [--rsl LIST] [--opid ID] [--description TEXT] REGIONDIR USERID\n"
    "       kovauser --salt\n"
    "  defines user USERID in the user definitions of the region in REGIONDIR (database/UD/UD.stanza),\n"
    "  or replaces its definition, with the password read as the first line of standard input (at most\n"
    "  8 characters; an empty line: no password). The definition takes effect at the region's next cold\n"
    "  start.\n"
    "  --tsl LIST  transaction keys, as \"1|7\", \"all\" or \"none\" (default 1)\n"
    "  --rsl LIST  resource keys, as \"5|6\", \"all\" or \"none\" (default none)\n"
    "  --opid ID   operator id of up to 3 letters or digits\n"
    "  --description TEXT  up to 30 characters\n"
    "  --salt      write a random PasswordSalt into the registry, unless it holds one already\n"
    "Exit codes: 0 done, 2 usage or a value that is not valid, 3 the definitions cannot be read or\n"
    "written, 4 the password cannot be hashed or the salt cannot be written.\n";

enum : int { EXIT_DONE = 0, EXIT_USAGE = 2, EXIT_FILE = 3, EXIT_HASH = 4 };

// The name becomes the stanza's head line, "USERID:", so a colon, blank, quote, backslash or
// control character is refused. Bytes above 127 fail one of the two range tests whether char is
// signed or not.
bool validUser(const std::string &u) {
    if (u.empty() || u.size() > 8) return false;
    for (char c : u)
        if (c < '!' || c > '~' || c == ':' || c == '"' || c == '\\') return false;
    return true;
}

// Accepts "1|7" and refuses "", "|7", "1|" and "1||7", so each bar stands between two numbers.
// Only the form is tested; no number is compared with a highest key.
bool validKeys(const std::string &v) {
    if (v == "all" || v == "none") return true;
    if (v.empty() || v.front() == '|' || v.back() == '|') return false;
    for (char c : v)
        if ((c < '0' || c > '9') && c != '|') return false;
    return v.find("||") == std::string::npos;
}

// An empty id passes, and that is what main hands over when --opid is not given.
bool validOpId(const std::string &v) {
    if (v.size() > 3) return false;
    for (char c : v)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The text is written between double quotes on one stanza line, so quotes, backslashes and line
// ends cannot be let through. An empty text passes.
bool validDescription(const std::string &v) {
    if (v.size() > 30) return false;
    for (char c : v)
        if (c < ' ' || c > '~' || c == '"' || c == '\\') return false;
    return true;
}

int writeSalt() {
    // Read without the warning a missing value gives: missing is what this run is for.
    char value[SUPOS_REG_VALUE_SIZE] = {};
    uint32_t size = sizeof value;
    // A salt that is already there is kept and the run counts as done, since hashes made with it
    // would no longer match under another one.
    if (SupOS_RegQueryKey(SUPOS_REG_PRODUCT_KEY, SUPPR_CRYPT_SALT_VALUE, value, &size) == 0 && value[0] != 0)
        return EXIT_DONE;
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[2];
    // Anything but both bytes is a failure, so a salt is never made from bytes that were not
    // filled.
    if (getrandom(bytes, sizeof bytes, 0) != 2) {
        kovaSay(stderr, kova::msg::QMV045156E, 2);
        return EXIT_HASH;
    }
    // The alphabet has 64 characters, so the low six bits of a byte pick one with equal chance:
    // byte 200 gives 200 & 63 = 8, the character '6'.
    const char salt[3] = {alphabet[bytes[0] & 63], alphabet[bytes[1] & 63], 0};
    if (SupOS_SetRegistry(SUPPR_CRYPT_SALT_VALUE, salt) != 1) {
        kovaSay(stderr, kova::msg::QMV045156E, 3);
        return EXIT_HASH;
    }
    kovaSay(stdout, kova::msg::QMV045157I, 4);
    return EXIT_DONE;
}

// The whole of path, or false.
bool readAll(const std::string &path, std::string &text) {
    // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    // close may change errno, and main prints errno when this returns false, so the value left by
    // read is put back.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // 0 is the end of the file and -1 an error. After an error text may hold part of the file, so
    // the caller must not use it.
    return n == 0;
}

// text written to path through a new file of mode 0600 beside it, renamed into place.
bool replaceFile(const std::string &path, const std::string &text) {
    // The new file is in the same directory because rename replaces a file in one step only within
    // a file system; a reader finds either the old definitions or the new ones.
    const std::string temp = path + ".kovauser";
    ::unlink(temp.c_str());
    // O_EXCL insists on a file created here. The unlink before it clears what an interrupted run
    // left, which would otherwise make this open fail.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered: if it takes 4096 of 5000, the next turn offers
        // the remaining 904.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // The data is forced to disk before the rename, so that the final name is not given to
    // contents that a system crash could still lose.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    // On failure the old definitions stay in place, the new file is removed, and errno still tells
    // of the step that failed.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

// text with the stanza of user replaced by stanza, or stanza appended.
std::string withStanza(const std::string &text, const std::string &user, const std::string &stanza) {
    const std::string head = user + ":\n";
    // A head counts only at the start of the text or right after a line end, so a search for BOB
    // does not stop at JBOB.
    size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
    if (at == std::string::npos) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (!out.empty() && out.compare(out.size() - 2, 2, "\n\n") != 0) out += '\n';
        return out + stanza;
    }
    // The match began at the line end before the head; stepping over it keeps that line end in the
    // part copied unchanged.
    if (at != 0) ++at;
    // A stanza runs to the first blank line. In "A:\nx\n\nBOB:\ny\n\n" BOB starts at 6 and the
    // blank line is found at 12, so copying resumes at 14. With no blank line the stanza reaches
    // to the end of the text.
    const size_t end = text.find("\n\n", at);
    return text.substr(0, at) + stanza + (end == std::string::npos ? "" : text.substr(end + 2));
}

} // namespace

int main(int argc, char **argv) {
    std::string tsl = "1", rsl = "none", opId, description;
    const char *positional[2] = {nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
        // Taken only as the sole argument; beside others, --salt falls through to the
        // unknown-option message.
        if (a == "--salt" && argc == 2) return writeSalt();
        std::string *target = a == "--tsl"           ? &tsl
                              : a == "--rsl"         ? &rsl
                              : a == "--opid"        ? &opId
                              : a == "--description" ? &description
                                                     : nullptr;
        if (target != nullptr) {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash.
            if (++i >= argc) {
                std::fputs(kUsage, stderr);
                return EXIT_USAGE;
            }
            *target = argv[i];
        } else if (!a.empty() && a[0] != '-' && count < 2) {
            positional[count++] = argv[i];
        } else {
            kovaSayUnknown(argv[0], argv[i]);
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
    }
    if (count != 2) {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    const std::string user = positional[1];
    if (!validUser(user)) {
        kovaSay(stderr, kova::msg::QMV045150E, 1, user.c_str());
        return EXIT_USAGE;
    }
    // The values are references to main's strings, so the message can quote the refused text. The
    // first failure in this order is the one reported.
    const struct {
        const char *option;
        const std::string &value;
        bool ok;
    } checks[] = {{"--tsl", tsl, validKeys(tsl)},
                  {"--rsl", rsl, validKeys(rsl)},
                  {"--opid", opId, validOpId(opId)},
                  {"--description", description, validDescription(description)}};
    for (const auto &c : checks)
        if (!c.ok) {
            kovaSay(stderr, kova::msg::QMV045151E, 2, c.option, c.value.c_str());
            return EXIT_USAGE;
        }
    char password[64] = {};
    // Null means that input ended before any character. An empty line is different: it gives "\n",
    // which the cut below turns into the empty password.
    if (std::fgets(password, sizeof password, stdin) == nullptr) {
        kovaSay(stderr, kova::msg::QMV045152E, 3);
        return EXIT_USAGE;
    }
    password[std::strcspn(password, "\r\n")] = 0;
    char hash[SUPPR_PWHASH_SIZE];
    const uint32_t rc = SupPR_HashPassword(password, hash);
    // The clear password is wiped before the result is looked at, so the error path leaves no copy
    // in this buffer either. explicit_bzero is not optimized away as a plain memset could be.
    explicit_bzero(password, sizeof password);
    if (rc != 0) {
        kovaSay(stderr, kova::msg::QMV045153E, 4);
        return EXIT_HASH;
    }
    const std::string path = std::string(positional[0]) + "/database/UD/UD.stanza";
    std::string text;
    // The definitions file must exist already; a missing one ends the run here and is not created.
    if (!readAll(path, text)) {
        kovaSay(stderr, kova::msg::QMV045154E, 5, path.c_str(), int(errno));
        return EXIT_FILE;
    }
    // The closing blank line is what withStanza looks for as the stanza's end. A replaced user
    // gets this whole stanza, so attributes of the old definition are not carried over.
    const std::string stanza = user + ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"" +
                               description + "\"\nAmendCounter=0\nPermanent=no\nTSLKeyList=" + tsl +
                               "\nRSLKeyList=" + rsl + "\nPriority=0\nOpID=\"" + opId +
                               "\"\nKOVAPassword=\"" + hash + "\"\n\n";
    if (!replaceFile(path, withStanza(text, user, stanza))) {
        kovaSay(stderr, kova::msg::QMV045154E, 6, path.c_str(), int(errno));
        return EXIT_FILE;
    }
    kovaSay(stdout, kova::msg::QMV045155I, 7, user.c_str(), path.c_str());
    return EXIT_DONE;
}
