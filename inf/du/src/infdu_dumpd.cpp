// The dump descriptor of the process's task and its directory ring: the subdirectories of the region dump
// directory in name order, tried in turn when a file cannot be made or written in one. Files are made
// 0600 with O_NOFOLLOW in directories the region's user owns and nobody else can write.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "base/procwords.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's descriptor: private memory, so a forked child has a copy of its own.
InfDU_DumpD *own = nullptr;

void initialise(InfDU_DumpD *d) {
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    std::memcpy(d->Eyecatcher, "QMV52TCA", 8);
    d->Fd = -1;
    d->DumpD = d;
}

// Memory of this process below 4 GiB, where its region words reach; a system dump writes through a copy in
// region storage (infdu::regionCopy), which the other processes can follow.
InfDU_DumpD *make() {
    void *block = mmap(nullptr, sizeof(InfDU_DumpD), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    auto *d = static_cast<InfDU_DumpD *>(block);
    initialise(d);
    return d;
}

// The check of a directory entry: 0, INFDU_EDIRECTORY (not a directory), or INFDU_EPERMISSION (the owner
// lacks read, write or execute, or it is not the region user's own or others may write it).
uint32_t check(int dirFd, const char *name) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return INFDU_EDIRECTORY;
    if ((st.st_mode & 0700) != 0700 || (st.st_mode & 022) != 0 || st.st_uid != geteuid())
        return INFDU_EPERMISSION;
    return 0;
}

// The ring's node after n, wrapping from the last to the first.
InfDU_DirNode *after(const InfDU_DumpD *d, InfDU_DirNode *n) {
    return n->Next ? n->Next.get() : d->DirRing.get();
}

// The first usable node from n on (n itself included), or null.
InfDU_DirNode *usableFrom(const InfDU_DumpD *d, InfDU_DirNode *n) {
    if (n == nullptr) return nullptr;
    InfDU_DirNode *at = n;
    do {
        if (at->Status == 0) return at;
        at = after(d, at);
    } while (at != n);
    return nullptr;
}

uint32_t retryBudgetUsed(InfDU_DumpD *d) {
    if (d->CurrDir) d->CurrDir->Status = INFDU_ETIMEDOUT;
    return INFDU_EWRITE;
}

} // namespace

KOVA_EXPORT InfDU_DumpD *InfDU_TaskDumpD(void) {
    if (own == nullptr) [[unlikely]] {
        InfDU_DumpD *d = make();
        if (d == nullptr) {
            // Without any memory for it, a descriptor that writes nothing.
            static InfDU_DumpD none;
            none.Fd = -1;
            none.FileOpen = 0;
            return &none;
        }
        own = d;
    }
    return own;
}

bool infdu::filePath(const InfDU_DumpD *d, char *path, size_t size) {
    if (!d->CurrDir) return false;
    const int n = std::snprintf(path, size, "%s/%s/%s%02u", d->RegionDumpDir, d->CurrDir->DirName,
                                d->FileName, unsigned(d->FileSeq));
    return n > 0 && size_t(n) < size;
}

KOVA_EXPORT void InfDU_GetDir(void) {
    InfDU_DumpD *d = InfDU_TaskDumpD();
    if (ConCO_RCAptr != nullptr && ConCO_RCAptr->Perm.RegionRecord) {
        const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord;
        const char *regionDir = SupPR_GetNames(1);
        char path[600];
        const int n = std::snprintf(path, sizeof path, "%s/%s", regionDir ? regionDir : ".", def->DumpName);
        // A cut path could name another directory: none then.
        d->RegionDumpDir[0] = '\0';
        if (n > 0 && size_t(n) < sizeof d->RegionDumpDir) std::memcpy(d->RegionDumpDir, path, size_t(n) + 1);
        std::memcpy(d->CoreDumpName, def->CoreDumpName, sizeof d->CoreDumpName);
        d->CoreDumpName[sizeof d->CoreDumpName - 1] = '\0';
    }
    infdu::buildRing(d);
}

