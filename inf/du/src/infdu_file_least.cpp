// The least of the dump files until dumps are built: one descriptor per process (a process runs one task at
// a time) and one dump directory, RegionDumpDir/DirName, with no ring of directories to fail over to.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_security.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

InfDU_DumpD Descriptor = {
    {'Q', 'M', 'V', '5', '2', 'T', 'C', 'A'}, 0, 0, 0, -1, 0, &Descriptor, {}, {}, {}, {}};

} // namespace

KOVA_EXPORT InfDU_DumpD *InfDU_TaskDumpD(void) {
    return &Descriptor;
}

KOVA_EXPORT uint32_t InfDU_OpenDump(InfDU_DumpD *d) {
    KOVA_NOT_BUILT("InfDU_OpenDump: one dump directory, no ring");
    d->FileOpen = 0;
    if (d->DirName[0] == '\0' || d->DirStatus != 0) return INFDU_EWRITE;
    d->FileSeq = static_cast<uint16_t>(d->FileSeq + 1 > 99 ? 0 : d->FileSeq + 1);
    char path[600];
    if (std::snprintf(path, sizeof path, "%s/%s/%s%02u", d->RegionDumpDir, d->DirName, d->FileName,
                      static_cast<unsigned>(d->FileSeq)) >= static_cast<int>(sizeof path))
        return INFDU_EWRITE;
    uint32_t tries = 0; // the first back-off takes the task's transient-error limit as its budget
    int32_t budget[2] = {0, 0};
    for (;;) {
        const int fd = SupOS_open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // A dump holds every area of the task: the region's user alone may read it.
            fchmod(fd, 0600);
            d->Fd = fd;
            d->FileOpen = 1;
            return 0;
        }
        if (!infdu::transient(errno)) {
            d->DirStatus = INFDU_EDIRECTORY;
            return INFDU_EWRITE;
        }
        if (SupER_SleepOnTransientError(1, &tries, budget) != QMV_OK) {
            d->DirStatus = INFDU_ETIMEDOUT;
            return INFDU_EWRITE;
        }
    }
}

KOVA_EXPORT void InfDU_CloseDumpFile(InfDU_DumpD *d) {
    if (d->FileOpen != 1 || d->Fd < 0) return;
    // close(2) is not retried on Linux: the descriptor is gone whatever it answers.
    if (::close(d->Fd) != 0 && !infdu::transient(errno)) d->DirStatus = INFDU_EREOPEN;
    d->Fd = -1;
}
