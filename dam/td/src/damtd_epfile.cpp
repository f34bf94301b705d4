// Extrapartition files: the file name a definition may name, the task's open descriptor of each queue's
// file (reopened for a new open generation or a file that reached MaxSize, which is moved aside first; the
// process's own descriptor, kept from task to task, also for a vanished file), the flush to disk, and the
// close of a user journal's queue.
#include "dam/td/src/damtd_int.h"

#include "platform/toolkit/ombrix.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace damtd;

bool hasDotDot(const std::string &name) {
    size_t at = 0;
    for (;;) {
        const size_t end = name.find('/', at);
        if (name.compare(at, end == std::string::npos ? std::string::npos : end - at, "..") == 0) return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// An absolute name is allowed only inside a directory of KOVA_TD_FILE_DIRS (colon-separated).
bool allowedAbsolute(const std::string &name) {
    const char *dirs = std::getenv("KOVA_TD_FILE_DIRS");
    if (dirs == nullptr) return false;
    std::string list(dirs);
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(at, end - at);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir.size() > 1 && dir[0] == '/' && name.size() > dir.size() + 1 &&
            name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/')
            return true;
        at = end + 1;
    }
    return false;
}

DamTD_FileRecord *recordOf(RegionAddr a) {
    return static_cast<DamTD_FileRecord *>(a.get());
}

// The task's file record of queue and the link that leads to it (or to where it would go).
RegionAddr *findRecord(TCA_DamTD *t, const char *queue) {
    RegionAddr *link = &t->EPFileRecords;
    while (*link && std::memcmp(recordOf(*link)->QueueName, queue, 4) < 0)
        link = &recordOf(*link)->Next;
    return link;
}

bool isFull(const RegTD_IEntry *e, const std::string &path, bool *exists) {
    struct stat st {};
    *exists = lstat(path.c_str(), &st) == 0;
    return *exists && e->IOMode == IOMODE_OUTPUT && e->MaxSize != 0 &&
           uint64_t(e->MaxSize) <= uint64_t(st.st_size);
}

void moveAside(const std::string &path, const char *queue) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m.%d.%y.%T", &local);
    const std::string to = path + "." + stamp + ":" + std::to_string(now.tv_nsec);
    if (rename(path.c_str(), to.c_str()) != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022139E, 2250, errno, queue);
}

bool transient(int err) {
    return err == ENOSPC || err == EIO || err == EAGAIN || err == EINTR;
}

void closeRecord(DamTD_FileRecord *r, const char *queue) {
    uint32_t tries = 0;
    int32_t timer[2] = {};
    while (close(r->Descriptor) != 0) {
        const int err = errno;
        if (!transient(err) || SupER_SleepOnTransientError(1, &tries, timer) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022076E, 2251, err, queue);
            break;
        }
    }
    r->Descriptor = -1;
}

void unlinkRecord(RegionAddr *link) {
    DamTD_FileRecord *r = recordOf(*link);
    *link = r->Next;
    StoRE_RegionDeallocate(r, 0);
}

// Opens the queue's file into *descriptor: 0, DAMTD_EIOERR or DAMTD_ETIMEOUT.
uint32_t openFile(RegTD_IEntry *e, DamTD_Private *p, const std::string &path, int32_t *descriptor,
                  const char *queue) {
    int flags = O_RDONLY;
    if (e->IOMode == IOMODE_OUTPUT) {
        flags = O_WRONLY | O_APPEND | O_CREAT;
        if (e->OpenMode == OPENMODE_TRUNCATE && p->Extra.LastPosition == 0) flags |= O_TRUNC;
    }
    uint32_t tries = 0;
    int32_t timer[2] = {};
    int fd = -1, err = 0;
    bool timedOut = false;
    for (;;) {
        fd = SupOS_open(path.c_str(), flags | O_NOFOLLOW, 0600);
        if (fd >= 0) break;
        err = errno;
        if (!transient(err)) break;
        if (SupER_SleepOnTransientError(1, &tries, timer) != QMV_OK) {
            timedOut = true;
            break;
        }
    }
    if (fd < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022014E, 2252, err, e->ExtrapartitionFile, queue);
        return timedOut ? DAMTD_ETIMEOUT : DAMTD_EIOERR;
    }
    SupOS_SetFileAccessFd(fd);
    *descriptor = fd;
    if (e->IOMode == IOMODE_OUTPUT) {
        // Writes land at the end: the position follows the file, whatever it held before.
        struct stat st {};
        if (fstat(fd, &st) == 0 && uint64_t(st.st_size) <= UINT32_MAX) {
            p->Extra.LastPosition = uint32_t(st.st_size);
            if (p->Extra.SyncedPosition > p->Extra.LastPosition)
                p->Extra.SyncedPosition = p->Extra.LastPosition;
        }
    }
    return QMV_OK;
}

