// Stanza files as files: paths, the shared and exclusive locks, the edit protocol (temporary copy, renamed
// to the backup once complete and on disk; the backup's removal is the commit point) and the restore of a
// backup that an interrupted edit left. Each step that changes a directory is made durable before the next.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_stanza_int.h"
#include "sup/os/supos_filelock.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace regdc;

namespace regdc {

int closeStream(FILE *stream) {
    SupOS_FileLock(fileno(stream), SUPOS_LOCK_NONE);
    return std::fclose(stream) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

bool lockStream(FILE *stream, int32_t mode) {
    return SupOS_FileLock(fileno(stream), mode) == 0;
}

// A stanza file another local user could change or have planted is never used.
static bool ownFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

FILE *openExisting(const char *path, const char *mode) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (mode[0] == 'r')
        flags |= mode[1] == '+' ? O_RDWR : O_RDONLY;
    else if (mode[0] == 'a')
        flags |= O_RDWR | O_APPEND;
    int fd = ::open(path, flags);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !ownFile(st)) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    FILE *f = ::fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool syncStream(FILE *stream) {
    return std::fflush(stream) == 0 && ::fsync(fileno(stream)) == 0;
}

void syncParent(const char *path) {
    char dir[REGDC_PATH_SIZE];
    std::snprintf(dir, sizeof dir, "%s", path);
    int fd = ::open(::dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool isBlankLine(const char *line) {
    for (; *line != '\0'; ++line)
        if (std::strchr(" \t\n\r\v\f", *line) == nullptr) return false;
    return true;
}

} // namespace regdc

namespace {

const char *kFileSuffix[3] = {"stanza", "backup", "temp"};

void logFile(uint32_t id, uint32_t msn, const char *path, int error) {
    SupER_Log(SUPER_CONSOLE, id, msn, path != nullptr ? path : "", error);
}

// Closes a stream that an edit or read opened and that a failure path gives up.
void dropStream(FILE *&stream) {
    if (stream != nullptr) closeStream(stream);
    stream = nullptr;
}

} // namespace

KOVA_EXPORT char *RegDC_BuildPath(int32_t NrVarArgs, char *Buffer, ...) {
    REGDC_CHECK(Buffer != nullptr, 200, "Invalid input - NULL pointer");
    va_list ap;
    va_start(ap, Buffer);
    size_t added = 0, len = std::strlen(Buffer);
    char *result = Buffer;
    for (int32_t i = 0; i < NrVarArgs; ++i) {
        const char *piece = va_arg(ap, const char *);
        size_t n = std::strlen(piece);
        if (added + n >= 255 || len + n >= REGDC_PATH_SIZE) {
            result = nullptr;
            break;
        }
        std::memcpy(Buffer + len, piece, n + 1);
        len += n;
        added += n;
    }
    va_end(ap);
    return result;
}

KOVA_EXPORT char *RegDC_GetStanzaPath(uint32_t StanzaType, uint32_t FileType, uint32_t Class, char *Buffer) {
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 210, "Invalid Class: %u", unsigned(Class));
    REGDC_CHECK(Buffer != nullptr, 211, "No buffer in which to place path name");
    REGDC_CHECK(FileType <= REGDC_FILETYPE_TEMP, 212, "Invalid File Type [%d]", int(FileType));
    Buffer[0] = '\0';
    const char *cls = RegDC_ClassShortName(Class);
    const char *file = RegDC_ClassFileName(Class);
    const bool server = Class == REGDC_CLASS_SS || Class == REGDC_CLASS_GS;
    REGDC_CHECK(Class != REGDC_CLASS_SC, 213, "SC database class is only supported in STANDALONE");
    const char *regionDir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    const char *serverDir = SupPR_GetNames(SUPPR_NAME_SERVERS_DIR);
    char *ok;
    if (!server) {
        REGDC_CHECK(regionDir != nullptr && regionDir[0] != '\0', 214,
                    "Unable to obtain KOVA region pathname");
        ok = RegDC_BuildPath(5, Buffer, regionDir, "/", "database", "/", cls);
    } else {
        REGDC_CHECK(serverDir != nullptr && serverDir[0] != '\0', 215,
                    "Unable to obtain KOVA Server database pathname");
        ok = RegDC_BuildPath(3, Buffer, serverDir, "/", cls);
    }
    if (ok == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034082E, 216, file);
        Buffer[0] = '\0';
        return nullptr;
    }
    uint32_t failMsg = kova::msg::QMV034082E;
    if (StanzaType == REGDC_STANZATYPE_PERM) {
        ok = RegDC_BuildPath(4, Buffer, "/", cls, ".", kFileSuffix[FileType]);
    } else if (StanzaType == REGDC_STANZATYPE_AUTO && !server) {
        const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
        REGDC_CHECK(region != nullptr && region[0] != '\0', 217, "Unable to obtain KOVA region pathname");
        const char *suffix = FileType == REGDC_FILETYPE_STANZA ? (Class == REGDC_CLASS_XA ? "emer" : "auto")
                                                               : kFileSuffix[FileType];
        ok = RegDC_BuildPath(8, Buffer, "/", cls, ".", region, "/", cls, ".", suffix);
        failMsg = kova::msg::QMV034080E;
    } else if (StanzaType == REGDC_STANZATYPE_AUTO) {
        ok = RegDC_BuildPath(4, Buffer, "/", "AUTO", ".", kFileSuffix[FileType]);
    } else {
        REGDC_FAIL("StanzaType is PERM or AUTO", 218, "Invalid Stanza Type [%d]", int(StanzaType));
        ok = nullptr;
    }
    if (ok == nullptr) {
        SupER_Log(SUPER_CONSOLE, failMsg, 219, file);
        Buffer[0] = '\0';
        return nullptr;
    }
    return Buffer;
}

