// The least recovery log that units of work need before the log's own issue: one file per region process,
// records appended with their prefix, FORCE writes made durable with fdatasync, the preserved record kept in
// process memory. No master log, chains, checkpoints or old logs.
#include "dam/jo/damjo.h"

#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu_tca.h"
#include "tas/ta/tasta.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct OwnLog {
    std::mutex lock; // one writer at a time: records never interleave
    int fd = -1;
    std::string path;
    uint64_t end = 0; // the next record's place
    uint32_t rsn = 0;
    uint64_t registered = 0; // module ids 0-63 registered
    std::vector<uint8_t> preserved;
    uint32_t preservedType = 0;
};

OwnLog &ownLog() {
    static OwnLog log;
    return log;
}

void notBuiltOnce() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("the recovery log (a least own log per process)");
}

bool writeAll(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

[[noreturn]] void writeFailed(const char *what) {
    SUPER_FAIL_CONSOLE("(WriteOk)", KOVA_COMP_JO, 0x1, "U2498", SUPER_HALT_REGION,
                       "Failed to write a record to a log file: %s", what);
    std::abort();
}

} // namespace

KOVA_EXPORT void DamJO_Register(uint32_t moduleId) {
    notBuiltOnce();
    OwnLog &log = ownLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (moduleId < 64) log.registered |= uint64_t(1) << moduleId;
}

KOVA_EXPORT void DamJO_ColdStart(void) {
    notBuiltOnce();
}

KOVA_EXPORT void DamJO_InitRAS(void) {
    notBuiltOnce();
    OwnLog &log = ownLog();
    std::lock_guard<std::mutex> guard(log.lock);
    const std::string dir = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/log";
    const std::string path = dir + "/" + std::to_string(TasTA_MyTCA()->AppSrvId) + ".log";
    if (log.fd >= 0 && path == log.path) return;
    if (log.fd >= 0) close(log.fd); // another region or identity (a test process runs several)
    log.fd = -1;
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) writeFailed("cannot make the log directory");
    log.path = path;
    bool created = false;
    // A fresh log: the least log replays nothing of an earlier life.
    log.fd = supos_own::openOwnFile(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640, &created);
    if (log.fd < 0) writeFailed(log.path.c_str());
    log.end = 0;
    log.rsn = 0;
    log.preserved.clear();
}

KOVA_EXPORT void DamJO_WriteByTid(uint32_t moduleId, const Tid *tid, uint16_t recordType, uint32_t writeMode,
                                  uint32_t chainMode, uint16_t count, const void **buffers, uint32_t *lengths,
                                  DamJO_RecordHandle *handle) {
    OwnLog &log = ownLog();
    if (handle == nullptr || tid == nullptr || buffers == nullptr || lengths == nullptr)
        SUPER_HALT_REGION_U5701("(Handle != NULL && Tid != NULL)", KOVA_COMP_JO, 0x2,
                                "Invalid input - NULL pointer(s)");
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd < 0) SUPER_HALT_REGION_U5701("(LogOpen)", KOVA_COMP_JO, 0x3, "DamJO RCA/TCA data not set up");
    if (moduleId >= 64 || (log.registered & (uint64_t(1) << moduleId)) == 0)
        SUPER_HALT_REGION_U5701("(Registered)", KOVA_COMP_JO, 0x4, "Module [%d] not registered with DamJO",
                                int(moduleId));
    DamJO_ASPrefix prefix = {moduleId, chainMode, ++log.rsn, tid->ProcessId, tid->TranTid};
    buffers[0] = &prefix;
    lengths[0] = sizeof prefix;
    std::vector<uint8_t> body;
    for (uint32_t i = 0; i <= count; ++i) {
        const uint8_t *p = static_cast<const uint8_t *>(buffers[i]);
        if (lengths[i] > 0 && p != nullptr) body.insert(body.end(), p, p + lengths[i]);
    }
    if (chainMode == 2) {
        if (tid->TranTid != 0)
            SUPER_HALT_REGION_U5701("(TranTid == 0)", KOVA_COMP_JO, 0x5, "Preserved record has bad chain id");
        log.preserved = body;
        log.preservedType = recordType;
    }
    uint8_t header[8];
    const uint32_t length = uint32_t(body.size() + 4);
    const uint16_t type = recordType, mode = uint16_t(writeMode);
    std::memcpy(header, &length, 4);
    std::memcpy(header + 4, &type, 2);
    std::memcpy(header + 6, &mode, 2);
    const uint64_t at = log.end;
    if (!writeAll(log.fd, header, sizeof header) || !writeAll(log.fd, body.data(), body.size()))
        writeFailed(log.path.c_str());
    if (writeMode == DAMJO_WRITE_FORCE && fdatasync(log.fd) != 0) writeFailed(log.path.c_str());
    log.end += sizeof header + body.size();
    handle->SequenceNo = prefix.RSN;
    handle->Lsn[0] = uint32_t(at);
    handle->Lsn[1] = uint32_t(at >> 32);
}

KOVA_EXPORT uint32_t DamJO_ReadPreservedRecord(void **data, uint32_t *size, uint32_t *recordType,
                                               uint32_t *moduleId) {
    OwnLog &log = ownLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.preserved.size() < sizeof(DamJO_ASPrefix) || data == nullptr || size == nullptr)
        return DAMJO_ENO_PRESERVED;
    const size_t payload = log.preserved.size() - sizeof(DamJO_ASPrefix);
    void *copy = std::malloc(payload > 0 ? payload : 1);
    if (copy == nullptr) return DAMJO_ENO_PRESERVED;
    std::memcpy(copy, log.preserved.data() + sizeof(DamJO_ASPrefix), payload);
    DamJO_ASPrefix prefix;
    std::memcpy(&prefix, log.preserved.data(), sizeof prefix);
    *data = copy;
    *size = uint32_t(payload);
    if (recordType != nullptr) *recordType = log.preservedType;
    if (moduleId != nullptr) *moduleId = prefix.ModuleId;
    return 0;
}

KOVA_EXPORT void DamJO_UpdateChainTable(const char *, const uint32_t *, uint32_t) {}

KOVA_EXPORT void DamJO_ManageArchiveTail(void) {}

KOVA_EXPORT const char *DamJO_OwnLogPath(void) {
    return ownLog().path.c_str();
}
