// The gateway's main: its arguments, the listening socket, one process per session under a limit, and the
// stop. Started by the region's listener manager as an open listener (the region named in its environment),
// it ends with the listener manager; started by hand, with a signal.
#include "com/tn/comtn.h"
#include "com/tn/src/comtn_msgs.h"

#include "kon/co/conco_listn.h"
#include "sup/er/super.h"
#include "sup/os/supos_descriptor.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <algorithm>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

const char ComTN_Usage[] =
    "usage: kovatnd [-r REGION] [-a ADDRESS] [-p PORT] [-m SESSIONS] [-n SESSIONS] [-i SECONDS]\n"
    "               [-f SECONDS]\n"
    "The TN3270 gateway of a region: each 3270 emulator that connects (c3270 ADDRESS:PORT, x3270, s3270)\n"
    "gets a terminal of the region, installed through CHAT from the model of its terminal type, and runs\n"
    "the region's screen transactions. The region's listener manager starts it from a listener definition\n"
    "with Protocol=open and OpenPathname=\"kovatnd\" (the options in OpenInitParmString) and stops it with\n"
    "the region; started by hand, it serves until SIGTERM, SIGINT or SIGHUP.\n"
    "  -r REGION   the region (default: the listener manager's, else KOVAREGION)\n"
    "  -a ADDRESS  the address to listen on (default 127.0.0.1)\n"
    "  -p PORT     the port (default 3270; 0 picks a free one, named in the console)\n"
    "  -m SESSIONS the most sessions at once (default 32); more are refused\n"
    "  -n SESSIONS the most sessions of one peer at once (default 8): of one address, or over a loopback\n"
    "              address of one local user; more are refused (5 console lines a minute for each peer)\n"
    "  -i SECONDS  a session with no input or output for this long ends (default 1800; 0 never)\n"
    "  -f SECONDS  a session whose emulator sends no input this long after its terminal's install ends\n"
    "              (default 30; 0 never)\n"
    "A transaction other than the sign-on ones (SGON, SGOF, SGND) runs on a session's terminal only once a\n"
    "user has signed on at it, unless the region's definition says TerminalAllowAnonymous=yes.\n"
    "The region's RPC listener is found in the endpoint map of KOVA_EPMAP_DIR, as kovarpcc finds it. Its\n"
    "lines go to the region's console. Exit codes: 0 stopped, 1 could not start (no region, or the address\n"
    "cannot be listened on), 2 usage.\n";

namespace {

// The most connections taken from the listening socket before they are judged.
constexpr size_t ACCEPT_BATCH = 256;
// Out of descriptors the listening socket stays readable: it rests this long before the next accept.
constexpr auto SHORT_PAUSE = std::chrono::milliseconds(250);
// A shortage is said once while it lasts, and at most once in this many seconds however often it comes
// and goes.
constexpr time_t SHORT_SAID_EVERY = 60;

volatile sig_atomic_t stopAsked = 0;
int wakeWrite = -1;

void onStop(int) {
    stopAsked = 1;
    const char b = 1;
    ssize_t ignored = write(wakeWrite, &b, 1);
    (void)ignored;
}
void onChild(int) {
    const char b = 2;
    ssize_t ignored = write(wakeWrite, &b, 1);
    (void)ignored;
}

bool number(const char *text, int low, int high, int *out) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = int(v);
    return true;
}

std::string consoleFile() {
    char name[SUPER_FILE_NAME_SIZE + 8] = {};
    if (SupER_ConsoleReadFile(name) != QMV_OK) return "";
    return name;
}

// A listening socket on address:port (a numeric address only): the socket, or -1 with errno.
int listenOn(const std::string &address, int port, int *bound) {
    sockaddr_storage a{};
    socklen_t len = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(a);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(a);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(port));
        len = sizeof v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(port));
        len = sizeof v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Not blocking: the gateway takes every waiting connection at once.
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        listen(fd, 64) != 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    *bound = ntohs(a.ss_family == AF_INET ? v4.sin_port : v6.sin6_port);
    return fd;
}

} // namespace

