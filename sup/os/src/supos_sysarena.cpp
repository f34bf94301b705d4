// The system mutex arena: making and mapping the shared object, its name directory and free list, and the
// clients (processes) that hold slots. A process that dies leaves its holder bits behind; the kernel drops
// its client lock, so the next process to claim a client entry (or to find no free slot) clears them.
#include "sup/os/src/supos_sysarena.h"
#include "sup/os/src/supos_mutexint.h"
#include "sup/os/src/supos_owner.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace supos {
namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'S', 'Y', 'S', '1'};
constexpr uint32_t kVersion = 2;                  // 2: slot locks over futex words
constexpr off_t kClientLockBase = off_t(1) << 40; // lock bytes far beyond the data
constexpr int kOpenWaitMs = 5000;                 // how long a creator may take to set the arena up

char namedObject[80] = "/kova.named.sysobj";

size_t align64(size_t n) {
    return (n + 63) & ~size_t(63);
}
size_t bucketsOffset() {
    return align64(sizeof(ArenaHeader));
}
size_t slotsOffset(uint32_t slots) {
    return align64(bucketsOffset() + sizeof(uint32_t) * slots);
}
size_t arenaSize(uint32_t slots) {
    return slotsOffset(slots) + sizeof(ArenaSlot) * slots;
}

void sleepMs(int ms) {
    const timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

uint32_t hashName(const char *name, uint32_t buckets) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h ^ *p) * 16777619u;
    return h & (buckets - 1);
}

int initDirLock(pthread_mutex_t *m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int clientLock(int fd, uint32_t client, short type, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kClientLockBase + client;
    fl.l_len = 1;
    return fcntl(fd, command, &fl) == 0 ? (command == F_OFD_GETLK ? fl.l_type : 0) : -1;
}

void setBit(ArenaSlot &s, uint32_t c, bool on) {
    const uint64_t bit = uint64_t(1) << (c % 64);
    if (on)
        s.ClientBits[c / 64] |= bit;
    else
        s.ClientBits[c / 64] &= ~bit;
}

void appendFree(Arena &a, uint32_t index) {
    ArenaHeader &h = *a.Hdr;
    a.Slots[index].Link = 0;
    if (h.FreeTail != 0)
        a.Slots[h.FreeTail - 1].Link = index + 1;
    else
        h.FreeHead = index + 1;
    h.FreeTail = index + 1;
}

void linkBucket(Arena &a, uint32_t index) {
    uint32_t &head = a.Buckets[hashName(a.Slots[index].Name, a.Hdr->BucketCount)];
    a.Slots[index].Link = head;
    head = index + 1;
}

// Makes the lists and counts agree with the slots' own fields, freeing slots nobody holds. Used after a
// directory-lock holder died half-way and after dead clients' bits were cleared.
void rebuild(Arena &a) {
    ArenaHeader &h = *a.Hdr;
    std::memset(a.Buckets, 0, sizeof(uint32_t) * h.BucketCount);
    h.FreeHead = h.FreeTail = 0;
    h.InUse = 0;
    for (uint32_t i = 0; i < h.SlotCount; ++i) {
        ArenaSlot &s = a.Slots[i];
        uint32_t holders = 0;
        for (uint64_t w : s.ClientBits)
            holders += uint32_t(__builtin_popcountll(w));
        s.Holders = holders;
        if (s.State == 1 && holders == 0) {
            s.State = 0;
            s.Generation++;
        }
        if (s.State == 1) {
            linkBucket(a, i);
            h.InUse++;
        } else {
            s.Name[0] = 0;
            appendFree(a, i);
        }
    }
}

// With DirLock: drops the clients whose process has ended and the holds they left. Returns whether any went.
bool reclaimDead(Arena &a) {
    ArenaHeader &h = *a.Hdr;
    bool any = false;
    for (uint32_t c = 0; c < kArenaClients; ++c) {
        if (h.Clients[c].State != 1 || c == a.Client) continue;
        if (clientLock(a.Fd, c, F_WRLCK, F_OFD_GETLK) != F_UNLCK) continue;
        for (uint32_t i = 0; i < h.SlotCount; ++i)
            setBit(a.Slots[i], c, false);
        h.Clients[c].State = 0;
        h.Clients[c].Pid = 0;
        any = true;
    }
    if (any) rebuild(a);
    return any;
}

uint32_t popFree(Arena &a, const char *name) {
    ArenaHeader &h = *a.Hdr;
    for (uint32_t tries = h.SlotCount - h.InUse; tries > 0 && h.FreeHead != 0; --tries) {
        const uint32_t index = h.FreeHead - 1;
        ArenaSlot &s = a.Slots[index];
        h.FreeHead = s.Link;
        if (h.FreeHead == 0) h.FreeTail = 0;
        // A freed slot's lock may still be held: by a dead thread (freed here), or by a live one that went
        // on holding it after its handles were closed (the slot is then passed over).
        if (!LockClearIfAbandoned(s.Lock)) {
            appendFree(a, index);
            continue;
        }
        std::memset(s.ClientBits, 0, sizeof s.ClientBits);
        s.Holders = 0;
        std::snprintf(s.Name, sizeof s.Name, "%s", name);
        s.State = 1;
        linkBucket(a, index);
        h.InUse++;
        return index;
    }
    return kNoSlot;
}

int makeArena(Arena &a, int fd, uint32_t slots, const SupOS_SecurityAttributes &attributes) {
    const mode_t mode = attributes.Mode != 0 ? attributes.Mode : 0600;
    if (fchmod(fd, mode) != 0) return errno;
    if (attributes.Group >= 0 &&
        fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(attributes.Group)) != 0)
        SupER_ServiceLog("System mutex arena: cannot give it to group %d (%d)\n", attributes.Group, errno);
    const size_t size = arenaSize(slots);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    // A full tmpfs must fail here rather than fault later on first touch.
    const int fa = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (fa != 0 && fa != EOPNOTSUPP && fa != EINVAL) return fa;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return errno;
    auto *h = static_cast<ArenaHeader *>(p);
    std::memcpy(h->Magic, kMagic, sizeof kMagic);
    h->Version = kVersion;
    h->SlotCount = slots;
    h->BucketCount = slots;
    const int rc = initDirLock(&h->DirLock); // the slots' locks are free as the new object's zeros
    a.Hdr = h;
    a.Buckets = reinterpret_cast<uint32_t *>(static_cast<char *>(p) + bucketsOffset());
    a.Slots = reinterpret_cast<ArenaSlot *>(static_cast<char *>(p) + slotsOffset(slots));
    if (rc != 0) return rc;
    rebuild(a);
    __atomic_store_n(&h->Ready, 1u, __ATOMIC_RELEASE);
    return 0;
}

