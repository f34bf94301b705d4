// Shared-memory pools and named mappings: pools shared between real processes at fixed addresses, the header
// word, occupied ranges, page protection of detached pools (faults seen from child processes), pool number
// checks that halt the region, and that nothing is left behind in /dev/shm.
#include "sup/os/supos_shmem.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// These tests create, open, detach, attach, destroy and unlink shared-memory pools and named
// mappings, and look at the results from more than one process. The fixture sets up a temporary
// region for each test, and child processes join it through the inherited KOVAREGION, so both
// sides arrive at the same object names. Pool 31 begins with a 4-byte size word in front of the
// user area, while pool 32 hands out its base address directly. A child reports the step that
// failed by its exit code. Destroying a pool ends this process's use of it, while its name stays
// until it is unlinked, so cleanup needs both calls.
char *const REGION_BASE = reinterpret_cast<char *>(0x70000000);
char *const TASKSH_BASE = reinterpret_cast<char *>(0x79c00000);
constexpr uint32_t REGION_SIZE = 1000000;
// The mapping holds the requested bytes plus the header word: 1000000 + 4 = 1000004.
constexpr uint32_t REGION_MAPPING = REGION_SIZE + 4;
// The exit value expected from runChild for a child killed by SIGSEGV: 128 + 11 = 139.
constexpr int SEGV_EXIT = 128 + SIGSEGV;

// POSIX shared memory shows up as files in /dev/shm on Linux. For a region named r1, pool 31 is
// /dev/shm/KOVA_r1_31_POOL.
std::string poolPath(int32_t pool) {
    return "/dev/shm/KOVA_" + std::string(SupPR_GetNames(SUPPR_NAME_REGION)) + "_" + std::to_string(pool) +
           "_POOL";
}
bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Children join the test's region by its name (KOVAREGION, inherited).
void joinRegion() {
    // 120 lies apart from the codes 10 and up that the children use for their own steps.
    if (SupPR_InitNames(nullptr) != 0) _exit(120);
}

// Ends every pool this process has and removes the test region's pool names.
void dropPools() {
    // The upper bound is included. A slot with a negative MapHandle has no open pool and is not
    // destroyed, but the unlink is tried for every number, because a name can outlive its
    // descriptor.
    for (int32_t pool = 0; pool <= STOMA_NUMHEAPDUMPSLOTS; ++pool) {
        if (SupOS_ShMemArray[pool].MapHandle >= 0) SupOS_SharedMemDestroy(pool, nullptr);
        SupOS_SharedMemUnlink(pool, nullptr);
    }
}

// SetUp sets the region names before each test, since the pool calls and poolPath build object
// names from them. TearDown also runs after a failed assertion, so a test that stops halfway
// leaves no pool mapped at a fixed address for the next one.
class ShmemTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    void TearDown() override {
        dropPools();
        for (int32_t pool : {1, 31, 32})
            EXPECT_FALSE(exists(poolPath(pool))) << pool;
    }
    kovatest::TempRegion region_;
};

} // namespace

KOVATEST_CHILD(openRegionPool) {
    joinRegion();
    void *userArea = nullptr;
    int32_t error = 0;
    // Opening takes the address of the user area, 4 past the base, whereas creation takes the base
    // itself.
    if (SupOS_SharedMemOpen(REGION_BASE + 4, &userArea, 31, 31, &error) != 0) return 10;
    if (userArea != REGION_BASE + 4 || SupOS_ShMemArray[31].Size != REGION_MAPPING) return 11;
    if (std::strcmp(REGION_BASE + 4 + 100, "written by the creator") != 0) return 12;
    std::strcpy(REGION_BASE + 4 + 200, "written by the opener");
    // This ends the pool in the child only; the parent goes on reading its own mapping.
    return SupOS_SharedMemDestroy(31, &error) == 0 ? 0 : 13;
}

TEST_F(ShmemTest, RegionPoolIsSharedAtItsAddressWithAnotherProcess) {
    void *userArea = nullptr;
    int32_t id = -1, error = 0;
    // The base is passed in and the user area comes back 4 bytes higher, behind the header word
    // that holds 1000004.
    ASSERT_EQ(SupOS_SharedMemCreate(REGION_SIZE, REGION_BASE, &userArea, 31, &id, &error), 0u) << error;
    EXPECT_EQ(userArea, REGION_BASE + 4);
    EXPECT_EQ(id, 31);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(REGION_BASE), REGION_MAPPING);
    EXPECT_EQ(SupOS_ShMemArray[31].Size, REGION_MAPPING);
    EXPECT_EQ(SupOS_ShMemArray[31].Base, REGION_BASE);
    EXPECT_TRUE(exists(poolPath(31)));
    std::strcpy(REGION_BASE + 4 + 100, "written by the creator");

    EXPECT_EQ(kovatest::runChild("openRegionPool"), 0);
    // The child has ended by now, so its text can only have come through the shared object.
    EXPECT_STREQ(REGION_BASE + 4 + 200, "written by the opener");
}

