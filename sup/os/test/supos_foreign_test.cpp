// Objects another local user makes first under the region's names: a pool, a system mutex arena, the dump
// event and a file the region writes are refused with a service line that names them and their owner, and
// the region never uses them; what the region makes gives that user nothing; an arena whose contents do not
// hold is not followed. The other user is nobody (a child that drops to uid 65534, so these need root);
// whatever the region does runs in a child of its own (it builds the security package, which sets the umask).
#include "sup/os/src/supos_sysarena.h"
#include "sup/os/src/supos_mutexint.h"
#include "sup/os/supos_dump.h"
#include "sup/os/supos_security.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/test/other_user.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace supos_foreign_test {

using otheruser::asNobody;
using otheruser::NOBODY;

// Makes the shared-memory object name (with its '/') of size bytes with rights mode, as the calling user.
bool plantObject(const std::string &name, mode_t mode, off_t size) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, mode) == 0 && ftruncate(fd, size) == 0;
    close(fd);
    return ok;
}

// What body wrote to standard error: the service lines of the call.
std::string stderrOf(const std::function<void()> &body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

bool names(const std::string &said, const std::string &object) {
    return said.find(object) != std::string::npos && said.find("nobody (65534)") != std::string::npos;
}

std::string poolObject() {
    char name[SUPOS_SHMEM_NAME_SIZE];
    SupOS_SharedMemName(SUPOS_POOL_REGION, name, nullptr, 0);
    return std::string("/") + name;
}

std::string arenaObject() {
    return std::string("/kova.") + SupPR_GetNames(SUPPR_NAME_REGION) + ".sysobj";
}

std::string dumpEvent() {
    return std::string("/kova.") + SupPR_GetNames(SUPPR_NAME_REGION) + ".supos_dump_event";
}

class ForeignObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
    }
    void TearDown() override {
        if (geteuid() != 0) return;
        shm_unlink(poolObject().c_str());
        shm_unlink(arenaObject().c_str());
        sem_unlink(dumpEvent().c_str());
    }
    kovatest::TempRegion region_;
};

} // namespace supos_foreign_test

using namespace supos_foreign_test;

// The region's pool over an object it may not use: creation and opening both refuse it, and say why.
// args: what the service line must hold.
KOVATEST_CHILD(refused_pool) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    void *user = nullptr;
    int32_t id = 0, createError = 0, openError = 0;
    uint32_t createRc = 0, openRc = 0;
    const std::string said = stderrOf([&] {
        createRc = SupOS_SharedMemCreate(4096, nullptr, &user, SUPOS_POOL_REGION, &id, &createError);
        openRc = SupOS_SharedMemOpen(nullptr, &user, SUPOS_POOL_REGION, SUPOS_POOL_REGION, &openError);
    });
    KOVATEST_CHILD_CHECK(createRc == SUPOS_SHMEM_ECREATE && createError == EACCES);
    KOVATEST_CHILD_CHECK(openRc == SUPOS_SHMEM_ECREATE && openError == EACCES);
    KOVATEST_CHILD_CHECK(SupOS_ShMemArray[SUPOS_POOL_REGION].MapHandle < 0);
    KOVATEST_CHILD_CHECK(said.find(poolObject()) != std::string::npos);
    KOVATEST_CHILD_CHECK(said.find(args.at(0)) != std::string::npos);
    return 0;
}

TEST_F(ForeignObjects, PoolObjectPlantedByAnotherUserIsRefused) {
    ASSERT_TRUE(asNobody([] { return plantObject(poolObject(), 0666, 8192); }));
    EXPECT_EQ(kovatest::runChild("refused_pool", {"nobody (65534)"}), 0);
}

// An object of the region's own user that others may use is no region object either.
TEST_F(ForeignObjects, OwnObjectOpenToOthersIsRefused) {
    ASSERT_TRUE(plantObject(poolObject(), 0666, 8192));
    EXPECT_EQ(kovatest::runChild("refused_pool", {"open to other users"}), 0);
}

