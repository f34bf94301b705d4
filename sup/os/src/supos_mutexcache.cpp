// The process statics of the system mutex layer and its handle cache: every handle this process has open,
// filed under the serial of the record it was opened for, in the front slot that serial indexes or else in
// a table behind it, both read by the lock paths without a lock (supos_mutexint.h). Changes go under the
// process's critical section. A lookup that finds the time-out passed since the last sweep, or a new entry
// that doubles the cache since then, also closes entries that are idle, or whose record was destroyed or
// given a new serial; it closes a handle only while it holds the handle's mutex.
#include "sup/os/src/supos_mutexint.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <new>
#include <utility>
#include <vector>

namespace supos {
namespace {

constexpr uint32_t kFirstSlots = 128;
constexpr uint32_t kNoMatch = 0xFFFFFFFFu;
void forgetThreadInChild() {
    SelfThreadId = 0;
}

uint32_t readTimeout() {
    const char *text = std::getenv("KOVA_MUTEX_TIMEOUT");
    if (text == nullptr || *text == 0) return 1000;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != 0 || value > 0x7FFFFFFFul) {
        SupER_ServiceLog("KOVA_MUTEX_TIMEOUT=%s is not a number of milliseconds: 1000 used\n", text);
        return 1000;
    }
    return static_cast<uint32_t>(value);
}

void setUp(MutexStatics &s) {
    TakeRegion(s);
    s.Timeout = readTimeout();
    s.Debug = std::getenv("KOVA_MUTEX_DEBUG") != nullptr;
    // A forked child's first thread must not keep its parent's thread id.
    pthread_atfork(nullptr, nullptr, forgetThreadInChild);
}

void closeHandle(const MutexStatics &s, uint32_t handle) {
    if (s.Debug) std::fprintf(stderr, "MAJ CloseMutex(%x)\n", handle);
    const int rc = SysClose(handle);
    // A handle that is no longer valid counts as closed.
    if (rc != 0 && rc != EBADF)
        SUPER_FAIL("(result == TRUE)", KOVA_COMP_SUPOS, 1, "A57A", SUPER_HALT_TASK,
                   "Error Closing handle - %d", rc);
}

// With Section: rewrites a slot under its sequence word, so that a lock-free reader takes all of it or
// nothing.
void writeSlot(SupOS_MutexHandleEntry &e, uint32_t serial, uint32_t handle, uint32_t expiry,
               SupPR_Mutex *mutex) {
    const uint32_t seq = e.Seq.load(std::memory_order_relaxed);
    e.Seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    e.Serial.store(serial, std::memory_order_relaxed);
    e.Handle.store(handle, std::memory_order_relaxed);
    e.Expiry.store(expiry, std::memory_order_relaxed);
    e.Mutex.store(mutex, std::memory_order_relaxed);
    e.Seq.store(seq + 2, std::memory_order_release);
}

void copySlot(SupOS_MutexHandleEntry &to, const SupOS_MutexHandleEntry &from) {
    writeSlot(to, from.Serial.load(std::memory_order_relaxed), from.Handle.load(std::memory_order_relaxed),
              from.Expiry.load(std::memory_order_relaxed), from.Mutex.load(std::memory_order_relaxed));
}

uint32_t home(const MutexHandleTable &t, uint32_t serial) {
    return CacheHash(serial) & t.Mask;
}

// With Section: the front slot of serial when it holds an entry of serial (and of handle, when nonzero).
FrontEntry *frontOf(MutexStatics &s, uint32_t serial, uint32_t handle = 0) {
    FrontEntry &f = s.Front[serial & kFrontMask];
    const uint64_t key = f.Key.load(std::memory_order_relaxed);
    if (key == 0 || uint32_t(key >> 32) != serial || (handle != 0 && uint32_t(key) != handle)) return nullptr;
    return &f;
}

uint32_t frontIndex(const MutexStatics &s, const FrontEntry *f) {
    return static_cast<uint32_t>(f - s.Front);
}

// With Section: the slot of the first entry filed under serial (and holding handle, when nonzero), or
// kNoMatch.
uint32_t findSlot(const MutexHandleTable *t, uint32_t serial, uint32_t handle = 0) {
    if (t == nullptr) return kNoMatch;
    for (uint32_t i = home(*t, serial), probes = 0; probes <= t->Mask; i = (i + 1) & t->Mask, ++probes) {
        const SupOS_MutexHandleEntry &e = t->Slots[i];
        const uint32_t h = e.Handle.load(std::memory_order_relaxed);
        if (h == 0) break;
        if (e.Serial.load(std::memory_order_relaxed) == serial && (handle == 0 || h == handle)) return i;
    }
    return kNoMatch;
}

// With Section: files an entry after any of the same serial (the first one stays the one found).
void insertSlot(MutexHandleTable &t, uint32_t serial, uint32_t handle, uint32_t expiry, SupPR_Mutex *mutex) {
    uint32_t i = home(t, serial);
    while (t.Slots[i].Handle.load(std::memory_order_relaxed) != 0)
        i = (i + 1) & t.Mask;
    writeSlot(t.Slots[i], serial, handle, expiry, mutex);
}

// With Section: empties slot i and moves up the entries of its probe run that would no longer be found.
// A reader that meets a moving entry takes the slow path, which looks again under Section.
void removeSlot(MutexHandleTable &t, uint32_t i) {
    for (uint32_t j = (i + 1) & t.Mask;; j = (j + 1) & t.Mask) {
        const SupOS_MutexHandleEntry &e = t.Slots[j];
        if (e.Handle.load(std::memory_order_relaxed) == 0) break;
        const uint32_t k = home(t, e.Serial.load(std::memory_order_relaxed));
        // e may move to i when its home does not lie cyclically in (i, j].
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        copySlot(t.Slots[i], e);
        i = j;
    }
    writeSlot(t.Slots[i], 0, 0, 0, nullptr);
}

// With Section: takes the entry of slot i out and closes its handle.
void dropAt(MutexStatics &s, MutexHandleTable &t, uint32_t i) {
    const uint32_t handle = t.Slots[i].Handle.load(std::memory_order_relaxed);
    removeSlot(t, i);
    s.Count--;
    s.TableCount--;
    closeHandle(s, handle);
}

// With Section: empties a front slot (before the close: a reader that still took its word checks the
// handle once it holds the mutex).
uint32_t clearFront(MutexStatics &s, FrontEntry &f) {
    const uint32_t handle = uint32_t(f.Key.load(std::memory_order_relaxed));
    f.Key.store(0, std::memory_order_release);
    const uint32_t i = frontIndex(s, &f);
    s.FrontMutex[i] = nullptr;
    s.FrontUsed[i / 64] &= ~(uint64_t(1) << (i % 64));
    return handle;
}

void dropFront(MutexStatics &s, FrontEntry &f) {
    const uint32_t handle = clearFront(s, f);
    s.Count--;
    closeHandle(s, handle);
}

// With Section: takes out the record's first entry (of handle, when nonzero) and closes it.
void dropEntry(MutexStatics &s, uint32_t serial, uint32_t handle) {
    if (FrontEntry *f = frontOf(s, serial, handle)) return dropFront(s, *f);
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    const uint32_t i = findSlot(t, serial, handle);
    if (i != kNoMatch) dropAt(s, *t, i);
}

// With Section: room for one more entry, the table doubled when it would be more than half full.
MutexHandleTable &roomForOne(MutexStatics &s) {
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    if (t != nullptr && 2 * (s.TableCount + 1) <= t->Mask + 1) return *t;
    const uint32_t slots = t == nullptr ? kFirstSlots : 2 * (t->Mask + 1);
    auto *bigger = new (std::nothrow) MutexHandleTable;
    SupOS_MutexHandleEntry *entries = new (std::nothrow) SupOS_MutexHandleEntry[slots];
    if (bigger == nullptr || entries == nullptr)
        SUPER_FAIL("(ptr != NULL)", KOVA_COMP_SUPOS, 2, "A57A", SUPER_HALT_TASK, "Error Reallocating memory");
    bigger->Mask = slots - 1;
    bigger->Slots = entries;
    bigger->Replaced = t;
    if (t != nullptr)
        for (uint32_t i = 0; i <= t->Mask; ++i)
            if (t->Slots[i].Handle.load(std::memory_order_relaxed) != 0)
                insertSlot(*bigger, t->Slots[i].Serial.load(std::memory_order_relaxed),
                           t->Slots[i].Handle.load(std::memory_order_relaxed),
                           t->Slots[i].Expiry.load(std::memory_order_relaxed),
                           t->Slots[i].Mutex.load(std::memory_order_relaxed));
    s.Table.store(bigger, std::memory_order_release);
    return *bigger;
}

void sweep(MutexStatics &s, uint32_t now, uint32_t keep);

// Entries a process may file beyond twice those left by its last sweep before the next one is due.
constexpr uint32_t kSweepSlack = 256;

// With Section: files handle under the record's serial. A process that makes records which other
// processes end (cells of a pool that another process shrinks) would otherwise keep their handles, and
// with them the system mutexes, until the clock says sweep: at a few thousand records a second the arena
// fills first. So the cache also sweeps once it has doubled since the last sweep.
void append(MutexStatics &s, SupPR_Mutex *mutex, uint32_t handle, uint32_t expiry) {
    const uint32_t serial = mutex->Serial;
    FrontEntry &f = s.Front[serial & kFrontMask];
    if (f.Key.load(std::memory_order_relaxed) == 0) {
        const uint32_t i = frontIndex(s, &f);
        s.FrontMutex[i] = mutex;
        s.FrontUsed[i / 64] |= uint64_t(1) << (i % 64);
        f.Expiry.store(expiry, std::memory_order_relaxed);
        f.Key.store(FrontKey(serial, handle), std::memory_order_release);
    } else {
        insertSlot(roomForOne(s), serial, handle, expiry, mutex);
        s.TableCount++;
    }
    s.Count++;
    if (s.Count < s.SweepAt) return;
    const uint32_t now = TickNow();
    s.Now.store(now, std::memory_order_relaxed);
    s.LastSweep.store(now, std::memory_order_relaxed);
    sweep(s, now, mutex->Serial);
}

// An entry the sweep may close: idle past the time-out while its record is not this process's, or its
// record no longer names the entry's system mutex.
bool stale(const MutexStatics &s, uint32_t serial, uint32_t expiry, const SupPR_Mutex *m, uint32_t now) {
    const int32_t past = static_cast<int32_t>(now - expiry);
    const uint32_t idle = past > 0 ? static_cast<uint32_t>(past) : 0;
    return (idle > s.Timeout && Peek(m->OwnerProcess) != s.OwnProcess) || Peek(m->Serial) != serial ||
           Peek(m->Type) == 0;
}

// With Section: closes the stale entries but the one filed under keep. A handle whose mutex some thread
// holds stays for a later sweep: that thread may be one of ours between its lookup and its owner update.
void sweep(MutexStatics &s, uint32_t now, uint32_t keep) {
    std::vector<std::pair<uint32_t, uint32_t>> goners; // serial, handle
    for (uint32_t w = 0; w < kFrontSlots / 64; ++w)
        for (uint64_t bits = s.FrontUsed[w]; bits != 0; bits &= bits - 1) {
            const uint32_t i = 64 * w + uint32_t(__builtin_ctzll(bits));
            const FrontEntry &f = s.Front[i];
            const uint64_t key = f.Key.load(std::memory_order_relaxed);
            const uint32_t serial = uint32_t(key >> 32);
            if (serial != keep &&
                stale(s, serial, f.Expiry.load(std::memory_order_relaxed), s.FrontMutex[i], now))
                goners.emplace_back(serial, uint32_t(key));
        }
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    for (uint32_t i = 0; t != nullptr && i <= t->Mask; ++i) {
        const SupOS_MutexHandleEntry &e = t->Slots[i];
        const uint32_t handle = e.Handle.load(std::memory_order_relaxed);
        const uint32_t serial = e.Serial.load(std::memory_order_relaxed);
        if (handle != 0 && serial != keep &&
            stale(s, serial, e.Expiry.load(std::memory_order_relaxed),
                  e.Mutex.load(std::memory_order_relaxed), now))
            goners.emplace_back(serial, handle);
    }
    for (const auto &[serial, handle] : goners) {
        FrontEntry *f = frontOf(s, serial, handle);
        const uint32_t i = f != nullptr ? kNoMatch : findSlot(t, serial, handle);
        if (f == nullptr && i == kNoMatch) continue;
        const bool valid = SysValid(handle);
        if (valid && !SysHoldIfFree(handle)) continue;
        if (f != nullptr)
            dropFront(s, *f);
        else
            dropAt(s, *t, i);
        if (valid) SysRelease(handle); // after the close: a waiter that gets it now finds the handle invalid
    }
    s.SweepAt = 2 * s.Count + kSweepSlack;
}

} // namespace

