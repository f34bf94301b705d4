// Dump synchronisation: the walk over the chain of task control areas and the dump event that ends it. The
// event is a POSIX named semaphore used as a binary auto-reset event ("/kova.<region>.supos_dump_event"):
// created signalled is value 1, set posts only while the value is 0, a wait takes it back to 0. Handles are
// kept open for the life of the process, so a signal survives until the other side has opened the event.
#include "sup/os/supos_dump.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/os/src/supos_shmobj.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace {

std::string eventName(const char *region) {
    return std::string("/kova.") + region + ".supos_dump_event";
}

// Gives a semaphore just made the region's group; semaphores live as files under /dev/shm.
void secureEvent(const std::string &name, const SupOS_SecurityAttributes &rights) {
    if (rights.Descriptor != SUPOS_SECURITY_REGION) return;
    const std::string path = std::string(supos_own::kShmDirectory) + "sem." + name.substr(1);
    if (rights.Group >= 0)
        (void)chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(rights.Group));
    (void)chmod(path.c_str(), rights.Mode);
}

// A handle of the region's dump event, made with initial value initial when it does not exist; *existed says
// whether it did. Null when it cannot be had. Handles are never closed (the system counts the opens of one
// name in a process), so the event outlives whichever side opened it first.
sem_t *openEvent(unsigned initial, bool *existed) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    if (region == nullptr || *region == '\0') return nullptr;
    const std::string name = eventName(region);
    // Made owner-only, then opened to the region's group: never open to others even for a moment.
    sem_t *sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, initial);
    if (sem != SEM_FAILED) {
        SupOS_SecurityAttributes rights;
        SupOS_GetSecurityAttributes(9, 0, &rights);
        secureEvent(name, rights);
        *existed = false;
        return sem;
    }
    if (errno != EEXIST) return nullptr;
    sem = supos_shm::openSemaphore(name.c_str(), "dump event");
    *existed = true;
    return sem != SEM_FAILED ? sem : nullptr;
}

} // namespace

KOVA_EXPORT TCA *SupOS_NextDumpTCA(TCA **cursor) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", static_cast<void *>(cursor));
    if (cursor == nullptr || ConCO_RCAptr == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    RCA *rca = ConCO_RCAptr;
    if (*cursor == nullptr) {
        SupPR_MutexLockFP(&rca->TaskMutex);
        *cursor = static_cast<TCA *>(rca->TCAChain.get());
    } else {
        *cursor = (*cursor)->ChainNext.get();
    }
    if (*cursor == nullptr) SupOS_TCADumpSignal();
    INFTR_EXIT_VOID();
    return *cursor;
}

KOVA_EXPORT uint32_t SupOS_TCADumpSignal(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    bool existed = false;
    sem_t *event = openEvent(1, &existed);
    if (event != nullptr && existed) {
        // Set: the value goes to 1 whatever it was, never beyond while this is the only setter.
        int value = 0;
        if (sem_getvalue(event, &value) == 0 && value == 0) sem_post(event);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupOS_TCADumpWait(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    RCA *rca = ConCO_RCAptr;
    // The region's dumping thread is the holder of the chain mutex.
    if (rca == nullptr || rca->TaskMutex.OwnerThread != drav_ThreadSelf()) INFTR_RETURN_RC(0);
    bool existed = false;
    sem_t *event = openEvent(0, &existed);
    // Without the event (one another user made is refused) there is nothing to wait for; the chain mutex is
    // let go all the same, or the task chain would stay locked.
    while (event != nullptr && sem_wait(event) != 0 && errno == EINTR) {
    }
    SupPR_MutexUnlockFP(&rca->TaskMutex);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT int32_t SupOS_DumpEventRemove(const char *region) {
    if (region == nullptr || *region == '\0') return EINVAL;
    return sem_unlink(eventName(region).c_str()) == 0 ? 0 : errno;
}
