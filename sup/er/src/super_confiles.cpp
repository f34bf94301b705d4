// Names of the console and symptom files: numbered files "console.NNNNNN" and "symrecs.NNNNNN" in the region
// directory, and the name files "console.nam" and "symrecs.nam" that hold the current one's full name. A
// region's files are never reused: the next number is past the name file's and past every file present.
#include "sup/os/src/supos_owner.h"
#include "sup/er/super.h"

#include "inf/tr/inftr.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Names must fit the region control area's 255-byte fields with their terminator.
constexpr size_t kNameRoom = 255;

struct Kind {
    const char *base;     // "console" or "symrecs"
    const char *nameFile; // "console.nam" or "symrecs.nam"
};
constexpr Kind kConsole = {"console", "console.nam"};
constexpr Kind kSymrecs = {"symrecs", "symrecs.nam"};

// The name file's path, or false without a region directory.
bool nameFilePath(const Kind &kind, char *path) {
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (dir == nullptr || *dir == '\0') return false;
    const int n = std::snprintf(path, SUPER_FILE_NAME_SIZE, "%s/%s", dir, kind.nameFile);
    return n > 0 && size_t(n) < SUPER_FILE_NAME_SIZE;
}

uint32_t readNameFile(const Kind &kind, char *name) {
    char path[SUPER_FILE_NAME_SIZE];
    if (name == nullptr || !nameFilePath(kind, path)) return QMV_CONDITION;
    FILE *f = supos_own::fopenOwnRead(path);
    if (f == nullptr) return QMV_CONDITION;
    const size_t n = std::fread(name, 1, kNameRoom, f);
    name[n] = '\0';
    std::fclose(f);
    return QMV_OK;
}

uint32_t writeNameFile(const Kind &kind, const char *name) {
    char path[SUPER_FILE_NAME_SIZE];
    if (name == nullptr || !nameFilePath(kind, path)) return QMV_CONDITION;
    FILE *f = SupOS_fopen(path, "w");
    if (f == nullptr) return QMV_CONDITION;
    const bool written = std::fputs(name, f) >= 0;
    return std::fclose(f) == 0 && written ? QMV_OK : QMV_CONDITION;
}

uint32_t findNext(const Kind &kind, char *fullName) {
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (fullName == nullptr || dir == nullptr || *dir == '\0') return QMV_CONDITION;
    uint32_t number = 0;
    char current[SUPER_FILE_NAME_SIZE];
    if (readNameFile(kind, current) == QMV_OK) {
        const char *dot = std::strrchr(current, '.');
        number = uint32_t(std::strtoul(dot != nullptr ? dot + 1 : current, nullptr, 10)) + 1;
    }
    for (;; ++number) {
        const int n = std::snprintf(fullName, SUPER_FILE_NAME_SIZE, "%s/%s.%6.6u", dir, kind.base, number);
        if (n < 0 || size_t(n) >= kNameRoom) {
            fullName[0] = '\0';
            return QMV_CONDITION;
        }
        struct stat st;
        if (stat(fullName, &st) != 0) return QMV_OK;
    }
}

} // namespace

KOVA_EXPORT uint32_t SupER_ConsoleFindNext(char *fullName) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(fullName));
    INFTR_RETURN_RC(findNext(kConsole, fullName));
}

KOVA_EXPORT uint32_t SupER_SymrecsFindNext(char *fullName) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(fullName));
    INFTR_RETURN_RC(findNext(kSymrecs, fullName));
}

KOVA_EXPORT uint32_t SupER_ConsoleReadFile(char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(name));
    INFTR_RETURN_RC(readNameFile(kConsole, name));
}

KOVA_EXPORT uint32_t SupER_SymrecsReadFile(char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(name));
    INFTR_RETURN_RC(readNameFile(kSymrecs, name));
}

KOVA_EXPORT uint32_t SupER_ConsoleWriteFile(const char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s)", name ? name : "(null)");
    INFTR_RETURN_RC(writeNameFile(kConsole, name));
}

KOVA_EXPORT uint32_t SupER_SymrecsWriteFile(const char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s)", name ? name : "(null)");
    INFTR_RETURN_RC(writeNameFile(kSymrecs, name));
}
