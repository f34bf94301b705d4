// kovactl: starts, stops and tells the state of a region, as an operator does from a shell or a service
// manager. The state is judged from the region's lock: a main process that holds it and works in the region
// directory runs the region; a lock file nobody holds was left by a run that ended abnormally.
#include "com/rl/comrl_ifs.h"
#include "com/su/comsu.h"
#include "hosts/hostsay.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovactl [-r REGION] start [-w] [-t SECS] [Attribute=value ...]\n"
    "       kovactl [-r REGION] stop [-m normal|immediate] [-w] [-t SECS]\n"
    "       kovactl [-r REGION] restart [-m normal|immediate] [-w] [-t SECS] [Attribute=value ...]\n"
    "       kovactl [-r REGION] status\n"
    "  start    starts the region's main process detached, in a session of its own; Attribute=value\n"
    "           arguments override the region definition (StartType=cold, ...)\n"
    "  stop     asks the region for a normal (SIGHUP, the default) or an immediate (SIGTERM) shutdown\n"
    "  restart  stops the region when it runs (waiting for its end), then starts it with the\n"
    "           Attribute=value arguments given to restart only: those of the earlier start are not kept\n"
    "  status   tells whether the region runs, and its main process; and each unit of work over a\n"
    "           wexa_tcp connection it keeps in doubt, or whose commit a partner has not acknowledged\n"
    "  -w       wait: start until the region answers a call of its listener as running, or its start\n"
    "           failed; stop until nothing of the region is left\n"
    "  -t SECS  the longest wait (default 60)\n"
    "-r names the region (default: KOVAREGION). Exit codes: 0 done (status: running), 1 failed (the failed\n"
    "start's error lines are written to standard error), 2 usage, 3 not running, 4 no such region (or\n"
    "one this user cannot use).\n";

enum : int { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_NOT_RUNNING = 3, EXIT_NO_REGION = 4 };

// One line in the console's format, to out.
void (*const say)(FILE *, uint32_t, uint32_t, ...) = kovaSay;

struct Options {
    std::string region;
    std::string command;
    bool wait = false;
    int seconds = 60;
    bool immediate = false;
    std::vector<std::string> overrides;
};

enum class State { Running, Starting, ShuttingDown, Stopped, EndedAbnormally };
struct Status {
    State state = State::Stopped;
    pid_t pid = 0;
    std::string holder; // what the lock file names
};

std::string regionDir() {
    return SupPR_GetNames(SUPPR_NAME_REGION_DIR);
}