// An arena mapped from an object another process made: its header and every link must stay inside the
// mapping before any walk follows them.
bool contentsValid(const Arena &a, uint32_t slots) {
    const ArenaHeader &h = *a.Hdr;
    if (std::memcmp(h.Magic, kMagic, sizeof kMagic) != 0 || h.Version != kVersion || h.SlotCount != slots ||
        h.BucketCount != slots || h.FreeHead > slots || h.FreeTail > slots || h.InUse > slots)
        return false;
    for (uint32_t i = 0; i < slots; ++i)
        if (a.Buckets[i] > slots || a.Slots[i].Link > slots) return false;
    return true;
}

int mapExisting(Arena &a, int fd, uint32_t slots) {
    const size_t size = arenaSize(slots);
    struct stat st {};
    for (int waited = 0;; ++waited) {
        if (fstat(fd, &st) != 0) return errno;
        if (static_cast<size_t>(st.st_size) >= size) break;
        if (waited >= kOpenWaitMs) return ETIMEDOUT;
        sleepMs(1);
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return errno;
    auto *h = static_cast<ArenaHeader *>(p);
    for (int waited = 0; __atomic_load_n(&h->Ready, __ATOMIC_ACQUIRE) != 1; ++waited) {
        if (waited >= kOpenWaitMs) {
            munmap(p, size);
            return ETIMEDOUT;
        }
        sleepMs(1);
    }
    a.Hdr = h;
    a.Buckets = reinterpret_cast<uint32_t *>(static_cast<char *>(p) + bucketsOffset());
    a.Slots = reinterpret_cast<ArenaSlot *>(static_cast<char *>(p) + slotsOffset(slots));
    if (!contentsValid(a, slots)) {
        a.Hdr = nullptr;
        a.Buckets = nullptr;
        a.Slots = nullptr;
        munmap(p, size);
        return EPROTO;
    }
    return 0;
}

// With DirLock: a free client entry becomes this process's, its lock taken through a.Fd. False when none
// is free.
bool claimFree(Arena &a) {
    ArenaHeader &h = *a.Hdr;
    for (uint32_t c = 0; c < kArenaClients; ++c) {
        if (h.Clients[c].State != 0 || clientLock(a.Fd, c, F_WRLCK, F_OFD_SETLK) != 0) continue;
        h.Clients[c].Pid = getpid();
        h.Clients[c].State = 1;
        a.Client = c;
        return true;
    }
    return false;
}

int claimClient(Arena &a) {
    int rc = LockDir(a);
    if (rc != 0) return rc;
    reclaimDead(a);
    const bool claimed = claimFree(a);
    UnlockDir(a);
    return claimed ? 0 : EUSERS;
}

// A second open file description of the arena's object (the locks of one description never conflict
// with each other), or -1.
int reopen(const Arena &a) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", a.Fd);
    return open(path, O_RDWR | O_CLOEXEC);
}

