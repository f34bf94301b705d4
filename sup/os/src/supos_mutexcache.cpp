// The process statics of the system mutex layer and its handle cache: every handle this process has open,
// filed under the serial of the record it was opened for. A lookup that finds the time-out passed since the
// last sweep also closes entries that are idle, or whose record was destroyed or given a new serial.
#include "sup/os/src/supos_mutexint.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace supos {
namespace {

constexpr uint32_t kGrowBy = 64;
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
    s.OwnProcess = static_cast<uint32_t>(TasTA_MyTCA()->AppSrvId);
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    std::snprintf(s.Region, sizeof s.Region, "%s", region ? region : "");
    s.Timeout = readTimeout();
    s.Debug = std::getenv("KOVA_MUTEX_DEBUG") != nullptr;
    SupOS_GetSecurityAttributes(9, 0, &s.Attr9);
    SupOS_GetSecurityAttributes(8, 0, &s.Attr8);
    // A forked child's first thread must not keep its parent's thread id.
    pthread_atfork(nullptr, nullptr, forgetThreadInChild);
}

// With Section: closes the entry's handle and moves the last entry into its place.
void removeAt(MutexStatics &s, uint32_t i) {
    const uint32_t handle = s.Entries[i].Handle;
    s.Entries[i] = s.Entries[--s.Count];
    if (s.Debug) std::fprintf(stderr, "MAJ CloseMutex(%x)\n", handle);
    const int rc = SysClose(handle);
    // A handle that is no longer valid counts as closed.
    if (rc != 0 && rc != EBADF)
        SUPER_FAIL("(result == TRUE)", KOVA_COMP_SUPOS, 1, "A57A", SUPER_HALT_TASK,
                   "Error Closing handle - %d", rc);
}

// With Section: appends an entry, growing the array by kGrowBy.
void append(MutexStatics &s, SupPR_Mutex *mutex, uint32_t handle, uint32_t expiry) {
    if (s.Count == s.Capacity) {
        void *p = std::realloc(s.Entries, sizeof(SupOS_MutexHandleEntry) * (s.Capacity + kGrowBy));
        if (p == nullptr)
            SUPER_FAIL("(ptr != NULL)", KOVA_COMP_SUPOS, 2, "A57A", SUPER_HALT_TASK,
                       "Error Reallocating memory");
        s.Entries = static_cast<SupOS_MutexHandleEntry *>(p);
        s.Capacity += kGrowBy;
    }
    s.Entries[s.Count++] = {mutex->Serial, handle, expiry, mutex};
}

// An entry the sweep may close: idle past the time-out while its record is not this process's, or its
// record no longer names the entry's system mutex.
bool stale(const MutexStatics &s, const SupOS_MutexHandleEntry &e, uint32_t now) {
    const int32_t past = static_cast<int32_t>(now - e.Expiry);
    const uint32_t idle = past > 0 ? static_cast<uint32_t>(past) : 0;
    const SupPR_Mutex *m = e.Mutex;
    return (idle > s.Timeout && Peek(m->OwnerProcess) != s.OwnProcess) || Peek(m->Serial) != e.Serial ||
           Peek(m->Type) == 0;
}

} // namespace

std::atomic<MutexStatics *> StaticsReady{nullptr};
__thread uint32_t SelfThreadId __attribute__((tls_model("initial-exec"))) = 0;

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

uint32_t AccessHandleLocked(MutexStatics &s, SupPR_Mutex *mutex, uint32_t extension) {
    const uint32_t now = TickNow();
    const bool sweeping = now - s.LastSweep > s.Timeout;
    if (sweeping) s.LastSweep = now;
    uint32_t match = kNoMatch;
    for (uint32_t i = 0; i < s.Count;) {
        SupOS_MutexHandleEntry &e = s.Entries[i];
        if (match == kNoMatch && e.Serial == mutex->Serial) {
            match = i;
            e.Expiry = now + extension;
            if (!sweeping) break;
            ++i;
        } else if (sweeping && stale(s, e, now)) {
            removeAt(s, i); // the moved entry is examined next; it lies beyond any match found
        } else {
            ++i;
        }
    }
    if (match == kNoMatch) {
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
        match = s.Count - 1;
    }
    // The record just used is the likeliest next one: keep it first.
    if (match != 0) std::swap(s.Entries[0], s.Entries[match]);
    return s.Entries[0].Handle;
}

uint32_t CacheHandleOf(uint32_t serial) {
    MutexStatics &s = Statics();
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    for (uint32_t i = 0; i < s.Count; ++i)
        if (s.Entries[i].Serial == serial) return s.Entries[i].Handle;
    return 0;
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
    std::lock_guard<std::recursive_mutex> guard(s.Section);
    for (uint32_t i = 0; i < s.Count; ++i) {
        if (s.Entries[i].Serial == mutex->Serial) {
            removeAt(s, i);
            break;
        }
    }
    INFTR_EXIT_VOID();
}
