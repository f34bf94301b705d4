// The registry file: parsing, lookups and locked rewrites. A writer replaces the file by renaming a temporary
// one over it, so a reader never sees half a file; a writer that got its lock on a file already renamed away
// sees the name point at another inode and locks again, so no writer's update is lost.
#include "sup/os/src/supos_regfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace supos_reg {
namespace {

constexpr const char *kDefaultPath = "/etc/kova/registry";

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string lowerText(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        c = lower(c);
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == '\\' || n == 'n' || n == 'r') {
                out += n == '\\' ? '\\' : (n == 'n' ? '\n' : '\r');
                ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string encode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Parses one line; section is the normalised key of the section the line lies in and is updated by headers.
Line parseLine(std::string_view text, std::string &section) {
    Line line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line.text = std::string(text);
    const std::string_view body = trimBlanks(text);
    if (body.empty() || body.front() == '#' || body.front() == ';') return line;
    if (body.front() == '[') {
        const size_t close = body.rfind(']');
        if (close == std::string_view::npos || close == 0) return line;
        line.kind = Line::Section;
        line.key = normKey(body.substr(1, close - 1));
        section = line.key;
        return line;
    }
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return line;
    const std::string_view name = trimBlanks(text.substr(0, eq));
    if (name.empty()) return line;
    line.kind = Line::Value;
    line.key = section;
    line.name = lowerText(name);
    line.value = decode(text.substr(eq + 1));
    return line;
}

std::vector<Line> parse(std::string_view content) {
    std::vector<Line> lines;
    std::string section;
    while (!content.empty()) {
        const size_t nl = content.find('\n');
        const std::string_view text = content.substr(0, nl);
        lines.push_back(parseLine(text, section));
        if (nl == std::string_view::npos) break;
        content.remove_prefix(nl + 1);
    }
    return lines;
}

std::string serialise(const std::vector<Line> &lines) {
    std::string out;
    for (const Line &l : lines) {
        out += l.text;
        out += '\n';
    }
    return out;
}

bool readAll(int fd, std::string &out) {
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out.append(buf, size_t(n));
    }
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

int lockFd(int fd, int how) {
    int rc;
    do
        rc = flock(fd, how);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Creates the directories of path's parent (mode 0755) when they are missing.
bool makeParents(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!makeParents(dir)) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool trustedOwner(const struct stat &st) {
    return st.st_uid == geteuid() || st.st_uid == 0;
}

// Nobody but its owner (the writer or root) may change the file, nor, through its directory, put another
// file in its place (a sticky directory keeps others' hands off the names it holds).
bool trustedFile(const std::string &p, const struct stat &st) {
    if (!trustedOwner(st) || (st.st_mode & S_IWOTH) != 0) return false;
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat d;
    return stat(dir.c_str(), &d) == 0 && trustedOwner(d) &&
           ((d.st_mode & S_IWOTH) == 0 || (d.st_mode & S_ISVTX) != 0);
}

// The file the registry path names: the target of a symbolic link, so that the link stays, when link and
// target belong to this user or root; empty (errno EACCES) for a link of another user or to another user's
// file. A missing file names itself.
std::string writeTarget(const std::string &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char *real = trustedOwner(st) ? realpath(p.c_str(), nullptr) : nullptr;
    std::string r = real != nullptr ? real : "";
    std::free(real);
    struct stat target;
    if (r.empty() || lstat(r.c_str(), &target) != 0 || !trustedOwner(target)) {
        errno = EACCES;
        return {};
    }
    return r;
}

// Opens target (never through a link) after its checks; -1 with errno (EACCES: a file others could change).
int openTrusted(const std::string &target, int flags) {
    const int fd = open(target.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedFile(target, st)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Opens the registry file for a rewrite and locks it exclusively, creating it (mode 0644) when missing.
// Returns the descriptor, or -1.
int openLocked(const std::string &target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = openTrusted(target, O_RDWR);
        if (fd < 0 && errno == ENOENT) {
            if (!makeParents(target)) return -1;
            fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd >= 0) fchmod(fd, 0644); // whatever the umask: every region user must read it
        }
        if (fd < 0) return -1;
        if (lockFd(fd, LOCK_EX) < 0) {
            close(fd);
            return -1;
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && lstat(target.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd); // another writer renamed a new file into place meanwhile: lock that one
    }
    return -1;
}

bool below(std::string_view key, std::string_view parent) {
    return key.size() > parent.size() && key.compare(0, parent.size(), parent) == 0 &&
           (parent.empty() || key[parent.size()] == '\\');
}

} // namespace

std::string path() {
    const char *p = std::getenv("KOVA_REGISTRY");
    return (p != nullptr && *p != 0) ? std::string(p) : std::string(kDefaultPath);
}

std::string normKey(std::string_view key) {
    key = trimBlanks(key);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return lowerText(key);
}

File load() {
    File f;
    f.path = path();
    const std::string target = writeTarget(f.path);
    const int fd = target.empty() ? -1 : openTrusted(target, O_RDONLY);
    if (fd < 0) {
        f.error = errno;
        return f;
    }
    std::string content;
    if (lockFd(fd, LOCK_SH) < 0 || !readAll(fd, content)) {
        f.error = errno;
        close(fd);
        return f;
    }
    close(fd);
    f.readable = true;
    f.lines = parse(content);
    return f;
}

bool keyExists(const File &file, std::string_view key) {
    for (const Line &l : file.lines)
        if (l.kind == Line::Section && (l.key == key || below(l.key, key))) return true;
    return false;
}

const std::string *findValue(const File &file, std::string_view key, std::string_view name) {
    const std::string lname = lowerText(name);
    for (const Line &l : file.lines)
        if (l.kind == Line::Value && l.key == key && l.name == lname) return &l.value;
    return nullptr;
}

bool validValueName(std::string_view name) {
    if (name.empty() || trimBlanks(name).size() != name.size()) return false;
    if (name.front() == '[' || name.front() == '#' || name.front() == ';') return false;
    for (unsigned char c : name)
        if (c == '=' || c < 0x20 || c == 0x7F) return false;
    return true;
}

void ensureKey(std::vector<Line> &lines, std::string_view keyPath) {
    const std::string key = normKey(keyPath);
    for (const Line &l : lines)
        if (l.kind == Line::Section && l.key == key) return;
    std::string section;
    lines.push_back(parseLine("[" + std::string(keyPath) + "]", section));
}

void setValue(std::vector<Line> &lines, std::string_view keyPath, std::string_view name,
              std::string_view value) {
    const std::string key = normKey(keyPath);
    std::string section = key;
    Line fresh = parseLine(std::string(name) + "=" + encode(value), section);
    const std::string lname = lowerText(name);
    for (Line &l : lines) {
        if (l.kind == Line::Value && l.key == key && l.name == lname) {
            l = fresh;
            return;
        }
    }
    ensureKey(lines, keyPath);
    size_t at = 0;
    while (!(lines[at].kind == Line::Section && lines[at].key == key))
        ++at;
    size_t insert = at + 1;
    for (size_t i = at + 1; i < lines.size() && lines[i].kind != Line::Section; ++i)
        if (lines[i].kind == Line::Value) insert = i + 1;
    lines.insert(lines.begin() + long(insert), fresh);
}

bool deleteKey(std::vector<Line> &lines, std::string_view keyPath) {
    const std::string key = normKey(keyPath);
    bool found = false;
    for (const Line &l : lines) {
        if (l.kind != Line::Section) continue;
        if (below(l.key, key)) return false;
        if (l.key == key) found = true;
    }
    if (!found) return false;
    std::vector<Line> kept;
    bool dropping = false;
    for (Line &l : lines) {
        if (l.kind == Line::Section) dropping = l.key == key;
        if (!dropping) kept.push_back(std::move(l));
    }
    lines = std::move(kept);
    return true;
}

bool modify(const std::function<bool(std::vector<Line> &)> &edit) {
    const std::string target = writeTarget(path());
    const int fd = target.empty() ? -1 : openLocked(target);
    if (fd < 0) return false;
    std::string content;
    struct stat st;
    if (!readAll(fd, content) || fstat(fd, &st) < 0) {
        close(fd);
        return false;
    }
    std::vector<Line> lines = parse(content);
    if (!edit(lines)) {
        close(fd);
        return false;
    }
    std::string tmp = target + ".XXXXXX";
    const int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        close(fd);
        return false;
    }
    bool ok = writeAll(out, serialise(lines));
    ok = ok && fchmod(out, st.st_mode & 07777) == 0;
    // The new file is the writer's own and keeps the old one's group; it is never handed to another owner.
    if (ok && fchown(out, static_cast<uid_t>(-1), st.st_gid) < 0) {
        // Only a member of that group may give it; the content is what matters.
    }
    ok = ok && fsync(out) == 0;
    ok = (close(out) == 0) && ok;
    ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    close(fd); // releases the lock only now, after the new file is in place
    return ok;
}

} // namespace supos_reg