// In a child made by fork, with a.Open: the inherited client entry and its lock are the parent's, and a
// close or a reclaim made under them would drop the parent's holds. The child takes an entry of its own
// and holds in its own name every slot it inherited open; one the parent let go since the fork (its
// generation moved on) is forgotten, so its token reads invalid here. Without a description or a client
// entry of its own, the child goes on under the parent's and says so.
void adoptInChild(Arena &a) {
    if (!a.Ready.load(std::memory_order_relaxed)) return;
    const int fd = reopen(a);
    if (fd < 0 || LockDir(a) != 0) {
        if (fd >= 0) close(fd);
        SupER_ServiceLogSafe("System mutex arena %s: a forked process goes on under its parent's entry\n",
                             a.Object);
        return;
    }
    const int inherited = a.Fd;
    const uint32_t parent = a.Client;
    a.Fd = fd;
    if (!claimFree(a)) {
        a.Fd = inherited;
        a.Client = parent;
        UnlockDir(a);
        close(fd);
        SupER_ServiceLogSafe("System mutex arena %s: no client entry for a forked process\n", a.Object);
        return;
    }
    for (uint32_t i = 0; i < a.Hdr->SlotCount; ++i) {
        const uint32_t word = a.Local[i].load(std::memory_order_relaxed);
        if ((word & 0xFFFFu) == 0) continue;
        ArenaSlot &slot = a.Slots[i];
        if (slot.State == 1 && (slot.Generation & 0xFFFFu) == (word >> 16)) {
            setBit(slot, a.Client, true);
            slot.Holders++;
        } else {
            a.Local[i].store(0, std::memory_order_relaxed);
        }
    }
    UnlockDir(a);
    close(inherited); // the parent's description and its lock stay with the parent
}

// Fork handlers: no arena changes while the process forks, and the child adopts what it inherited.
void lockArenasForFork() {
    Arenas[0].Open.lock();
    Arenas[1].Open.lock();
}
void unlockArenasAfterFork() {
    Arenas[1].Open.unlock();
    Arenas[0].Open.unlock();
}
void adoptArenasInChild() {
    adoptInChild(Arenas[0]);
    adoptInChild(Arenas[1]);
    unlockArenasAfterFork();
}

} // namespace

Arena Arenas[2];

bool ArenaObjectName(const char *region, char *buffer, size_t size) {
    const int n = region ? std::snprintf(buffer, size, "/kova.%s.sysobj", region)
                         : std::snprintf(buffer, size, "%s", namedObject);
    return n > 0 && static_cast<size_t>(n) < size;
}

void SysUseNamedArena(const char *shmName) {
    std::snprintf(namedObject, sizeof namedObject, "%s", shmName);
}

int EnsureOpen(Arena &a, const SupOS_SecurityAttributes &attributes) {
    if (a.Ready.load(std::memory_order_acquire)) return 0;
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers,
                   [] { pthread_atfork(lockArenasForFork, unlockArenasAfterFork, adoptArenasInChild); });
    const bool named = &a == &Arenas[1];
    char name[320];
    if (!ArenaObjectName(named ? nullptr : Statics().Region, name, sizeof name)) return ENAMETOOLONG;
    const uint32_t slots = named ? kNamedSlots : kRegionSlots;
    int rc = ENOENT;
    for (int attempt = 0; attempt < 4 && rc == ENOENT; ++attempt) {
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            rc = makeArena(a, fd, slots, attributes);
            if (rc != 0) {
                shm_unlink(name);
                close(fd);
                return rc;
            }
            a.CreatedHere = true;
        } else {
            if (errno != EEXIST) return errno;
            fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0) {
                rc = errno; // ENOENT: removed meanwhile, make it again
                continue;
            }
            rc = supos_own::ownObjectFd(fd, "system mutex arena", name) ? mapExisting(a, fd, slots) : errno;
            if (rc == EPROTO)
                SupER_ServiceLogSafe(
                    "The system mutex arena %s does not hold a valid arena; it is not used\n", name);
            if (rc != 0) {
                close(fd);
                return rc;
            }
        }
        a.Fd = fd;
    }
    if (rc != 0) return rc;
    a.Named = named;
    rc = claimClient(a);
    if (rc != 0) return rc;
    std::snprintf(a.Object, sizeof a.Object, "%s", name);
    a.Local = new std::atomic<uint32_t>[slots]();
    a.SlotCount = slots;
    a.Ready.store(true, std::memory_order_release);
    return 0;
}

