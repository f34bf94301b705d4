// The SNA listener's pool of worker threads: each waits for any XP session of this process with a shipped
// verb block, runs it through the APPC library and sends the filled-in block back. At least one worker is
// always waiting while the pool is active; workers above the idle limit leave after a few passes.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/src/comsn_int.h"

#include "com/dl/comdl.h"
#include "com/su/comsu.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A worker loops in workerBody: it counts itself idle, blocks in serveOne until a session has a
// block, and counts itself busy before running it. The worker that takes the idle count to zero
// starts its own replacement, which is how the pool grows. IdleMutex guards Idle and ThreadMutex
// guards Threads. State goes from active to closing, when workers leave at their next check, and
// then to inactive, when the counting calls are refused.
enum : uint32_t { POOL_ACTIVE = 1, POOL_CLOSING = 2, POOL_INACTIVE = 0, FIRST_WORKERS = 5, MIN_PASSES = 5 };

// Releases the mutex on every way out of the scope, which the early returns in the counting
// functions rely on.
struct Hold {
    explicit Hold(drav_Mutex *m) : m_(m) { drav_MutexLock(m_); }
    ~Hold() { drav_MutexUnlock(m_); }
    drav_Mutex *m_;
};

// Does not raise Threads; the new worker does that itself through ComSN_WTPoolAddThread, so the
// count lags behind the start.
uint32_t startWorker(ComSN_WTPool_t *pool) {
    return drav_ThreadCreate(ComSN_WorkThread, pool, 0, 0, nullptr);
}

// A worker that counted itself idle and then served nothing takes itself off the idle count again.
void notIdle(ComSN_WTPool_t *pool) {
    // Undoes ComSN_WTPoolThreadIdle without starting a replacement, unlike ComSN_WTPoolThreadBusy.
    // The test against zero keeps the unsigned count from wrapping.
    Hold hold(&pool->IdleMutex);
    if (pool->State != POOL_INACTIVE && pool->Idle > 0) --pool->Idle;
}

// One pass: a shipped block served. 0, or COMDL_PROVIDER_FAILED when the transport failed.
uint32_t serveOne(ComSN_WTPool_t *pool) {
    ComSU_XPHandle_t handle{};
    void *buffer = nullptr;
    uint32_t length = 0;
    // On success the session comes back locked for receiving, so each path below must call
    // ComSU_XPRecvUnlock once.
    if (ComSU_XPWaitAny(COMSU_XP_LOCK, &handle) != 0) {
        notIdle(pool);
        return COMDL_PROVIDER_FAILED;
    }
    const uint32_t received = ComSU_XPRecv(handle, COMSU_XP_NOWAIT, &buffer, &length);
    if (received != 0 || buffer == nullptr) {
        ComSU_XPRecvUnlock(handle);
        notIdle(pool);
        return received != 0 ? uint32_t(COMDL_PROVIDER_FAILED)
                             : 0u; // a session closed meanwhile: nothing to serve
    }
    // The result is kept, not acted on at once: if the pool has gone inactive, the block is still
    // run and answered, and the non-zero rc then ends the worker's loop.
    uint32_t rc = ComSN_WTPoolThreadBusy(pool);
    ComSU_XPRecvUnlock(handle);
    SupOS_SNAAPPCFunction(buffer, length);
    // The reply travels in the buffer that was received. Only when the send fails is it still this
    // function's to release.
    if (ComSU_XPSend(handle, COMSU_XP_GIVETURN, buffer, length) != 0) {
        ComSU_XPRlsBuf(buffer);
        rc = COMDL_PROVIDER_FAILED;
    }
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t ComSN_WTPoolSizeSetting(void) {
    const char *text = std::getenv("KOVA_SNA_THREAD_POOL_SIZE");
    if (text == nullptr) return 10;
    // Read unsigned: a negative value counts as a huge one.
    const unsigned long value = std::strtoul(text, nullptr, 10);
    // Keeps the size within 6 to 200. Text that is no number reads as 0 and gives 6, "50" gives
    // 50, and "-1" gives 200.
    return value < 6 ? 6 : value > 199 ? 200 : uint32_t(value);
}

KOVA_EXPORT uint32_t ComSN_WTPoolCreate(ComSN_WTPool_t *Pool) {
    std::memset(static_cast<void *>(Pool), 0, sizeof *Pool);
    std::memcpy(Pool->Tag, "QMV63WTP", 8);
    const uint32_t size = ComSN_WTPoolSizeSetting();
    Pool->Size = size;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV063010I, 1, unsigned(size));
    drav_MutexInit(&Pool->IdleMutex);
    drav_MutexInit(&Pool->ThreadMutex);
    // Must precede the first worker start: the zeroed state equals POOL_INACTIVE, and a worker
    // that finds it leaves at once.
    Pool->State = POOL_ACTIVE;
    uint32_t rc = 0;
    for (uint32_t i = 0; i < FIRST_WORKERS; ++i)
        rc = startWorker(Pool);
    return rc;
}

