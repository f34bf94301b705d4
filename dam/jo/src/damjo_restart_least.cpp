// The least restart side of the recovery log, until the log's own issue: the master log is the file
// "log/master.log" holding the last checkpoint {"KOVAMLOG", u32 kind (1: taken at a normal shutdown), u32
// module count, per module {u32 id, u32 length, data}}, replaced whole through a new file and a rename. The
// previous run's logs are the non-empty "log/<id>.log" files of application-server ids; a recovery server
// takes its id's log over (damjo_least.cpp); their ids are held from the opening of the old logs. RSNs are
// kept per log, so there is no region counter to set.
#include "dam/jo/damjo.h"
#include "dam/jo/src/damjo_logfile.h"

#include "kon/co/conco.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_security.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "tas/lu/taslu.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'M', 'L', 'O', 'G'};
constexpr uint32_t kFirstServerId = 101;
constexpr uint32_t MSG_RELEASE_MASTER = 0x06026140u;

std::string masterPath() {
    return damjo::logDirectory() + "/master.log";
}

void put(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t get(const std::vector<uint8_t> &in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(in[at + i]) << (8 * i);
    return v;
}

[[noreturn]] void masterFailed(uint32_t msn, const char *what) {
    SUPER_FAIL_CONSOLE("(MasterLogOk)", KOVA_COMP_JO, msn, "U2460", SUPER_HALT_REGION, "%s: %s (%s)", what,
                       masterPath().c_str(), std::strerror(errno));
    std::abort();
}

void writeMaster(uint32_t kind, const void *image, uint32_t length) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    put(out, kind);
    put(out, image != nullptr ? 1 : 0);
    if (image != nullptr) {
        put(out, KOVA_COMP_LU);
        put(out, length);
        out.insert(out.end(), static_cast<const uint8_t *>(image),
                   static_cast<const uint8_t *>(image) + length);
    }
    if (mkdir(damjo::logDirectory().c_str(), 0750) != 0 && errno != EEXIST)
        masterFailed(0x10, "cannot make the log directory");
    if (SupOS_CheckOwnDirectory(damjo::logDirectory().c_str(), nullptr) != 0)
        masterFailed(0x10, "the log directory is not the region's");
    const std::string fresh = masterPath() + ".new";
    unlink(fresh.c_str()); // left by a run that died between its write and its rename
    bool created = false;
    const int fd = supos_own::openOwnFile(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640, &created);
    if (fd < 0) masterFailed(0x11, "cannot write the master log");
    const bool written = write(fd, out.data(), out.size()) == ssize_t(out.size()) && fdatasync(fd) == 0;
    close(fd);
    if (!written || rename(fresh.c_str(), masterPath().c_str()) != 0)
        masterFailed(0x12, "cannot write the master log");
}

// The ids of the previous run's logs that hold records.
std::vector<uint32_t> &oldLogs() {
    static std::vector<uint32_t> ids;
    return ids;
}

struct Release {
    std::mutex lock;
    std::condition_variable changed;
    bool daemonReady = false;
    bool released = false;
};

Release &release() {
    static Release r;
    return r;
}

} // namespace

KOVA_EXPORT void DamJO_ColdStart(void) {
    KOVA_NOT_BUILT("DamJO_ColdStart: a master log of the least form");
    writeMaster(0, nullptr, 0);
}

KOVA_EXPORT void DamJO_Checkpoint(uint32_t kind) {
    KOVA_NOT_BUILT("DamJO_Checkpoint: a master log of the least form");
    void *image = nullptr;
    uint32_t length = 0;
    const uint32_t rc = TasLU_Checkpoint(&image, &length);
    // Without its image the checkpoint goes on without the module's data.
    writeMaster(kind, rc == 0 ? image : nullptr, length);
    if (image != nullptr) StoTA_Deallocate(image);
}

