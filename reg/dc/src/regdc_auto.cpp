// Recovery images: the single-definition operations on the class's image, whose insert, delete and amend
// leave their edit open so the caller can commit it with the run-time change it goes with; the presence
// test, the whole-class rebuild from the run-time store, and the creation of an image for one class.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_perm_int.h"
#include "reg/dc/src/regdc_stanza_int.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace regdc;

// Edits here take two steps: an insert, delete or amend hands back a stanza stream and a backup
// stream through StanzaPtr and BackupPtr, and RegDC_CommitAuto later closes that pair with the
// mode the caller picks. RegDC_InitClassAutoStanza instead opens, fills and closes an edit of its
// own, taking the entries from a browse of the run-time class and turning them into text with
// RegDC_WriteIEntryToFile. RegDC_InitStanza is built on the exported calls and chooses between
// insert and amend by looking the key up first.
KOVA_EXPORT uint32_t RegDC_InsertAuto(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table,
                                      FILE **StanzaPtr, FILE **BackupPtr) {
    REGDC_CHECK(StanzaPtr != nullptr && BackupPtr != nullptr, 600, "Invalid input - NULL pointer(s)");
    return insertDef(kAutoFile, Class, Key, IEntry, Table, StanzaPtr, BackupPtr);
}

// On success the edit is still open in *StanzaPtr and *BackupPtr, so the caller has to finish it
// with RegDC_CommitAuto; the mode given there settles what becomes of the deletion.
KOVA_EXPORT uint32_t RegDC_DeleteAuto(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table,
                                      FILE **StanzaPtr, FILE **BackupPtr) {
    REGDC_CHECK(StanzaPtr != nullptr && BackupPtr != nullptr, 601, "Invlaid input - NULL pointer(s)");
    return deleteDef(kAutoFile, Class, Key, IEntry, Table, StanzaPtr, BackupPtr);
}

KOVA_EXPORT uint32_t RegDC_GetAuto(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table) {
    REGDC_CHECK(Key != nullptr, 602, "Invalid input - NULL Key pointer");
    // With both pointers NULL the call only tells whether the key is there, which is how
    // RegDC_AutoEntryExists and RegDC_InitStanza use it. One without the other is refused, since a
    // converted entry needs both a table and a place to go.
    REGDC_CHECK((IEntry == nullptr) == (Table == nullptr), 603,
                "Invalid input - ConvTab and IEntry must both be NULL or both not NULL");
    return getDef(kAutoFile, Class, Key, IEntry, Table);
}

// A test seam: KOVA_TEST_FAIL_AMEND_AUTO naming a class ("UD") makes its recovery-image amends fail, which
// nothing else can make happen on demand (tests run as root, so file modes do not).
static bool amendFailsForTest(uint32_t Class) {
    const char *cls = std::getenv("KOVA_TEST_FAIL_AMEND_AUTO");
    // Class indexes RegDC_ClassNames, so its range is tested first. With the variable set to "UD"
    // only class 9 matches; with it unset no amend is made to fail.
    return cls != nullptr && Class < REGDC_CLASS_MAX &&
           std::strcmp(cls, RegDC_ClassNames[Class].ShortName) == 0;
}

KOVA_EXPORT uint32_t RegDC_AmendAuto(uint32_t Class, const char *Key, void *IEntry, ConvTab *Table,
                                     FILE **StanzaPtr, FILE **BackupPtr) {
    REGDC_CHECK(StanzaPtr != nullptr && BackupPtr != nullptr, 604, "Invalid input - NULL pointer(s)");
    // Returns before amendDef is reached, so no edit is opened and the caller's two stream
    // pointers keep the values they had.
    if (amendFailsForTest(Class)) return REGDC_EFILE;
    return amendDef(kAutoFile, Class, Key, IEntry, Table, StanzaPtr, BackupPtr);
}

KOVA_EXPORT uint32_t RegDC_CommitAuto(uint32_t Class, uint32_t CloseMode, FILE **StanzaPtr,
                                      FILE **BackupPtr) {
    REGDC_CHECK(StanzaPtr != nullptr && BackupPtr != nullptr, 610, "Invalid input - NULL pointer(s)");
    uint32_t rc = RegDC_CloseEdit(REGDC_STANZATYPE_AUTO, CloseMode, Class, *StanzaPtr, *BackupPtr);
    // The pair is cleared whatever the close returned, so a caller that sees a failure cannot hand
    // the same streams to a second close.
    if (*StanzaPtr != nullptr && *BackupPtr != nullptr) {
        *StanzaPtr = nullptr;
        *BackupPtr = nullptr;
    }
    return rc;
}

KOVA_EXPORT uint32_t RegDC_AutoEntryExists(uint32_t Class, const char *Key) {
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 620, "Invalid class");
    char path[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_STANZA, Class, path) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 621, "");
        return REGDC_EFILE;
    }
    struct stat st;
    if (::stat(path, &st) != 0 && errno == ENOENT) return REGDC_WSTANZA_NOTFOUND;
    // Only classes SS and GS are looked up by key. For the others an existing image file is enough
    // for 0, and Key is not read.
    if (Class == REGDC_CLASS_SS || Class == REGDC_CLASS_GS)
        return RegDC_GetAuto(Class, Key, nullptr, nullptr);
    return 0;
}

