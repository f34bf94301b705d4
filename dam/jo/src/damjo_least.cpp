// The least recovery log that units of work need before the log's own issue: one file per application
// server id, records appended with their prefix, FORCE writes made durable with fdatasync, the preserved
// record kept in process memory as well. A server that starts under an id whose old log is registered takes
// that log over: its unit-of-work records are applied, and new records follow them. No chains or archive.
#include "dam/jo/damjo.h"
#include "dam/jo/src/damjo_logfile.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/os/src/supos_owner.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"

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

// Keeps one append-only log file open per process and hands out handles by which its records can
// be read back. Modules register and DamJO_InitRAS opens the file, in either order; a write before
// both halts the region. After that DamJO_WriteByTid appends and DamJO_Read fetches by position.
// They share the single OwnLog, whose mutex guards the descriptor, the end position and the last
// sequence number as one state. When an old log is taken over, its records restore that state
// before they are handed to the units of work.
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

// write may take fewer bytes than asked: with 100 to go and 60 taken, the next turn sends the
// other 40. An interrupted call is repeated; a result of zero counts as failure, since repeating
// it could loop for ever.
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
    // One bit per module: id 16 sets 0x10000. A repeated registration changes nothing, and an id
    // of 64 or more gets no bit, so DamJO_WriteByTid refuses it.
    if (moduleId < 64) log.registered |= uint64_t(1) << moduleId;
}

namespace {

// Applies the records of a log taken over: module 16's go to units of work in log order, and the last
// preserved record is kept. Runs before the log takes writes, on the server's start-up thread.
void takeOver(OwnLog &log, const std::vector<damjo::FileRecord> &records) {
    for (const damjo::FileRecord &r : records) {
        // Chain mode 2 marks a preserved record. It is stored as prefix followed by payload, the
        // same layout DamJO_WriteByTid keeps, because DamJO_ReadPreservedRecord splits it at
        // sizeof(DamJO_ASPrefix). A later one replaces the one before.
        if (r.prefix.ChainMode == 2) {
            log.preserved.assign(reinterpret_cast<const uint8_t *>(&r.prefix),
                                 reinterpret_cast<const uint8_t *>(&r.prefix) + sizeof r.prefix);
            log.preserved.insert(log.preserved.end(), r.payload.begin(), r.payload.end());
            log.preservedType = r.type;
        }
        // Numbering goes on from the highest number found: if the old log ends at 41, the next
        // write gets 42. This whole pass finishes before any record is applied, so the counter and
        // the preserved record are already right when TasLU_ProcessLogRecord runs.
        if (r.prefix.RSN > log.rsn) log.rsn = r.prefix.RSN;
    }
    for (const damjo::FileRecord &r : records) {
        if (r.prefix.ModuleId != KOVA_COMP_LU) continue;
        Tid tid = {r.prefix.ProcessId, r.prefix.TranTid};
        const DamJO_RecordHandle handle = {r.prefix.RSN, {uint32_t(r.at), uint32_t(r.at >> 32)}};
        std::vector<uint8_t> data = r.payload;
        TasLU_ProcessLogRecord(data.empty() ? nullptr : data.data(), uint32_t(data.size()),
                               tid.ProcessId == 0 && tid.TranTid == 0 ? nullptr : &tid, r.type, handle);
    }
}

} // namespace