KOVA_EXPORT void DamJO_ProcessCheckpoints(int32_t *warmStart) {
    KOVA_NOT_BUILT("DamJO_ProcessCheckpoints: a master log of the least form");
    *warmStart = 0;
    const int fd = open(masterPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return; // a region made before the master log existed: nothing to restore
        masterFailed(0x13, "cannot open the master log");
    }
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        in.insert(in.end(), chunk, chunk + n);
    close(fd);
    if (in.size() < 16 || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
        masterFailed(0x14, "the master log is damaged");
    *warmStart = get(in, 8) == 1 ? 1 : 0;
    size_t at = 16;
    for (uint32_t i = 0, n = get(in, 12); i < n; ++i) {
        if (at + 8 > in.size()) masterFailed(0x14, "the master log is damaged");
        const uint32_t module = get(in, at), length = get(in, at + 4);
        at += 8;
        if (length > in.size() - at) masterFailed(0x14, "the master log is damaged");
        if (module == KOVA_COMP_LU) TasLU_RestoreCheckpoint(in.data() + at, length, *warmStart);
        at += length;
    }
}

KOVA_EXPORT void DamJO_OpenOldLogs(void) {
    KOVA_NOT_BUILT("DamJO_OpenOldLogs: the logs of the least form");
    std::vector<uint32_t> &ids = oldLogs();
    ids.clear();
    DIR *dir = opendir(damjo::logDirectory().c_str());
    if (dir == nullptr) return;
    while (const dirent *e = readdir(dir)) {
        unsigned id = 0;
        char tail[8] = {};
        if (std::sscanf(e->d_name, "%u%7s", &id, tail) != 2 || std::strcmp(tail, ".log") != 0 ||
            id < kFirstServerId || std::to_string(id) + ".log" != e->d_name)
            continue;
        struct stat st;
        if (lstat(damjo::logPathOf(id).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            continue;
        // Held from here, before the log daemon lets the application manager start servers: none of them
        // may take the id of a log that waits for its recovery server.
        if (TasLU_ReserveUniqApplId(id) == 0) ids.push_back(id);
    }
    closedir(dir);
}

KOVA_EXPORT void DamJO_TruncateOldLogs(void) {
    for (uint32_t id : oldLogs()) {
        bool created = false;
        const int fd =
            supos_own::openOwnFile(damjo::logPathOf(id).c_str(), O_WRONLY | O_TRUNC, 0640, &created);
        if (fd < 0) masterFailed(0x15, "cannot truncate an old log");
        close(fd);
        TasLU_ReleaseUniqApplId(id);
    }
    oldLogs().clear();
}

KOVA_EXPORT void DamJO_InitRsn(void) {
    KOVA_NOT_BUILT("DamJO_InitRsn: no region-wide record sequence numbers");
}

KOVA_EXPORT void DamJO_CloseOldLogs(void) {
    KOVA_NOT_BUILT("DamJO_CloseOldLogs: no old logs to close");
}

KOVA_EXPORT void DamJO_StartServersForRecovery(void) {
    for (uint32_t id : oldLogs()) {
        damjo::registerOldLog(id);
        ConCO_CreateRecoveryServer(id, 1); // reserved when the old logs were opened
    }
    oldLogs().clear();
}

KOVA_EXPORT void DamJO_ReleaseMasterLog(void) {
    SupER_Log(SUPER_CONSOLE, MSG_RELEASE_MASTER, 0x20);
    Release &r = release();
    std::unique_lock<std::mutex> hold(r.lock);
    while (!r.daemonReady)
        r.changed.wait_for(hold, std::chrono::seconds(1));
    hold.unlock();
    // From here on a failure of this run must not read as a normal shutdown.
    DamJO_Checkpoint(0);
    hold.lock();
    r.released = true;
    r.changed.notify_all();
}

namespace damjo {

void awaitMasterLog() {
    Release &r = release();
    std::unique_lock<std::mutex> hold(r.lock);
    r.daemonReady = true;
    r.changed.notify_all();
    r.changed.wait(hold, [&r] { return r.released; });
}

} // namespace damjo
