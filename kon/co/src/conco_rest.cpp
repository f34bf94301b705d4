// The restart file "region_restart" in the region directory: one 258-byte slot per module id, a 16-bit
// little-endian length and up to 256 bytes of the module's record. Each call opens and closes the file and
// takes no lock: each module writes only its own slot. A write never truncates, so it keeps the other slots.
#include "kon/co/conco.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t SLOT = 258;
constexpr uint16_t MAX_RECORD = 256;
constexpr size_t PATH_MAX_BYTES = 260; // the path with its terminating zero

const char *regionName() {
    const char *name = SupPR_GetNames(SUPPR_NAME_REGION);
    return name != nullptr ? name : "";
}

void logFailure(uint32_t id, uint32_t msn, int error, bool withRegion) {
    if (withRegion)
        SupER_Log(SUPER_CONSOLE, id, msn, regionName(), error);
    else
        SupER_Log(SUPER_CONSOLE, id, msn, error);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, msn, std::strerror(error));
}

void checkModule(int32_t moduleId) {
    if (moduleId <= 0 || moduleId >= SUPPR_MAXMODULE)
        SUPER_HALT_REGION_U5701("(ModuleID > 0) && (ModuleID < SUPPR_MAXMODULE)", KOVA_COMP_CO, 10,
                                "Invalid module id");
}

// Opens the file; -1 after the open message. A file the region's user does not own is refused like a file
// that cannot be opened.
int openFile(bool write, uint32_t msn) {
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    char path[PATH_MAX_BYTES];
    const int n = std::snprintf(path, sizeof path, "%s/region_restart", dir != nullptr ? dir : "");
    // Without the region's names there is no region directory, and no restart file.
    if (dir == nullptr || dir[0] == '\0' || n < 0 || static_cast<size_t>(n) >= sizeof path) {
        logFailure(kova::msg::QMV010016W, msn, ENAMETOOLONG, true);
        return -1;
    }
    int fd;
    do
        fd = write ? open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                   : open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A file not made yet holds no record: the first start of a region reads none, and says nothing.
        if (write || errno != ENOENT) logFailure(kova::msg::QMV010016W, msn, errno, true);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        logFailure(kova::msg::QMV010016W, msn, EPERM, true);
        return -1;
    }
    return fd;
}

ssize_t readAt(int fd, void *buffer, size_t size, off_t offset) {
    ssize_t n;
    do
        n = pread(fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t writeAt(int fd, const void *buffer, size_t size, off_t offset) {
    ssize_t n;
    do
        n = pwrite(fd, buffer, size, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

bool closeFile(int fd, uint32_t msn) {
    if (close(fd) == 0) return true;
    logFailure(kova::msg::QMV010099W, msn, errno, true);
    return false;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_RestRead(int32_t moduleId, void *buffer, uint16_t *length) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d)", static_cast<int>(moduleId));
    checkModule(moduleId);
    const int fd = openFile(false, 11);
    if (fd < 0) INFTR_RETURN_RC(CONCO_RC_REST_NONE);
    const off_t offset = static_cast<off_t>(moduleId) * SLOT;
    uint8_t word[2] = {0, 0};
    const ssize_t got = readAt(fd, word, sizeof word, offset);
    if (got < 0) {
        logFailure(kova::msg::QMV010008W, 12, errno, false);
        closeFile(fd, 13);
        INFTR_RETURN_RC(CONCO_RC_REST_NONE);
    }
    const uint16_t recorded = static_cast<uint16_t>(word[0] | (word[1] << 8));
    if (got < 2 || recorded == 0) {
        closeFile(fd, 13);
        INFTR_RETURN_RC(CONCO_RC_REST_NONE);
    }
    // A length beyond the slot is not a record this file could hold: read it as none.
    if (recorded > MAX_RECORD) {
        closeFile(fd, 13);
        INFTR_RETURN_RC(CONCO_RC_REST_NONE);
    }
    if (length == nullptr || *length < recorded) {
        if (length != nullptr) *length = recorded;
        closeFile(fd, 13);
        INFTR_RETURN_RC(CONCO_RC_REST_SHORT);
    }
    const ssize_t data = readAt(fd, buffer, recorded, offset + 2);
    if (data < 0) {
        logFailure(kova::msg::QMV010008W, 14, errno, false);
        closeFile(fd, 13);
        INFTR_RETURN_RC(CONCO_RC_REST_NONE);
    }
    *length = static_cast<uint16_t>(data);
    closeFile(fd, 15);
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t ConCO_RestWrite(int32_t moduleId, const void *data, uint16_t length) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d, %u)", static_cast<int>(moduleId), static_cast<unsigned>(length));
    checkModule(moduleId);
    if (length > MAX_RECORD) INFTR_RETURN_RC(CONCO_RC_REST_BIG);
    const int fd = openFile(true, 16);
    if (fd < 0) INFTR_RETURN_RC(CONCO_RC_REST_WRITE);
    const off_t offset = static_cast<off_t>(moduleId) * SLOT;
    const uint8_t word[2] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    if (writeAt(fd, word, sizeof word, offset) != 2 ||
        (length > 0 && writeAt(fd, data, length, offset + 2) != static_cast<ssize_t>(length))) {
        logFailure(kova::msg::QMV010025W, 17, errno != 0 ? errno : EIO, true);
        closeFile(fd, 18);
        INFTR_RETURN_RC(CONCO_RC_REST_WRITE);
    }
    INFTR_RETURN_RC(closeFile(fd, 19) ? 0u : uint32_t(CONCO_RC_REST_WRITE));
}