void infdu::buildRing(InfDU_DumpD *d) {
    d->DirOverflow = 0;
    d->DirRing = nullptr;
    d->CurrDir = nullptr;
    DIR *search = d->RegionDumpDir[0] != '\0' ? opendir(d->RegionDumpDir) : nullptr;
    if (search == nullptr) return;
    const int dirFd = dirfd(search);
    uint8_t *const end = d->DirNodes + sizeof d->DirNodes;
    uint8_t *next = d->DirNodes + (4 - reinterpret_cast<uintptr_t>(d->DirNodes) % 4) % 4;
    InfDU_DirNode *first = nullptr;
    while (const dirent *e = readdir(search)) {
        // The core dump directory lies beside the dump subdirectories but takes no dumps.
        if (e->d_name[0] == '.' || std::strcmp(e->d_name, d->CoreDumpName) == 0) continue;
        const uint32_t status = check(dirFd, e->d_name);
        if (status == INFDU_EDIRECTORY) continue;
        const size_t length = std::strlen(e->d_name);
        if (next + offsetof(InfDU_DirNode, DirName) + length + 1 > end) {
            d->DirOverflow = 1;
            closedir(search);
            return;
        }
        auto *node = reinterpret_cast<InfDU_DirNode *>(next);
        node->Status = status;
        std::memcpy(node->DirName, e->d_name, length + 1);
        next += offsetof(InfDU_DirNode, DirName) + length + 1;
        next += (4 - reinterpret_cast<uintptr_t>(next) % 4) % 4;
        // Ascending byte order: before the first node whose name is not smaller.
        RegionPtr<InfDU_DirNode> *link = nullptr;
        InfDU_DirNode *at = first;
        InfDU_DirNode *before = nullptr;
        while (at != nullptr && std::strcmp(at->DirName, node->DirName) < 0) {
            before = at;
            at = at->Next;
        }
        node->Next = at;
        link = before != nullptr ? &before->Next : nullptr;
        if (link != nullptr)
            *link = node;
        else
            first = node;
    }
    closedir(search);
    d->DirRing = first;
    d->CurrDir = first;
}

KOVA_EXPORT uint32_t InfDU_OpenDump(InfDU_DumpD *d) {
    d->FileOpen = 0;
    InfDU_DirNode *start = usableFrom(d, d->CurrDir);
    if (start == nullptr) return INFDU_EWRITE;
    d->CurrDir = start;
    d->FileSeq = uint16_t(d->FileSeq + 1 > 99 ? 0 : d->FileSeq + 1);
    uint32_t tries = 0; // the first back-off takes the task's transient-error limit as its budget
    int32_t budget[2] = {0, 0};
    for (;;) {
        char path[600];
        int fd = -1;
        if (infdu::filePath(d, path, sizeof path)) {
            fd = SupOS_open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // A dump holds every area of the task: the region's user alone may read it.
                fchmod(fd, 0600);
                d->Fd = fd;
                d->FileOpen = 1;
                return 0;
            }
            if (infdu::transient(errno)) {
                if (SupER_SleepOnTransientError(1, &tries, budget) != QMV_OK) return retryBudgetUsed(d);
                continue;
            }
        }
        d->CurrDir->Status = INFDU_EDIRECTORY;
        InfDU_DirNode *next = usableFrom(d, after(d, d->CurrDir));
        if (next == nullptr) return INFDU_EWRITE;
        d->CurrDir = next;
    }
}

KOVA_EXPORT uint32_t InfDU_OpenDumpFile(InfDU_DumpD *d) {
    if (d->FileOpen != 1) return 0;
    char path[600];
    if (!infdu::filePath(d, path, sizeof path)) return INFDU_EREOPEN;
    uint32_t tries = 0;
    int32_t budget[2] = {0, 0};
    for (;;) {
        const int fd = SupOS_open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            d->Fd = fd;
            return 0;
        }
        if (!infdu::transient(errno)) return INFDU_EREOPEN;
        if (SupER_SleepOnTransientError(1, &tries, budget) != QMV_OK) {
            retryBudgetUsed(d);
            return INFDU_EREOPEN;
        }
    }
}

KOVA_EXPORT void InfDU_CloseDumpFile(InfDU_DumpD *d) {
    if (d->FileOpen != 1 || d->Fd < 0) return;
    // close(2) is not retried on Linux: the descriptor is gone whatever it answers.
    if (::close(d->Fd) != 0 && !infdu::transient(errno) && d->CurrDir) d->CurrDir->Status = INFDU_EREOPEN;
    d->Fd = -1;
}

InfDU_DumpD *infdu::regionCopy(const InfDU_DumpD *d) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(InfDU_DumpD), "QMV52TCA", COMPONENT, &block) != QMV_OK ||
        block == nullptr)
        return nullptr;
    auto *r = static_cast<InfDU_DumpD *>(block);
    std::memcpy(static_cast<void *>(r), d, sizeof *r);
    // The ring's links point into the nodes of d: the same offsets in the copy.
    auto rebase = [&](InfDU_DirNode *n) -> InfDU_DirNode * {
        if (n == nullptr) return nullptr;
        return reinterpret_cast<InfDU_DirNode *>(
            reinterpret_cast<uint8_t *>(r) +
            (reinterpret_cast<const uint8_t *>(n) - reinterpret_cast<const uint8_t *>(d)));
    };
    r->DirRing = rebase(d->DirRing);
    r->CurrDir = rebase(d->CurrDir);
    for (InfDU_DirNode *n = r->DirRing; n != nullptr; n = n->Next)
        n->Next = rebase(n->Next);
    r->DumpD = r;
    return r;
}

void infdu::freeRegionCopy(InfDU_DumpD *r) {
    if (r != nullptr) StoRE_RegionDeallocate(r, 0);
}