KOVA_EXPORT uint32_t RegDC_WriteIEntryToFile(FILE *File, uint32_t Class, const char *Key, void *IEntry,
                                             ConvTab *Table) {
    REGDC_CHECK(File != nullptr && Key != nullptr && IEntry != nullptr && Table != nullptr, 630,
                "Invalid input - NULL pointer(s)");
    char key[REGDC_KEY_MAX + 1] = {0};
    char *text = nullptr;
    // Converts the entry to text first and writes it in one piece at the stream's current
    // position, so a failed conversion puts nothing into the file.
    uint32_t rc = newEntryText(Class, Key, IEntry, Table, key, &text);
    if (rc == 0) {
        size_t n = std::strlen(text);
        if (std::fwrite(text, 1, n, File) != n) rc = REGDC_WSTANZA_FAILED;
    }
    // Reached on success and on failure alike; text starts as nullptr, which free accepts, so a
    // conversion that produced nothing needs no case of its own.
    std::free(text);
    return rc;
}

// IEntry serves as a work area: it receives the default stanza and then every browsed entry in
// turn, so its old contents are lost and it must hold at least the class's RecordLength bytes.
// Class must be below REGDC_CLASS_COUNT because only those classes have a run-time database to
// browse.
KOVA_EXPORT uint32_t RegDC_InitClassAutoStanza(uint32_t Class, void *IEntry, ConvTab *Table) {
    REGDC_CHECK(IEntry != nullptr && Table != nullptr && Class < REGDC_CLASS_COUNT, 640,
                "Invalid input - NULL pointer(s)");
    char path[REGDC_PATH_SIZE] = {0};
    RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_STANZA, Class, path);
    const char *file = RegDC_ClassFileName(Class);
    auto halt = [&](const char *condition, uint32_t msn, const char *what) {
        SUPER_FAIL(condition, KOVA_COMP_DC, msn, "U3410", SUPER_HALT_REGION, what, path);
    };
    ConvGuard guard(Table);
    FILE *s = nullptr, *b = nullptr;
    if (RegDC_OpenEdit(REGDC_STANZATYPE_AUTO, Class, &s, &b) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034032E, 641, file);
        halt("RegDC_OpenEdit(REGDC_STANZATYPE_AUTO, Class, &s, &b) == 0", 641,
             "Failed to open Auto Stanza Path [%s]");
        return REGDC_EFILE;
    }
    // Captures s and b by reference and cancels the edit only while both are still set, so the
    // same exit serves before and after the final close.
    auto fail = [&](const char *condition, uint32_t msn, const char *what) {
        if (s != nullptr && b != nullptr)
            RegDC_CloseEdit(REGDC_STANZATYPE_AUTO, REGDC_CLOSEMODE_CANCEL, Class, s, b);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034032E, msn, file);
        halt(condition, msn, what);
        return REGDC_EFILE;
    };
    if (std::fseek(s, 0, SEEK_SET) != 0)
        return fail("std::fseek(s, 0, SEEK_SET) == 0", 642, "Failed to seek position in file [%s]");
    char key[REGDC_KEY_MAX + 1] = {0};
    uint32_t start = 0, length = 0;
    // start and length locate the default stanza and fix where the file is cut: with start 300 and
    // length 120 everything from offset 420 on goes, and the stream stands there for the entries
    // that follow.
    if (RegDC_ReadPerm(s, Class, Table, REGDC_PERMMODE_KEY, key, &start, IEntry, &length) != 0)
        return fail("RegDC_ReadPerm(s, Class, Table, REGDC_PERMMODE_KEY, ...) == 0", 643,
                    "Failed to read default stanza from [%s]");
    // Behind the default stanza: header and default stay, every other entry goes.
    if (std::fseek(s, long(start + length), SEEK_SET) != 0 || RegDC_TruncateFile(path, s) != 0)
        return fail("the file was cut behind the default stanza", 644, "Failed to truncate stanza file [%s]");
    // The task has one browse cursor for each class, so this fails with REGDC_WBROWSE_ACTIVE when
    // the caller is already browsing the class; the rebuild is then cancelled.
    uint32_t result = RegDC_StartBrowseRun(Class);
    if (result == 0) {
        char runKey[REGDC_KEY_MAX + 1];
        for (;;) {
            std::memset(runKey, 0, sizeof runKey);
            // Each step copies an entry out under its bucket's mutex and releases it, so no
            // run-time lock is held while the file is written.
            uint32_t rc = RegDC_NextBrowseRun(Class, runKey, IEntry);
            if (rc == REGDC_WEND_BROWSE) break;
            if (rc == 0) rc = RegDC_WriteIEntryToFile(s, Class, runKey, IEntry, Table);
            if (rc != 0) {
                result = rc;
                break;
            }
        }
        // Runs after a failed step too; otherwise the cursor would stay active and the task's next
        // browse of this class would be turned away. An earlier error takes precedence over one
        // from here.
        uint32_t end = RegDC_EndBrowseRun(Class);
        if (end != 0 && result == 0) result = end;
    }
    if (result != 0) return fail("result == 0", 645, "Failed to populate auto stanza file [%s]");
    uint32_t rc = RegDC_CloseEdit(REGDC_STANZATYPE_AUTO, REGDC_CLOSEMODE_SUCCESS, Class, s, b);
    // The streams have been handed to the close, so they are cleared before the check below;
    // otherwise fail would cancel an edit that is already finished.
    s = b = nullptr;
    if (rc != 0) return fail("rc == 0", 646, "Failed to close auto stanza file [%s]");
    return 0;
}

