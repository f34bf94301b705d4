// The recovery images at region start, before the region record and the classes are installed: every
// class's permanent file must be there and usable (checked for all classes before anything is touched); a
// cold start makes each image afresh as the header and a copy of the permanent file, an auto start needs
// every image and keeps it; the region class's image is written anew from the region record either way.
// Every failure halts the region (U3410). Objects made here are the region user's own (0700, 0600), and an
// existing one is used only when it is a directory or file of that user.
#include "reg/dc/src/regdc_secret.h"
#include "reg/dc/src/regdc_stanza_int.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"
#include "inf/tr/inftr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "reg/dc/regdc.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    COPY_EOPEN = 0x1120001Bu,
    COPY_EWRITE = 0x1120001Cu,
};

constexpr const char *ABEND = "U3410";
constexpr mode_t DIR_MODE = 0700;
constexpr mode_t IMAGE_MODE = 0600;

[[noreturn]] void halt(uint32_t messageId, uint32_t msn, const char *insert, const char *format = nullptr,
                       const char *arg = nullptr, int number = 0, int line = __builtin_LINE()) {
    char diagnosis[2 * REGDC_PATH_SIZE] = "";
    if (format != nullptr) {
        if (arg != nullptr)
            std::snprintf(diagnosis, sizeof diagnosis, format, arg, number);
        else
            std::snprintf(diagnosis, sizeof diagnosis, format, number);
    }
    SupER_HaltWithMessage("RegDC_InitRegionAutoStanzas", line, messageId, msn, ABEND, 0, diagnosis, insert);
    std::abort(); // a region halt does not come back
}

// The class's halt with QMV034032E and its file name.
[[noreturn]] void haltClass(int32_t Class, uint32_t msn, const char *format, const char *arg, int number = 0,
                            int line = __builtin_LINE()) {
    halt(kova::msg::QMV034032E, msn, RegDC_ClassFileName(uint32_t(Class)), format, arg, number, line);
}

// Opens path for writing from its start: created exclusively with IMAGE_MODE, or an existing regular file of
// this user, emptied. -1 with errno otherwise (EACCES for another user's file, ELOOP for a link).
int openOwnImage(const char *path) {
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, IMAGE_MODE);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if (::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

constexpr char HEADER[] = REGDC_AUTO_HEADER1;
constexpr char RD_HEADER[] = REGDC_AUTO_HEADER1 REGDC_AUTO_HEADER2;

void permanentPath(const char *base, int32_t Class, char *path) {
    const char *cls = RegDC_ClassShortName(uint32_t(Class));
    path[0] = '\0';
    if (RegDC_BuildPath(6, path, base, cls, "/", cls, ".", "stanza") == nullptr)
        halt(kova::msg::QMV034035E, 4, nullptr, "Failed to obtain Permanent Path [%s]", path);
}

// The first pass: every permanent file is there and the region may read and write it.
void checkPermanentFiles(const char *base) {
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c) {
        char path[REGDC_PATH_SIZE];
        permanentPath(base, c, path);
        struct stat st;
        if (::stat(path, &st) != 0 && errno == ENOENT) halt(kova::msg::QMV034024E, 5, path);
        if (RegDC_HasAccessToStanzaFile(path) != 0)
            halt(kova::msg::QMV034020E, 6, RegDC_ClassFileName(uint32_t(c)));
    }
}

// The class's recovery-image directory, made when it is not there.
void prepareDirectory(int32_t Class, const char *dir) {
    struct stat st;
    if (::lstat(dir, &st) != 0) {
        if (::mkdir(dir, DIR_MODE) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034100E, 8, dir, errno);
            haltClass(Class, 9, "Failed to create RegionPath [%s]", dir);
        }
        if (::chmod(dir, DIR_MODE) != 0)
            haltClass(Class, 10, "Failed to change permissions (rwxrwxrwx) for RegionPath [%s]", dir);
        return;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034101E, 11, dir);
        haltClass(Class, 12, "Failed to create RegionPath [%s]", dir);
    }
}

// The region class's image: the two header blocks, then the region record as its default stanza.
void writeRegionImage(const char *image, void *Record) {
    const int fd = openOwnImage(image);
    if (fd < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 16, image, errno);
        haltClass(REGDC_CLASS_RE, 17, "Failed to create RegionPath [%s]", image);
    }
    if (::fchmod(fd, IMAGE_MODE) != 0) {
        ::close(fd);
        haltClass(REGDC_CLASS_RE, 18, "Failed to change permissions (rw-rw----) for RegionPath [%s]", image);
    }
    if (!writeAll(fd, RD_HEADER, sizeof RD_HEADER - 1) || ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        haltClass(REGDC_CLASS_RE, 19, "Write to Runtime Database Recovery Image failed; Pexo code '%d'.",
                  nullptr, e);
    }
    ::close(fd);
    FILE *s = nullptr, *b = nullptr;
    ConvTab *table = RegDC_ConvTabOf(REGDC_CLASS_RE);
    if (RegDC_InsertAuto(REGDC_CLASS_RE, "", Record, table, &s, &b) != 0) {
        if (s != nullptr || b != nullptr) RegDC_CommitAuto(REGDC_CLASS_RE, REGDC_CLOSEMODE_FAIL, &s, &b);
        haltClass(REGDC_CLASS_RE, 20, "Failed to create run-time database image region record", nullptr);
    }
    if (RegDC_CommitAuto(REGDC_CLASS_RE, REGDC_CLOSEMODE_SUCCESS, &s, &b) != 0)
        haltClass(REGDC_CLASS_RE, 21, "Failed to create run-time database image region record", nullptr);
}

} // namespace

