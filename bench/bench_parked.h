// Whether a thread of another process sleeps in the kernel, for benchmarks that hand work to a waiter only
// once it has parked: its state in /proc ('S'), which a waiter that still spins does not show.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace benchparked {

inline bool asleep(pid_t pid, pid_t tid) {
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", int(pid), int(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char *close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

// Waits up to a second for the thread to sleep: false when it did not.
inline bool awaitAsleep(pid_t pid, pid_t tid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!asleep(pid, tid))
        if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

// Whether every thread of process pid sleeps: an idle region process has several (its responders beside the
// one that waits for work), and any of them may still be finishing the last piece of work.
inline bool processAsleep(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *d = opendir(path);
    if (d == nullptr) return false;
    bool all = true;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' && !asleep(pid, pid_t(std::atoi(e->d_name)))) all = false;
    closedir(d);
    return all;
}

// Waits up to a second for every thread of every process of pids to sleep: false when they did not.
inline bool awaitAllAsleep(const std::vector<pid_t> &pids) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (pid_t pid : pids)
        while (!processAsleep(pid))
            if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

} // namespace benchparked
