// Program control tests' application server: a fresh region with its storage, definition store and program
// control started in this process, a task control area with task storage and an EIB, the tests' C programs
// copied into the region's bin directory and defined as programs, and what the programs report through
// kova_test_note. The process plays a permanently attached application server.
#pragma once

#include "kon/co/conco_rca.h"
#include "reg/dc/regdc_rca.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/stota.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/pr/taspr.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace taspr_test {

// What the programs noted, by key.
std::map<std::string, long> &notes();
std::mutex &notesMutex();
long note(const std::string &key, long missing = -1);

// Word index of a block that the test and its servers share in region storage (mapped at the same address
// everywhere), named by the block's region word in decimal.
std::atomic_ref<uint32_t> sharedWord(const std::string &block, uint32_t index = 0);
// A child server's exit code, or -1 when it has not ended within limit (it is killed then).
int waitBounded(pid_t pid, std::chrono::seconds limit);

class ProgramTest : public storetest::RegionStorageTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Defines program name (its file name) with Resident resident.
    void define(const char *name, uint32_t resident = 0, uint32_t enabled = TASPR_ENABLED);
    // Runs name as the task's first program with commarea.
    uint32_t run(const char *name, void *commarea = nullptr, int16_t length = 0);
    uint8_t *eib() const { return taspr::eib(); }
    std::string abendCode() const;

    RegRE_IEntry *def_ = nullptr;
    int32_t savedAppServer_ = 0, savedPerm_ = 0;
};

} // namespace taspr_test
