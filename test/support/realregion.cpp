// The real-region fixture: a kova session per test, killed whole at its end.
#include "test/support/realregion.h"

#include "sup/er/super.h"
#include "test/support/tcppartner.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kovatest {

using namespace std::chrono_literals;

std::string listenerStanza(const std::string &key, const std::string &protocol, int processes, int port,
                           const std::string &address) {
    return key +
           ":\nGroupName=\"\"\nActivateOnStartup=yes\nResourceDescription=\"test listener\"\nAmendCounter=0\n"
           "Permanent=no\nProtocol=" +
           protocol + "\nTCPAddress=\"" + address + "\"\nTCPService=\"" +
           std::to_string(port != 0 ? port : kovatest::freeTcpPort(address.c_str())) +
           "\"\nTCPProcessCount=" + std::to_string(processes) +
           "\nSNAServerTransport=TCP\nSNAServerIdentifier=\"\"\nSNAServerNodeName=\"\"\nNamedPipeName=\"\"\n"
           "KOVAUserId=\"\"\nSSLKeyFile=\"\"\nSSLKeyPassword=\"\"\nSSLAuthentication=no\nSSLEncryption=no\n"
           "SSLCertificate=\"\"\nSSLSessionTimeout=0\n\n";
}

namespace {

// Process pid's argument vector, as far as it could be read (the process may end meanwhile).
std::vector<std::string> arguments(pid_t pid) {
    std::vector<std::string> args;
    std::stringstream split(readFile("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string a; std::getline(split, a, '\0');)
        args.push_back(a);
    return args;
}

} // namespace

std::map<pid_t, std::vector<std::string>> sessionProcesses(pid_t sid) {
    std::map<pid_t, std::vector<std::string>> out;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent *e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || getsid(pid) != sid) continue;
        // The process may end while its files are read: readFile gives what it got, never an exception.
        const std::string line = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
        std::vector<std::string> args = arguments(pid);
        if (!args.empty()) out[pid] = std::move(args);
    }
    closedir(proc);
    return out;
}

std::string messageName(uint32_t id) {
    char name[SUPER_MSG_NAME_SIZE + 1] = {};
    return SupER_MessageName(id, name);
}

void RegionRun::make() {
    const char *stage = std::getenv("KOVAPATH");
    ASSERT_NE(stage, nullptr);
    stage_ = stage;
    // Named in the command and the child's environment, not taken from this process's: a test may hold two.
    const std::string make = "KOVA_REGISTRY='" + region_.registryFile() +
                             "' KOVAREGION=" + region_.regionName() + " " + stage_ + "/bin/kovamkrg " +
                             (queueTables_             ? "--relational '"
                              : !qolmDatabase_.empty() ? "--qolm '"
                                                       : "'") +
                             region_.dataPath() + "' " + region_.regionName() +
                             (fileServer_.empty() ? "" : " '" + fileServer_ + "'") +
                             (qolmDatabase_.empty() ? "" : " '" + qolmDatabase_ + "'") + " >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
}

// Whether the process group numbered s is still one this run started. A main process of ours that has not
// been waited for keeps its number; any other number whose leader is gone may already be another process's,
// and a database server process or another test's region leads a group of its own.
bool RegionRun::ours(pid_t s) const {
    if (std::find(children_.begin(), children_.end(), s) != children_.end()) return true;
    // No process has the number: only members of the old group can hold it.
    if (access(("/proc/" + std::to_string(s)).c_str(), F_OK) != 0) return true;
    const std::vector<std::string> args = arguments(s);
    return std::find(args.begin(), args.end(), region_.regionName()) != args.end();
}

void RegionRun::end() {
    // A fixture may have set main_ itself (a region that kovactl started).
    if (main_ > 0 && std::find(sessions_.begin(), sessions_.end(), main_) == sessions_.end())
        sessions_.push_back(main_);
    std::vector<pid_t> mine;
    for (const pid_t session : sessions_)
        if (ours(session)) mine.push_back(session);
    for (const pid_t session : mine)
        kill(-session, SIGKILL); // the whole session, whatever is left of it
    for (const pid_t pid : children_)
        waitpid(pid, nullptr, 0);
    for (const pid_t session : mine)
        EXPECT_TRUE(eventually([&] { return sessionProcesses(session).empty(); }, 10s)) << session;
    sessions_.clear();
    children_.clear();
    for (const std::string &name : shmObjects())
        unlink(("/dev/shm/" + name).c_str());
    main_ = -1; // ended: a second end finds nothing to kill
    reaped_ = true;
}

void RegionRun::start(const std::vector<std::string> &extra,
                      const std::vector<std::pair<std::string, std::string>> &env) {
    std::vector<std::string> args = launch_;
    args.insert(args.end(), {stage_ + "/bin/kova", "-r", region_.regionName()});
    args.insert(args.end(), extra.begin(), extra.end());
    main_ = fork();
    ASSERT_GE(main_, 0);
    if (main_ == 0) {
        setsid();
        setenv("KOVA_NO_SERVICE", "1", 1);
        unsetenv("KOVA_EPMAP_DIR"); // region start-up makes the region's own
        setenv("KOVA_REGISTRY", region_.registryFile().c_str(), 1);
        setenv("KOVAREGION", region_.regionName().c_str(), 1);
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        execArgs(args);
    }
    reaped_ = false;
    children_.push_back(main_);
    sessions_.push_back(main_);
}