KOVA_EXPORT void DamJO_InitRAS(void) {
    notBuiltOnce();
    OwnLog &log = ownLog();
    std::unique_lock<std::mutex> guard(log.lock);
    const uint32_t appSrvId = uint32_t(TasTA_MyTCA()->AppSrvId);
    const std::string dir = damjo::logDirectory();
    const std::string path = damjo::logPathOf(appSrvId);
    // A repeated call for the same id leaves the open log alone; going on could truncate the
    // records already written.
    if (log.fd >= 0 && path == log.path) return;
    if (log.fd >= 0) close(log.fd); // another region or identity (a test process runs several)
    log.fd = -1;
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) writeFailed("cannot make the log directory");
    if (SupOS_CheckOwnDirectory(dir.c_str(), nullptr) != 0)
        writeFailed("the log directory is not the region's");
    log.path = path;
    log.end = 0;
    log.rsn = 0;
    log.preserved.clear();
    // The registration is consumed here, and the answer decides the file's fate: with a registered
    // old log the contents stay, otherwise O_TRUNC empties whatever an earlier run left.
    const bool takingOver = damjo::takeOldLog(appSrvId);
    bool created = false;
    log.fd = supos_own::openOwnFile(log.path.c_str(), O_RDWR | O_CREAT | (takingOver ? 0 : O_TRUNC), 0640,
                                    &created);
    if (log.fd < 0) writeFailed(log.path.c_str());
    if (!takingOver) return;
    std::vector<damjo::FileRecord> records;
    damjo::readRecords(log.fd, &records);
    // A torn last record is cut off: new records follow the last whole one.
    log.end =
        records.empty() ? 0 : records.back().at + 8 + sizeof(DamJO_ASPrefix) + records.back().payload.size();
    // Later writes go to the file position, not to log.end, so lseek must bring the two together;
    // from here a write advances both by the same amount.
    if (ftruncate(log.fd, off_t(log.end)) != 0 || lseek(log.fd, off_t(log.end), SEEK_SET) < 0)
        writeFailed(log.path.c_str());
    guard.unlock(); // the records applied may be read back through DamJO_Read
    takeOver(log, records);
}

// The caller leaves buffers[0] and lengths[0] free for the prefix, and count covers just the
// buffers after them: with count 2, entries 0, 1 and 2 are used. Both slots are overwritten, and
// buffers[0] is meaningful just during the call.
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
    // Raised before use, so the first record of a new log is number 1 and number 0 stays free for
    // the null handle.
    DamJO_ASPrefix prefix = {moduleId, chainMode, ++log.rsn, tid->ProcessId, tid->TranTid};
    buffers[0] = &prefix;
    lengths[0] = sizeof prefix;
    std::vector<uint8_t> body;
    for (uint32_t i = 0; i <= count; ++i) {
        const uint8_t *p = static_cast<const uint8_t *>(buffers[i]);
        if (lengths[i] > 0 && p != nullptr) body.insert(body.end(), p, p + lengths[i]);
    }
    if (body.size() > sizeof prefix + DAMJO_MAX_RECORD_SIZE)
        writeFailed("the record is larger than a log takes");
    if (chainMode == 2) {
        if (tid->TranTid != 0)
            SUPER_HALT_REGION_U5701("(TranTid == 0)", KOVA_COMP_JO, 0x5, "Preserved record has bad chain id");
        log.preserved = body;
        log.preservedType = recordType;
    }
    uint8_t header[8];
    // The length counts the type and mode words as well as the body, but not itself. A 100-byte
    // payload makes a 120-byte body with the 20-byte prefix, a length of 124 and 128 bytes in the
    // file, which is how far log.end moves.
    const uint32_t length = uint32_t(body.size() + 4);
    const uint16_t type = recordType, mode = uint16_t(writeMode);
    std::memcpy(header, &length, 4);
    std::memcpy(header + 4, &type, 2);
    std::memcpy(header + 6, &mode, 2);
    const uint64_t at = log.end;
    if (!writeAll(log.fd, header, sizeof header) || !writeAll(log.fd, body.data(), body.size()))
        writeFailed(log.path.c_str());
    // Without FORCE the bytes may still sit in the system's cache: they outlive this process but
    // not a crash of the machine. The sync comes before the handle is filled in, so a FORCE caller
    // holding a handle has a durable record.
    if (writeMode == DAMJO_WRITE_FORCE && fdatasync(log.fd) != 0) writeFailed(log.path.c_str());
    log.end += sizeof header + body.size();
    // The handle is sequence number plus byte position: a record at 0x100000010 gives Lsn[0] 0x10
    // and Lsn[1] 1.
    handle->SequenceNo = prefix.RSN;
    handle->Lsn[0] = uint32_t(at);
    handle->Lsn[1] = uint32_t(at >> 32);
}