// The region state file's value, or -1.
int stateFile() {
    const int fd = open((regionDir() + "/region.Dynamicinfo").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned char b[4];
    const ssize_t n = pread(fd, b, 4, 0);
    close(fd);
    return n == 4 ? int(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24) : -1;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_ino == y.st_ino &&
           x.st_dev == y.st_dev;
}

// Whether pid lives (a zombie has ended) and is a region's main program working in this region's directory.
bool isRegionMain(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char stat[512] = {};
    const int fd = open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    const char *close = n > 0 ? std::strrchr(stat, ')') : nullptr;
    if (close == nullptr || close[1] == '\0' || close[2] == 'Z' || close[2] == 'X') return false;
    char exe[4096];
    const ssize_t len = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (len <= 0) return false;
    exe[len] = '\0';
    const char *base = std::strrchr(exe, '/');
    return std::strcmp(base != nullptr ? base + 1 : exe, "kova") == 0 && sameFile(proc + "/cwd", regionDir());
}

// Whether a live process of this user is in session sid: the region's processes stay in the session its
// main process leads when kovactl started it.
bool sessionLives(pid_t sid) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent *e = readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        char text[512] = {};
        const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        const char *close = n > 0 ? std::strrchr(text, ')') : nullptr;
        char state = 0;
        int parent = 0, group = 0, session = 0;
        if (close != nullptr &&
            std::sscanf(close + 1, " %c %d %d %d", &state, &parent, &group, &session) == 4 &&
            session == sid && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

Status judge() {
    Status s;
    const std::string dir = regionDir();
    const int fd = open((dir + "/region_lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A state file without a lock file is what a run leaves that ended halfway through its clean-up.
        s.state = stateFile() >= 0 ? State::EndedAbnormally : State::Stopped;
        return s;
    }
    char text[16] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    s.holder = n > 0 ? std::string(text, size_t(n)) : "";
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    const pid_t pid = pid_t(std::atoi(s.holder.c_str()));
    if (!held) {
        s.state = State::EndedAbnormally;
        return s;
    }
    if (pid <= 0 || !isRegionMain(pid)) {
        // Claimed this moment: the lock is there before the holder's id.
        s.state = State::Starting;
        return s;
    }
    s.pid = pid;
    const int state = stateFile();
    s.state = state == 1 ? State::Running : state >= 3 ? State::ShuttingDown : State::Starting;
    return s;
}

bool live(const Status &s) {
    return s.state == State::Running || s.state == State::Starting || s.state == State::ShuttingDown;
}

// A unit of work over wexa_tcp that the region keeps: in doubt here, or a commit its partner has not
// acknowledged.
void tellOutcome(void *, char kind, const char *partner, const uint8_t *uow, uint32_t length, long age) {
    if (kind != 'D' && kind != 'C' && kind != 'H' && kind != 'B') return;
    static const char kDigits[] = "0123456789abcdef";
    std::string id;
    for (uint32_t i = 0; i < length; ++i) {
        id += kDigits[uow[i] >> 4];
        id += kDigits[uow[i] & 15];
    }
    if (kind == 'H' || kind == 'B')
        say(stdout, kova::msg::QMV010991I, 42, id.c_str(), kind == 'H' ? "commit" : "backout", partner,
            int(age));
    else
        say(stdout, kind == 'D' ? kova::msg::QMV010880I : kova::msg::QMV010881I, kind == 'D' ? 40 : 41,
            id.c_str(), partner, int(age));
}

void tell(FILE *out, const Status &s, const char *region) {
    switch (s.state) {
    case State::Running:
        say(out, kova::msg::QMV010931I, 1, region, int(s.pid));
        break;
    case State::Starting:
        say(out, kova::msg::QMV010932I, 2, region, int(s.pid));
        break;
    case State::ShuttingDown:
        say(out, kova::msg::QMV010933I, 3, region, int(s.pid));
        break;
    case State::Stopped:
        say(out, kova::msg::QMV010934I, 4, region);
        break;
    case State::EndedAbnormally:
        say(out, kova::msg::QMV010935W, 5, region, s.holder.empty() ? "unknown" : s.holder.c_str());
        break;
    }
}

using Clock = std::chrono::steady_clock;

struct StateQuery {
    rpc_binding_handle_t binding = nullptr;
    comrl_kovacp_Reply_t reply = {};
    uint32_t status = 1;
};

void askState(void *p) {
    auto *q = static_cast<StateQuery *>(p);
    comrl_kovacp_v1_0_c_epv.comrl_kovacp_Query(q->binding, COMRL_KOVACP_STATE, &q->reply, &q->status);
}

// Whether the region's listener answers a call and says the region runs: what a caller right after the
// start meets. The state file alone may still be a killed run's.
bool answersRunning(const char *region) {
    StateQuery q;
    if (ComRL_BindListener(region, "ncacn_kova_ipc", &q.binding) != 0) return false;
    const uint32_t failed = ComRL_Guard(askState, &q);
    ComRL_FreeBinding(&q.binding);
    return failed == 0 && q.status == 0 && q.reply.result == 0 && q.reply.state == 1;
}

// The directory of this program: kova is beside it.
std::string ownBin() {
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return ".";
    exe[len] = '\0';
    std::string path(exe);
    return path.substr(0, path.find_last_of('/'));
}

// Reads what is there of fd into out (at most 1 MiB kept); false at its end.
bool drain(int fd, std::string &out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() < (1u << 20)) out.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

int start(const Options &o) {
    const char *region = o.region.c_str();
    const std::string kova = ownBin() + "/kova";
    std::vector<std::string> args = {kova, "-r", o.region};
    args.insert(args.end(), o.overrides.begin(), o.overrides.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        say(stderr, kova::msg::QMV010943E, 10, kova.c_str(), std::strerror(errno));
        return EXIT_FAILED;
    }
    const pid_t child = fork();
    if (child < 0) {
        say(stderr, kova::msg::QMV010943E, 11, kova.c_str(), std::strerror(errno));
        return EXIT_FAILED;
    }
    if (child == 0) {
        // The region's own session and no terminal: a hang-up of the caller's is not a shutdown request.
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kova.c_str(), argv.data());
        const char *why = std::strerror(errno);
        if (write(STDERR_FILENO, why, std::strlen(why)) < 0) _exit(127);
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    // The endpoint map the region's listener registers in: the one KOVA_EPMAP_DIR names, else the one the
    // main process names for its children (after the fork: the child makes it itself).
    const char *tmp = SupPR_GetNames(SUPPR_NAME_TMP_DIR);
    if (std::getenv("KOVA_EPMAP_DIR") == nullptr && tmp != nullptr && tmp[0] != '\0')
        setenv("KOVA_EPMAP_DIR", (std::string(tmp) + "/epmap").c_str(), 0);
    std::string heard;
    const auto until = Clock::now() + std::chrono::seconds(o.seconds);
    int status = 0;
    bool ended = false, open = true;
    // The main process lets its copy of standard error go once the region runs, and writes the failed
    // start's lines there before it ends: the pipe's end comes with either.
    for (;;) {
        if (open) {
            pollfd p = {out[0], POLLIN, 0};
            poll(&p, 1, 20);
            open = drain(out[0], heard);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ended = waitpid(child, &status, WNOHANG) == child;
        if (ended) {
            while (open && Clock::now() < until)
                open = drain(out[0], heard) && poll(nullptr, 0, 5) >= 0;
            break;
        }
        const Status s = judge();
        if (s.pid == child &&
            ((s.state == State::Running && answersRunning(region)) || (!o.wait && live(s)))) {
            std::fputs(heard.c_str(), stderr);
            say(stderr, o.wait ? kova::msg::QMV010931I : kova::msg::QMV010937I, 12, region, int(child));
            return EXIT_DONE;
        }
        if (Clock::now() > until) {
            std::fputs(heard.c_str(), stderr);
            say(stderr, kova::msg::QMV010939E, 13, region, o.seconds);
            return EXIT_FAILED;
        }
    }
    close(out[0]);
    std::fputs(heard.c_str(), stderr);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 127)
        say(stderr, kova::msg::QMV010943E, 14, kova.c_str(), heard.empty() ? "exit code 127" : "see above");
    else
        say(stderr, code == 1 ? kova::msg::QMV010944E : kova::msg::QMV010938E, 15, region, code);
    return EXIT_FAILED;
}

int stop(const Options &o, bool wait) {
    const char *region = o.region.c_str();
    Status s = judge();
    const auto until = Clock::now() + std::chrono::seconds(o.seconds);
    // A main process that has just claimed the region names itself a moment later.
    while (live(s) && s.pid == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = judge();
    }
    if (!live(s) || s.pid == 0) {
        tell(stderr, s, region);
        return EXIT_NOT_RUNNING;
    }
    const pid_t pid = s.pid;
    kill(pid, o.immediate ? SIGTERM : SIGHUP);
    say(stderr, kova::msg::QMV010940I, 20, region, o.immediate ? "immediate" : "normal", int(pid));
    if (!wait) return EXIT_DONE;
    while (live(judge()) || isRegionMain(pid) || sessionLives(pid)) {
        if (Clock::now() > until) {
            say(stderr, kova::msg::QMV010942E, 21, region, o.seconds);
            return EXIT_FAILED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    say(stderr, kova::msg::QMV010941I, 22, region);
    return EXIT_DONE;
}

// The usage error's line: what was not understood.
int refuse(uint32_t id, uint32_t msn, const char *word, const char *command = "") {
    const std::string tool = *command != '\0' ? std::string("kovactl ") + command : "kovactl";
    say(stderr, id, msn, kovaShown(word).c_str(), tool.c_str());
    return EXIT_USAGE;
}

// 0 and o filled, or the exit code of a usage error (after the usage text).
int readArguments(int argc, char **argv, Options &o) {
    const char *fromEnv = std::getenv("KOVAREGION");
    if (fromEnv != nullptr) o.region = fromEnv;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return -1;
        }
        if (std::strcmp(argv[i], "-r") != 0 || i + 1 >= argc)
            return refuse(kova::msg::QMV010950E, 40, argv[i]);
        o.region = argv[++i];
    }
    if (i >= argc) return EXIT_USAGE;
    o.command = argv[i++];
    if (o.command != "start" && o.command != "stop" && o.command != "restart" && o.command != "status")
        return refuse(kova::msg::QMV010949E, 41, o.command.c_str());
    const char *command = o.command.c_str();
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-w" && o.command != "status") {
            o.wait = true;
        } else if (a == "-t" && i + 1 < argc && o.command != "status") {
            char *end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 86400)
                return refuse(kova::msg::QMV010950E, 42, argv[i], command);
            o.seconds = int(n);
        } else if (a == "-m" && i + 1 < argc && (o.command == "stop" || o.command == "restart")) {
            const std::string mode = argv[++i];
            if (mode != "normal" && mode != "immediate")
                return refuse(kova::msg::QMV010950E, 43, argv[i], command);
            o.immediate = mode == "immediate";
        } else if (a.find('=') != std::string::npos && a[0] != '-' &&
                   (o.command == "start" || o.command == "restart")) {
            o.overrides.push_back(a);
        } else {
            return refuse(kova::msg::QMV010950E, 44, argv[i], command);
        }
    }
    return o.region.empty() ? EXIT_USAGE : 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    const int usage = readArguments(argc, argv, o);
    if (usage == -1) return EXIT_DONE;
    if (usage != 0) {
        std::fputs(kUsage, stderr);
        return usage;
    }
    const char *region = o.region.c_str();
    const uint32_t names = SupPR_InitNames(region);
    struct stat st;
    if (names == SUPPR_NAMES_NO_ACCESS && (stat(regionDir().c_str(), &st) == 0 || errno != ENOENT)) {
        // Another user's region: its lock cannot be judged from here.
        say(stderr, kova::msg::QMV010946E, 31, region, regionDir().c_str());
        return EXIT_NO_REGION;
    }
    if (names != 0 || stat((regionDir() + "/database").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
        say(stderr, kova::msg::QMV010936E, 30, region, dir != nullptr && dir[0] != '\0' ? dir : region);
        return EXIT_NO_REGION;
    }
    if (o.command == "status") {
        const Status s = judge();
        tell(stdout, s, region);
        ComSU_WexaOutcomes(regionDir().c_str(), tellOutcome, nullptr);
        return live(s) ? EXIT_DONE : EXIT_NOT_RUNNING;
    }
    if (o.command == "stop") return stop(o, o.wait);
    if (o.command == "restart" && live(judge())) {
        const int stopped = stop(o, true);
        if (stopped != EXIT_DONE && stopped != EXIT_NOT_RUNNING) return stopped;
    }
    return start(o);
}