KOVA_EXPORT uint32_t RegDC_HasAccessToStanzaFile(const char *StanzaPath) {
    REGDC_CHECK(StanzaPath != nullptr, 220, "Invalid input - NULL ptr");
    struct stat st;
    if (::lstat(StanzaPath, &st) != 0)
        return errno == EACCES ? REGDC_ENO_ACCESS_RIGHTS : REGDC_ENO_ACCESS_FILE;
    if (!ownFile(st)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034118E, 221, StanzaPath);
        return REGDC_ENO_ACCESS_RIGHTS;
    }
    return SupOS_CheckEffectiveRights(StanzaPath, 6) == 0 ? 0 : REGDC_ENO_ACCESS_RIGHTS;
}

KOVA_EXPORT uint32_t RegDC_DoesStanzaFileExist(uint32_t Class, uint32_t StanzaType) {
    char path[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_STANZA, Class, path) == nullptr) return REGDC_EFILE;
    return RegDC_HasAccessToStanzaFile(path);
}

KOVA_EXPORT int32_t RegDC_SetStanzaAccess(const char *Path, uint32_t Mode, uint32_t) {
    REGDC_CHECK(Path != nullptr, 230, "Invalid input - NULL ptr");
    // Never through a link planted in a stanza file's place, nor on another user's file.
    if (SupOS_ChangeOwnMode(Path, Mode & 0xFFFFu) != 0) {
        logFile(kova::msg::QMV034023E, 231, Path, errno);
        return 0;
    }
    return 1;
}

KOVA_EXPORT uint32_t RegDC_CopyPerm(FILE *FromHandle, uint32_t FromPos, FILE *ToHandle, uint32_t ToPos) {
    REGDC_CHECK(FromHandle != nullptr && ToHandle != nullptr, 240,
                "Input source and/or destination file handle(s) null");
    int rc = std::fseek(ToHandle, long(ToPos), SEEK_SET);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034075E, 241, rc);
        return REGDC_EFILE;
    }
    rc = std::fseek(FromHandle, long(FromPos), SEEK_SET);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034076E, 242, rc);
        return REGDC_EFILE;
    }
    char buffer[4096];
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, FromHandle);
        // A read error is no end of the data: the target would be cut short.
        if (got == 0 && std::ferror(FromHandle)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034076E, 243, errno);
            return REGDC_EFILE;
        }
        bool wrote = got == 0 ? std::fflush(ToHandle) == 0 : std::fwrite(buffer, 1, got, ToHandle) == got;
        if (!wrote) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034077E, 244, errno);
            closeStream(FromHandle);
            closeStream(ToHandle);
            return REGDC_ECOPY_CLOSED;
        }
        if (got == 0) return 0;
    }
}