// Hands out the payload as a malloc copy that the caller owns and frees, so it stays valid when a
// later preserved record replaces the kept one.
KOVA_EXPORT uint32_t DamJO_ReadPreservedRecord(void **data, uint32_t *size, uint32_t *recordType,
                                               uint32_t *moduleId) {
    OwnLog &log = ownLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.preserved.size() < sizeof(DamJO_ASPrefix) || data == nullptr || size == nullptr)
        return DAMJO_ENO_PRESERVED;
    const size_t payload = log.preserved.size() - sizeof(DamJO_ASPrefix);
    // malloc(0) may return null, so an empty payload asks for one byte and null keeps meaning out
    // of memory.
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

KOVA_EXPORT void DamJO_UpdateChainTable(const char *, const uint32_t *, uint32_t) {
    KOVA_NOT_BUILT("DamJO_UpdateChainTable: no archive chains");
}

KOVA_EXPORT void DamJO_ManageArchiveTail(void) {
    KOVA_NOT_BUILT("DamJO_ManageArchiveTail: no archive chains");
}

KOVA_EXPORT const char *DamJO_OwnLogPath(void) {
    return ownLog().path.c_str();
}

// All three words must be zero: the first record of a new log lies at position 0 but has sequence
// number 1, so its handle is not null. A null pointer counts as a null handle.
KOVA_EXPORT int32_t DamJO_IsHandleNull(const DamJO_RecordHandle *handle) {
    return handle == nullptr || (handle->SequenceNo == 0 && handle->Lsn[0] == 0 && handle->Lsn[1] == 0) ? 1
                                                                                                        : 0;
}

KOVA_EXPORT int32_t DamJO_IsNewerRsn(uint32_t a, uint32_t b) {
    // The least log numbers each log from 1 and never wraps, so the signed comparison always holds.
    return int32_t(a) > int32_t(b) ? 1 : 0;
}

KOVA_EXPORT uint32_t DamJO_Read(uint32_t appSrvId, const DamJO_RecordHandle *handle, void *buffer,
                                uint32_t bufferSize, uint32_t *size, Tid *tid, uint32_t *recordType,
                                uint32_t *moduleId) {
    OwnLog &log = ownLog();
    if (handle == nullptr || buffer == nullptr || size == nullptr)
        SUPER_HALT_REGION_U5701("(Handle != NULL && Buffer != NULL)", KOVA_COMP_JO, 0x6,
                                "Invalid input - NULL pointer(s)");
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd < 0 || appSrvId != uint32_t(TasTA_MyTCA()->AppSrvId))
        SUPER_HALT_REGION_U5701("(AppSrvId == MyAppSrvId)", KOVA_COMP_JO, 0x7,
                                "A log can be read only by its own server");
    damjo::FileRecord r;
    const uint64_t at = uint64_t(handle->Lsn[0]) | (uint64_t(handle->Lsn[1]) << 32);
    // A handle that does not name a whole record of this log, with the same sequence number, is damage.
    if (!damjo::readRecordAt(log.fd, at, &r) || r.prefix.RSN != handle->SequenceNo)
        SUPER_FAIL_CONSOLE("(RecordFound)", KOVA_COMP_JO, 0x8, "U2460", SUPER_HALT_REGION,
                           "No log record at handle %u/%llu of %s", handle->SequenceNo,
                           static_cast<unsigned long long>(at), log.path.c_str());
    *size = uint32_t(r.payload.size());
    // The size is already set here, so a caller that gets DAMJO_EBUFFER_SMALL can allocate that
    // much and call again; the optional outputs are left untouched.
    if (r.payload.size() > bufferSize) return DAMJO_EBUFFER_SMALL;
    if (!r.payload.empty()) std::memcpy(buffer, r.payload.data(), r.payload.size());
    if (tid != nullptr) *tid = Tid{r.prefix.ProcessId, r.prefix.TranTid};
    if (recordType != nullptr) *recordType = r.type;
    if (moduleId != nullptr) *moduleId = r.prefix.ModuleId;
    return 0;
}