bool ArenaOutdated(Arena &a, const char *region) {
    std::lock_guard<std::mutex> guard(a.Open);
    if (!a.Ready.load(std::memory_order_relaxed)) return false;
    char name[320];
    if (!ArenaObjectName(region, name, sizeof name) || std::strcmp(name, a.Object) != 0) return true;
    struct stat st {};
    return fstat(a.Fd, &st) != 0 || st.st_nlink == 0; // removed: a new one would be made under the name
}

void CloseArena(Arena &a) {
    std::lock_guard<std::mutex> guard(a.Open);
    if (!a.Ready.load(std::memory_order_relaxed)) return;
    const uint32_t slots = a.Hdr->SlotCount;
    if (LockDir(a) == 0) {
        for (uint32_t i = 0; i < slots; ++i) {
            ArenaSlot &slot = a.Slots[i];
            if ((slot.ClientBits[a.Client / 64] & (uint64_t(1) << (a.Client % 64))) == 0) continue;
            setBit(slot, a.Client, false);
            if (slot.Holders > 0) slot.Holders--;
            if (slot.Holders == 0 && slot.State == 1) FreeSlot(a, i);
        }
        a.Hdr->Clients[a.Client].State = 0;
        a.Hdr->Clients[a.Client].Pid = 0;
        UnlockDir(a);
    }
    a.Ready.store(false, std::memory_order_release);
    munmap(a.Hdr, arenaSize(slots));
    close(a.Fd);
    delete[] a.Local;
    a.Local = nullptr;
    a.Hdr = nullptr;
    a.Buckets = nullptr;
    a.Slots = nullptr;
    a.Fd = -1;
    a.Client = kArenaClients;
    a.SlotCount = 0;
    a.CreatedHere = false;
    a.Object[0] = 0;
}

int LockDir(Arena &a) {
    const int rc = pthread_mutex_lock(&a.Hdr->DirLock);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&a.Hdr->DirLock);
        rebuild(a);
        return 0;
    }
    return rc;
}

void UnlockDir(Arena &a) {
    pthread_mutex_unlock(&a.Hdr->DirLock);
}

uint32_t FindName(Arena &a, const char *name) {
    // Bounded: a damaged chain must not hold the directory lock for ever.
    uint32_t steps = 0;
    for (uint32_t link = a.Buckets[hashName(name, a.Hdr->BucketCount)];
         link != 0 && steps++ < a.Hdr->SlotCount; link = a.Slots[link - 1].Link) {
        const ArenaSlot &s = a.Slots[link - 1];
        if (s.State == 1 && std::strncmp(s.Name, name, kArenaNameSize) == 0) return link - 1;
    }
    return kNoSlot;
}

uint32_t AllocSlot(Arena &a, const char *name) {
    uint32_t index = popFree(a, name);
    if (index == kNoSlot && reclaimDead(a)) index = popFree(a, name);
    return index;
}

void FreeSlot(Arena &a, uint32_t index) {
    ArenaSlot &s = a.Slots[index];
    uint32_t *link = &a.Buckets[hashName(s.Name, a.Hdr->BucketCount)];
    for (uint32_t steps = 0; *link != 0 && *link != index + 1 && steps < a.Hdr->SlotCount; ++steps)
        link = &a.Slots[*link - 1].Link;
    if (*link == index + 1) *link = s.Link;
    s.State = 0;
    s.Generation++;
    s.Name[0] = 0;
    a.Hdr->InUse--;
    appendFree(a, index);
}

bool SysArenaCreatedHere(bool named) {
    return ArenaOf(named).CreatedHere;
}

uint32_t SysSlotsInUse(bool named) {
    Arena &a = ArenaOf(named);
    std::lock_guard<std::mutex> guard(a.Open);
    if (!a.Ready.load() || LockDir(a) != 0) return 0;
    const uint32_t n = a.Hdr->InUse;
    UnlockDir(a);
    return n;
}

} // namespace supos

KOVA_EXPORT int32_t SupOS_MutexArenaRemove(const char *region) {
    char name[320];
    if (!supos::ArenaObjectName(region, name, sizeof name)) return ENAMETOOLONG;
    if (shm_unlink(name) != 0 && errno != ENOENT) return errno;
    return 0;
}