KOVA_EXPORT uint32_t ComSN_WTPoolDestroy(ComSN_WTPool_t *Pool) {
    uint32_t live;
    {
        // The one place that holds both mutexes. Code that ever needs both must take them in this
        // order, or it can deadlock with this function.
        Hold idle(&Pool->IdleMutex);
        Hold threads(&Pool->ThreadMutex);
        // Closing still lets workers correct the counts, but ComSN_WTPoolThreadRequired now
        // answers 0, so those finishing a pass leave during the pause below.
        Pool->State = POOL_CLOSING;
        // An idle worker is in both counts, so the sum is not a number of threads; it is only
        // tested against zero.
        live = Pool->Threads + Pool->Idle;
    }
    if (live != 0) {
        const drav_Time tenSeconds{10, 0};
        drav_ThreadSleep(&tenSeconds);
    }
    Pool->State = POOL_INACTIVE;
    drav_MutexTerminate(&Pool->IdleMutex);
    drav_MutexTerminate(&Pool->ThreadMutex);
    return 0;
}

// Called by the worker on its own thread. A closing pool still accepts it, and the worker then
// leaves at its first ThreadRequired check.
KOVA_EXPORT uint32_t ComSN_WTPoolAddThread(ComSN_WTPool_t *Pool) {
    Hold hold(&Pool->ThreadMutex);
    if (Pool->State == POOL_INACTIVE) return COMSN_POOL_INACTIVE_RC;
    ++Pool->Threads;
    return 0;
}

KOVA_EXPORT uint32_t ComSN_WTPoolThreadIdle(ComSN_WTPool_t *Pool) {
    Hold hold(&Pool->IdleMutex);
    if (Pool->State == POOL_INACTIVE) return COMSN_POOL_INACTIVE_RC;
    ++Pool->Idle;
    return 0;
}

KOVA_EXPORT uint32_t ComSN_WTPoolThreadBusy(ComSN_WTPool_t *Pool) {
    bool another = false;
    {
        Hold hold(&Pool->IdleMutex);
        if (Pool->State == POOL_INACTIVE) return COMSN_POOL_INACTIVE_RC;
        if (Pool->Idle > 0) --Pool->Idle;
        // With one idle worker the count drops from 1 to 0, so nobody is left waiting and this
        // caller starts another.
        another = Pool->Idle == 0;
    }
    if (another) {
        uint32_t threads;
        {
            Hold hold(&Pool->ThreadMutex);
            threads = Pool->Threads;
        }
        // Size is a soft limit: with 11 threads and a size of 10 the warning is logged, and the
        // worker is started all the same.
        if (threads > Pool->Size)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV063012W, 2, unsigned(threads), unsigned(Pool->Size));
        startWorker(Pool);
    }
    return 0;
}