// Whether the task's descriptor of open generation serial still serves queue e: for output with a maximum
// size, the queue's position (its file's end: every write appends under the queue lock and moves it) is
// below it. No file status a write: a file moved aside takes the queue to a new open generation, and a task's
// descriptors end with the task.
bool stillServes(const RegTD_IEntry *e, const DamTD_Private *p, int32_t descriptor, uint32_t serial) {
    return descriptor >= 0 && serial == p->Extra.EPSerial &&
           !(e->IOMode == IOMODE_OUTPUT && e->MaxSize != 0 && uint64_t(e->MaxSize) <= p->Extra.LastPosition);
}

// Moves the full file aside and takes the queue to a new open generation, so that every other descriptor
// of the moved file is opened again.
void moveAsideFull(DamTD_Private *p, const std::string &path, const char *queue) {
    moveAside(path, queue);
    p->Extra.EPSerial = DamTD_NextEPSerial();
}

// The files of the records region code writes on the process's own behalf (a task's monitoring record at
// its end): kept by the process from one task to the next, so that a task does not open and close the
// queue's file for them. Used under the queue's lock, whose holder is the process.
struct OwnFile {
    char Queue[4];
    int32_t Descriptor;
    uint32_t EPSerial;
    int32_t Watched;    // its watch (linkWatchAdd), or -1
    uint32_t WatchedBy; // the process whose watch it is
    uint64_t Checked;   // the watch's stamp when its links were last seen intact (0: never)
};
OwnFile ownFiles[8];
size_t ownCount = 0;
thread_local bool ownWrite = false;

// Whether the process's own descriptor, which serves task after task, still serves: as a task's does, and
// its file still linked. The descriptor's status tells that; while the file is watched, asked once after
// each notice of a change and not at every record.
bool ownStillServes(const RegTD_IEntry *e, const DamTD_Private *p, OwnFile *f) {
    if (!stillServes(e, p, f->Descriptor, f->EPSerial)) return false;
    const uint64_t stamp = f->Watched >= 0 && f->WatchedBy == SupOS_ProcessId() ? linkWatchStamp() : 0;
    if (stamp != 0 && stamp == f->Checked) return true;
    struct stat st {};
    if (fstat(f->Descriptor, &st) != 0 || st.st_nlink == 0) return false;
    f->Checked = stamp;
    return true;
}

// Closes the process's descriptor of f and ends its watch, unless another of its files shares it (the same
// file under two queues).
void closeOwnFile(OwnFile *f) {
    if (f->Descriptor >= 0) close(f->Descriptor);
    f->Descriptor = -1;
    bool shared = false;
    for (size_t i = 0; i < ownCount; ++i)
        shared = shared || (&ownFiles[i] != f && ownFiles[i].Descriptor >= 0 &&
                            ownFiles[i].Watched == f->Watched && ownFiles[i].WatchedBy == f->WatchedBy);
    if (!shared && f->WatchedBy == SupOS_ProcessId()) linkWatchRemove(f->Watched);
    f->Watched = -1;
}

