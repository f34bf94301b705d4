// Service controller messages. The thread id travels as a semaphore's value: a reader takes the named
// mutex and reads the value with sem_getvalue, so it never lowers the count another reader sees. POSIX
// semaphores outlive their processes, so a publisher unlinks any old one before it makes its own.
#include "sup/os/supos_service.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/os/src/supos_shmobj.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

enum ServiceState { UNDECIDED = 0, NO_SERVICE = 1, SERVICE = 2 };
ServiceState serviceState = UNDECIDED;
uint32_t controllerThread = 0;

std::string objectName(const char *fixed) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    return std::string("/") + fixed + "kova." + (region != nullptr ? region : "");
}

// The named mutex: one robust, process-shared mutex in a small shared-memory object.
pthread_mutex_t *mapMutex(const std::string &name, bool create) {
    const int fd = create ? shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660)
                          : shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Another user may have made the controller's objects: only the region user's own are read.
    if (!create && !supos_own::ownObjectFd(fd, "service controller mutex", name.c_str())) {
        ::close(fd);
        return nullptr;
    }
    if (create && ftruncate(fd, sizeof(pthread_mutex_t)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto *m = static_cast<pthread_mutex_t *>(p);
    if (create) {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(m, &a);
        pthread_mutexattr_destroy(&a);
    }
    return m;
}

void lock(pthread_mutex_t *m) {
    if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

// Reads the controller's thread id; 0 when its objects are missing.
uint32_t resolveController() {
    sem_t *sem = supos_shm::openSemaphore(objectName("supos_service_wksemaphore").c_str(),
                                          "service controller semaphore");
    if (sem == SEM_FAILED) return 0;
    pthread_mutex_t *m = mapMutex(objectName("supos_service_wkmutex"), false);
    if (m == nullptr && errno == EACCES) {
        sem_close(sem);
        return 0;
    }
    int value = 0;
    if (m != nullptr) lock(m);
    sem_getvalue(sem, &value);
    if (m != nullptr) {
        pthread_mutex_unlock(m);
        munmap(m, sizeof *m);
    }
    sem_close(sem);
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

} // namespace

KOVA_EXPORT int32_t SupOS_PostThreadMessage(uint32_t message, uint64_t wparam, uint64_t lparam) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(message=%u)", message);
    if (serviceState == UNDECIDED) {
        // No controller exists on this platform unless one published its objects: that is "no service",
        // never a region halt.
        controllerThread = std::getenv("KOVA_NO_SERVICE") != nullptr ? 0 : resolveController();
        serviceState = controllerThread != 0 ? SERVICE : NO_SERVICE;
    }
    int32_t ret = 1;
    if (serviceState == SERVICE)
        ret = SupOS_ThreadMsgPost(controllerThread, SUPOS_SERVICE_MESSAGE_BASE + message, wparam, lparam,
                                  nullptr) == 0;
    INFTR_EXIT_VALUE(ret, 0);
    return ret;
}

KOVA_EXPORT void SupOS_ExportThreadID(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    const std::string mutexName = objectName("supos_kovamain_wkmutex");
    const std::string semName = objectName("supos_kovamain_wksemaphore");
    // Left by an earlier main process of this region: replace, never reuse a stale id.
    shm_unlink(mutexName.c_str());
    pthread_mutex_t *m = mapMutex(mutexName, true);
    if (m == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058406E, 0, "CreateMutex", mutexName.c_str(), errno);
        INFTR_RETURN_VOID();
    }
    lock(m);
    sem_unlink(semName.c_str());
    sem_t *sem = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0660, static_cast<unsigned>(gettid()));
    if (sem == SEM_FAILED) {
        const int error = errno;
        pthread_mutex_unlock(m);
        munmap(m, sizeof *m);
        shm_unlink(mutexName.c_str());
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058406E, 0, "CreateSemaphore", semName.c_str(), error);
        INFTR_RETURN_VOID();
    }
    pthread_mutex_unlock(m);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupOS_UnexportThreadID(void) {
    shm_unlink(objectName("supos_kovamain_wkmutex").c_str());
    sem_unlink(objectName("supos_kovamain_wksemaphore").c_str());
}