// Makes the pool and leaves its object for the test to look at.
KOVATEST_CHILD(make_pool) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    void *user = nullptr;
    int32_t id = 0, error = 0;
    KOVATEST_CHILD_CHECK(SupOS_SharedMemCreate(4096, nullptr, &user, SUPOS_POOL_REGION, &id, &error) == 0);
    SupOS_SharedMemDestroy(SUPOS_POOL_REGION, &error);
    return 0;
}

TEST_F(ForeignObjects, RegionPoolGivesAnotherUserNothing) {
    ASSERT_EQ(kovatest::runChild("make_pool"), 0);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm" + poolObject()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IRWXO, 0u);
    EXPECT_TRUE(asNobody([] { return shm_open(poolObject().c_str(), O_RDONLY, 0) < 0 && errno == EACCES; }));
}

// A stale name another user holds cannot be removed by the region's user: the call fails and says whose it
// is.
KOVATEST_CHILD(unlink_foreign_pool) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    if (setresgid(NOBODY - 1, NOBODY - 1, NOBODY - 1) != 0 ||
        setresuid(NOBODY - 1, NOBODY - 1, NOBODY - 1) != 0)
        return 121;
    int32_t error = 0;
    uint32_t rc = 0;
    const std::string said = stderrOf([&] { rc = SupOS_SharedMemUnlink(SUPOS_POOL_REGION, &error); });
    KOVATEST_CHILD_CHECK(rc == SUPOS_SHMEM_ECLOSE && error == EACCES); // glibc's word for the sticky refusal
    KOVATEST_CHILD_CHECK(names(said, "/dev/shm" + poolObject()));
    return 0;
}

TEST_F(ForeignObjects, StalePoolNameOfAnotherUserCannotBeRemovedAndIsNamed) {
    ASSERT_TRUE(asNobody([] { return plantObject(poolObject(), 0600, 4096); }));
    EXPECT_EQ(kovatest::runChild("unlink_foreign_pool"), 0);
}

// The first mutex of the region meets the arena another user made: it is refused, nothing is mapped.
KOVATEST_CHILD(foreign_arena) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    SupOS_SecurityAttributes rights;
    SupOS_GetSecurityAttributes(11, 0, &rights);
    uint32_t handle = 0;
    bool existed = false;
    int rc = 0;
    const std::string said =
        stderrOf([&] { rc = supos::SysCreate("FOREIGN", false, rights, &handle, &existed); });
    KOVATEST_CHILD_CHECK(rc == std::stoi(args.at(0)) && handle == 0);
    KOVATEST_CHILD_CHECK(!supos::ArenaOf(false).Ready.load());
    KOVATEST_CHILD_CHECK(said.find(arenaObject()) != std::string::npos);
    KOVATEST_CHILD_CHECK(args.at(0) != std::to_string(EACCES) || names(said, arenaObject()));
    return 0;
}

TEST_F(ForeignObjects, SystemMutexArenaPlantedByAnotherUserIsRefused) {
    ASSERT_TRUE(asNobody([] { return plantObject(arenaObject(), 0666, 1 << 20); }));
    EXPECT_EQ(kovatest::runChild("foreign_arena", {std::to_string(EACCES)}), 0);
}

TEST_F(ForeignObjects, ArenaWhoseLinksLeaveItIsNotFollowed) {
    // The region user's own object, with a valid header but a free list that points past the slots.
    const std::string name = arenaObject();
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0); // more than an arena's size; sparse
    supos::ArenaHeader h = {};
    std::memcpy(h.Magic, "KOVASYS1", 8);
    h.Version = 1;
    h.SlotCount = h.BucketCount = supos::kRegionSlots;
    h.Ready = 1;
    h.FreeHead = supos::kRegionSlots + 7;
    ASSERT_EQ(pwrite(fd, &h, offsetof(supos::ArenaHeader, DirLock), 0),
              ssize_t(offsetof(supos::ArenaHeader, DirLock)));
    close(fd);
    EXPECT_EQ(kovatest::runChild("foreign_arena", {std::to_string(EPROTO)}), 0);
}

