// Resource usage, process memory, the clock, the uname record, the stack extent and the diagnostic
// facility's memory probe, and the debugging heap's stack position.
#include "base/procwords.h"
#include "platform/dce/dce.h"
#include "sup/os/supos_clock.h"
#include "sup/os/supos_stack.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/os/src/supos_procfs.h"
#include "sup/pr/suppr_exc.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The seconds are widened before the multiplication, because in 32 bits the product would wrap
// from 4295 seconds on (4295000000 is more than 4294967295).
uint64_t micros(uint32_t seconds, uint32_t microseconds) {
    return uint64_t(seconds) * 1000000 + microseconds;
}
uint64_t micros(const timeval &t) {
    return uint64_t(t.tv_sec) * 1000000 + uint64_t(t.tv_usec);
}

TEST(SupOSSystemInfo, RecordsTimesFaultsAndReadWriteCalls) {
    SupOS_ResourceUsage first, second;
    struct rusage before, after;
    // The two getrusage calls enclose both records. CPU times only grow, so the first record can't
    // lie below before, nor the second above after, and the test needs no tolerance as long as
    // this order is kept.
    getrusage(RUSAGE_SELF, &before);
    ASSERT_EQ(SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &first), 0);
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    ASSERT_GE(null, 0);
    char byte = 0;
    // One byte per call makes the number of calls the thing measured: 25 reads and 25 writes must
    // show as at least 25 each. Taking the records may add calls of its own, hence "at least" in
    // the checks below.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(read(zero, &byte, 1), 1);
        ASSERT_EQ(write(null, &byte, 1), 1);
    }
    close(zero);
    close(null);
    ASSERT_EQ(SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &second), 0);
    getrusage(RUSAGE_SELF, &after);

    EXPECT_LE(micros(before.ru_utime), micros(first.UserSeconds, first.UserMicroseconds));
    EXPECT_LE(micros(second.UserSeconds, second.UserMicroseconds), micros(after.ru_utime));
    EXPECT_LE(micros(before.ru_stime), micros(first.SystemSeconds, first.SystemMicroseconds));
    EXPECT_LE(micros(second.SystemSeconds, second.SystemMicroseconds), micros(after.ru_stime));
    // The microseconds are only the part below a full second; whole seconds belong in the other
    // word.
    EXPECT_LT(first.UserMicroseconds, 1000000u);
    EXPECT_GT(second.MinorFaults, 0u);
    EXPECT_GE(second.BlockInput - first.BlockInput, 25u);
    EXPECT_GE(second.BlockOutput - first.BlockOutput, 25u);
    // Words without a source stay 0.
    const uint32_t *words = reinterpret_cast<const uint32_t *>(&second);
    for (int w : {4, 5, 6, 7, 9, 10, 13, 14, 15, 16, 17})
        EXPECT_EQ(words[w], 0u) << "word " << w;
}

// A field is its whole name before the colon, found on whichever line it stands, in the order asked or not;
// a name missing from the file or without a number is not found, and the scan that ends once the rest are
// found loses none.
TEST(SupOSSystemInfo, StatusStyleFieldsAreFoundByTheirWholeNameOnAnyLine) {
    char path[] = "/tmp/kovatest.procfsXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The decoys surround the wanted names: syscrx begins with syscr, sysc is the beginning of
    // both syscr and syscw, and a second syscr line holds 6 where 5 must win. The value of big has
    // 24 digits, more than 64 bits can hold.
    const char text[] = "rchar: 1\nsyscrx: 9\nsysc: 8\nsyscw: 7\nsyscr: 5\nsyscr: 6\nnone: x1\n"
                        "big:\t 123456789012345678901234\nlast: 3 kB\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    // The order differs from the file's: last is asked for before none and big but stands after
    // them, and absent sits in the middle, so a missing name must not stop the search for those
    // after it.
    const char *const fields[6] = {"syscr", "syscw", "absent", "last", "none", "big"};
    uint64_t values[6] = {0, 0, 0, 0, 0, 0};
    bool found[6] = {false, false, false, false, false, false};
    const bool read = supos_proc::readFields(path, fields, 6, 10, values, found);
    // The file is removed before the result is asserted, so a failed read leaves nothing behind in
    // /tmp.
    unlink(path);
    ASSERT_TRUE(read);
    EXPECT_TRUE(found[0] && found[1] && !found[2] && found[3] && !found[4] && found[5]);
    EXPECT_EQ(values[0], 5u) << "the first syscr line, not syscrx";
    EXPECT_EQ(values[1], 7u);
    EXPECT_EQ(values[3], 3u);
    EXPECT_EQ(values[5], UINT64_MAX) << "a value past 64 bits stays at the largest";
}