KOVA_EXPORT uint32_t RegDC_TruncateFile(const char *FileName, FILE *FilePtr) {
    REGDC_CHECK(FilePtr != nullptr, 250, "Invalid input - NULL ptr");
    long pos = std::ftell(FilePtr);
    if (pos < 0 || std::fflush(FilePtr) != 0 || ::ftruncate(fileno(FilePtr), pos) != 0) {
        logFile(kova::msg::QMV034036E, 251, FileName, errno);
        return REGDC_EFILE;
    }
    std::fseek(FilePtr, 0, SEEK_END);
    return 0;
}

KOVA_EXPORT uint32_t RegDC_RemoveFile(const char *FileName, FILE *FilePtr) {
    REGDC_CHECK(FileName != nullptr && FilePtr != nullptr, 260, "Invalid input - NULL ptr(s)");
    int e = closeStream(FilePtr);
    if (e != 0) {
        logFile(kova::msg::QMV034029E, 261, FileName, e);
        return REGDC_EFILE;
    }
    if (::unlink(FileName) != 0) {
        logFile(kova::msg::QMV034064E, 262, FileName, errno);
        return REGDC_EFILE;
    }
    syncParent(FileName);
    return 0;
}

KOVA_EXPORT uint32_t RegDC_Recover(const char *StanzaFileName, FILE **StanzaPtr) {
    REGDC_CHECK(StanzaFileName != nullptr && StanzaPtr != nullptr && *StanzaPtr != nullptr, 270,
                "Invalid input - NULL ptr(s)");
    // The backup lies beside the stanza file under the fixed name.
    char backup[REGDC_PATH_SIZE];
    std::snprintf(backup, sizeof backup, "%s", StanzaFileName);
    char *dot = std::strrchr(backup, '/');
    char *base = dot != nullptr ? dot + 1 : backup;
    char *ext = std::strrchr(base, '.');
    if (ext == nullptr || size_t(ext - backup) + 8 > sizeof backup) return REGDC_EFILE;
    std::strcpy(ext + 1, "backup");
    struct stat st;
    if (::lstat(backup, &st) != 0) return errno == ENOENT ? 0 : REGDC_EFILE;
    FILE *from = openExisting(backup, "r");
    if (from == nullptr) {
        logFile(kova::msg::QMV034026E, 271, backup, errno);
        return REGDC_EFILE;
    }
    if (!lockStream(*StanzaPtr, SUPOS_LOCK_EXCLUSIVE)) {
        logFile(kova::msg::QMV034030E, 272, StanzaFileName, errno);
        SupOS_FileLock(fileno(*StanzaPtr), SUPOS_LOCK_NONE);
        if (std::fclose(from) != 0) logFile(kova::msg::QMV034029E, 273, backup, errno);
        return REGDC_WSTANZA_LOCKED;
    }
    uint32_t rc = RegDC_CopyPerm(from, 0, *StanzaPtr, 0);
    if (rc == REGDC_ECOPY_CLOSED) {
        *StanzaPtr = nullptr;
        return rc;
    }
    if (rc != 0) {
        std::fclose(from);
        return rc;
    }
    if (RegDC_TruncateFile(StanzaFileName, *StanzaPtr) != 0 || !syncStream(*StanzaPtr)) {
        std::fclose(from);
        return REGDC_EFILE;
    }
    // The restored content is on disk before the backup goes.
    if (RegDC_RemoveFile(backup, from) != 0) return REGDC_EFILE;
    int e = closeStream(*StanzaPtr);
    *StanzaPtr = nullptr;
    if (e != 0) {
        logFile(kova::msg::QMV034029E, 274, StanzaFileName, e);
        return REGDC_EFILE;
    }
    FILE *again = openExisting(StanzaFileName, "r+");
    if (again == nullptr) {
        logFile(kova::msg::QMV034026E, 275, StanzaFileName, errno);
        return REGDC_EFILE;
    }
    if (!lockStream(again, SUPOS_LOCK_SHARED)) {
        logFile(kova::msg::QMV034030E, 276, StanzaFileName, errno);
        closeStream(again);
        return REGDC_WSTANZA_LOCKED;
    }
    *StanzaPtr = again;
    return 0;
}