void TakeRegion(MutexStatics &s) {
    s.OwnProcess = static_cast<uint32_t>(TasTA_MyTCA()->AppSrvId);
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    std::snprintf(s.Region, sizeof s.Region, "%s", region ? region : "");
    SupOS_GetSecurityAttributes(9, 0, &s.Attr9);
    SupOS_GetSecurityAttributes(8, 0, &s.Attr8);
}

void DropAllHandles(MutexStatics &s) {
    for (uint32_t w = 0; w < kFrontSlots / 64; ++w)
        while (s.FrontUsed[w] != 0)
            closeHandle(s, clearFront(s, s.Front[64 * w + uint32_t(__builtin_ctzll(s.FrontUsed[w]))]));
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    for (uint32_t i = 0; t != nullptr && i <= t->Mask; ++i) {
        const uint32_t handle = t->Slots[i].Handle.load(std::memory_order_relaxed);
        if (handle == 0) continue;
        writeSlot(t->Slots[i], 0, 0, 0, nullptr);
        closeHandle(s, handle);
    }
    s.Count = 0;
    s.TableCount = 0;
}

std::atomic<MutexStatics *> StaticsReady{nullptr};
__thread uint32_t SelfThreadId __attribute__((tls_model("initial-exec"))) = 0;
__thread uint32_t LookupsToClock __attribute__((tls_model("initial-exec"))) = kLookupsPerClockRead;