// Each part costs its own system call, so a caller gets only what it asks for; the io file is read once a
// call, which the next call's read count shows.
TEST(SupOSSystemInfo, UsageGivesOnlyThePartsAskedForAndReadsTheIoFileOnce) {
    SupOS_ResourceUsage times, calls, next;
    ASSERT_EQ(SupOS_GetUsage(SUPOS_USAGE_TIMES, &times), 0);
    ASSERT_EQ(SupOS_GetUsage(SUPOS_USAGE_CALLS, &calls), 0);
    ASSERT_EQ(SupOS_GetUsage(SUPOS_USAGE_CALLS, &next), 0);
    EXPECT_GT(times.MinorFaults, 0u);
    EXPECT_EQ(times.BlockInput + times.BlockOutput, 0u);
    EXPECT_EQ(calls.UserSeconds + calls.UserMicroseconds + calls.SystemSeconds + calls.SystemMicroseconds +
                  calls.MinorFaults,
              0u);
    EXPECT_GT(calls.BlockInput, 0u);
    // The kernel counts a read once it is done, so the text a call reads doesn't include that read
    // itself; the next call's text does. The difference is exactly 1 only while nothing else reads
    // between the two calls, so no reading step may be put between them.
    EXPECT_EQ(next.BlockInput - calls.BlockInput, 1u) << "one read call between the two";
    EXPECT_EQ(next.BlockOutput, calls.BlockOutput);
}

// A child made by fork counts its own reads, not its parent's (whose io file the parent keeps open), and
// knows its own process id; the thread's CPU times lie within the process's.
TEST(SupOSSystemInfo, AForkedChildCountsItsOwnCallsAndTheThreadsTimesLieWithinTheProcesss) {
    SupOS_ResourceUsage parent;
    ASSERT_EQ(SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &parent), 0);
    // The child's count is compared with this one, so the parent must already have a fair number
    // of reads for "fewer" to mean anything.
    ASSERT_GT(parent.BlockInput, 10u);
    // Asking before the fork matters: an id remembered here and carried into the child would
    // differ from the child's getpid.
    ASSERT_EQ(SupOS_ProcessId(), uint32_t(getpid()));
    const pid_t child = fork();
    if (child == 0) {
        SupOS_ResourceUsage own;
        const bool ownId = SupOS_ProcessId() == uint32_t(getpid());
        // The verdict travels as the exit status, since a failed expectation in the child would
        // not reach the parent's test result. _exit also keeps the child from running the rest of
        // the tests or flushing output buffers copied from the parent.
        _exit(ownId && SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &own) == 0 &&
                      own.BlockInput < parent.BlockInput
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    SupOS_ResourceUsage thread, process;
    uint32_t seconds = 0, microseconds = 0;
    ASSERT_EQ(SupOS_GetThreadCPUTimes(&thread), 0);
    ASSERT_EQ(SupOS_GetThreadCPUTime(&seconds, &microseconds), 0);
    // The process is measured last, so its total covers the thread time already read above.
    ASSERT_EQ(SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &process), 0);
    EXPECT_LT(microseconds, 1000000u);
    // The kernel splits each one's run time into user and system by its own ticks, so only the sums compare
    // (each word cut to microseconds).
    EXPECT_LE(micros(thread.UserSeconds, thread.UserMicroseconds) +
                  micros(thread.SystemSeconds, thread.SystemMicroseconds),
              micros(process.UserSeconds, process.UserMicroseconds) +
                  micros(process.SystemSeconds, process.SystemMicroseconds) + 2);
    EXPECT_LE(micros(seconds, microseconds), micros(process.UserSeconds, process.UserMicroseconds) +
                                                 micros(process.SystemSeconds, process.SystemMicroseconds) +
                                                 10000)
        << "within the process's, give or take the kernel's accounting tick";
}

