// The coordinator's outcome records (wexa_outcomes.h): files in a directory held open by its descriptor.
#include "platform/wexa/src/wexa_outcomes.h"

#include "platform/wexa/wexa_frame.h"
#include "platform/wexa/wexa_net.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Store {
    std::mutex Lock;
    int Dir = -1;
};

Store &store() {
    static Store *s = new Store; // lives past static destruction: threads may call at process end
    return *s;
}

int dir() {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    return s.Dir;
}

std::string name(char kind, const std::string &partner, const std::string &uow) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(1, kind);
    for (const std::string *part : {&partner, &uow}) {
        out += part == &uow ? "-" : "";
        for (const char c : *part) {
            out += kDigits[uint8_t(c) >> 4];
            out += kDigits[uint8_t(c) & 15];
        }
    }
    return out;
}

bool exists(int d, const std::string &file) {
    struct stat st;
    return fstatat(d, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make(int d, const std::string &file, bool durable = true) {
    int fd;
    do
        fd = openat(d, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return false;
    if (fd >= 0) close(fd);
    return !durable || fsync(d) == 0;
}

int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool unhex(const char *from, const char *to, std::string *out) {
    if ((to - from) % 2 != 0) return false;
    for (; from < to; from += 2) {
        const int hi = digit(from[0]), lo = digit(from[1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(char(hi << 4 | lo));
    }
    return true;
}

} // namespace

namespace wexaoutcome {

bool setDirectory(const char *parent) {
    Store &s = store();
    std::lock_guard<std::mutex> hold(s.Lock);
    if (parent == nullptr) {
        if (s.Dir >= 0) close(s.Dir);
        s.Dir = -1;
        return true;
    }
    if (s.Dir >= 0) return true;
    if (parent[0] == '\0') return false;
    const std::string path = std::string(parent) + "/wexa_outcomes";
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int d = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return false;
    struct stat st;
    // Only a directory of the region's user that nobody else can write.
    if (fstat(d, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(d);
        return false;
    }
    s.Dir = d;
    return true;
}

bool kept() {
    return dir() >= 0;
}

bool undecided(const std::string &partner, const std::string &uow) {
    const int d = dir();
    return d >= 0 && make(d, name('U', partner, uow));
}

void committed(const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return;
    const std::string u = name('U', partner, uow), c = name('C', partner, uow);
    // A lost rename leaves "undecided", which a replay of the logged commit makes "committed" again.
    if (renameat(d, u.c_str(), d, c.c_str()) != 0) make(d, c);
}

void forget(const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return;
    unlinkat(d, name('U', partner, uow).c_str(), 0);
    unlinkat(d, name('C', partner, uow).c_str(), 0);
}

void inDoubt(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) make(d, name('D', coordinator, uow), false);
}

void decided(const std::string &coordinator, const std::string &uow) {
    if (const int d = dir(); d >= 0) unlinkat(d, name('D', coordinator, uow).c_str(), 0);
}

uint8_t answer(const std::string &partner, const std::string &uow) {
    const int d = dir();
    if (d < 0) return WEXA_COMMIT_UNKNOWN;
    // "U" before "C": a record goes from the one to the other, never back.
    if (exists(d, name('U', partner, uow))) return WEXA_COMMIT_UNKNOWN;
    if (exists(d, name('C', partner, uow))) return WEXA_COMMIT_COMMIT;
    return WEXA_COMMIT_BACKOUT;
}

} // namespace wexaoutcome

WEXA_EXPORT bool WexaNet_KeepOutcomes(const char *Directory) {
    return wexaoutcome::setDirectory(Directory);
}

WEXA_EXPORT void WexaNet_ListOutcomes(const char *Directory, WexaOutcomeFn Each, void *Context) {
    if (Directory == nullptr) return;
    const int d = open((std::string(Directory) + "/wexa_outcomes").c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return;
    struct stat st;
    DIR *list = fstat(d, &st) == 0 && st.st_uid == geteuid() ? fdopendir(d) : nullptr;
    if (list == nullptr) {
        close(d);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent *e = readdir(list)) {
        const char *n = e->d_name, *dash = std::strchr(n, '-');
        std::string partner, uow;
        if ((n[0] != 'D' && n[0] != 'C' && n[0] != 'U') || dash == nullptr || !unhex(n + 1, dash, &partner) ||
            !unhex(dash + 1, n + std::strlen(n), &uow) || partner.empty() || uow.empty() ||
            partner.size() > WEXA_FRAME_MAX_LU || uow.size() > WEXA_FRAME_MAX_UOW ||
            fstatat(d, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Each(Context, n[0], partner.c_str(), reinterpret_cast<const uint8_t *>(uow.data()),
             uint32_t(uow.size()), now > st.st_mtime ? long(now - st.st_mtime) : 0L);
    }
    closedir(list);
}
