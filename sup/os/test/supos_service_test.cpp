// Service controller messages: with no controller (the normal case here) posts succeed and nothing halts;
// a controller that published its thread id gets the messages, one another user's objects are not read;
// the main process publishes its own id.
// The service state is decided once per process, so each case runs in a child of its own.
#include "sup/os/supos_service.h"

#include "sup/os/supos_threadmsg.h"
#include "sup/os/test/other_user.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

std::string name(const char *fixed, const std::string &region) {
    return std::string("/") + fixed + "kova." + region;
}

KOVATEST_CHILD(service_absent) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    for (uint32_t m : {64u, 66u, 65u, 9u})
        if (SupOS_PostThreadMessage(m, 1, 2) == 0) return 10 + static_cast<int>(m % 10);
    return 0; // not halted
}

// A stand-in controller: publishes its thread id and reads what the region posts.
KOVATEST_CHILD(service_present) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    const std::string region = SupPR_GetNames(SUPPR_NAME_REGION);
    int result = 1;
    std::thread controller([&] {
        if (SupOS_ThreadMsgCreate(nullptr) != 0) return;
        const std::string semName = name("supos_service_wksemaphore", region);
        sem_t *sem = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0600, static_cast<unsigned>(gettid()));
        if (sem == SEM_FAILED) return;
        std::thread region([] { SupOS_PostThreadMessage(64, 70000, 5 * 65536 + (70000 & 0xFFFF)); });
        region.join();
        SupOS_ThreadMessage msg{};
        if (SupOS_ThreadMsgGet(&msg, nullptr) == 0 && msg.Message == 1024 + 64 && msg.WParam == 70000 &&
            msg.LParam == 0x51170)
            result = 0;
        sem_close(sem);
        sem_unlink(semName.c_str());
        SupOS_ThreadMsgDestroy();
    });
    controller.join();
    return result;
}

KOVATEST_CHILD(service_export) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    const std::string region = SupPR_GetNames(SUPPR_NAME_REGION);
    pid_t publisher = 0;
    std::thread t([&] {
        publisher = gettid();
        SupOS_ExportThreadID();
    });
    t.join();
    const std::string semName = name("supos_kovamain_wksemaphore", region);
    sem_t *sem = sem_open(semName.c_str(), O_RDWR);
    int value = -1;
    if (sem != SEM_FAILED) {
        sem_getvalue(sem, &value);
        sem_close(sem);
    }
    sem_unlink(semName.c_str());
    shm_unlink(name("supos_kovamain_wkmutex", region).c_str());
    return value == publisher ? 0 : 1;
}

TEST(SupOSService, NoControllerMeansNoServiceAndNoHalt) {
    kovatest::TempRegion region;
    unsetenv("KOVA_NO_SERVICE");
    EXPECT_EQ(kovatest::runChild("service_absent"), 0);
    setenv("KOVA_NO_SERVICE", "1", 1);
    EXPECT_EQ(kovatest::runChild("service_absent"), 0);
    unsetenv("KOVA_NO_SERVICE");
}

TEST(SupOSService, PublishedControllerGetsTheMessage) {
    kovatest::TempRegion region;
    unsetenv("KOVA_NO_SERVICE");
    EXPECT_EQ(kovatest::runChild("service_present"), 0);
}

// A controller semaphore another user made names a thread of its choosing: it is not read, so the region
// acts as without a controller.
TEST(SupOSService, ControllerObjectsOfAnotherUserAreNotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    kovatest::TempRegion region;
    unsetenv("KOVA_NO_SERVICE");
    const std::string semName = name("supos_service_wksemaphore", region.regionName());
    ASSERT_TRUE(otheruser::asNobody([&] {
        sem_t *sem = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0666, 12345);
        return sem != SEM_FAILED && chmod(("/dev/shm/sem." + semName.substr(1)).c_str(), 0666) == 0;
    }));
    EXPECT_EQ(kovatest::runChild("service_absent"), 0);
    sem_unlink(semName.c_str());
}

TEST(SupOSService, ExportPublishesTheThreadIdAsTheCount) {
    kovatest::TempRegion region;
    EXPECT_EQ(kovatest::runChild("service_export"), 0);
}

} // namespace