TEST(SupOSSystemInfo, AnotherTypeAbendsTheTask) {
    SupOS_ResourceUsage usage;
    // Being volatile, the flag is read from memory after ENDTRY, however control left the TRY
    // block.
    volatile bool abended = false;
    TRY {
        SupOS_GetSystemInfo(1, &usage);
    }
    CATCH(suppr_e_process_error) {
        abended = true;
    }
    ENDTRY
    EXPECT_TRUE(abended);
    // A null record is an ordinary error with a return code; this call stands outside any TRY
    // because no abend is expected.
    EXPECT_EQ(SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, nullptr), -1);
}

TEST(SupOSSystemInfo, ResidentSetGrowsWithTouchedMemory) {
    const int32_t before = SupOS_GetProcessHeapInfo();
    ASSERT_GT(before, 0);
    const size_t size = 64u << 20;
    char *block = static_cast<char *>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    // malloc alone only reserves addresses; writing to the pages makes them resident. Of the 64
    // MiB touched, 48 MiB must show up, which leaves room for memory given back or paged out
    // meanwhile.
    std::memset(block, 1, size);
    const int32_t after = SupOS_GetProcessHeapInfo();
    EXPECT_GE(after - before, 48 * 1024) << before << " KiB before, " << after << " KiB after";
    std::free(block);
}

TEST(SupOSSystemInfo, ClockFormsAgree) {
    // nanos starts at 1 so that the check for whole microseconds fails if the call never writes
    // it.
    uint32_t seconds = 0, nanos = 1, micros = 0;
    SupOS_ClockTimeNs(&seconds, &nanos);
    const time_t wall = std::time(nullptr);
    // Both sides are made signed first, as an unsigned difference would wrap to a huge number when
    // the wall clock is ahead.
    EXPECT_LE(std::llabs(static_cast<long long>(seconds) - static_cast<long long>(wall)), 2);
    EXPECT_EQ(nanos % 1000, 0u);
    EXPECT_LT(nanos, 1000000000u);
    SupOS_ClockTimeUs(&seconds, &micros);
    EXPECT_LT(micros, 1000000u);
    EXPECT_LE(std::llabs(static_cast<long long>(SupOS_ClockSeconds()) - static_cast<long long>(wall)), 2);
    const uint32_t n = SupOS_ClockNanoSeconds();
    EXPECT_EQ(n % 1000, 0u);
    EXPECT_LT(n, 1000000000u);
}

TEST(SupOSSystemInfo, UnameGivesNodeNameAndVersionNumbers) {
    SupOS_utsname record;
    // The filler makes a field that is left unwritten or unterminated show up as a run of x.
    std::memset(&record, 'x', sizeof record);
    ASSERT_EQ(SupOS_uname(&record), 0);
    struct utsname system;
    ASSERT_EQ(uname(&system), 0);
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(system.release, "%d.%d", &major, &minor), 2);
    EXPECT_EQ(std::string(record.nodename), std::string(system.nodename).substr(0, 31));
    EXPECT_EQ(std::string(record.sysname), std::string(system.sysname).substr(0, 31));
    // The record's version and release are the first two numbers of the kernel's release: "5.14.0"
    // gives version "5" and release "14".
    EXPECT_EQ(std::string(record.version), std::to_string(major));
    EXPECT_EQ(std::string(record.release), std::to_string(minor));
    EXPECT_EQ(std::string(record.machine), std::string(system.machine).substr(0, 31));
    EXPECT_EQ(SupOS_uname(nullptr), -1);
}

// Without noinline the big frame could become part of the caller's, and both measurements would
// then include it.
__attribute__((noinline)) size_t stackBelowABigFrame() {
    volatile char frame[96 * 1024];
    for (size_t i = 0; i < sizeof frame; i += 512)
        frame[i] = 1;
    // The frame is still needed after this call: frame[0] is 1, so the return adds nothing to the
    // size but keeps the array in use.
    const size_t size = SupOS_Stack(nullptr);
    return size + frame[0] - 1;
}

TEST(SupOSStack, MeasuresTheStackInUse) {
    int local = 0;
    void *position = nullptr;
    const size_t top = SupOS_Stack(&position);
    EXPECT_GT(top, 0u);
    const intptr_t distance = reinterpret_cast<intptr_t>(position) - reinterpret_cast<intptr_t>(&local);
    EXPECT_LT(std::llabs(distance), 64 * 1024);
    // The frame is 96 KiB; asking for 90 leaves 6 KiB for differences between the two callers' own
    // frames.
    EXPECT_GE(stackBelowABigFrame(), top + 90 * 1024);
}

