// The region's console: every process points its standard error at the region's current console file and
// writes console lines under the console mutex "QMV5703M". The writer that finds the file past the region's
// MaxConsoleSize switches the region to the next file, leaving a hand-over line in both. The console section
// of the region control area changes only under the mutex.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/os/supos_locale.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kWorkSize = 16385;
constexpr size_t kNameField = sizeof(SupER_RCA::ConsoleFileName);

// The main process's first console file, kept open until start-up ends; and the stream of the file this
// process's standard error points to. Both only change under the console mutex (or before it exists).
FILE *firstConsole = nullptr;
FILE *processConsole = nullptr;

void copyName(char *field, const char *name) {
    const size_t n = strnlen(name, kNameField - 1);
    std::memmove(field, name, n);
    field[n] = '\0';
}

uint32_t consoleLimit() {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    uint32_t limit = def != nullptr ? def->MaxConsoleSize : 0;
    if (limit != 0 && limit < SUPER_CONSOLE_MIN_LIMIT) limit = SUPER_CONSOLE_MIN_LIMIT;
    return limit;
}

uint64_t fileSize(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// One logged line of the switch into buffer (kWorkSize bytes), with its header.
const char *switchLine(char *buffer, SupER_MessageNumber id, uint32_t msn, const char *a,
                       const char *b = "") {
    uint32_t size = kWorkSize - 1;
    SupER_FormatMessage(buffer, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, a, b);
    return buffer;
}

// Tells every process of the region to follow the switch (process event 12). The caller must not hold the
// console mutex: a dump walk holds the chain mutex and may log meanwhile, so the chain mutex is never waited
// for under the console mutex. Each process also follows the region's file before each console line.
void tellProcesses() {
    const uint32_t sender = uint32_t(TasTA_MyTCA()->ProcessType);
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor))
        SupPR_PostEventByTCA(tca, sender, SUPPR_EVENT_CONSOLE, 0);
}

// With the console mutex held: moves the region to the next console file. Returns true when the processes
// are to be told (a switch was tried).
bool switchFiles(RCA *rca) {
    std::unique_ptr<char[]> work(new (std::nothrow) char[kWorkSize]);
    if (!work) {
        static const char kNoHeap[] = "No heap memory available to be allocated\n";
        super::writeAll(STDERR_FILENO, kNoHeap, sizeof kNoHeap - 1);
        return false;
    }
    char next[SUPER_FILE_NAME_SIZE], current[SUPER_FILE_NAME_SIZE];
    if (SupER_ConsoleFindNext(next) != QMV_OK) return false;
    copyName(current, rca->Error.ConsoleFileName);
    if (FILE *file = SupOS_fopen(next, "w")) {
        std::fprintf(file, "%s\n", switchLine(work.get(), kova::msg::QMV057034I, 57, current));
        const char *locale = SupOS_SetLocale(SUPOS_LC_ALL, nullptr);
        std::fprintf(file, "%s\n",
                     switchLine(work.get(), kova::msg::QMV010135I, 57, super::regionName(),
                                locale != nullptr ? locale : "C"));
        std::fclose(file);
        super::writeStderrLine(switchLine(work.get(), kova::msg::QMV057035I, 58, next));
        copyName(rca->Error.ConsoleFileName, next);
        SupER_ConsoleWriteFile(next);
    } else {
        super::writeStderrLine(switchLine(work.get(), kova::msg::QMV057036E, 59, next, current));
    }
    return true;
}

// Follows the region's console file under the mutex; false when the refresh failed.
bool followConsole() {
    super::ConsoleLock lock;
    return SupER_ConsoleRefresh() == QMV_OK;
}

bool regionAndTask() {
    return ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached() && TasTA_TheTCA != nullptr;
}

} // namespace