MutexStatics &StaticsSetUp() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto *statics = new MutexStatics; // never freed: exit handlers may still lock records
        setUp(*statics);
        StaticsReady.store(statics, std::memory_order_release);
    });
    return *StaticsReady.load(std::memory_order_acquire);
}

uint32_t SelfThreadSetUp() {
    return SelfThreadId = static_cast<uint32_t>(gettid());
}

bool ClockSaysSweep(MutexStatics &s) {
    LookupsToClock = kLookupsPerClockRead;
    const uint32_t now = TickNow();
    // Every lookup of every thread reads Now: a store of the same tick would only move its line.
    if (s.Now.load(std::memory_order_relaxed) != now) s.Now.store(now, std::memory_order_relaxed);
    return now - s.LastSweep.load(std::memory_order_relaxed) > s.Timeout;
}

uint32_t AccessHandleLocked(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension) {
    LookupsToClock = kLookupsPerClockRead;
    const uint32_t now = TickNow();
    s.Now.store(now, std::memory_order_relaxed);
    if (now - s.LastSweep.load(std::memory_order_relaxed) > s.Timeout) {
        s.LastSweep.store(now, std::memory_order_relaxed);
        sweep(s, now, mutex->Serial);
    }
    if (FrontEntry *f = frontOf(s, mutex->Serial)) {
        f->Expiry.store(now + extension, std::memory_order_relaxed);
        return uint32_t(f->Key.load(std::memory_order_relaxed));
    }
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    const uint32_t match = findSlot(t, mutex->Serial);
    if (match != kNoMatch) {
        t->Slots[match].Expiry.store(now + extension, std::memory_order_relaxed);
        return t->Slots[match].Handle.load(std::memory_order_relaxed);
    }
    char name[SUPOS_MUTEX_NAME_SIZE];
    const bool named = RecordIsNamed(mutex);
    SupOS_MutexName(name, s.Region, mutex->Serial, mutex->Name, named);
    uint32_t handle = 0;
    bool existed = false;
    const int rc = SysCreate(name, named, (mutex->Type & SUPPR_MUTEX_ALTSECURITY) ? s.Attr8 : s.Attr9,
                             &handle, &existed);
    if (rc != 0)
        SUPER_FAIL("(LocalHandle != NULL)", KOVA_COMP_SUPOS, 3, "A57A", SUPER_HALT_TASK,
                   "Error Accessing Mutex - %d", rc);
    if (s.Debug) std::fprintf(stderr, "MAJ CreateMutex(%x)\n", handle);
    append(s, mutex, handle, now + extension);
    return handle;
}