void ComTN_Say(uint32_t id, uint32_t msn, ...) {
    char line[2048];
    uint32_t size = sizeof line - 1;
    va_list inserts;
    va_start(inserts, msn);
    SupER_FormatMessageVar(line, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, inserts);
    va_end(inserts);
    std::string text = line;
    if (text.empty() || text.back() != '\n') text += '\n';
    // One write of the whole line: the region's processes append to the same file.
    const std::string console = consoleFile();
    struct stat file {
    }, err{};
    bool toConsole = false, same = false;
    if (!console.empty()) {
        const int fd = open(console.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
                (file.st_mode & S_IWOTH) == 0) {
                toConsole = write(fd, text.data(), text.size()) == ssize_t(text.size());
                same = fstat(2, &err) == 0 && err.st_ino == file.st_ino && err.st_dev == file.st_dev;
            }
            close(fd);
        }
    }
    if (!toConsole || !same) {
        ssize_t ignored = write(2, text.data(), text.size());
        (void)ignored;
    }
}

int ComTN_ReadArguments(int argc, char **argv, ComTN_Options *o, std::string *error) {
    if (const char *r = std::getenv("KOVAREGION")) o->region = r;
    // The listener manager names its region in the bind string it gives its open listeners.
    if (const char *bind = std::getenv("KOVA_OL_BINDSTRING")) {
        ConCO_BindHandle handle{};
        const char *region = nullptr;
        if (ConCO_DecodeBindString(bind, &handle, &region) == 0 && region != nullptr) o->region = region;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return -1;
        if (i + 1 >= argc) {
            *error = "option " + a + " wants a value";
            return COMTN_EXIT_USAGE;
        }
        const char *v = argv[++i];
        if (a == "-r") {
            o->region = v;
        } else if (a == "-a") {
            o->address = v;
        } else if (a == "-p") {
            if (!number(v, 0, 65535, &o->port)) *error = "the port is a number from 0 to 65535";
        } else if (a == "-m") {
            if (!number(v, 1, 1000, &o->maxSessions)) *error = "the most sessions are 1 to 1000";
        } else if (a == "-n") {
            if (!number(v, 1, 1000, &o->peerSessions)) *error = "the most sessions of one peer are 1 to 1000";
        } else if (a == "-i") {
            if (!number(v, 0, 86400 * 7, &o->idleSeconds)) *error = "the idle time is 0 to 604800 seconds";
        } else if (a == "-f") {
            if (!number(v, 0, 3600, &o->firstInputSeconds))
                *error = "the first input's time is 0 to 3600 seconds";
        } else {
            *error = "unknown option " + a;
        }
        if (!error->empty()) return COMTN_EXIT_USAGE;
    }
    if (o->region.empty() || o->region.size() > 8) {
        *error = "no region named (-r REGION, 1 to 8 characters)";
        return COMTN_EXIT_USAGE;
    }
    return 0;
}

namespace {

// The gateway's listening socket and its session processes, each counted against its peer.
class Gateway {
  public:
    Gateway(const ComTN_Options &o, SupOS_Descriptor listener, int wake[2])
        : o_(o), listener_(std::move(listener)), wake_{wake[0], wake[1]},
          reserve_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
    // Serves until stopped: by a signal, or with the listener manager that started it.
    void serve();
    // Asks the sessions still running to end, waits a while for them and kills those left.
    void stop();

  private:
    struct Child {
        std::string peer;
        uint32_t number;
        int report; // what the session's process tells of its terminal
    };
    bool maySay(const std::string &key);
    void gone(pid_t pid, int status);
    void reap();
    void accept();
    // No descriptor for a connection (error e): the listener rests a while, and the console hears of it.
    void shortOfDescriptors(int e);
    void startSession(SupOS_Descriptor connection, const std::string &who, const std::string &key);
    // In a process forked from the gateway: the gateway's own descriptors closed.
    void leaveGateway();

