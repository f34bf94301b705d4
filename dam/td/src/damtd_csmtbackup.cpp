// The CSMT file's backups at region start: the previous run's lines are copied to a file of their own beside
// it, named by the time of the start and, for a second start within the same second, a number; only the
// newest backups are kept.
#include "dam/td/src/damtd_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_backup.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace damtd {

bool backUpCSMT(const std::string &file) {
    if (std::getenv("KOVA_CSMT_BACKUP_DISABLE") != nullptr) return true;
    std::string backup;
    const int err = SupOS_BackUpFile(file, CSMT_BACKUPS_KEPT, &backup);
    if (err == 0 || err == ENOENT) return true; // backed up, or nothing to back up
    if (backup.empty()) return false;           // one that cannot be read is kept
    const size_t slash = backup.rfind('/');
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV022140W, 2504,
              backup.c_str() + (slash == std::string::npos ? 0 : slash + 1), std::strerror(err));
    return false;
}

} // namespace damtd
