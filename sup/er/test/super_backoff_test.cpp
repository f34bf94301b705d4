// The transient-error back-off: the sleeps a retry loop gets from a task's budget, the used-up result with
// its one console message, the task without a task control area, and the null-pointer abend. Each case runs
// in a child whose standard error (the console without region memory) goes to a file the test reads.
#include "sup/er/super.h"

#include "base/procwords.h"
#include "reg/tr/regtr.h"
#include "sup/os/test/mutex_region.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void redirectStderr(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
}

// A block whose transaction id lies offset bytes in, below 4 GiB so that a region address holds it.
void *tranBlock(const std::string &id, size_t offset) {
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    std::memcpy(static_cast<char *>(page) + offset, id.data(), 4);
    return page;
}

// args: stderr file, report file, limit ("none": no task control area), frequency, definition and entry ids
// ("-": absent). Calls the back-off until it is used up (at most 10 times); one report line per call: result,
// iteration count, seconds left, second timeout word, milliseconds the call took.
KOVATEST_CHILD(backoff_loop) {
    redirectStderr(args[0]);
    static TCA tca;
    if (args[2] != "none") {
        std::memcpy(tca.TCASignature, "QMV14TCA", 8);
        tca.Task.TransientErrorLimit = uint32_t(std::stoul(args[2]));
        if (args[4] != "-") tca.Task.TranDef = tranBlock(args[4], offsetof(RegTR_IEntry, Key));
        if (args[5] != "-") tca.Task.TranEntry = tranBlock(args[5], 28);
        TasTA_TheTCA = &tca;
    }
    const int32_t frequency = std::stoi(args[3]);
    uint32_t iterations = 0;
    int32_t timeout[2] = {-7, 12345}; // the caller's words are set by the first call
    FILE *report = std::fopen(args[1].c_str(), "w");
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = SupER_SleepOnTransientError(frequency, &iterations, timeout);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::fprintf(report, "%u %u %d %d %lld\n", rc, iterations, timeout[0], timeout[1], (long long)ms);
        if (rc != QMV_OK) break;
    }
    std::fclose(report);
    return 0;
}

// args: stderr file, which pointer is null ("iterations" or "timeout").
KOVATEST_CHILD(backoff_null) {
    redirectStderr(args[0]);
    uint32_t iterations = 0;
    int32_t timeout[2] = {0, 0};
    const bool nullIterations = args[1] == "iterations";
    return mutextest::abends([&] {
        SupER_SleepOnTransientError(1, nullIterations ? nullptr : &iterations,
                                    nullIterations ? timeout : nullptr);
    })
               ? 0
               : 1;
}

struct Call {
    uint32_t rc, iterations;
    int32_t left, second;
    long long ms;
};

class BackoffTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { unsetenv("NLSPATH"); }
    std::vector<Call> run(const std::string &limit, int frequency, const std::string &definition = "-",
                          const std::string &entry = "-") {
        const std::string report = region_.dataPath() + "/report";
        EXPECT_EQ(kovatest::runChild("backoff_loop",
                                     {err(), report, limit, std::to_string(frequency), definition, entry}),
                  0);
        std::vector<Call> calls;
        std::istringstream in(kovatest::readFile(report));
        for (Call c; in >> c.rc >> c.iterations >> c.left >> c.second >> c.ms;)
            calls.push_back(c);
        return calls;
    }
    std::string err() const { return region_.dataPath() + "/stderr"; }
    // The lines of the child's standard error that carry message name.
    std::vector<std::string> messages(const std::string &name) const {
        std::vector<std::string> out;
        std::istringstream in(kovatest::readFile(err()));
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, name.size(), name) == 0) out.push_back(line);
        return out;
    }
    kovatest::TempRegion region_;
};

// Every call but the last sleeps the frequency, spends it and counts the try; the last sleeps not at all.
void expectSleeps(const std::vector<Call> &calls, size_t sleeps, int32_t budget, int frequency) {
    ASSERT_EQ(calls.size(), sleeps + 1);
    for (size_t i = 0; i < sleeps; ++i) {
        EXPECT_EQ(calls[i].rc, QMV_OK) << i;
        EXPECT_EQ(calls[i].iterations, i + 1) << i;
        EXPECT_EQ(calls[i].left, budget - int32_t(i + 1) * frequency) << i;
        EXPECT_EQ(calls[i].second, 0) << i;
        EXPECT_GE(calls[i].ms, frequency * 1000 - 20) << i;
        EXPECT_LT(calls[i].ms, frequency * 1000 + 900) << i;
    }
    EXPECT_EQ(calls.back().rc, SUPER_RC_WAIT_USED_UP);
    EXPECT_EQ(calls.back().rc, 0x1CA00005u);
    EXPECT_EQ(calls.back().iterations, sleeps);
    EXPECT_LT(calls.back().ms, 500);
}

TEST_F(BackoffTest, TaskLimitGivesOneSleepPerFrequencyThenUsedUpOnce) {
    const std::vector<Call> calls = run("2", 1, "TDEF", "TENT");
    expectSleeps(calls, 2, 2, 1);
    const std::vector<std::string> found = messages("QMV057023I/0033 ");
    ASSERT_EQ(found.size(), 1u) << kovatest::readFile(err());
    EXPECT_NE(found[0].find("TDEF"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("TENT"), std::string::npos) << found[0];
}

TEST_F(BackoffTest, FrequencyAboveTheLimitSleepsOnce) {
    expectSleeps(run("1", 2, "TDEF", "TENT"), 1, 2, 2);
    EXPECT_EQ(messages("QMV057023I/0033 ").size(), 1u);
}

TEST_F(BackoffTest, WithoutTaskControlAreaTheLimitIsZeroAndIdsUnknown) {
    expectSleeps(run("none", 1), 1, 1, 1);
    const std::vector<std::string> found = messages("QMV057023I/0033 ");
    ASSERT_EQ(found.size(), 1u) << kovatest::readFile(err());
    EXPECT_NE(found[0].find("???? "), std::string::npos) << found[0];
    EXPECT_NE(found[0].find(std::string("????") + ")"), std::string::npos) << found[0];
}

// Also: an absent current entry is shown as an unknown id.
TEST_F(BackoffTest, ZeroLimitStillSleepsOnce) {
    expectSleeps(run("0", 1, "TDEF", "-"), 1, 1, 1);
    const std::vector<std::string> found = messages("QMV057023I/0033 ");
    ASSERT_EQ(found.size(), 1u) << kovatest::readFile(err());
    EXPECT_NE(found[0].find("TDEF"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("????"), std::string::npos) << found[0];
}

// A frequency of 0 would never spend the budget: it counts as one second, so the loop still ends.
TEST_F(BackoffTest, ZeroFrequencyCountsAsOneSecond) {
    expectSleeps(run("1", 0), 1, 1, 1);
}

TEST_F(BackoffTest, NullPointerAbendsTheTask) {
    for (const char *which : {"iterations", "timeout"}) {
        EXPECT_EQ(kovatest::runChild("backoff_null", {err(), which}), 0) << which;
        // Without region memory the queue-form assertion message is dropped; its symptom goes to standard
        // error.
        const std::vector<std::string> found = messages("SYMPTOMS = ");
        ASSERT_EQ(found.size(), 1u) << kovatest::readFile(err());
        EXPECT_NE(found[0].find("FUNC/SupER_SleepOnTransientError "), std::string::npos) << found[0];
        EXPECT_NE(found[0].find(" MSN/32 "), std::string::npos) << found[0];
    }
}

} // namespace