uint32_t AccessHandleSlow(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension) {
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    return AccessHandleLocked(s, mutex, extension);
}

void ForgetHandle(MutexStatics &s, SupPR_Mutex *mutex, uint32_t handle) {
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    dropEntry(s, mutex->Serial, handle);
}

uint32_t CacheHandleOf(uint32_t serial) {
    MutexStatics &s = Statics();
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    if (const FrontEntry *f = frontOf(s, serial)) return uint32_t(f->Key.load(std::memory_order_relaxed));
    MutexHandleTable *t = s.Table.load(std::memory_order_relaxed);
    const uint32_t i = findSlot(t, serial);
    return i == kNoMatch ? 0 : t->Slots[i].Handle.load(std::memory_order_relaxed);
}

} // namespace supos

using namespace supos;

KOVA_EXPORT char *SupOS_MutexName(char *buffer, const char *region, uint32_t serial, const char *name,
                                  int32_t named) {
    if (buffer == nullptr) return nullptr;
    if (named != 0 && NameUsable(name)) {
        std::snprintf(buffer, SUPOS_MUTEX_NAME_SIZE, "kova.named.mutex.%.*s", 12, name);
        return buffer;
    }
    char letters[9];
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (serial >> (8 * i)) & 0xFFu;
        letters[2 * i] = static_cast<char>('a' + (byte & 0xFu));
        letters[2 * i + 1] = static_cast<char>('a' + (byte >> 4));
    }
    letters[8] = 0;
    std::snprintf(buffer, SUPOS_MUTEX_NAME_SIZE, "kova.%s.mutex.%s", region ? region : "", letters);
    return buffer;
}

