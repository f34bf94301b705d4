// The probe of a program's area: null, cut short by an unmapped page, a read-only page written, and an area
// that is whole; the probe changes nothing, and a forked child probes its own memory.
#include "sup/os/supos_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SupOSArea, AnAreaIsUsableOnlyWhenEveryByteOfItCanBeReachedAsTheCommandWill) {
    const long page = sysconf(_SC_PAGESIZE);
    // Three pages: read-write, read-only, unmapped.
    auto *base = static_cast<uint8_t *>(
        mmap(nullptr, size_t(3 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    std::memset(base, 0x5a, size_t(page));
    ASSERT_EQ(mprotect(base + page, size_t(page), PROT_READ), 0);
    ASSERT_EQ(munmap(base + 2 * page, size_t(page)), 0);
    struct Case {
        const char *what;
        const void *area;
        uint32_t length;
        int32_t write, usable;
    };
    const Case cases[] = {
        {"null", nullptr, 10, 0, 0},
        {"null of length 0", nullptr, 0, 1, 1},
        {"whole page written", base, uint32_t(page), 1, 1},
        {"into a read-only page, read", base + page - 10, 100, 0, 1},
        {"into a read-only page, written", base + page - 10, 100, 1, 0},
        {"ending at an unmapped page", base + 2 * page - 10, 100, 0, 0},
        {"a byte short of the unmapped page", base + 2 * page - 10, 10, 0, 1},
        {"wrapping the address space", reinterpret_cast<const void *>(~uintptr_t(0) - 4), 10, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SupOS_AreaUsable(c.area, c.length, c.write), c.usable) << c.what;
    for (long i = 0; i < page; ++i)
        ASSERT_EQ(base[i], 0x5a) << "the written probe put every byte back";
    munmap(base, size_t(2 * page));
}

// The probe reads through the process's own id, which it keeps: a forked child must probe its own memory.
TEST(SupOSArea, AForkedChildProbesItsOwnMemoryNotItsParents) {
    std::vector<char> here(16); // not on the stack, which needs no probe
    ASSERT_EQ(SupOS_AreaUsable(here.data(), 16, 1), 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A page only the child has: the parent has nothing mapped at that address.
        void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        _exit(page != MAP_FAILED && SupOS_AreaUsable(page, 4096, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
