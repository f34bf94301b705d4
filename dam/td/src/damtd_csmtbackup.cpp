// The CSMT file's backups at region start: the previous run's lines are copied to a file of their own beside
// it, named by the time of the start and, for a second start within the same second, a number; only the
// newest backups are kept.
#include "dam/td/src/damtd_int.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace damtd;

enum : uint32_t { MSG_NO_BACKUP = 0x05872232u };

// Backups one second may name; a start beyond them within that second has none (and keeps CSMT).
constexpr int kMaxInOneSecond = 1000;

void noBackup(const std::string &backup, int err) {
    const size_t slash = backup.rfind('/');
    SupER_Log(SUPER_CONSOLE, MSG_NO_BACKUP, 2504,
              backup.c_str() + (slash == std::string::npos ? 0 : slash + 1), std::strerror(err));
}

// A name of the directory's that a backup of base was given: base, '.', then digits and dots.
bool isBackupName(const char *name, const std::string &base) {
    if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.') return false;
    const char *rest = name + base.size() + 1;
    return *rest != '\0' && std::strspn(rest, "0123456789.") == std::strlen(rest);
}

// Removes the oldest of the directory's backups of base (by modification time, then name) beyond the kept
// number; only regular files of the region's user are looked at.
void pruneBackups(const std::string &dir, const std::string &base) {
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
    for (size_t i = 0; i + CSMT_BACKUPS_KEPT < found.size(); ++i)
        unlinkat(fd, found[i].name.c_str(), 0);
    closedir(d);
}

} // namespace

namespace damtd {

bool backUpCSMT(const std::string &file) {
    if (std::getenv("KOVA_CSMT_BACKUP_DISABLE") != nullptr) return true;
    const int in = SupOS_open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno == ENOENT; // nothing to back up; one that cannot be read is kept
    drav_Time now{};
    drav_GetTime(&now);
    struct tm local {};
    const time_t seconds = time_t(drav_TimeToANSI(&now, nullptr));
    localtime_r(&seconds, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m.%d.%y.%H.%M.%S", &local);
    std::string backup;
    int out = -1;
    for (int n = 0; out < 0 && n < kMaxInOneSecond; ++n) {
        backup = file + "." + stamp + (n == 0 ? "" : "." + std::to_string(n));
        out = SupOS_open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        noBackup(backup, errno);
        close(in);
        return false;
    }
    bool copied = true;
    char block[4096];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0)
        if (write(out, block, size_t(n)) != n) break;
    if (n != 0) {
        noBackup(backup, n < 0 ? errno : ENOSPC);
        copied = false;
    }
    close(in);
    if (close(out) != 0 && copied) {
        noBackup(backup, errno);
        copied = false;
    }
    if (!copied) {
        unlink(backup.c_str());
        return false;
    }
    const size_t slash = file.rfind('/');
    pruneBackups(slash == std::string::npos ? "." : file.substr(0, slash),
                 file.substr(slash == std::string::npos ? 0 : slash + 1));
    return true;
}

} // namespace damtd