    const ComTN_Options &o_;
    SupOS_Descriptor listener_;
    const int wake_[2];
    uint32_t next_ = 0;
    std::map<pid_t, Child> sessions_;
    std::map<std::string, int> ofPeer_;
    // The connections taken at once and not yet judged: a session's process keeps none of the others.
    std::vector<SupOS_Descriptor> waiting_;
    // The refusals of one peer said in the console this minute: a peer cannot fill it.
    std::map<std::string, std::pair<time_t, int>> refusalsSaid_;
    // Held for the console line of a shortage of descriptors, which has to open the console file.
    SupOS_Descriptor reserve_;
    std::chrono::steady_clock::time_point restUntil_{};
    bool short_ = false; // until a session gets its descriptors again
    time_t shortSaid_ = 0;
};

bool Gateway::maySay(const std::string &key) {
    const time_t now = time(nullptr);
    for (auto it = refusalsSaid_.begin(); it != refusalsSaid_.end();)
        it = now - it->second.first >= 60 ? refusalsSaid_.erase(it) : std::next(it);
    auto &said = refusalsSaid_.try_emplace(key, now, 0).first->second;
    return ++said.second <= 5;
}

void Gateway::leaveGateway() {
    listener_.close();
    reserve_.close();
    for (SupOS_Descriptor &c : waiting_)
        c.close();
    // The other sessions' reports are the gateway's to read.
    for (const auto &[pid, c] : sessions_)
        close(c.report);
    close(wake_[0]);
    close(wake_[1]);
}

void Gateway::gone(pid_t pid, int status) {
    const auto it = sessions_.find(pid);
    if (it == sessions_.end()) return;
    const Child c = it->second;
    if (--ofPeer_[c.peer] <= 0) ofPeer_.erase(c.peer);
    sessions_.erase(it);
    std::string reported;
    char chunk[512];
    for (ssize_t n; reported.size() < 4096 && (n = read(c.report, chunk, sizeof chunk)) > 0;)
        reported.append(chunk, size_t(n));
    close(c.report);
    // A session process that died before it ended its terminal (killed, or it crashed) leaves it to the
    // gateway, signed off by a process of its own: the gateway's own takes no RPC runtime into later
    // sessions.
    std::string termId;
    if (!ComTN_LeftTerminal(reported, &termId)) return;
    const std::string why = WIFSIGNALED(status)
                                ? "its process was ended by signal " + std::to_string(WTERMSIG(status))
                                : "its process ended with exit code " + std::to_string(WEXITSTATUS(status));
    ComTN_Say(kova::msg::QMV011106I, 6, int(c.number), termId.c_str(),
              (why + "; the gateway signs its terminal off").c_str());
    if (fork() == 0) {
        leaveGateway();
        ComTN_SignOffLeft(o_, reported);
        _exit(0);
    }
}

void Gateway::reap() {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        gone(pid, status);
}

void Gateway::serve() {
    // Started by the listener manager, the gateway ends with it.
    const pid_t parent = getppid();
    const bool underManager = std::getenv("KOVA_OL_BINDSTRING") != nullptr;
    while (stopAsked == 0 && !(underManager && getppid() != parent)) {
        // While the listener rests only the wake-up pipe is watched, until the rest is over.
        const auto rest =
            std::chrono::ceil<std::chrono::milliseconds>(restUntil_ - std::chrono::steady_clock::now());
        const bool resting = rest.count() > 0;
        pollfd p[2] = {{resting ? -1 : listener_.get(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(p, 2, resting ? int(std::min<long>(rest.count(), 1000)) : 1000);
        if (p[1].revents != 0) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        reap();
        if (r > 0 && p[0].revents != 0) accept();
    }
}

// The connections waiting, judged at once: refused beyond the limits, else each served by a session process
// of its own. Their owners come from one read of the socket table, so that a flood of them is judged while
// the sessions it filled still run.
void Gateway::accept() {
    std::vector<SupOS_Descriptor> &connections = waiting_;
    std::vector<ComTN_Ends> ends;
    while (connections.size() < ACCEPT_BATCH) {
        ComTN_Ends e{};
        socklen_t len = sizeof e.peer;
        SupOS_Descriptor connection(
            accept4(listener_.get(), reinterpret_cast<sockaddr *>(&e.peer), &len, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EMFILE || errno == ENFILE) shortOfDescriptors(errno);
            break; // none left, or none can be taken now
        }
        // A screen is one record, written whole: it goes at once.
        const int one = 1;
        setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        socklen_t selfLength = sizeof e.self;
        getsockname(connection.get(), reinterpret_cast<sockaddr *>(&e.self), &selfLength);
        connections.push_back(std::move(connection));
        ends.push_back(e);
    }
    if (connections.empty()) return;
    const std::vector<std::string> keys = ComTN_PeersOf(ends);
    for (size_t i = 0; i < connections.size(); ++i) {
        const std::string who = ComTN_PeerName(ends[i].peer);
        if (sessions_.size() >= size_t(o_.maxSessions)) {
            ComTN_Say(kova::msg::QMV011103W, 3, who.c_str(), int(sessions_.size()));
            connections[i].close();
            continue;
        }
        const std::string &key = keys[i];
        const auto held = ofPeer_.find(key);
        if (held != ofPeer_.end() && held->second >= o_.peerSessions) {
            if (maySay(key)) ComTN_Say(kova::msg::QMV011109W, 5, who.c_str(), key.c_str(), held->second);
            connections[i].close();
            continue;
        }
        startSession(std::move(connections[i]), who, key);
    }
    connections.clear();
}

void Gateway::shortOfDescriptors(int e) {
    restUntil_ = std::chrono::steady_clock::now() + SHORT_PAUSE;
    if (std::exchange(short_, true)) return;
    const time_t now = time(nullptr);
    if (shortSaid_ != 0 && now - shortSaid_ < SHORT_SAID_EVERY) return;
    shortSaid_ = now;
    reserve_.close();
    ComTN_Say(kova::msg::QMV011111W, 7, o_.region.c_str(), std::strerror(e));
    reserve_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

void Gateway::startSession(SupOS_Descriptor connection, const std::string &who, const std::string &key) {
    const uint32_t number = ++next_;
    int report[2];
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (errno == EMFILE || errno == ENFILE) shortOfDescriptors(errno);
        return; // the connection is closed: its caller may try again
    }
    short_ = false;
    const pid_t child = fork();
    if (child == 0) {
        leaveGateway();
        close(report[0]);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &dfl, nullptr);
        dfl.sa_handler = ComTN_AskSessionEnd;
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaction(s, &dfl, nullptr);
        ComTN_Serve(connection.get(), o_, number, who, report[1]);
        _exit(0);
    }
    connection.close();
    close(report[1]);
    if (child > 0) {
        sessions_[child] = Child{key, number, report[0]};
        ++ofPeer_[key];
    } else {
        close(report[0]);
    }
}

void Gateway::stop() {
    ComTN_Say(kova::msg::QMV011101I, 4, o_.region.c_str(), int(sessions_.size()));
    listener_.close();
    // Each session sees its gateway go and ends its terminal; the last are waited for a while.
    for (int i = 0; i < 100 && !sessions_.empty(); ++i) {
        reap();
        if (i == 0)
            for (const auto &s : sessions_)
                kill(s.first, SIGTERM);
        usleep(100000);
    }
    for (const auto &s : sessions_)
        kill(s.first, SIGKILL);
}

} // namespace

int ComTN_Run(const ComTN_Options &o) {
    const uint32_t names = SupPR_InitNames(o.region.c_str());
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    struct stat st {};
    if (names != 0 || dir == nullptr || stat((std::string(dir) + "/database").c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kovatnd: there is no region %s that this user can use\n", o.region.c_str());
        return COMTN_EXIT_FAILED;
    }
    int bound = 0;
    SupOS_Descriptor listener(listenOn(o.address, o.port, &bound));
    // The gateway of the region's previous run may still be on its way out.
    for (int i = 0; !listener && errno == EADDRINUSE && i < 100; ++i) {
        usleep(100000);
        listener.reset(listenOn(o.address, o.port, &bound));
    }
    if (!listener) {
        ComTN_Say(kova::msg::QMV011102E, 1, o.address.c_str(), o.port, std::strerror(errno));
        return COMTN_EXIT_FAILED;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return COMTN_EXIT_FAILED;
    wakeWrite = wake[1];
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
    sa.sa_handler = onChild;
    sa.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    ComTN_Say(kova::msg::QMV011100I, 2, o.region.c_str(), o.address.c_str(), bound, o.maxSessions,
              o.idleSeconds);
    Gateway gateway(o, std::move(listener), wake);
    gateway.serve();
    gateway.stop();
    return COMTN_EXIT_STOPPED;
}

int ComTN_Main(int argc, char **argv) {
    ComTN_Options options;
    std::string error;
    const int rc = ComTN_ReadArguments(argc, argv, &options, &error);
    if (rc == -1) {
        std::fputs(ComTN_Usage, stdout);
        return 0;
    }
    if (rc != 0) {
        std::fprintf(stderr, "kovatnd: %s\n%s", error.c_str(), ComTN_Usage);
        return rc;
    }
    return ComTN_Run(options);
}