KOVATEST_CHILD(openTaskSharedPool) {
    joinRegion();
    void *userArea = nullptr;
    int32_t error = 0;
    if (SupOS_SharedMemOpen(TASKSH_BASE, &userArea, 32, 32, &error) != 0) return 10;
    if (userArea != TASKSH_BASE) return 11;
    // The size comes from the object, not from the first word (the trace area has overwritten it).
    if (SupOS_ShMemArray[32].Size != 65536) return 12;
    // The pool is detached and attached again before the write, so the last byte also shows that
    // attaching makes the pool writable up to its end.
    if (SupOS_SharedMemDetach(32, TASKSH_BASE, &error) != 0) return 13;
    if (SupOS_SharedMemAttach(32, TASKSH_BASE, &userArea, &error) != 0) return 14;
    TASKSH_BASE[65535] = 'z';
    return 0;
}

TEST_F(ShmemTest, TaskSharedPoolHasNoHeaderAndOpensWithItsRealSize) {
    void *userArea = nullptr;
    int32_t id = -1, error = 0;
    ASSERT_EQ(SupOS_SharedMemCreate(65536, TASKSH_BASE, &userArea, 32, &id, &error), 0u) << error;
    EXPECT_EQ(userArea, TASKSH_BASE);
    // Creation stores the size in the first word here too, but the user area starts on that word,
    // so the pool's user may overwrite it.
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(TASKSH_BASE), 65536u);
    EXPECT_EQ(SupOS_ShMemArray[32].Size, 65536u);
    // This destroys the stored size on purpose, before the child opens the pool.
    std::memcpy(TASKSH_BASE, "QMV49MTA", 8);

    EXPECT_EQ(kovatest::runChild("openTaskSharedPool"), 0);
    EXPECT_EQ(TASKSH_BASE[65535], 'z');
}

