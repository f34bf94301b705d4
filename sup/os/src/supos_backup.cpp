// Backups of a file beside it, by the time of the copy; only the newest are kept.
#include "sup/os/supos_backup.h"

#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_security.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Backups one second may name; a copy beyond them within that second is not made.
constexpr int kMaxInOneSecond = 1000;

// A name of the directory's that a backup of base was given: base, '.', then digits and dots.
bool isBackupName(const char *name, const std::string &base) {
    if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
    const char *rest = name + base.size() + 1;
    return *rest != '\0' && std::strspn(rest, "0123456789.") == std::strlen(rest);
}

// Removes the oldest of the directory's backups of base (by modification time, then name) beyond the kept
// number; only regular files of the region's user are looked at.
void pruneBackups(const std::string &dir, const std::string &base, size_t kept) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    struct Backup {
        timespec when;
        std::string name;
    };
    std::vector<Backup> found;
    const int fd = dirfd(d);
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (!isBackupName(e->d_name, base) || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        found.push_back({st.st_mtim, e->d_name});
    }
    const auto older = [](const Backup &a, const Backup &b) {
        if (a.when.tv_sec != b.when.tv_sec) return a.when.tv_sec < b.when.tv_sec;
        if (a.when.tv_nsec != b.when.tv_nsec) return a.when.tv_nsec < b.when.tv_nsec;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.name < b.name;
    };
    std::sort(found.begin(), found.end(), older);
    for (size_t i = 0; i + kept < found.size(); ++i)
        unlinkat(fd, found[i].name.c_str(), 0);
    closedir(d);
}

} // namespace

KOVA_EXPORT int SupOS_BackUpFile(const std::string &file, size_t kept, std::string *backup) {
    backup->clear();
    const int in = SupOS_open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    drav_Time now{};
    drav_GetTime(&now);
    struct tm local {};
    const time_t seconds = time_t(drav_TimeToANSI(&now, nullptr));
    localtime_r(&seconds, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m.%d.%y.%H.%M.%S", &local);
    int out = -1;
    int err = EEXIST;
    for (int n = 0; out < 0 && err == EEXIST && n < kMaxInOneSecond; ++n) {
        *backup = file + "." + stamp + (n == 0 ? "" : "." + std::to_string(n));
        out = SupOS_open(backup->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) err = errno;
    }
    if (out < 0) {
        close(in);
        return err;
    }
    err = 0;
    char block[4096];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0)
        if (write(out, block, size_t(n)) != n) break;
    if (n != 0) err = n < 0 ? errno : ENOSPC;
    close(in);
    if (close(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        unlink(backup->c_str());
        return err;
    }
    const size_t slash = file.rfind('/');
    pruneBackups(slash == std::string::npos ? "." : file.substr(0, slash),
                 file.substr(slash == std::string::npos ? 0 : slash + 1), kept);
    return 0;
}