KOVA_EXPORT uint32_t ComSN_WTPoolRemoveThread(ComSN_WTPool_t *Pool) {
    bool last = false;
    {
        Hold hold(&Pool->ThreadMutex);
        if (Pool->State == POOL_INACTIVE) return COMSN_POOL_INACTIVE_RC;
        if (Pool->Threads > 0) --Pool->Threads;
        last = Pool->Threads == 0;
    }
    if (last) SupER_Log(SUPER_CONSOLE, kova::msg::QMV063011I, 3);
    return 0;
}

KOVA_EXPORT int32_t ComSN_WTPoolThreadRequired(ComSN_WTPool_t *Pool, uint32_t Passes) {
    Hold hold(&Pool->IdleMutex);
    if (Pool->State != POOL_ACTIVE) return 0;
    // Counts the other waiting workers, as the caller is not idle at this point. With size 10, a
    // worker leaves when 11 others wait and it has made 5 passes; after 4 passes it stays.
    return Pool->Idle > Pool->Size && Passes >= MIN_PASSES ? 0 : 1;
}

namespace {

void workerBody(void *Argument) {
    auto *pool = static_cast<ComSN_WTPool_t *>(Argument);
    // Not counted, so it must return without reaching ComSN_WTPoolRemoveThread below.
    if (ComSN_WTPoolAddThread(pool) != 0) return;
    uint32_t passes = 0, result = 0;
    while (result == 0 && ComSN_WTPoolThreadRequired(pool, passes) == 1) {
        result = ComSN_WTPoolThreadIdle(pool);
        if (result == 0) result = serveOne(pool);
        ++passes;
    }
    ComSN_WTPoolRemoveThread(pool);
}

} // namespace

KOVA_EXPORT void ComSN_WorkThread(void *Argument) {
    char name[64] = {};
    // The guard reports an exception by returning true with its name filled in, and the process is
    // then halted rather than left running with a worker missing.
    const bool raised = ComSN_Guarded(workerBody, Argument, name, sizeof name);
    if (raised) ComSN_HaltForException("ComSN_WorkThread", __LINE__, 4, name);
}

KOVA_EXPORT void SupOS_SNAAllocateDiag(const char *Text, int32_t LastError) {
    // Saved before anything else, since the library calls below may change errno. LastError only
    // decides whether a number is shown; the number itself is this one.
    const int error = errno;
    const char *target = std::getenv("KOVA_ALLOCATE_DIAG");
    // Unset means stderr, empty or "Off" means silence, and anything else is taken as a file name.
    if (target != nullptr && (target[0] == '\0' || std::strcmp(target, "Off") == 0)) return;
    char stamp[64] = {};
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%x %X", &local);
    char line[600];
    if (LastError != 0)
        std::snprintf(line, sizeof line, "ASYNC ALLOCATE: %s %s - last error was %ld\n", stamp, Text,
                      long(error));
    else
        std::snprintf(line, sizeof line, "ASYNC ALLOCATE: %s %s \n", stamp, Text);
    if (target == nullptr) {
        std::fputs(line, stderr);
        std::fflush(stderr);
        return;
    }
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (dir == nullptr) dir = "";
    const size_t n = std::strlen(dir);
    char path[1024];
    // Supplies whichever slashes the directory lacks: "var/reg/" and target "diag" give
    // "/var/reg/data/diag".
    std::snprintf(path, sizeof path, "%s%s%sdata/%s", dir[0] == '/' ? "" : "/", dir,
                  n > 0 && dir[n - 1] == '/' ? "" : "/", target);
    // A plain name under the region's data directory only, made owner-only and never through a link.
    FILE *f = nullptr;
    if (std::strchr(target, '/') == nullptr && std::strcmp(target, "..") != 0) {
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // If no stream can be made, the descriptor is closed here and f stays null, so the line
        // goes to stderr below. Otherwise fclose closes both.
        if (fd >= 0 && (f = fdopen(fd, "a")) == nullptr) close(fd);
    }
    if (f == nullptr) {
        std::fputs(line, stderr);
        std::fprintf(stderr, "ASYNC ALLOCATE: unable to open \"%s\"\n", path);
        std::fflush(stderr);
        return;
    }
    std::fputs(line, f);
    std::fclose(f);
}