TEST(SupOSStack, StackPositionLiesNearTheCallersFrame) {
    int local = 0;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
    const uintptr_t position = reinterpret_cast<uintptr_t>(SupOS_GetStackPosition());
    EXPECT_LT(position > here ? position - here : here - position, 4096u);
    SupOS_StackWalkStub(nullptr, nullptr);
}

// A task control area whose current program block lies below 4 GiB, in a page of its own.
class CEDFData : public ::testing::Test {
  protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *m =
            mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (m == MAP_FAILED) GTEST_SKIP() << "no mapping below 4 GiB";
        mapping_ = static_cast<char *>(m);
        // Guard pages on both sides keep the block's page a mapping of its own.
        mprotect(mapping_, page_, PROT_NONE);
        mprotect(mapping_ + 2 * page_, page_, PROT_NONE);
        block_ = mapping_ + page_;
        std::memset(block_, 0xAB, page_);
        tca_ = new TCA();
        tca_->Task.TasPR.CurrentLevel = reinterpret_cast<TasPR_ProgramLevel *>(block_);
        // These globals serve the whole process, so the old values are kept for TearDown to put
        // back for later tests.
        savedTCA_ = TasTA_TheTCA;
        savedKey_ = ConCO_MemKey;
        savedAttached_ = ConCO_MemAttached;
        TasTA_TheTCA = tca_;
        ConCO_MemKey = 1;
        ConCO_MemAttached = 1;
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped. Nothing was saved then, and restoring would
        // overwrite the globals with the fields' initial values.
        if (mapping_ == nullptr) return;
        // The global is put back before the area is deleted, so it never points to freed memory.
        TasTA_TheTCA = savedTCA_;
        ConCO_MemKey = savedKey_;
        ConCO_MemAttached = savedAttached_;
        delete tca_;
        munmap(mapping_, 3 * page_);
    }
    uint64_t word(size_t offset) const {
        uint64_t w;
        std::memcpy(&w, block_ + offset, 8);
        return w;
    }

    size_t page_ = 0;
    char *mapping_ = nullptr;
    char *block_ = nullptr;
    TCA *tca_ = nullptr;
    TCA *savedTCA_ = nullptr;
    int32_t savedKey_ = -1, savedAttached_ = 0;
};

// The address is rounded down to its mapping: with 4 KiB pages and the block at 0x40001000, the
// argument is 0x400012BC and the words become 0x40001000 and 0x1000. The size is one page only
// because the guard pages stop the kernel from joining the block with neighbours.
TEST_F(CEDFData, StoresPageAndSizeOfTheMappingFromThere) {
    SupOS_CEDFdata(block_ + 700);
    EXPECT_EQ(word(664), reinterpret_cast<uintptr_t>(block_));
    EXPECT_EQ(word(672), page_);
}

TEST_F(CEDFData, AMappingAbove4GiBIsRecordedWhole) {
    int local = 0;
    ASSERT_GT(reinterpret_cast<uintptr_t>(&local), uintptr_t(UINT32_MAX));
    SupOS_CEDFdata(&local);
    // A start cut to 32 bits could never exceed UINT32_MAX, so this fails if the upper half is
    // lost.
    EXPECT_GT(word(664), uint64_t(UINT32_MAX));
    EXPECT_LE(word(664), reinterpret_cast<uintptr_t>(&local));
    EXPECT_GT(word(672), 0u);
}

TEST_F(CEDFData, DetachedRegionMemoryIsLeftAlone) {
    ConCO_MemAttached = 0;
    SupOS_CEDFdata(block_ + 700);
    EXPECT_EQ(word(664), 0xABABABABABABABABu);
    // Attached is set again below, so the null program block is the only reason left for writing
    // nothing. The block itself is still released through mapping_.
    tca_->Task.TasPR.CurrentLevel = nullptr;
    ConCO_MemAttached = 1;
    SupOS_CEDFdata(block_ + 700); // no current program: nothing to write to
    EXPECT_EQ(word(664), 0xABABABABABABABABu);
}

} // namespace