KOVA_EXPORT uint32_t SupOS_MutexAccessHandle(SupPR_Mutex *mutex, uint32_t extension) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %u)", static_cast<void *>(mutex), extension);
    if (mutex == nullptr) {
        SUPER_FAIL("(MutexP != NULL)", KOVA_COMP_SUPOS, 4, "A57A", SUPER_HALT_TASK,
                   "Invalid Mutex (Address, Type) = (%p, %d)", static_cast<void *>(mutex), 0);
        return 0;
    }
    MutexStatics &s = Statics();
    uint32_t handle;
    {
        std::lock_guard<std::recursive_mutex> guard(s.Section);
        handle = AccessHandleLocked(s, mutex, extension);
    }
    INFTR_EXIT_VALUE(handle, 0);
    return handle;
}

KOVA_EXPORT void SupOS_MutexAddHandle(SupPR_Mutex *mutex, uint32_t handle, uint32_t extension) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %x, %u)", static_cast<void *>(mutex), handle, extension);
    if (mutex == nullptr) {
        SUPER_FAIL("(MutexP != NULL)", KOVA_COMP_SUPOS, 5, "A57A", SUPER_HALT_TASK,
                   "Invalid Mutex (Address, Type) = (%p, %d)", static_cast<void *>(mutex), 0);
        return;
    }
    MutexStatics &s = Statics();
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    append(s, mutex, handle, TickNow() + extension);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupOS_MutexDropHandle(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(mutex));
    if (mutex == nullptr) INFTR_RETURN_VOID();
    MutexStatics &s = Statics();
    {
        std::lock_guard<std::recursive_mutex> guard(s.Section);
        dropEntry(s, mutex->Serial, 0);
    }
    INFTR_EXIT_VOID();
}