TEST_F(ShmemTest, OccupiedRangeFailsWithoutTouchingItOrLeavingAnObject) {
    // One occupied page at the start is enough to make the range unusable. MAP_FIXED_NOREPLACE
    // makes this mmap fail, too, if something is already there.
    void *other = mmap(REGION_BASE, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(other, REGION_BASE);
    std::strcpy(REGION_BASE, "someone else's");
    void *userArea = nullptr;
    int32_t error = 0;
    EXPECT_EQ(SupOS_SharedMemCreate(REGION_SIZE, REGION_BASE, &userArea, 31, nullptr, &error),
              SUPOS_SHMEM_EMAP);
    EXPECT_EQ(error, EEXIST);
    EXPECT_STREQ(REGION_BASE, "someone else's");
    EXPECT_FALSE(exists(poolPath(31)));
    // The slot must read as empty, or dropPools would take the failed pool for an open one.
    EXPECT_EQ(SupOS_ShMemArray[31].MapHandle, -1);
    munmap(other, 4096);
    // The failure blocked nothing: the same pool can be made once the range is free.
    EXPECT_EQ(SupOS_SharedMemCreate(REGION_SIZE, REGION_BASE, &userArea, 31, nullptr, &error), 0u);
}

// Creates pool 31 with the region control area and a region definition of the given SafetyLevel in it, runs
// the steps ("detach", "attach", "detach2": detach twice) and writes one byte at the offset from the start of
// the mapping. Exits 0 when the write went through.
KOVATEST_CHILD(touchAfterDetach) {
    joinRegion();
    const uint32_t safety = uint32_t(std::stoul(args.at(0)));
    const std::string steps = args.at(1);
    const uint32_t offset = uint32_t(std::stoul(args.at(2)));
    void *userArea = nullptr;
    int32_t error = 0;
    if (SupOS_SharedMemCreate(REGION_SIZE, REGION_BASE, &userArea, 31, nullptr, &error) != 0) return 10;
    // The mapping outlives its name, so the name can go now; after a fatal fault nothing in this
    // process would remove it.
    SupOS_SharedMemUnlink(31, nullptr); // this process may die by the fault
    // Detaching chooses its protection by the SafetyLevel of the region record, which is reached
    // through this pointer, so the pointer and the record are set up first. The record lies inside
    // the pool, directly behind the control area.
    ConCO_RCAptr = static_cast<RCA *>(userArea);
    auto *def = reinterpret_cast<RegRE_IEntry *>(static_cast<char *>(userArea) + sizeof(RCA));
    def->SafetyLevel = safety;
    ConCO_RCAptr->Perm.RegionRecord = def;
    if (SupOS_SharedMemDetach(31, userArea, &error) != 0) return 11;
    if (steps == "detach2" && SupOS_SharedMemDetach(31, userArea, &error) != 0) return 12;
    // Attaching must lift the protection again, for the whole pool at level 0 and for the guard
    // pages at level 1.
    if (steps == "attach" && SupOS_SharedMemAttach(31, userArea, nullptr, &error) != 0) return 13;
    *static_cast<volatile char *>(REGION_BASE + offset) = 1;
    return 0;
}

// Each case needs a child of its own, because the expected fault ends the process.
TEST_F(ShmemTest, DetachProtectsThePoolOrOnlyItsGuardPages) {
    // With 4096-byte pages, the guard at the start covers offsets 0 to 4095, and 4096 is writable
    // again. At the end, REGION_MAPPING - 4096 is 995908, in the page starting at 995328, and the
    // last byte, 1000003, is in the next page, starting at 999424. Both fault, so the guard at the
    // end spans two pages.
    struct Case {
        uint32_t safety;
        const char *steps;
        uint32_t offset;
        int exit;
    } cases[] = {
        {0, "detach", REGION_MAPPING / 2, SEGV_EXIT},
        {0, "detach", 4, SEGV_EXIT},
        {0, "attach", REGION_MAPPING / 2, 0},
        {1, "detach", REGION_MAPPING / 2, 0},
        {1, "detach", 0, SEGV_EXIT},
        {1, "detach", 4095, SEGV_EXIT},
        {1, "detach", 4096, 0},
        {1, "detach", REGION_MAPPING - 4096, SEGV_EXIT},
        {1, "detach", REGION_MAPPING - 1, SEGV_EXIT},
        {1, "detach2", REGION_MAPPING / 2, 0},
        {1, "attach", REGION_MAPPING - 1, 0},
        {2, "detach", REGION_MAPPING / 2, 0}, // any nonzero level protects only the guard pages
    };
    for (const Case &c : cases)
        EXPECT_EQ(kovatest::runChild("touchAfterDetach",
                                     {std::to_string(c.safety), c.steps, std::to_string(c.offset)}),
                  c.exit)
            << "SafetyLevel " << c.safety << ", " << c.steps << ", offset " << c.offset;
}

// Without region memory the condition message is not logged: the symptom record's MSN tells the checks apart.
TEST_F(ShmemTest, BadPoolNumbersAndAddressesHaltTheRegion) {
    // Slots keep their last base after a destroy: an earlier test of the program may have left one.
    char text[80];
    // The address in the message is the passed one less the 4-byte header: 0x70010004 becomes
    // 0x70010000. The slot's base is printed as it stands now, since the calls below compare
    // against that.
    std::snprintf(text, sizeof text, "Base Address mismatch %p 0x70010000", SupOS_ShMemArray[31].Base);
    // The cases keep only a pointer to this text, so the string has to live as long as they do.
    const std::string mismatch = text;
    // In the last case the size is 0x20000000 + 4 = 536870916 bytes. From 0x70000000 that ends at
    // 0x90000004, beyond the 2 GiB limit of 0x80000000.
    struct Case {
        std::function<void()> call;
        uint32_t msn;
        const char *diag;
    } cases[] = {
        {[] { SupOS_SharedMemCreate(100, nullptr, nullptr, 33, nullptr, nullptr); }, 101,
         "Invalid PoolNum 33"},
        {[] { SupOS_SharedMemCreate(100, nullptr, nullptr, -1, nullptr, nullptr); }, 102,
         "Invalid PoolNum -1"},
        {[] { SupOS_SharedMemOpen(nullptr, nullptr, 33, 33, nullptr); }, 105, "Invalid PoolNum 33"},
        {[] { SupOS_SharedMemOpen(nullptr, nullptr, 31, 32, nullptr); }, 107,
         "PoolNum - ShMemId mismatch 31 32"},
        {[] { SupOS_SharedMemDetach(33, nullptr, nullptr); }, 109, "Invalid PoolNum 33"},
        {[] { SupOS_SharedMemAttach(40, REGION_BASE, nullptr, nullptr); }, 113, "Invalid ShMemId 40"},
        {[] { SupOS_SharedMemDestroy(-5, nullptr); }, 118, "Invalid ShMemId -5"},
        {[] { SupOS_SharedMemDetach(31, REGION_BASE + 0x10004, nullptr); }, 111, mismatch.c_str()},
        {[] { SupOS_SharedMemAttach(31, REGION_BASE + 0x10004, nullptr, nullptr); }, 115, mismatch.c_str()},
        {[] { SupOS_SharedMemCreate(0x20000000, REGION_BASE, nullptr, 31, nullptr, nullptr); }, 103,
         "Pool 31 at 0x70000000 of 536870916 bytes does not end below 2 GiB"},
    };
    for (const Case &c : cases) {
        // The call runs in a forked process, so the halt does not end the test program. The exit
        // status keeps the low 8 bits of 666, which is 154. The symptom record is written to the
        // region directory, where the parent can read it.
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(666 % 256), "") << c.diag;
        const std::string symptoms = kovatest::readSymptoms(region_.regionDir());
        EXPECT_EQ(kovatest::countSymptoms(symptoms, c.msn, c.diag), 1u) << c.msn << " " << c.diag << " in\n"
                                                                        << symptoms;
    }
}