KOVA_EXPORT uint32_t SupER_ConsoleRegionPreInit(char *consoleName, char *symptomName) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %p)", static_cast<void *>(consoleName),
                static_cast<void *>(symptomName));
    char console[SUPER_FILE_NAME_SIZE] = "", symptoms[SUPER_FILE_NAME_SIZE] = "";
    SupER_ConsoleFindNext(console);
    SupER_SymrecsFindNext(symptoms);
    FILE *file = console[0] != '\0' ? SupOS_fopen(console, "a") : nullptr;
    if (file == nullptr)
        SUPER_FAIL_CONSOLE("PreInitFD != 0", KOVA_COMP_SUPER, 52, "U5701", SUPER_HALT_REGION,
                           "Failed to open new console file <%s>", console);
    const int rc = dup2(fileno(file), STDERR_FILENO);
    if (rc == -1)
        SUPER_FAIL_CONSOLE("SysRc != -1", KOVA_COMP_SUPER, 53, "U5701", SUPER_HALT_REGION,
                           "Failed to dup2 new console file <%d>", rc);
    SupER_SymrecsWriteFile(symptoms);
    SupER_ConsoleWriteFile(console);
    firstConsole = file;
    if (consoleName != nullptr) std::memcpy(consoleName, console, SUPER_FILE_NAME_SIZE);
    if (symptomName != nullptr) std::memcpy(symptomName, symptoms, SUPER_FILE_NAME_SIZE);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupER_ConsoleRegionRCAInit(const char *consoleName, const char *symptomName) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s, %s)", consoleName ? consoleName : "(null)",
                symptomName ? symptomName : "(null)");
    RCA *rca = ConCO_RCAptr;
    if (rca == nullptr) INFTR_RETURN_RC(QMV_CONDITION);
    SupPR_MutexInitOnce(&rca->Error.ConsoleMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                        SupER_RCA::ConsoleMutexSignature);
    copyName(rca->Error.ConsoleFileName, consoleName != nullptr ? consoleName : "");
    copyName(rca->Error.SymptomFileName, symptomName != nullptr ? symptomName : "");
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t SupER_ConsoleRegionPostInit(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    super::ConsoleLock lock;
    if (firstConsole != nullptr) std::fclose(firstConsole);
    firstConsole = nullptr;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void SupER_ConsoleTaskInit(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    if (!regionAndTask()) INFTR_RETURN_VOID();
    TasTA_TheTCA->Perm.ConsoleFileName[0] = '\0';
    // The assertion logs to the console: it must come after the mutex is let go.
    if (!followConsole())
        SUPER_FAIL_CONSOLE("rc == QMV_OK", KOVA_COMP_SUPER, 50, "U5701", SUPER_HALT_REGION,
                           "Failed to open new console file <%s>", ConCO_RCAptr->Error.ConsoleFileName);
    // From here on the process has its symptom file.
    super::reportNotBuilt();
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_ConsoleEvent(uint32_t data, uint32_t processType) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%u, %u)", data, processType);
    if (!regionAndTask()) INFTR_RETURN_VOID();
    if (!followConsole())
        SUPER_FAIL_CONSOLE("rc == QMV_OK", KOVA_COMP_SUPER, 54, "U5701", SUPER_HALT_REGION,
                           "Failed to open new console file <%s>", ConCO_RCAptr->Error.ConsoleFileName);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT uint32_t SupER_ConsoleRefresh(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    RCA *rca = ConCO_RCAptr;
    if (rca == nullptr || !ConCO_RegionMemoryAttached()) INFTR_RETURN_RC(QMV_CONDITION);
    char *mine = TasTA_MyTCA()->Perm.ConsoleFileName;
    const char *current = rca->Error.ConsoleFileName;
    if (std::strncmp(mine, current, kNameField) == 0) INFTR_RETURN_RC(QMV_OK);
    if (processConsole != nullptr) std::fclose(processConsole);
    processConsole = nullptr;
    FILE *file = current[0] != '\0' ? SupOS_fopen(current, "a") : nullptr;
    if (file == nullptr) INFTR_RETURN_RC(QMV_CONDITION);
    if (dup2(fileno(file), STDERR_FILENO) == -1) {
        std::fclose(file);
        INFTR_RETURN_RC(QMV_CONDITION);
    }
    processConsole = file;
    copyName(mine, current);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void SupER_ConsoleMessage(const char *line) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<const void *>(line));
    RCA *rca = ConCO_RCAptr;
    if (line == nullptr || rca == nullptr || !ConCO_RegionMemoryAttached()) INFTR_RETURN_VOID();
    const uint32_t limit = consoleLimit();
    bool switched = false;
    {
        super::ConsoleLock lock;
        SupER_ConsoleRefresh();
        super::writeStderrLine(line);
        fdatasync(STDERR_FILENO);
        if (limit != 0 && fileSize(rca->Error.ConsoleFileName) > limit &&
            InfDU_Control(rca)->SystemDumpActive == 0)
            switched = switchFiles(rca);
    }
    if (switched) tellProcesses();
    INFTR_RETURN_VOID();
}

KOVA_EXPORT uint32_t SupER_ConsoleMutexRelease(int32_t applicationId) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d)", applicationId);
    if (!super::consoleMutexUsable()) INFTR_RETURN_RC(QMV_OK);
    SupPR_Mutex *mutex = &ConCO_RCAptr->Error.ConsoleMutex;
    // The console mutex is noncrucial: releasing it for a dead owner is an unlock from another process, which
    // takes the abandoned system mutex over first.
    if (SupOS_GetMutexState(mutex, uint32_t(applicationId)) == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS)
        SupPR_MutexUnlockFP(mutex);
    INFTR_RETURN_RC(QMV_OK);
}