KOVA_EXPORT uint32_t RegDC_OpenRead(uint32_t StanzaType, uint32_t Class, FILE **StanzaPtr) {
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 280, "Unknown Class: %d", int(Class));
    REGDC_CHECK(StanzaPtr != nullptr, 281, "Invalid input - NULL ptr");
    *StanzaPtr = nullptr;
    const bool perm = StanzaType == REGDC_STANZATYPE_PERM;
    const char *file = RegDC_ClassFileName(Class);
    char path[REGDC_PATH_SIZE], backup[REGDC_PATH_SIZE], temp[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_STANZA, Class, path) == nullptr ||
        RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_BACKUP, Class, backup) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 282, path);
        return REGDC_EFILE;
    }
    uint32_t access = RegDC_HasAccessToStanzaFile(path);
    if (access != 0) {
        if (access == REGDC_ENO_ACCESS_RIGHTS)
            SupER_Log(SUPER_CONSOLE, perm ? kova::msg::QMV034020E : kova::msg::QMV034018E, 283, file);
        else
            SupER_Log(SUPER_CONSOLE, perm ? kova::msg::QMV034117E : kova::msg::QMV034116E, 284, file);
        return REGDC_EFILE;
    }
    FILE *f = openExisting(path, "r+");
    if (f == nullptr) {
        logFile(kova::msg::QMV034026E, 285, path, errno);
        return REGDC_EFILE;
    }
    if (!lockStream(f, SUPOS_LOCK_SHARED)) {
        logFile(kova::msg::QMV034071E, 286, path, errno);
        closeStream(f);
        return REGDC_WSTANZA_LOCKED;
    }
    uint32_t rc = RegDC_Recover(path, &f);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034027E, 287, path);
        dropStream(f);
        return rc == REGDC_ECOPY_CLOSED || rc == REGDC_WSTANZA_LOCKED ? rc : REGDC_EFILE;
    }
    struct stat st;
    if (::fstat(fileno(f), &st) != 0) {
        logFile(kova::msg::QMV034026E, 288, path, errno);
        dropStream(f);
        return REGDC_EFILE;
    }
    if (perm && st.st_size == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034089E, 289, path);
        dropStream(f);
        return REGDC_EFILE;
    }
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_TEMP, Class, temp) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 290, path);
        dropStream(f);
        return REGDC_EFILE;
    }
    struct stat ts;
    if (::lstat(temp, &ts) == 0) {
        if (::unlink(temp) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034028E, 291, path, errno);
            dropStream(f);
            return REGDC_EFILE;
        }
        syncParent(temp);
    }
    std::rewind(f);
    *StanzaPtr = f;
    return 0;
}

KOVA_EXPORT uint32_t RegDC_CloseRead(uint32_t, FILE *StanzaHandle) {
    REGDC_CHECK(StanzaHandle != nullptr, 300, "Null Stanza file pointer");
    int e = closeStream(StanzaHandle);
    if (e != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034073E, 301, e);
        return REGDC_EFILE;
    }
    return 0;
}