TEST_F(ShmemTest, SecondDestroyFailsWithoutClosingAnotherDescriptor) {
    int32_t error = 0;
    ASSERT_EQ(SupOS_SharedMemCreate(4096, nullptr, nullptr, 5, nullptr, &error), 0u);
    EXPECT_EQ(SupOS_SharedMemDestroy(5, &error), 0u);
    // open returns the lowest free descriptor number. If the second destroy closed the pool's old
    // number again, it would hit this descriptor.
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC); // most likely the pool's old number
    EXPECT_EQ(SupOS_SharedMemDestroy(5, &error), SUPOS_SHMEM_ECLOSE);
    EXPECT_EQ(error, EBADF);
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that this one is still
    // open.
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
    // The name is still there after the destroy, and the unlink works without an open pool.
    EXPECT_EQ(SupOS_SharedMemUnlink(5, &error), 0u);
    EXPECT_FALSE(exists(poolPath(5)));
}

// An empty slot has -1 in MapHandle and not 0, because 0 is a valid descriptor number.
TEST_F(ShmemTest, DestroyEmptiesThePoolsSlot) {
    int32_t error = 0;
    void *user = nullptr;
    ASSERT_EQ(SupOS_SharedMemCreate(4096, nullptr, &user, 5, nullptr, &error), 0u);
    EXPECT_EQ(SupOS_SharedMemDestroy(5, &error), 0u);
    EXPECT_EQ(SupOS_ShMemArray[5].Base, nullptr);
    EXPECT_EQ(SupOS_ShMemArray[5].Size, 0u);
    EXPECT_EQ(SupOS_ShMemArray[5].MapHandle, -1);
}

// Creation without a region name would share one object between every process that has none.
KOVATEST_CHILD(createWithoutRegion) {
    // joinRegion is left out on purpose, so this process has no region name when it creates the
    // pool.
    int32_t error = 0;
    const uint32_t rc = SupOS_SharedMemCreate(4096, nullptr, nullptr, 5, nullptr, &error);
    return rc == SUPOS_SHMEM_ECREATE && error == EINVAL ? 0 : 1;
}

