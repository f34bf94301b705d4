// Runs the log reader tool and parses its lines (see logreader.h).
#include "test/support/logreader.h"

#include "dam/jo/damjo_log.h"
#include "test/support/tempregion.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kovatest {

namespace {

// Forks, sends the child's standard output into a pipe and returns all of it. When pipe fails,
// *status is not set, so readLog's starting value of -1, which is no normal exit, makes it report
// failure.
std::string runReader(const std::string &directory, const std::string &name, int *status) {
    const char *stage = std::getenv("KOVAPATH");
    const std::string tool = std::string(stage != nullptr ? stage : ".") + "/bin/kovalog";
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(tool.c_str(), "kovalog", directory.c_str(), name.c_str(), static_cast<char *>(nullptr));
        // Reached when execl fails; the nonzero code makes readLog return false.
        _exit(127);
    }
    // End of file comes once every write end is closed, so the parent's own copy has to go before
    // the reading.
    close(fds[1]);
    // Reading comes before waitpid: a tool with more output than the pipe holds would block in its
    // write and never end.
    const std::string out = readToEnd(fds[0]);
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

// Two digits make one byte, so "0a41" gives 0x0A and 'A'; an odd last digit is dropped.
std::string fromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

bool readLog(const std::string &directory, const std::string &name, std::vector<LogEntry> *records) {
    records->clear();
    int status = -1;
    std::istringstream lines(runReader(directory, name, &status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    for (std::string line; std::getline(lines, line);) {
        LogEntry e;
        unsigned length = 0;
        if (std::sscanf(line.c_str(), "%8" SCNx32 ".%8" SCNx32 " type %" SCNu32 " length %u", &e.extent,
                        &e.offset, &e.type, &length) != 4)
            continue; // the control, restart and count lines
        // The data is the line's last word. With length 0 that word would be something else, hence
        // the empty string.
        const size_t at = line.rfind(' ');
        e.data = length == 0 ? "" : fromHex(line.substr(at + 1));
        records->push_back(std::move(e));
    }
    return true;
}

bool readLog(const std::string &path, std::vector<LogEntry> *records) {
    const size_t slash = path.rfind('/');
    return readLog(path.substr(0, slash), path.substr(slash + 1), records);
}

std::vector<std::string> periodicCheckpointData(const std::string &directory, const std::string &region,
                                                uint32_t module) {
    std::vector<LogEntry> master;
    std::vector<std::string> out;
    if (!readLog(directory, "KOVA_ML_" + region, &master)) return out;
    // The master log starts with the latest checkpoint's start record, whose byte 4 is its type.
    if (master.empty() || master[0].type != DAMJO_REC_START_CKPT || master[0].data.size() < 8 ||
        master[0].data[4] != 0)
        return out;
    for (const LogEntry &r : master) {
        uint32_t from = 0;
        // The 8 bytes are the header cut off below, so a 20-byte record of the module yields 12
        // bytes.
        if (r.type != DAMJO_REC_INDV_CKPT || r.data.size() < 8) continue;
        std::memcpy(&from, r.data.data(), 4);
        if (from == module) out.push_back(r.data.substr(8));
    }
    return out;
}

} // namespace kovatest
