// Caller names without reading the account file at every call: the file is read again only when it or the
// name service's order changed.
#include "ncl_username.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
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

UserNames::~UserNames() {
    unwatch();
}

void UserNames::unwatch() {
    if (notices_ >= 0) close(notices_);
    if (mounts_ >= 0) close(mounts_);
    notices_ = mounts_ = -1;
    fileWatches_[0] = fileWatches_[1] = -1;
}

namespace {

constexpr uint32_t kEntryChanges = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MODIFY |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileChanges = IN_ATTRIB | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

// The directory and the name of an absolute path that names itself (no symbolic link on the way, no . or
// ..), or false.
bool splitPlain(const std::string &path, std::string *dir, std::string *name) {
    char real[PATH_MAX];
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 == path.size())
        return false;
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
    struct stat st;
    if (realpath(dir->c_str(), real) == nullptr || *dir != real) return false;
    // A missing file is plain too: its coming shows in its directory.
    return lstat(path.c_str(), &st) != 0 ? errno == ENOENT : !S_ISLNK(st.st_mode);
}

} // namespace

// Arms the notices before the files are read, so that a change while they are read is told: each file's
// own (writes through another link among them), each directory's for what comes, goes or is renamed there,
// and the mount table's. false (and nothing armed): stamps it is.
bool UserNames::watch() {
    unwatch();
    std::string dirs[2], names[2];
    if (!splitPlain(passwdPath_, &dirs[0], &names[0]) || !splitPlain(nsswitchPath_, &dirs[1], &names[1]))
        return false;
    notices_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    bool armed = notices_ >= 0 && mounts_ >= 0;
    const std::string *paths[2] = {&passwdPath_, &nsswitchPath_};
    for (int i = 0; i < 2 && armed; ++i) {
        armed = inotify_add_watch(notices_, dirs[i].c_str(), kEntryChanges) >= 0;
        fileWatches_[i] = inotify_add_watch(notices_, paths[i]->c_str(), kFileChanges | IN_DONT_FOLLOW);
        if (fileWatches_[i] < 0 && errno != ENOENT) armed = false;
    }
    if (!armed) unwatch();
    return armed;
}

// Whether a notice told of a change to either file since the watch was armed (the notices read are gone).
// Notices of other names in the directories are read and let be.
bool UserNames::noticed() {
    pollfd fds[2] = {{notices_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
    if (poll(fds, 2, 0) == 0) return false;
    if ((fds[1].revents & (POLLPRI | POLLERR)) != 0 || (fds[0].revents & ~POLLIN) != 0) return true;
    const std::string base[2] = {passwdPath_.substr(passwdPath_.rfind('/') + 1),
                                 nsswitchPath_.substr(nsswitchPath_.rfind('/') + 1)};
    alignas(inotify_event) char buf[4096];
    bool changed = false;
    for (;;) {
        const ssize_t n = read(notices_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return changed || (n < 0 && errno != EAGAIN);
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            at += ssize_t(sizeof *e + e->len);
            const bool ours = e->wd == fileWatches_[0] || e->wd == fileWatches_[1] ||
                              (e->len != 0 && (base[0] == e->name || base[1] == e->name));
            // A directory that went, an overflow or an unmount: nothing is told any more.
            if (ours || (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)))
                changed = true;
        }
    }
}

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
        // Watched from the first load on while the notices can be had, by the stamps from then on if not.
        const bool watched = notices_ >= 0;
        if (!loaded_ || (watched && noticed())) {
            watch(); // armed again before the files are read; where it fails, the stamps tell from now on
            reload(stampOf(passwdPath_), stampOf(nsswitchPath_));
        } else if (!watched) {
            const Stamp accounts = stampOf(passwdPath_), order = stampOf(nsswitchPath_);
            if (!(accounts == passwd_) || !(order == nsswitch_)) reload(accounts, order);
        }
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
