// A real region for tests: kova started in a session of its own against a temporary data path and a unique
// region name, its processes seen in procfs, its console read back. The fixture kills the whole session at
// the end of each test, whatever happened, and removes the region's shared-memory objects.
#pragma once

#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kovatest {

// Polls pred every 20 ms until it holds (true) or limit has passed (false).
bool eventually(const std::function<bool()> &pred, std::chrono::seconds limit);
// The argument vectors of the live (not zombie) processes of session sid, by pid.
std::map<pid_t, std::vector<std::string>> sessionProcesses(pid_t sid);
// The shown name of a message id ("QMV010017I").
std::string messageName(uint32_t id);

class LiveRegionTest : public ::testing::Test {
  protected:
    // Makes the region with the staged kovamkrg.
    void SetUp() override;
    void TearDown() override;

    // Starts kova in a session of its own with extra after -r REGION, and env added to its environment.
    void start(const std::vector<std::string> &extra,
               const std::vector<std::pair<std::string, std::string>> &env = {});
    // The region state of "region.Dynamicinfo"; -1 while the file is missing.
    int32_t state() const;
    // Waits up to 90 s for state 1 (running); false when kova ended first or the time ran out.
    bool running();
    bool exited();
    // Waits up to 120 s for kova to end; its exit code, or -1 when it did not exit.
    int exitCode();
    // All console files of the region.
    std::string console() const;
    bool consoleHas(const std::string &name);
    // The region's objects in /dev/shm.
    std::vector<std::string> shmObjects() const;
    // The pids of the session's processes running program, by their identity argument.
    std::map<std::string, pid_t> running(const std::string &program);
    std::string dir() const { return region_.regionDir(); }
    // Appends a stanza to the region's stanza file of class (its database directory).
    void addStanza(const std::string &cls, const std::string &stanza) const;

    TempRegion region_;
    std::string stage_;
    pid_t main_ = -1;
    bool reaped_ = true;
    int status_ = 0;
};

} // namespace kovatest