// The process's file of queue (a new slot, or the oldest one taken over, when it has none).
OwnFile *ownFileOf(const char *queue) {
    for (size_t i = 0; i < ownCount; ++i)
        if (std::memcmp(ownFiles[i].Queue, queue, 4) == 0) return &ownFiles[i];
    OwnFile *f = nullptr;
    if (ownCount < sizeof ownFiles / sizeof ownFiles[0]) {
        f = &ownFiles[ownCount++];
    } else {
        closeOwnFile(&ownFiles[0]);
        std::memmove(&ownFiles[0], &ownFiles[1], sizeof ownFiles - sizeof ownFiles[0]);
        f = &ownFiles[ownCount - 1];
    }
    std::memcpy(f->Queue, queue, 4);
    f->Descriptor = -1;
    f->EPSerial = 0;
    f->Watched = -1;
    f->WatchedBy = 0;
    f->Checked = 0;
    return f;
}

uint32_t maybeOpenOwnFile(RegTD_IEntry *e, DamTD_Private *p, const char *queue, int32_t *Fd,
                          uint32_t *Position) {
    OwnFile *f = ownFileOf(queue);
    if (!ownStillServes(e, p, f)) {
        std::string path;
        if (!filePath(e, &path)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022014E, 2253, EACCES, e->ExtrapartitionFile, queue);
            return DAMTD_EIOERR;
        }
        bool exists = false;
        if (isFull(e, path, &exists)) moveAsideFull(p, path, queue);
        closeOwnFile(f);
        const uint32_t rc = openFile(e, p, path, &f->Descriptor, queue);
        if (rc != QMV_OK) return rc;
        f->EPSerial = p->Extra.EPSerial;
        // Watched from now on: the next record's check sees a removal before the watch began.
        f->Watched = linkWatchAdd(f->Descriptor);
        f->WatchedBy = SupOS_ProcessId();
        f->Checked = 0;
    }
    *Fd = f->Descriptor;
    *Position = p->Extra.LastPosition;
    return QMV_OK;
}

} // namespace

namespace damtd {

OwnWrite::OwnWrite() : was_(ownWrite) {
    ownWrite = true;
}
OwnWrite::~OwnWrite() {
    ownWrite = was_;
}

bool filePath(const RegTD_IEntry *e, std::string *path) {
    const std::string name(e->ExtrapartitionFile,
                           strnlen(e->ExtrapartitionFile, sizeof e->ExtrapartitionFile));
    if (name.empty() || hasDotDot(name)) return false;
    if (name[0] == '/') {
        if (!allowedAbsolute(name)) return false;
        *path = name;
        return true;
    }
    const char *data = SupPR_GetNames(SUPPR_NAME_REGION_DATA);
    if (data == nullptr || data[0] == '\0') return false;
    *path = std::string(data) + "/" + name;
    return true;
}

} // namespace damtd

KOVA_EXPORT int32_t DamTD_FilePath(const char *Name, char *Path, uint32_t Size) {
    const std::string name(Name, strnlen(Name, 128));
    if (name.empty() || hasDotDot(name)) return 0;
    std::string full = name;
    if (name[0] == '/') {
        if (!allowedAbsolute(name)) return 0;
    } else {
        const char *data = SupPR_GetNames(SUPPR_NAME_REGION_DATA);
        if (data == nullptr || data[0] == '\0') return 0;
        full = std::string(data) + "/" + name;
    }
    if (full.size() + 1 > Size) return 0;
    std::memcpy(Path, full.c_str(), full.size() + 1);
    return 1;
}

