// The temporary region of tests and benchmarks.
#include "test/support/tempregion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kovatest {
namespace {

// The shared objects that a region of this name gets in /dev/shm (pools 31 and 32, the system-mutex arena),
// removed when the process that made the temporary region aborts (an unhandled exception, a failed check of
// region code): its destructors never run then. A signal handler may only unlink names made before.
struct AbortSlot {
    // 0 marks a free slot, -1 one whose paths are being written, and a positive value is the
    // process id of the owner.
    std::atomic<int> Maker{0};
    // The longest path, with a region name of 8 characters, takes 30 characters and the
    // terminating zero.
    char Paths[3][64] = {};
};
AbortSlot abortSlots[32];
struct sigaction previousAbort;

// Runs as a signal handler, so it keeps to calls allowed there. A forked child inherits the slots,
// but its process id differs from Maker, so its abort leaves the parent's objects alone.
void removeOnAbort(int signal) {
    const int self = getpid();
    for (AbortSlot &slot : abortSlots)
        if (slot.Maker.load() == self)
            for (const char *path : slot.Paths)
                unlink(path);
    // With the earlier action back in place, the raised signal takes its usual course. SIGABRT is
    // blocked while this handler runs, so it arrives on return.
    sigaction(SIGABRT, &previousAbort, nullptr);
    raise(signal);
}

// Claims a free slot for the region and returns it; the destructor of TempRegion gives it back.
AbortSlot *watchOnAbort(const std::string &region) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_handler = removeOnAbort;
        sigemptyset(&action.sa_mask);
        sigaction(SIGABRT, &action, &previousAbort);
    });
    for (AbortSlot &slot : abortSlots) {
        int none = 0;
        // The exchange from 0 to -1 gives the slot to one thread. The process id is stored after
        // the paths are complete, so the handler skips a half-written slot.
        if (!slot.Maker.compare_exchange_strong(none, -1)) continue;
        std::snprintf(slot.Paths[0], sizeof slot.Paths[0], "/dev/shm/KOVA_%s_31_POOL", region.c_str());
        std::snprintf(slot.Paths[1], sizeof slot.Paths[1], "/dev/shm/KOVA_%s_32_POOL", region.c_str());
        std::snprintf(slot.Paths[2], sizeof slot.Paths[2], "/dev/shm/kova.%s.sysobj", region.c_str());
        slot.Maker.store(getpid());
        return &slot;
    }
    return nullptr; // more live regions than slots: those go unwatched
}

} // namespace

// Builds T and seven hex digits, then cuts from the right: T0A1B2C3 with length 4 gives T0A1.
// Lengths outside 2 to 8 are clamped. Short names have few values, 16 for length 2, so repeats
// become likely.
std::string uniqueRegionName(size_t length) {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%07X", static_cast<unsigned>(rng() & 0xFFFFFFF));
    return std::string(buf, length < 2 ? 2 : length > 8 ? 8 : length);
}

void writeFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A file that can't be opened gives an empty string; TermClient::start relies on this while it
// polls for a binding file.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string readToEnd(int fd) {
    std::string out;
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            // An interrupted read is tried again; another error ends the loop, and what was read
            // so far is returned.
            if (errno == EINTR) continue;
            break;
        }
        out.append(chunk, size_t(n));
    }
    return out;
}

std::string consoleText(const std::string &regionDir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing directory yields no entries instead of an exception, and so
    // an empty text.
    for (const auto &e : std::filesystem::directory_iterator(regionDir, ec))
        if (e.path().filename().string().rfind("console.0", 0) == 0) names.push_back(e.path().filename());
    // Directory order is unspecified; the names sort as text, which follows their numbers when
    // these are padded to one width.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names)
        all += readFile(regionDir + "/" + n);
    return all;
}

bool eventually(const std::function<bool()> &pred, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once, and again after the
    // last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Makes the directories first, then the registry file, and sets the environment last, so the
// variables never name a registry file that isn't there yet. Regions that overlap in one process
// must end in reverse order, since each restores the values it found.
TempRegion::TempRegion(size_t nameLength) {
    char tmpl[] = "/tmp/kovatest.XXXXXX";
    char *d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    root_ = d;
    maker_ = getpid();
    data_ = root_ + "/data";
    region_ = uniqueRegionName(nameLength);
    regionDir_ = data_ + "/kova_regions/" + region_;
    registry_ = root_ + "/registry";
    std::filesystem::create_directories(regionDir_);
    // The dump directories the region maker makes: two subdirectories to take dumps, and the core directory.
    for (const char *sub : {"/dumps", "/dumps/dir1", "/dumps/dir2", "/dumps/core"}) {
        // create_directory makes a single level, so the list must name /dumps before its
        // subdirectories.
        std::filesystem::create_directory(regionDir_ + sub);
        std::filesystem::permissions(regionDir_ + sub, std::filesystem::perms::owner_all);
    }
    // Copied into strings at once, because the setenv calls below may invalidate what getenv
    // returned.
    if (const char *v = getenv("KOVA_REGISTRY")) hadRegistry_ = true, oldRegistry_ = v;
    if (const char *v = getenv("KOVAREGION")) hadRegion_ = true, oldRegion_ = v;
    // No InstallPath: the install directory then comes from KOVAPATH, which CTest sets to the staged tree.
    abortSlot_ = watchOnAbort(region_);
    writeRegistry("[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" + data_ + "\n");
    setenv("KOVA_REGISTRY", registry_.c_str(), 1);
    setenv("KOVAREGION", region_.c_str(), 1);
}

TempRegion::~TempRegion() {
    if (hadRegistry_)
        setenv("KOVA_REGISTRY", oldRegistry_.c_str(), 1);
    else
        unsetenv("KOVA_REGISTRY");
    if (hadRegion_)
        setenv("KOVAREGION", oldRegion_.c_str(), 1);
    else
        unsetenv("KOVAREGION");
    // A forked child gets its own environment back above, but stops here: the files and the abort
    // slot belong to the maker.
    if (getpid() != maker_) return;
    if (abortSlot_ != nullptr) static_cast<AbortSlot *>(abortSlot_)->Maker.store(0);
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void TempRegion::writeRegistry(const std::string &text) const {
    writeFile(registry_, text);
}

bool TempRegion::copyTemplateDatabase() const {
    // The qualified name reaches the free function; inside the class the bare name would mean this
    // member, which takes no argument.
    return kovatest::copyTemplateDatabase(regionDir_);
}

bool copyTemplateDatabase(const std::string &regionDir) {
    const char *stage = getenv("KOVAPATH");
    // Without KOVAPATH the template is looked for under the current directory.
    const std::filesystem::path from =
        std::filesystem::path(stage != nullptr ? stage : ".") / "templates/database";
    const std::filesystem::path to = std::filesystem::path(regionDir) / "database";
    std::error_code ec;
    if (!std::filesystem::is_directory(from, ec)) return false;
    std::filesystem::copy(
        from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing,
        ec);
    if (ec) return false;
    // The region's own files and directories are the region user's only.
    for (const auto &e : std::filesystem::recursive_directory_iterator(to, ec))
        std::filesystem::permissions(e.path(),
                                     e.is_directory() ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write,
                                     ec);
    return !ec;
}

} // namespace kovatest