KOVA_EXPORT uint32_t RegDC_CopyStanzaFile(const char *FileA, const char *FileB) {
    const int from = ::open(FileA, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034026E, 30, FileA, errno);
        return COPY_EOPEN;
    }
    const int to = openOwnImage(FileB);
    if (to < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 31, FileB, errno);
        ::close(from);
        return COPY_EOPEN;
    }
    auto fail = [&](uint32_t rc) {
        ::close(from);
        ::close(to);
        return rc;
    };
    struct stat st;
    if (::fstat(from, &st) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034026E, 32, FileA, errno);
        return fail(COPY_EOPEN);
    }
    if (::fchmod(to, IMAGE_MODE) != 0) return fail(COPY_EOPEN);
    if (!writeAll(to, HEADER, sizeof HEADER - 1)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 33, FileB, errno);
        return fail(COPY_EWRITE);
    }
    char block[16384];
    for (;;) {
        const ssize_t n = ::read(from, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Nothing more than was read is written; the copy is not complete.
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034026E, 34, FileA, errno);
            return fail(COPY_EWRITE);
        }
        if (n == 0) break;
        if (!writeAll(to, block, size_t(n))) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 35, FileB, errno);
            return fail(COPY_EWRITE);
        }
    }
    if (::fsync(to) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 36, FileB, errno);
        return fail(COPY_EWRITE);
    }
    ::close(from);
    return ::close(to) == 0 ? 0u : COPY_EWRITE;
}

uint32_t RegDC_InitRegionAutoStanzas(void *IEntry) {
    const RegRE_IEntry *def = static_cast<const RegRE_IEntry *>(IEntry);
    const bool cold = def->StartType == REGRE_START_COLD;
    INFTR_ENTRY(KOVA_COMP_DC, "(%s)", cold ? "COLD" : "WARM");
    const char *regionDir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (regionDir == nullptr || regionDir[0] == '\0') halt(kova::msg::QMV034031E, 1, nullptr);
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    if (region == nullptr || region[0] == '\0') halt(kova::msg::QMV034033E, 2, nullptr);
    char base[REGDC_PATH_SIZE] = "";
    if (RegDC_BuildPath(4, base, regionDir, "/", "database", "/") == nullptr)
        halt(kova::msg::QMV034035E, 3, nullptr, "Failed to obtain Auto directory Path [%s]", base);

    checkPermanentFiles(base);

    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c) {
        const char *cls = RegDC_ClassShortName(uint32_t(c));
        char perm[REGDC_PATH_SIZE], dir[REGDC_PATH_SIZE] = "", image[REGDC_PATH_SIZE] = "";
        permanentPath(base, c, perm);
        if (RegDC_BuildPath(6, dir, base, cls, "/", cls, ".", region) == nullptr)
            halt(kova::msg::QMV034035E, 7, nullptr, "Failed to obtain Auto directory Path [%s]", dir);
        prepareDirectory(c, dir);
        std::memcpy(image, dir, sizeof image);
        if (RegDC_BuildPath(4, image, "/", cls, ".", c == REGDC_CLASS_XA ? "emer" : "auto") == nullptr)
            halt(kova::msg::QMV034035E, 13, nullptr, "Failed to obtain AutoPath [%s]", image);
        struct stat st;
        const bool exists = ::lstat(image, &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034102E, 14, image);
            haltClass(c, 15, "Failed to create AutoPath [%s]", image);
        }
        if (!exists && !cold)
            halt(kova::msg::QMV034017E, 22, nullptr, "No run-time recovery image on AUTO start: %s", image);

        if (c == REGDC_CLASS_RE) {
            writeRegionImage(image, IEntry);
        } else if (cold) {
            // The recovery image is the region's own file: a password of the site's file stays out of it.
            if (const int line = c == REGDC_CLASS_XA ? regdc::stanzaFileNamesPassword(perm) : 0; line != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034120E, 24, perm, line);
                haltClass(c, 25, "Password in XA open string [%s]", perm);
            }
            if (RegDC_CopyStanzaFile(perm, image) != 0)
                haltClass(c, 23, "Failed to create Permanent Stanza Path [%s]", image);
            char backup[REGDC_PATH_SIZE];
            if (RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_BACKUP, uint32_t(c), backup) !=
                    nullptr &&
                ::lstat(backup, &st) == 0 && ::unlink(backup) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034107E, 24, RegDC_ClassFileName(uint32_t(c)), 1);
                haltClass(c, 25, "Failed to remove backup file [%s] Error [%d]", backup, 1);
            }
        }
    }
    INFTR_EXIT_VOID();
    return QMV_OK;
}
