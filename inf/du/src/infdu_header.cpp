// The records a dump writes of its own: the header (file name, kind, date, time, module lines) and the
// process environment, whose values but those of a short list are masked.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char **environ;

namespace {

// A dump shows the values of a short list of variables that say where and how the process ran (and of
// the locale's LC_ ones); every other value is masked, since any may carry a credential or a customer's
// data. A name on the list that holds one of the secret words is masked all the same.
constexpr const char *SHOWN_NAMES[] = {"PATH",
                                       "HOME",
                                       "USER",
                                       "LOGNAME",
                                       "SHELL",
                                       "LANG",
                                       "LANGUAGE",
                                       "TZ",
                                       "TERM",
                                       "HOSTNAME",
                                       "LD_LIBRARY_PATH",
                                       "KOVAPATH",
                                       "KOVAREGION",
                                       "KOVA_REGISTRY",
                                       "KOVA_PROGRAM_PATH",
                                       "KOVA_EPMAP_DIR",
                                       "KOVA_NO_SERVICE",
                                       "ORACLE_HOME",
                                       "PGHOST",
                                       "PGPORT",
                                       "PGDATABASE",
                                       "PGUSER"};
constexpr const char *SECRET_WORDS[] = {"PASSWORD", "PASSWD", "PWD", "SECRET", "TOKEN", "CREDENTIAL", "KEY"};
constexpr char MASK[] = "********";

bool shownName(const char *entry, size_t nameLength) {
    char upper[256];
    if (nameLength >= sizeof upper) return false;
    for (size_t i = 0; i < nameLength; ++i)
        upper[i] = char(std::toupper(static_cast<unsigned char>(entry[i])));
    upper[nameLength] = '\0';
    for (const char *word : SECRET_WORDS)
        if (std::strstr(upper, word) != nullptr) return false;
    if (nameLength > 3 && std::strncmp(entry, "LC_", 3) == 0) return true;
    for (const char *name : SHOWN_NAMES)
        if (std::strlen(name) == nameLength && std::strncmp(entry, name, nameLength) == 0) return true;
    return false;
}

// One environment string as record 3263: the name, "=", and the value or the mask.
uint32_t writeVariable(const char *entry) {
    const char *equals = std::strchr(entry, '=');
    if (equals == nullptr || shownName(entry, size_t(equals - entry)))
        return InfDU_Write(INFDU_REC_ENV_STRING, entry, uint32_t(std::strlen(entry)));
    char masked[300];
    const size_t name = size_t(equals - entry) + 1;
    if (name + sizeof MASK > sizeof masked) return InfDU_Write(INFDU_REC_ENV_STRING, MASK, sizeof MASK - 1);
    std::memcpy(masked, entry, name);
    std::memcpy(masked + name, MASK, sizeof MASK - 1);
    return InfDU_WriteFrom(INFDU_REC_ENV_STRING, entry, masked, uint32_t(name + sizeof MASK - 1));
}

} // namespace

uint32_t infdu::writeEnvironment() {
    uint32_t rc = InfDU_Write(INFDU_REC_ENV_START, nullptr, 0);
    if (rc != 0) return rc;
    volatile bool cut = false;
    // clang-format off
    TRY
        for (char **e = environ; e != nullptr && *e != nullptr && rc == 0; ++e)
            rc = writeVariable(*e);
    CATCH(pthread_cancel_e)
        RERAISE;
    CATCH_ALL
        cut = true;
    ENDTRY
    // clang-format on
    if (cut) InfDU_Write(INFDU_REC_ENV_CUT, nullptr, 0);
    return InfDU_Write(INFDU_REC_ENV_END, nullptr, 0);
}

namespace {

uint32_t appendModuleNo(uint32_t mask) {
    for (const InfDU_DumpFunc &row : InfDU_DumpFuncTable) {
        if ((row.ClassMask & mask) == 0 && (mask & INFDU_CLASS_SYSTEM) == 0) continue;
        if (row.Version == nullptr || *row.Version == nullptr) continue;
        if (uint32_t rc = InfDU_Write(INFDU_REC_VERSION, *row.Version, uint32_t(std::strlen(*row.Version))))
            return rc;
    }
    if ((mask & infdu::CLASS_USER_DATA) != 0) {
        static const char line[] = " 99 USER DATA";
        return InfDU_Write(INFDU_REC_VERSION, line, sizeof line - 1);
    }
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t InfDU_WriteHeader(InfDU_DumpD *d, uint32_t kind, uint32_t classMask) {
    uint32_t rc = InfDU_Write(INFDU_REC_FILE_START, nullptr, 0);
    if (rc == 0)
        rc =
            InfDU_Write(INFDU_REC_FILE_NAME, d->FileName, uint32_t(strnlen(d->FileName, sizeof d->FileName)));
    if (rc == 0) rc = InfDU_Write(INFDU_REC_KIND, &kind, sizeof kind);
    if (rc != 0) return rc;
    drav_Time now = {};
    drav_GetTime(&now);
    const time_t seconds = time_t(now.tv_sec);
    tm local = {};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02u/%02u/%02u", unsigned(local.tm_mday) % 100,
                  unsigned(local.tm_mon + 1) % 100, unsigned(local.tm_year) % 100);
    rc = InfDU_Write(INFDU_REC_DATE, text, 8);
    if (rc != 0) return rc;
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(local.tm_hour) % 100,
                  unsigned(local.tm_min) % 100, unsigned(local.tm_sec) % 100);
    rc = InfDU_Write(INFDU_REC_TIME, text, 8);
    return rc != 0 ? rc : appendModuleNo(classMask);
}