KOVA_EXPORT uint32_t DamTD_MaybeOpenEPFile(RegDC_UseControl_t *UsePtr, int32_t *Fd, uint32_t *Position) {
    if (standIns.MaybeOpenEPFile != nullptr) return standIns.MaybeOpenEPFile(UsePtr, Fd, Position);
    RegTD_IEntry *e = entryOf(UsePtr);
    DamTD_Private *p = DamTD_PrivateOf(e);
    char queue[5] = {};
    std::memcpy(queue, UsePtr->Key, 4);
    if (ownWrite) return maybeOpenOwnFile(e, p, queue, Fd, Position);
    TCA_DamTD *t = task();
    if (t == nullptr) return DAMTD_EFAILED;
    RegionAddr *link = findRecord(t, queue);
    DamTD_FileRecord *r = *link ? recordOf(*link) : nullptr;
    if (r != nullptr && std::memcmp(r->QueueName, queue, 4) != 0) r = nullptr;
    // The task's descriptor of the same open generation serves while its file is still linked and not full.
    if (r != nullptr && stillServes(e, p, r->Descriptor, r->EPSerial)) {
        *Fd = r->Descriptor;
        *Position = p->Extra.LastPosition;
        return QMV_OK;
    }
    std::string path;
    if (!filePath(e, &path)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022014E, 2253, EACCES, e->ExtrapartitionFile, queue);
        return DAMTD_EIOERR;
    }
    bool exists = false;
    const bool full = isFull(e, path, &exists);
    if (r != nullptr) {
        if (full) moveAsideFull(p, path, queue);
        closeRecord(r, queue);
        r->EPSerial = p->Extra.EPSerial;
    } else {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(DamTD_FileRecord), "QMV22FIL", COMPONENT, &block) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022077E, 2254, queue);
            return DAMTD_EFAILED;
        }
        r = static_cast<DamTD_FileRecord *>(block);
        std::memcpy(r->Tag, "QMV22FIL", 8);
        std::memcpy(r->QueueName, queue, 4);
        r->Descriptor = -1;
        if (full) moveAsideFull(p, path, queue);
        r->EPSerial = p->Extra.EPSerial;
        r->Next = *link;
        *link = r;
    }
    const uint32_t rc = openFile(e, p, path, &r->Descriptor, queue);
    if (rc != QMV_OK) {
        unlinkRecord(link); // the record is gone then
        return rc;
    }
    *Fd = r->Descriptor;
    *Position = p->Extra.LastPosition;
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_NextEPSerial(void) {
    DamTD_RCA *a = area();
    SupPR_MutexLockFP(&a->CountMutex);
    const uint32_t serial = a->EPQueueSerial++;
    SupPR_MutexUnlockFP(&a->CountMutex);
    return serial;
}