// Puts one entry into the class's image, creating the image first when there is none. Calling it
// again with the same key amends the entry instead of adding a second one.
KOVA_EXPORT uint32_t RegDC_InitStanza(uint32_t StanzaType, uint32_t Class, const char *Key, void *IEntry,
                                      ConvTab *Table) {
    REGDC_CHECK(StanzaType == REGDC_STANZATYPE_AUTO || Class == REGDC_CLASS_SC, 650,
                "Invalid initialise stanza request");
    REGDC_CHECK(IEntry != nullptr, 651, "NULL IEntry pointer specified");
    REGDC_CHECK(Table != nullptr, 652, "NULL ConvTab pointer specified");
    REGDC_CHECK(Class < REGDC_CLASS_MAX && Key != nullptr, 653, "Invalid class");
    char path[REGDC_PATH_SIZE];
    if (RegDC_GetStanzaPath(REGDC_STANZATYPE_AUTO, REGDC_FILETYPE_STANZA, Class, path) == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034025E, 654, "");
        return REGDC_EFILE;
    }
    ConvGuard guard(Table);
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is gone, and the creation branch is not taken.
    bool exists = ::lstat(path, &st) == 0;
    if (!exists) {
        if (errno != ENOENT) return REGDC_EFILE;
        // O_EXCL makes creation fail if the name has appeared since the lstat, so a file made by
        // someone else in between is not overwritten.
        int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 655, path, errno);
            return REGDC_EFILE;
        }
        char permPath[REGDC_PATH_SIZE];
        struct stat ps;
        // The permanent file is consulted for its group, which the new image takes over while its
        // mode stays 0600.
        if (RegDC_GetStanzaPath(REGDC_STANZATYPE_PERM, REGDC_FILETYPE_STANZA, Class, permPath) == nullptr ||
            ::stat(permPath, &ps) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034026E, 656, permPath, errno);
            ::close(fd);
            ::unlink(path);
            return REGDC_EFILE;
        }
        if (!RegDC_SetStanzaAccess(path, 0600, ps.st_gid)) {
            ::close(fd);
            ::unlink(path);
            return REGDC_EFILE;
        }
        static const char header[] = REGDC_AUTO_HEADER1 REGDC_AUTO_HEADER2;
        // Leaves out the terminating NUL of the literal, which must not end up in the stanza file.
        const size_t n = sizeof header - 1;
        if (::write(fd, header, n) != ssize_t(n) || ::fsync(fd) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034103E, 657, path, errno);
            ::close(fd);
            ::unlink(path);
            return REGDC_EFILE;
        }
        ::close(fd);
        // The fsync above covers the file's contents; a new name is an entry of the parent
        // directory, which needs a sync of its own.
        syncParent(path);
        // A separate buffer, because reading the permanent entry into IEntry would overwrite the
        // definition the caller wants stored. It is sized for the largest class, so it fits
        // whichever one is asked for.
        std::vector<char> local(RegDC_LargestEntrySize());
        FILE *s = nullptr, *b = nullptr;
        if (RegDC_GetPerm(Class, "", local.data(), Table) != 0 ||
            RegDC_InsertAuto(Class, "", local.data(), Table, &s, &b) != 0 ||
            RegDC_CommitAuto(Class, REGDC_CLOSEMODE_SUCCESS, &s, &b) != 0)
            return REGDC_EFILE;
    }
    FILE *s = nullptr, *b = nullptr;
    // A pure lookup decides the step: REGDC_WSTANZA_NOTFOUND leads to an insert and 0 to an amend.
    // Any other code passes both branches and ends as REGDC_EFILE.
    uint32_t rc = RegDC_GetAuto(Class, Key, nullptr, nullptr);
    if (rc == REGDC_WSTANZA_NOTFOUND) {
        rc = RegDC_InsertAuto(Class, Key, IEntry, Table, &s, &b);
    } else if (rc == 0) {
        rc = RegDC_AmendAuto(Class, Key, IEntry, Table, &s, &b);
    }
    if (rc != 0) return REGDC_EFILE;
    return RegDC_CommitAuto(Class, REGDC_CLOSEMODE_SUCCESS, &s, &b) == 0 ? 0 : REGDC_EFILE;
}