KOVA_EXPORT uint32_t RegDC_OpenEdit(uint32_t StanzaType, uint32_t Class, FILE **StanzaPtr, FILE **BackupPtr) {
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 310, "Unknown Class: %d", int(Class));
    REGDC_CHECK(StanzaPtr != nullptr && BackupPtr != nullptr, 311, "Invalid input - NULL ptr(s)");
    *StanzaPtr = nullptr;
    *BackupPtr = nullptr;
    char path[REGDC_PATH_SIZE], temp[REGDC_PATH_SIZE], backup[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_STANZA, Class, path) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 312, path);
        return REGDC_EFILE;
    }
    FILE *f = nullptr;
    uint32_t rc = RegDC_OpenRead(StanzaType, Class, &f);
    if (rc != 0) return rc == REGDC_WSTANZA_LOCKED ? rc : REGDC_EFILE;
    if (!lockStream(f, SUPOS_LOCK_EXCLUSIVE)) {
        logFile(kova::msg::QMV034030E, 313, path, errno);
        dropStream(f);
        return REGDC_WSTANZA_LOCKED;
    }
    struct stat st;
    if (::fstat(fileno(f), &st) != 0) {
        logFile(kova::msg::QMV034026E, 314, path, errno);
        dropStream(f);
        return REGDC_EFILE;
    }
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_TEMP, Class, temp) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 315, path);
        dropStream(f);
        return REGDC_EFILE;
    }
    // The temporary file is new and the owner's alone: the open read removed any left-over one.
    int fd = ::open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *t = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
    if (t == nullptr) {
        logFile(kova::msg::QMV034026E, 316, temp, errno);
        if (fd >= 0) ::close(fd);
        dropStream(f);
        return REGDC_EFILE;
    }
    auto fail = [&](uint32_t code) {
        std::fclose(t);
        ::unlink(temp);
        dropStream(f);
        return code;
    };
    if (!RegDC_SetStanzaAccess(temp, 0600, st.st_gid)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 317, temp);
        return fail(REGDC_EFILE);
    }
    rc = RegDC_CopyPerm(f, 0, t, 0);
    if (rc == REGDC_ECOPY_CLOSED) {
        ::unlink(temp);
        return rc;
    }
    if (rc != 0) return fail(rc);
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_BACKUP, Class, backup) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 318, path);
        return fail(REGDC_EFILE);
    }
    // The copy is on disk before it becomes the backup: a backup is always complete.
    if (!syncStream(t) || std::ferror(t)) {
        logFile(kova::msg::QMV034074E, 319, backup, errno);
        return fail(REGDC_EFILE);
    }
    if (std::fclose(t) != 0) logFile(kova::msg::QMV034029E, 320, temp, errno);
    if (::rename(temp, backup) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034079E, 321, temp, backup, errno);
        ::unlink(temp);
        dropStream(f);
        return REGDC_EFILE;
    }
    syncParent(backup);
    FILE *b = openExisting(backup, "a+");
    if (b == nullptr) {
        // The backup stays: the next reader restores it over an unchanged file.
        logFile(kova::msg::QMV034026E, 322, backup, errno);
        dropStream(f);
        return REGDC_EFILE;
    }
    std::fseek(f, 0, SEEK_END);
    *StanzaPtr = f;
    *BackupPtr = b;
    return 0;
}

KOVA_EXPORT uint32_t RegDC_CloseEdit(uint32_t StanzaType, uint32_t CloseMode, uint32_t Class,
                                     FILE *StanzaHandle, FILE *BackupHandle) {
    if (StanzaHandle == nullptr || BackupHandle == nullptr) return REGDC_EFILE;
    REGDC_CHECK(CloseMode <= REGDC_CLOSEMODE_FAIL, 330, "Invalid mode supplied to RegDC_CloseEdit");
    auto closeBoth = [&]() {
        std::fclose(BackupHandle);
        closeStream(StanzaHandle);
        return REGDC_EFILE;
    };
    if (CloseMode != REGDC_CLOSEMODE_SUCCESS) {
        uint32_t rc = RegDC_CopyPerm(BackupHandle, 0, StanzaHandle, 0);
        if (rc == REGDC_ECOPY_CLOSED) return rc;
        if (rc != 0) {
            closeBoth();
            return rc;
        }
    }
    char path[REGDC_PATH_SIZE], backup[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_STANZA, Class, path) == nullptr) return closeBoth();
    if (RegDC_TruncateFile(path, StanzaHandle) != 0) return closeBoth();
    if (RegDC_GetStanzaPath(StanzaType, REGDC_FILETYPE_BACKUP, Class, backup) == nullptr) return closeBoth();
    // The new content is on disk before the backup goes: its removal is the commit point.
    if (!syncStream(StanzaHandle)) {
        logFile(kova::msg::QMV034029E, 331, path, errno);
        return closeBoth();
    }
    if (RegDC_RemoveFile(backup, BackupHandle) != 0) {
        // The backup stays and the next reader puts it back: the edit did not happen.
        closeStream(StanzaHandle);
        return REGDC_EFILE;
    }
    int e = closeStream(StanzaHandle);
    if (e != 0) {
        logFile(kova::msg::QMV034029E, 332, path, e);
        return REGDC_EFILE;
    }
    return 0;
}