KOVA_EXPORT uint32_t DamTD_Flush(const char *Queue, uint32_t Limit) {
    TCA_DamTD *t = task();
    if (t == nullptr || t->TaskState != DAMTD_TASKSTATE_INITIALISED)
        SUPER_ABEND_TASK("!(t == nullptr || t->TaskState != DAMTD_TASKSTATE_INITIALISED)", COMPONENT, 2255,
                         "Illegal call to flush TDQ %s %s", Queue,
                         t == nullptr ? "outside of task lifetime" : "before task initialised");
    char name[5] = {};
    RegDC_UseControl_t *use = nullptr;
    const uint32_t taken = useOfOutputQueue(Queue, kova::msg::QMV022094E, SUPER_CSMT, name, &use);
    if (taken != QMV_OK) return taken;
    DamTD_Private *p = privateOf(use);
    const uint32_t id = owner();
    const uint32_t locked = DamTD_Lock(use, DAMTD_OPERATIONTYPE_EP_WRITE, id, lockTimeout());
    if (locked == DAMTD_ERECURSIVE_LOCK)
        SUPER_ABEND_TASK("locked != DAMTD_ERECURSIVE_LOCK", COMPONENT, 2259,
                         "Should not get recursive lock error for EP queue");
    if (locked != QMV_OK) {
        endUse(use);
        return locked;
    }
    int32_t fd = -1;
    uint32_t position = 0;
    const uint32_t opened = DamTD_MaybeOpenEPFile(use, &fd, &position);
    if (opened != QMV_OK) {
        if (opened == DAMTD_EIOERR) p->TDFlags |= DAMTD_FLAG_DISABLED;
        DamTD_ReleaseQueue(use, DAMTD_OPERATIONTYPE_EP_WRITE, id);
        return opened;
    }
    const uint32_t last = p->Extra.LastPosition;
    if (last > p->Extra.SyncedPosition && (Limit == 0 || Limit > p->Extra.SyncedPosition)) {
        if (fdatasync(fd) != 0) {
            const int err = errno;
            DamTD_MaybeReleaseQueue(use, DAMTD_OPERATIONTYPE_EP_WRITE, id);
            SupER_Log(SUPER_CSMT, kova::msg::QMV022095E, 2260, err, name);
            return DAMTD_EIOERR;
        }
        p->Extra.SyncedPosition = last;
    }
    DamTD_MaybeReleaseQueue(use, DAMTD_OPERATIONTYPE_EP_WRITE, id);
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamTD_CloseJnlQueue(const char *Queue) {
    if (Queue == nullptr || Queue[0] == '\0')
        SUPER_ABEND_TASK("!(Queue == nullptr || Queue[0] == '\\0')", COMPONENT, 2261, "No TDQ name, ptr %p",
                         static_cast<const void *>(Queue));
    const uint32_t flushed = DamTD_Flush(Queue, 0);
    if (flushed == DAMTD_EIOERR || flushed == DAMTD_EQIDERR) return flushed;
    if (flushed == DAMTD_EBAD_QUEUE_TYPE)
        SUPER_ABEND_TASK("flushed != DAMTD_EBAD_QUEUE_TYPE", COMPONENT, 2262,
                         "Unexpected error (bad-queue-type) from DamTD_Flush");
    void *pinned = nullptr;
    const uint32_t got = RegTD_GetPtrRun(Queue, &pinned, REGDC_DELTAMODE_QUICK);
    if (got == REGTD_WENTRY_NOTFOUND) return DAMTD_EQIDERR;
    if (got == REGTD_EALLOC_FAILED) return DAMTD_ENOSPACE;
    if (got != QMV_OK)
        SUPER_ABEND_TASK("got == QMV_OK", COMPONENT, 2263, "Unexpected error getting queue record");
    DamTD_PrivateOf(static_cast<RegTD_IEntry *>(pinned))->TDFlags |= DAMTD_FLAG_DISABLED | DAMTD_FLAG_CLOSED;
    const uint32_t released = RegTD_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    if (released == REGTD_EALLOC_FAILED) return DAMTD_ENOSPACE;
    if (released == REGTD_EFREE_FAILED) return DAMTD_ECLOSE_FAIL;
    if (released == REGTD_WDELTA_REJECTED)
        SUPER_ABEND_TASK("released != REGTD_WDELTA_REJECTED", COMPONENT, 2264,
                         "Unexpected rejection of TDQ changes");
    if (released != QMV_OK) return DAMTD_EIOERR;
    uint32_t tries = 0;
    int32_t timer[2] = {};
    for (;;) {
        const uint32_t rc = RegTD_DeleteRun(Queue);
        if (rc == QMV_OK) return QMV_OK;
        if (rc == REGTD_WENTRY_NOTFOUND)
            SUPER_ABEND_TASK("rc != REGTD_WENTRY_NOTFOUND", COMPONENT, 2265,
                             "Unexpected error deleting queue");
        if (rc == REGTD_EFREE_FAILED) return DAMTD_ECLOSE_FAIL;
        if (rc != REGTD_WENTRY_INUSE || SupER_SleepOnTransientError(2, &tries, timer) != QMV_OK)
            return DAMTD_EIOERR;
    }
}

namespace damtd {

// Task end: every file record closed (in an application server) and freed.
void closeTaskFiles(TCA_DamTD *t, bool appServer) {
    while (t->EPFileRecords) {
        DamTD_FileRecord *r = recordOf(t->EPFileRecords);
        char queue[5] = {};
        std::memcpy(queue, r->QueueName, 4);
        if (r->Descriptor >= 0) {
            if (appServer)
                closeRecord(r, queue);
            else
                close(r->Descriptor); // a descriptor is the process's own whatever its type
        }
        unlinkRecord(&t->EPFileRecords);
    }
}

} // namespace damtd
