// Caller names without reading the account file at every call: the file is read again only when it or the
// name service's order changed.
#include "ncl_username.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>

namespace ncl {

namespace {

constexpr size_t kMostEntry = 1u << 20;

// Whether the passwd line of an nsswitch.conf text names `files` first with the default action: only one
// passwd line, and no bracketed action right after `files`.
bool filesFirstIn(FILE *f) {
    char line[4096];
    int seen = 0;
    bool first = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (char *hash = std::strchr(line, '#')) *hash = '\0';
        char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (std::strncmp(p, "passwd", 6) != 0) continue;
        p += 6;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != ':') continue;
        ++seen;
        char *save = nullptr;
        const char *a = strtok_r(p + 1, " \t\r\n", &save);
        const char *b = strtok_r(nullptr, " \t\r\n", &save);
        first = a != nullptr && std::strcmp(a, "files") == 0 && (b == nullptr || b[0] != '[');
    }
    return seen == 1 && first;
}

} // namespace

UserNames::UserNames(std::string passwdPath, std::string nsswitchPath)
    : passwdPath_(std::move(passwdPath)), nsswitchPath_(std::move(nsswitchPath)) {}

UserNames::Stamp UserNames::stampOf(const std::string &path) {
    Stamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.present = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    return s;
}

// Stamps taken before the files are read: a change while reading shows at the next lookup.
void UserNames::reload(const Stamp &accounts, const Stamp &order) {
    loaded_ = true;
    passwd_ = accounts;
    nsswitch_ = order;
    names_.clear();
    filesFirst_ = false;
    FILE *ns = std::fopen(nsswitchPath_.c_str(), "re");
    if (ns == nullptr) return;
    const bool filesFirst = filesFirstIn(ns);
    std::fclose(ns);
    if (!filesFirst) return;
    FILE *pw = std::fopen(passwdPath_.c_str(), "re");
    if (pw == nullptr) return;
    std::vector<char> buf(4096);
    passwd entry, *got = nullptr;
    int rc;
    for (;;) {
        rc = fgetpwent_r(pw, &entry, buf.data(), buf.size(), &got);
        if (rc == ERANGE && buf.size() < kMostEntry) {
            buf.resize(buf.size() * 2); // the stream is back at the entry's start
            continue;
        }
        if (rc != 0) break;
        // As the files service does, names starting with + or - are never an answer.
        if (entry.pw_name[0] != '+' && entry.pw_name[0] != '-') names_.emplace(entry.pw_uid, entry.pw_name);
    }
    std::fclose(pw);
    // An entry too long to read leaves the file to the name service.
    if (rc == ENOENT) {
        filesFirst_ = true;
    } else {
        names_.clear();
    }
}

std::string UserNames::nameOf(uid_t uid) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const Stamp accounts = stampOf(passwdPath_), order = stampOf(nsswitchPath_);
        if (!loaded_ || !(accounts == passwd_) || !(order == nsswitch_)) reload(accounts, order);
        if (filesFirst_) {
            const auto found = names_.find(uid);
            if (found != names_.end()) return found->second;
        }
    }
    std::vector<char> buf(1024);
    passwd entry, *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &entry, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < kMostEntry)
        buf.resize(buf.size() * 2);
    return rc == 0 && found != nullptr ? std::string(found->pw_name) : std::to_string(uid);
}

UserNames &systemUserNames() {
    static UserNames names("/etc/passwd", "/etc/nsswitch.conf");
    return names;
}

} // namespace ncl