int32_t RegionRun::state() const {
    std::ifstream f(dir() + "/region.Dynamicinfo", std::ios::binary);
    unsigned char b[4];
    if (!f.read(reinterpret_cast<char *>(b), 4)) return -1;
    return int32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
}

bool RegionRun::running() {
    return eventually([&] { return state() == 1 || exited(); }, startLimit()) && state() == 1;
}

bool RegionRun::exited() {
    if (reaped_) return true;
    // Its status is taken but the process is left to end() to wait for: until then its number, which its
    // session's processes and end() name, is nobody else's.
    siginfo_t info{};
    if (waitid(P_PID, main_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != main_) return false;
    reaped_ = true;
    status_ = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : info.si_status & 0x7f;
    if (std::find(children_.begin(), children_.end(), main_) == children_.end()) children_.push_back(main_);
    return true;
}

int RegionRun::exitCode() {
    EXPECT_TRUE(eventually([&] { return exited(); }, 120s));
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string RegionRun::messages() const {
    return console() + readFile(dir() + "/data/CSMT.out");
}

std::string RegionRun::console() const {
    return consoleText(dir());
}

bool RegionRun::consoleHas(const std::string &name) {
    return eventually([&] { return console().find(name) != std::string::npos; }, 60s);
}

std::string RegionRun::symptoms() const {
    std::string all;
    DIR *d = opendir(dir().c_str());
    if (d == nullptr) return all;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, "symrecs.0", 9) == 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        all += readFile(dir() + "/" + n);
    return all;
}

std::vector<std::string> RegionRun::shmObjects() const {
    std::vector<std::string> out;
    DIR *d = opendir("/dev/shm");
    if (d == nullptr) return out;
    // The name whole, between the separators the objects' names give it: a shorter region name is the
    // start of other regions' names, whose objects are theirs.
    const std::string &name = region_.regionName();
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    while (dirent *e = readdir(d)) {
        const std::string object = e->d_name;
        for (size_t at = object.find(name); at != std::string::npos; at = object.find(name, at + 1))
            if ((at == 0 || !word(object[at - 1])) &&
                (at + name.size() == object.size() || !word(object[at + name.size()]))) {
                out.push_back(object);
                break;
            }
    }
    closedir(d);
    return out;
}

std::map<std::string, pid_t> RegionRun::running(const std::string &program) {
    std::map<std::string, pid_t> out;
    for (const auto &[pid, args] : sessionProcesses(main_))
        if (args[0] == program && args.size() >= 7 && args[1] == region_.regionName() && args[2] == "31")
            out[args[3]] = pid;
    return out;
}

void RegionRun::crash() {
    kill(-main_, SIGKILL);
    if (std::find(children_.begin(), children_.end(), main_) != children_.end()) {
        EXPECT_TRUE(eventually([&] { return exited(); }, std::chrono::seconds(10)));
    }
    EXPECT_TRUE(eventually([&] { return sessionProcesses(main_).empty(); }, std::chrono::seconds(10)));
    for (const std::string &name : shmObjects())
        unlink(("/dev/shm/" + name).c_str());
    unlink((dir() + "/region_lock").c_str());
    unlink((dir() + "/region.Dynamicinfo").c_str());
}

namespace {

// Takes every stanza of key out of a stanza file's text.
void eraseStanza(std::string &text, const std::string &key) {
    const std::string head = key + ":\n";
    for (size_t at = 0; (at = text.find(head, at)) != std::string::npos;) {
        if (at != 0 && text[at - 1] != '\n') {
            at += head.size(); // the key's name ends another line
            continue;
        }
        const size_t end = text.find("\n\n", at);
        text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
}

} // namespace

void RegionRun::addStanza(const std::string &cls, const std::string &stanza) const {
    const std::string path = dir() + "/database/" + cls + "/" + cls + ".stanza";
    // A stanza whose key the file has already (the template's) takes that one's place.
    std::string text = readFile(path);
    for (size_t at = 0; at < stanza.size();) {
        const size_t colon = stanza.find(":\n", at);
        if (colon == std::string::npos) break;
        const size_t lineStart = stanza.rfind('\n', colon);
        const std::string key = stanza.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                              colon - (lineStart == std::string::npos ? 0 : lineStart + 1));
        if (!key.empty() && key.find_first_of("= \"") == std::string::npos) {
            eraseStanza(text, key);
        }
        const size_t next = stanza.find("\n\n", colon);
        at = next == std::string::npos ? stanza.size() : next + 2;
    }
    std::ofstream f(path, std::ios::trunc);
    f << text << stanza;
}

void RegionRun::removeStanza(const std::string &cls, const std::string &key) const {
    const std::string path = dir() + "/database/" + cls + "/" + cls + ".stanza";
    std::string text = readFile(path);
    eraseStanza(text, key);
    std::ofstream(path, std::ios::trunc) << text;
}

} // namespace kovatest
