// A real region for integration tests: kova started in a session of its own against a temporary data path
// and a unique region name, its processes seen in procfs, its console read back. Every test kills the
// session at its end, whatever happened, and removes the region's shared-memory objects.
#pragma once

#include "test/support/execargs.h"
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

// The argument vectors of the live processes of session sid, by pid.
std::map<pid_t, std::vector<std::string>> sessionProcesses(pid_t sid);
// A listener definition with every attribute a stanza must give; a TCP/IP listener listens on a port of
// address of its own (port, or a free one when port is 0).
std::string listenerStanza(const std::string &key, const std::string &protocol, int processes, int port = 0,
                           const std::string &address = "127.0.0.1");
// The shown name of a message id ("QMV010117I").
std::string messageName(uint32_t id);

// One real region's life: made (kovamkrg) for a data path and registry of its own, started, watched and
// killed whole. Members are open to the fixtures that hold one or more of them.
class RegionRun {
  public:
    explicit RegionRun(size_t regionNameLength = 8) : region_(regionNameLength) {}
    RegionRun(const RegionRun &) = delete;
    RegionRun &operator=(const RegionRun &) = delete;
    // Makes the region (a test's SetUp); kills its session and removes its shared memory (a TearDown).
    void make();
    void end();

    // Starts kova in a session of its own with the given arguments after -r REGION, and env added to its
    // environment.
    void start(const std::vector<std::string> &extra,
               const std::vector<std::pair<std::string, std::string>> &env = {});
    // The region state file's state; -1 while the file is missing.
    int32_t state() const;
    // Waits up to 90 s (ten times as long under a launch_ prefix) for state 1: false when the region ended or
    // did not get there.
    bool running();
    // How long a start may take: 90 s, ten times as long under a launch_ prefix (a tool such as valgrind).
    std::chrono::seconds startLimit() const { return std::chrono::seconds(launch_.empty() ? 90 : 900); }
    bool exited();
    // Waits up to 120 s for kova to end: its exit code, or -1.
    int exitCode();
    // Every console file of the region, in name order.
    std::string console() const;
    // The console and then the region's message queue CSMT (its file in the data directory): where the
    // region's messages go.
    std::string messages() const;
    // Waits up to 60 s for the console to show name.
    bool consoleHas(const std::string &name);
    std::vector<std::string> shmObjects() const;
    // The symptom records of the region.
    std::string symptoms() const;
    // The pids of the session's processes running program, by their identity argument.
    std::map<std::string, pid_t> running(const std::string &program);
    std::string dir() const { return region_.regionDir(); }
    // Kills every process of the region's session with SIGKILL and clears what a region that died with its
    // machine leaves for its next start (its shared memory, lock and dynamic-information files).
    void crash();
    // Appends a stanza to the region's stanza file of class (its database directory).
    void addStanza(const std::string &cls, const std::string &stanza) const;
    // Takes every stanza of key (the template's) out of the region's stanza file of class.
    void removeStanza(const std::string &cls, const std::string &key) const;

    TempRegion region_;
    // Set before make: the region is made on this structured file server, with its queue files there.
    std::string fileServer_;
    // Set before make: the region is made on the relational backend, with its queue tables (named for the
    // region) in the database the libpq environment names.
    bool queueTables_ = false;
    // Set before make: the region is made on the Qolm kind in this database (no queue files).
    std::string qolmDatabase_;
    std::string stage_;
    // Set before start: words that run kova (a valgrind command), put before its path.
    std::vector<std::string> launch_;
    pid_t main_ = -1;
    // Whether main_'s end is known (its status in status_); the process itself stays unwaited until end().
    bool reaped_ = true;
    int status_ = 0;

  private:
    bool ours(pid_t session) const;
    // Every session this run started, and the main processes it started, which end() waits for: a test that
    // failed may have started again over a region that still runs, and end() kills those too.
    std::vector<pid_t> sessions_, children_;
};

class RealRegion : public ::testing::Test, public RegionRun {
  protected:
    explicit RealRegion(size_t regionNameLength = 8) : RegionRun(regionNameLength) {}
    void SetUp() override { make(); }
    void TearDown() override { end(); }
};

} // namespace kovatest