// The dump event another user made is never posted.
KOVATEST_CHILD(foreign_dump_event) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    const std::string said = stderrOf([] { SupOS_TCADumpSignal(); });
    KOVATEST_CHILD_CHECK(names(said, "/dev/shm/sem." + dumpEvent().substr(1)));
    return 0;
}

TEST_F(ForeignObjects, DumpEventPlantedByAnotherUserIsNotUsed) {
    ASSERT_TRUE(asNobody([] {
        sem_t *s = sem_open(dumpEvent().c_str(), O_CREAT | O_EXCL, 0666, 0);
        return s != SEM_FAILED && chmod(("/dev/shm/sem." + dumpEvent().substr(1)).c_str(), 0666) == 0;
    }));
    EXPECT_EQ(kovatest::runChild("foreign_dump_event"), 0);
    sem_t *s = sem_open(dumpEvent().c_str(), 0);
    ASSERT_NE(s, SEM_FAILED);
    int value = -1;
    EXPECT_EQ(sem_getvalue(s, &value), 0);
    EXPECT_EQ(value, 0) << "the region posted the planted event";
    sem_close(s);
}

// args: a file another user planted, a symbolic link to a file of the region's user, that file, an own file.
KOVATEST_CHILD(foreign_files) {
    if (SupPR_InitNames(nullptr) != 0) return 120;
    const std::string &planted = args.at(0), &link = args.at(1), &target = args.at(2), &own = args.at(3);
    int fd = 0;
    const std::string said =
        stderrOf([&] { fd = SupOS_open(planted.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660); });
    KOVATEST_CHILD_CHECK(fd == -1 && errno == EACCES);
    KOVATEST_CHILD_CHECK(names(said, planted));
    KOVATEST_CHILD_CHECK(SupOS_fopen(planted.c_str(), "w") == nullptr && errno == EACCES);
    KOVATEST_CHILD_CHECK(SupOS_open(link.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660) == -1 &&
                         errno == ELOOP);
    KOVATEST_CHILD_CHECK(kovatest::readFile(target) == "region data");
    // The process's own file is written, and truncated only when asked.
    fd = SupOS_open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
    KOVATEST_CHILD_CHECK(fd >= 0 && write(fd, "new", 3) == 3 && close(fd) == 0);
    KOVATEST_CHILD_CHECK(kovatest::readFile(own) == "new");
    // Nor is another user's file read, or one behind a link; the process's own is.
    KOVATEST_CHILD_CHECK(SupOS_open(planted.c_str(), O_RDONLY) == -1 && errno == EACCES);
    KOVATEST_CHILD_CHECK(SupOS_open(link.c_str(), O_RDONLY) == -1 && errno == ELOOP);
    fd = SupOS_open(own.c_str(), O_RDONLY);
    KOVATEST_CHILD_CHECK(fd >= 0 && close(fd) == 0);
    return 0;
}

TEST_F(ForeignObjects, FilesOfAnotherUserOrBehindALinkAreNeitherWrittenNorRead) {
    // A directory every user may write, as /tmp is.
    char made[] = "/tmp/supos_foreign.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string shared = made;
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/T1.public.kovausr", link = shared + "/T1.task.kovausr";
    const std::string target = region_.regionDir() + "/console.000001", own = shared + "/own";
    kovatest::writeFile(target, "region data");
    kovatest::writeFile(own, "old contents");
    ASSERT_TRUE(asNobody([&] {
        const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && write(fd, "planted", 7) == 7 && fchmod(fd, 0666) == 0 && close(fd) == 0 &&
               symlink(target.c_str(), link.c_str()) == 0;
    }));
    EXPECT_EQ(kovatest::runChild("foreign_files", {planted, link, target, own}), 0);
    EXPECT_EQ(kovatest::readFile(planted), "planted");
    std::error_code ec;
    std::filesystem::remove_all(shared, ec);
}
