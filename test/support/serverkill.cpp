// The region maps its pools at one address in every process, so a stopped server's mutex chains are read
// through its memory file at the addresses the region itself uses.
#include "test/support/serverkill.h"

#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_mutex.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kovatest {

namespace {

using namespace std::chrono_literals;

// The region identity of the main process, which its mutex records carry.
constexpr uint32_t kMainIdentity = 1;

std::vector<std::string> commandLine(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string a; std::getline(f, a, '\0');)
        args.push_back(a);
    return args;
}

// True once every thread of pid is stopped (or the process is gone), within a bound.
bool allStopped(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < until) {
        DIR *d = opendir(tasks.c_str());
        if (d == nullptr) return true;
        bool stopped = true;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(tasks + "/" + e->d_name + "/stat");
            std::string line;
            std::getline(f, line);
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'T' &&
                line[close + 2] != 't' && line[close + 2] != 'Z')
                stopped = false;
        }
        closedir(d);
        if (stopped) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool peek(int fd, uint32_t address, void *out, size_t n) {
    return pread(fd, out, n, static_cast<off_t>(address)) == static_cast<ssize_t>(n);
}

// 1 when server identity holds a region mutex (with crucialOnly, a crucial one) of the chains under the
// region control area at rca, 0 when not, -1 when a chain could not be read whole (another process was
// changing it).
int holds(int fd, uint32_t rca, uint32_t identity, bool crucialOnly) {
    for (uint32_t i = 0; i < SUPPR_MUTEX_CHAINS; ++i) {
        uint32_t at = rca + offsetof(RCA, MutexChainHeads) + i * sizeof(SupPR_Mutex);
        for (uint32_t steps = 0; at != 0; ++steps) {
            alignas(SupPR_Mutex) unsigned char raw[sizeof(SupPR_Mutex)];
            if (steps > 1000000 || !peek(fd, at, raw, sizeof raw)) return -1;
            uint32_t type, owner, count, next;
            std::memcpy(&type, raw + offsetof(SupPR_Mutex, Type), 4);
            std::memcpy(&owner, raw + offsetof(SupPR_Mutex, OwnerProcess), 4);
            std::memcpy(&count, raw + offsetof(SupPR_Mutex, LockCount), 4);
            std::memcpy(&next, raw + offsetof(SupPR_Mutex, Next), 4);
            const bool kind = !crucialOnly || (type & SUPPR_MUTEXTYPE_MASK) == SUPPR_MUTEXTYPE_CRUCIAL;
            if (kind && count != 0 && owner == identity) return 1;
            at = next;
        }
    }
    return 0;
}

// Stops process pid (region identity, region control area at rca), every thread of it, at a point where it
// holds no region mutex (crucialOnly: no crucial one); otherwise lets it go on
// and tries again, up to a bound. True when it is left stopped so.
bool stopOutside(pid_t pid, uint32_t identity, uint32_t rca, bool crucialOnly) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (kill(pid, SIGSTOP) != 0) return false;
        int held = -1;
        if (allStopped(pid)) {
            const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                held = holds(fd, rca, identity, crucialOnly);
                close(fd);
            }
        }
        if (held == 0) return true;
        kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 50 * (attempt % 20)));
    }
    return false;
}

// The same for a server, its identity and control area read from its arguments.
bool stopOutside(pid_t pid, bool crucialOnly) {
    // kovaas REGION 31 IDENTITY RCA-ADDRESS ...
    const std::vector<std::string> args = commandLine(pid);
    if (args.size() < 5) return false;
    const auto identity = static_cast<uint32_t>(std::strtoul(args[3].c_str(), nullptr, 10));
    const auto rca = static_cast<uint32_t>(std::strtoul(args[4].c_str(), nullptr, 16));
    return stopOutside(pid, identity, rca, crucialOnly);
}

} // namespace

bool killOutsideCrucialHolds(pid_t pid) {
    if (!stopOutside(pid, true)) return false;
    kill(pid, SIGKILL);
    return true;
}

bool stopOutsideHolds(pid_t pid) {
    return stopOutside(pid, false);
}

bool stopMainOutsideHolds(pid_t main, pid_t child) {
    // A child's arguments name the control area: kovald REGION 31 IDENTITY RCA-ADDRESS ...
    const std::vector<std::string> args = commandLine(child);
    if (args.size() < 5) return false;
    return stopOutside(main, kMainIdentity, static_cast<uint32_t>(std::strtoul(args[4].c_str(), nullptr, 16)),
                       false);
}

} // namespace kovatest