// A creation whose memory cannot be had fails there and removes what it made.
KOVATEST_CHILD(createBeyondFileSizeLimit) {
    joinRegion();
    // By default SIGXFSZ would kill the process at the limit. With the signal ignored, the system
    // call fails with EFBIG, which the creation can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is 1 MiB and the pool asks for 2 MiB, so providing the memory fails after the
    // object has been made.
    struct rlimit limit = {1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    int32_t error = 0;
    if (SupOS_SharedMemCreate(2 << 20, nullptr, nullptr, 5, nullptr, &error) != SUPOS_SHMEM_ECREATE)
        return 11;
    if (error != EFBIG) return 12;
    return access(poolPath(5).c_str(), F_OK) != 0 ? 0 : 13;
}

TEST_F(ShmemTest, CreationFailsCleanlyWithoutRegionOrMemory) {
    // Children inherit the environment, so this takes the region name away from the first child.
    // It is set again for the second, which joins the region.
    unsetenv("KOVAREGION");
    EXPECT_EQ(kovatest::runChild("createWithoutRegion"), 0);
    setenv("KOVAREGION", region_.regionName().c_str(), 1);
    EXPECT_EQ(kovatest::runChild("createBeyondFileSizeLimit"), 0);
}

// Creates pool 31 with KOVA_LOCK_REGION_POOL set, its standard error in the file args[0].
KOVATEST_CHILD(createLocked) {
    joinRegion();
    // Redirected before the creation, so that the steps it reports land in the file.
    if (std::freopen(args.at(0).c_str(), "w", stderr) == nullptr) return 10;
    setenv("KOVA_LOCK_REGION_POOL", "1", 1);
    void *userArea = nullptr;
    // The result must be 0 whether or not the system lets this process lock the memory.
    const uint32_t rc = SupOS_SharedMemCreate(65536, REGION_BASE, &userArea, 31, nullptr, nullptr);
    SupOS_SharedMemUnlink(31, nullptr);
    return rc == 0 ? 0 : 11;
}

TEST_F(ShmemTest, LockingTheRegionPoolReportsItsStepsAndNeverFailsCreation) {
    const std::string log = region_.dataPath() + "/lock.err";
    EXPECT_EQ(kovatest::runChild("createLocked", {log}), 0);
    const std::string text = kovatest::readFile(log);
    const size_t begin = text.find("BEGIN Locking region pool in memory\n");
    const size_t limits = text.find("\n    getrlimit RLIMIT_MEMLOCK Cur ");
    const size_t end = text.find("\nEND   Locking region pool in memory\n");
    EXPECT_NE(begin, std::string::npos) << text;
    // A missing text gives npos, the largest value, so these comparisons also fail when the limits
    // line is absent, besides checking the order.
    EXPECT_LT(begin, limits) << text;
    EXPECT_LT(limits, end) << text;
    EXPECT_NE(end, std::string::npos) << text;
}

TEST_F(ShmemTest, NamedMappingIsCreatedOnceAndSharedByName) {
    SupOS_NamedShMem first = {}, second = {}, opened = {};
    const std::string name = "t" + region_.regionName();
    for (SupOS_NamedShMem *r : {&first, &second, &opened})
        std::strcpy(r->Name, name.c_str());
    // Only the two creating records get a size; the size in opened has to come from the object.
    first.Size = second.Size = 8192;
    int32_t error = -1;
    ASSERT_EQ(SupOS_NamedSharedMemCreate(&first, &error), 0u);
    EXPECT_EQ(first.Created, 1u);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(exists("/dev/shm/KOVA_NAMEDMEM_" + name));
    // Offset 8000 is in the second page of the 8192 bytes, so the text also shows that more than
    // the first page is shared.
    std::strcpy(static_cast<char *>(first.View) + 8000, "shared");

    ASSERT_EQ(SupOS_NamedSharedMemCreate(&second, &error), 0u);
    EXPECT_EQ(second.Created, 0u);
    // The call succeeds although error is EEXIST: here the code only says that the mapping was
    // there before, as Created does.
    EXPECT_EQ(error, EEXIST);
    EXPECT_STREQ(static_cast<char *>(second.View) + 8000, "shared");

    ASSERT_EQ(SupOS_NamedSharedMemOpen(&opened, &error), 0u);
    EXPECT_EQ(opened.Size, 8192u);
    EXPECT_STREQ(static_cast<char *>(opened.View) + 8000, "shared");

    for (SupOS_NamedShMem *r : {&first, &second, &opened})
        EXPECT_EQ(SupOS_NamedSharedMemClose(r, &error), 0u);
    // A record can be closed once; closing it again is reported as an error.
    EXPECT_EQ(SupOS_NamedSharedMemClose(&first, &error), SUPOS_SHMEM_ECLOSE);
    // The unlink still works with a closed record.
    EXPECT_EQ(SupOS_NamedSharedMemUnlink(&first, &error), 0u);
    EXPECT_FALSE(exists("/dev/shm/KOVA_NAMEDMEM_" + name));
    // Opening never makes a missing object: it fails with ENOENT once the name is gone.
    EXPECT_EQ(SupOS_NamedSharedMemOpen(&opened, &error), SUPOS_SHMEM_ECREATE);
    EXPECT_EQ(error, ENOENT);
}
