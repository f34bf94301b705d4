// Ring dumps: the process's ring header and ring bytes, exactly as they lie in memory, in a file of the
// system trace directory named for the region-wide dump number. A reader finds the oldest byte at the write
// offset once the ring has wrapped. The file is opened before the ring mutex is taken: opening traces, and a
// record of this thread would wait for the ring mutex held here.
#include "inf/tr/inftr_control.h"

#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_file_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "msg/msgids.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the ring holds a record: the record magic somewhere in its bytes. The caller holds the ring mutex.
bool ringHasRecord(InfTR_RingBuffer &ring) {
    const uint8_t *bytes = InfTR_RingBytes(&ring);
    uint32_t word = 0;
    for (uint32_t i = 0; i < ring.Size; ++i) {
        word = word << 8 | bytes[i];
        // The magic's bytes as they lie in memory, read most significant first.
        if (i >= 3 && word == __builtin_bswap32(INFTR_RECORD_MAGIC)) return true;
    }
    return false;
}

// The dump's subdirectory part of a caller's name: up to its first dot, with separators and control
// characters made '_' so that the dump stays inside the system trace directory.
std::string subdirectoryName(const char *name) {
    std::string out;
    for (const char *c = name; *c != 0 && *c != '.'; ++c)
        out += (*c == '/' || static_cast<unsigned char>(*c) < 0x20) ? '_' : *c;
    return out + "_TRACE";
}

// The dump file's path: the type-3 name, or with a name the same file in its subdirectory, made with the
// region's rights when missing. Empty when it cannot be named.
std::string dumpPath(uint32_t index, const char *name) {
    char full[INFTR_FILE_NAME_SIZE];
    if (InfTR_GetFileName(full, INFTR_FILETYPE_DUMP, index) != 0) return {};
    std::string path(full);
    if (name == nullptr) return path;
    const size_t slash = path.rfind('/');
    const std::string directory = path.substr(0, slash + 1) + subdirectoryName(name);
    if (mkdir(directory.c_str(), 0770) == 0) SupOS_SetFileAccess(directory.c_str());
    if (SupOS_CheckOwnDirectory(directory.c_str(), nullptr) != 0) return {}; // another user's: not written
    return directory + path.substr(slash);
}

int writeAll(int fd, const void *bytes, size_t n) {
    const auto *at = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        const ssize_t done = write(fd, at, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        at += done;
        n -= size_t(done);
    }
    return 0;
}

void logFailure(uint32_t msn, const char *what, const std::string &path, int error) {
    inftr::keepingRecord(
        [&] { SupER_Log(SUPER_CONSOLE, kova::msg::QMV049007E, msn, what, path.c_str(), error); });
}

} // namespace

KOVA_EXPORT void InfTR_DumpRingBuffer(uint32_t index, const char *name) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%u, %.64s)", index, name != nullptr ? name : "(null)");
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (p == nullptr || InfTR_TracePtr == nullptr) INFTR_RETURN_VOID();
    drav_MutexLock(&p->RingMutex);
    const bool found = ringHasRecord(p->Ring);
    drav_MutexUnlock(&p->RingMutex);
    if (!found) {
        SupER_ServiceLog("No trace data in RingBuffers\n");
        INFTR_RETURN_VOID();
    }
    const std::string path = dumpPath(index, name);
    const int fd = path.empty() ? (errno = ENAMETOOLONG, -1)
                                : SupOS_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
    if (fd < 0) {
        logFailure(201, "open", path, errno);
        INFTR_RETURN_VOID();
    }
    drav_MutexLock(&p->RingMutex);
    int error = writeAll(fd, &p->Ring, sizeof(InfTR_RingBuffer) + p->Ring.Size);
    drav_MutexUnlock(&p->RingMutex);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0)
        logFailure(203, "write", path, error);
    else
        inftr::keepingRecord([&] { SupER_Log(SUPER_CONSOLE, kova::msg::QMV049008I, 202, path.c_str()); });
    INFTR_EXIT_VOID();
}
