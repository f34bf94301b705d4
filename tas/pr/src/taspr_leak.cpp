// Leak debugging: KOVA_LEAKDEBUG's settings, read once per process, and the per-process log in which program
// runs, unloads and commands record a memory figure before and after, indented by their nesting depth. The
// log is opened for each group of records and closed after it, so processes append to their own files.
#include "sto/ma/stoma.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "base/procwords.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/pr/taspr.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

TasPR_LeakDebug taspr::Leak;

namespace {

FILE *gLog = nullptr;

constexpr const char *kKeywords[] = {"MEM", "LANG", "FILEDES", "LOGDIR", "TIMESTAMP", "TRAN", "DEBUGLEVEL"};

// Settings messages go to standard error, except in application servers.
void say(const char *text) {
    if (!ConCO_ProcIsAppServer) SupER_ServiceLog("%s", text);
}
void disable(std::initializer_list<const char *> lines) {
    for (const char *l : lines)
        say(l);
    say("Disabling KOVA_LEAKDEBUG");
    taspr::Leak.LeakEnabled = 0;
}

bool startsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
// The prefix in lower case or in upper case.
bool startsEitherCase(const char *text, const char *lower) {
    std::string upper(lower);
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return startsWith(text, lower) || startsWith(text, upper.c_str());
}

// Calls each comma-separated token of value (leading commas and blanks skipped) until one returns false.
template <typename F> bool eachToken(const char *value, F f) {
    std::string copy(value);
    char *save = nullptr;
    for (char *t = strtok_r(copy.data(), ", ", &save); t != nullptr; t = strtok_r(nullptr, ", ", &save))
        if (!f(t)) return false;
    return true;
}

struct LangRow {
    const char *name;
    uint16_t bit;
};
// Tested in this order: "c" is one character, so any token beginning with it that matched nothing before
// selects C.
constexpr LangRow kLangs[] = {{"cobol", 1},  {"xelmcob", 2}, {"xelmpli", 3}, {"cpp", 4},   {"java", 5},
                              {"cbmfnt", 6}, {"c", 0},       {"orb", 7},     {"acucob", 8}};

bool parseLanguages(const char *value) {
    taspr::Leak.LeakLangMask = 0;
    return eachToken(value, [](const char *t) {
        if (startsEitherCase(t, "all")) {
            taspr::Leak.LeakLangMask = 0x1FF;
            return true;
        }
        for (const LangRow &r : kLangs)
            if (startsEitherCase(t, r.name)) {
                taspr::Leak.LeakLangMask |= uint16_t(1u << r.bit);
                return true;
            }
        char line[300];
        std::snprintf(line, sizeof line, "Language %s is not supported", t);
        disable({line, "Supported Languages are c, cpp, cobol, xelmcob, xelmpli, java, cbmfnt and orb"});
        return false;
    });
}

void parseFileDescriptors(const char *value) {
    eachToken(value, [](const char *t) {
        if (startsEitherCase(t, "allowcore")) taspr::Leak.LeakAllowCore = 1;
        for (const auto &[word, target] :
             {std::pair{"maxlimit", &taspr::Leak.LeakFdMax}, {"minlimit", &taspr::Leak.LeakFdMin}})
            if (startsEitherCase(t, word)) {
                const char *n = t + std::strlen(word);
                if (*n == '=') ++n;
                *target = std::atoi(n);
            }
        return true;
    });
    taspr::Leak.LeakMemType = STOMA_LEAK_FDS;
    if (taspr::Leak.LeakFdMin == 0) {
        taspr::Leak.LeakFdMin = 1000;
        say("Parameter \"minlimit\" has not been set. Defaulting to 1000");
    }
    if (taspr::Leak.LeakFdMax == 0) taspr::Leak.LeakFdMax = taspr::Leak.LeakFdMin + 1;
}

void report() {
    static const char *const kTypes[] = {"taskshared", "taskprivate", "process heap", "FileDescriptor"};
    static const LangRow kShown[] = {{"C", 0},    {"COBOL", 1},  {"CPP", 4}, {"XELMCOB", 2}, {"XELMPLI", 3},
                                     {"JAVA", 5}, {"CBMFNT", 6}, {"ORB", 7}, {"ACUCOB", 8}};
    char line[1200];
    say("KOVA_LEAKDEBUG is enabled. The settings are:-");
    std::snprintf(line, sizeof line, "LOGDIR          = %s", taspr::Leak.LeakLogName);
    say(line);
    std::snprintf(line, sizeof line, "DEBUGTYPE       = %s",
                  taspr::Leak.LeakMemType < 4 ? kTypes[taspr::Leak.LeakMemType] : "Undefined");
    say(line);
    std::string langs;
    if (taspr::Leak.LeakLangMask == 0x1FF)
        langs = "ALL";
    else
        for (const LangRow &r : kShown)
            if (taspr::Leak.LeakLangMask & (1u << r.bit)) langs += std::string(r.name) + ",";
    std::snprintf(line, sizeof line, "LANG            = (%s)", langs.c_str());
    say(line);
    if (taspr::Leak.LeakMemType == STOMA_LEAK_FDS) {
        std::snprintf(line, sizeof line, "FDMINlIMIT      = %d", int(taspr::Leak.LeakFdMin));
        say(line);
        std::snprintf(line, sizeof line, "FDMAXlIMIT      = %d", int(taspr::Leak.LeakFdMax));
        say(line);
        std::snprintf(line, sizeof line, "COREDUMPENABLED = %d", int(taspr::Leak.LeakAllowCore));
        say(line);
    }
    if (taspr::Leak.LeakTranCount > 0) {
        std::string list;
        for (uint32_t i = 0; i < taspr::Leak.LeakTranCount; ++i)
            list += (i ? "," : "") + std::string(taspr::Leak.LeakTranList[i], 4);
        std::snprintf(line, sizeof line, "TRANLIST        = (%s)", list.c_str());
        say(line);
    }
    std::snprintf(line, sizeof line, "TIMESTAMP       = %s", taspr::Leak.LeakTimestamp ? "ON" : "OFF");
    say(line);
    std::snprintf(line, sizeof line, "DEBUGLEVEL      = %d", int(taspr::Leak.LeakDebugLevel));
    say(line);
}

bool openLog() {
    bool created = false;
    const int fd =
        supos_own::openOwnFile(taspr::Leak.LeakLogName, O_WRONLY | O_APPEND | O_CREAT, 0600, &created);
    gLog = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (gLog != nullptr) return true;
    const int error = errno;
    if (fd >= 0) close(fd);
    char line[1200];
    std::snprintf(line, sizeof line, "Failed to open %s, errno is %d", taspr::Leak.LeakLogName, error);
    SupER_ServiceLog("%s", line);
    SupER_ServiceLog("Disabling KOVA_LEAKDEBUG");
    taspr::Leak.LeakEnabled = 0;
    taspr::Leak.LeakTaskActive = 0;
    return false;
}
void closeLog() {
    if (gLog != nullptr) std::fclose(gLog);
    gLog = nullptr;
}
int indent() {
    return 2 * taspr::Leak.LeakDepth > 0 ? 2 * taspr::Leak.LeakDepth : 1;
}
const char *methodName(int32_t method) {
    static const char *const kNames[] = {"C", "COBOL", "XELMCOB", "XELMPLI", "CPP", "JAVA", "CBMFNT"};
    return method >= 0 && method < 7 ? kNames[method] : "UNDEFINED";
}
bool logsMethod(int32_t method) {
    return method >= 0 && method < 16 && (taspr::Leak.LeakLangMask & (1u << method)) != 0;
}

} // namespace

const TasPR_LeakDebug *TasPR_LeakSettings(void) {
    return &taspr::Leak;
}

KOVA_EXPORT int32_t TasPR_GetTokenArgs(const char *text, const char *keyword, char *value) {
    value[0] = '\0';
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", text != nullptr ? text : "");
    const char *selected = nullptr;
    int32_t found = 1;
    size_t used = 0;
    char *save = nullptr;
    for (char *t = strtok_r(copy, " ", &save); t != nullptr; t = strtok_r(nullptr, " ", &save)) {
        for (const char *k : kKeywords)
            if (startsWith(t, k)) {
                selected = k;
                t += std::strlen(k);
                break;
            }
        if (selected == nullptr) continue; // before the first keyword
        while (*t == '=' || *t == ' ')
            ++t;
        if (*t != '\0' && std::strcmp(selected, keyword) == 0) {
            const size_t n = std::strlen(t);
            const size_t room = 255 - used;
            std::memcpy(value + used, t, n < room ? n : room);
            used += n < room ? n : room;
            value[used] = '\0';
            found = 0;
        }
    }
    return found;
}

KOVA_EXPORT void TasPR_DebugInitialiseAS(void) {
    const char *env = std::getenv("KOVA_LEAKDEBUG");
    if (env == nullptr) return;
    taspr::Leak = TasPR_LeakDebug{};
    taspr::Leak.LeakDebugLevel = 1;
    char value[256];
    if (TasPR_GetTokenArgs(env, "LOGDIR", value) != 0) {
        disable({"LOGDIR option is not specified.."});
        return;
    }
    std::snprintf(taspr::Leak.LeakLogName, sizeof taspr::Leak.LeakLogName, "%s%ckovaas.leakdebug.%d.log",
                  value, '/', int(getpid()));
    taspr::Leak.LeakEnabled = 1;
    if (TasPR_GetTokenArgs(env, "LANG", value) != 0 || value[0] == '\0') {
        disable({"No Language is specified..."});
        return;
    }
    if (!parseLanguages(value)) return;
    if (TasPR_GetTokenArgs(env, "FILEDES", value) == 0) parseFileDescriptors(value);
    if (TasPR_GetTokenArgs(env, "MEM", value) == 0) {
        if (startsWith(value, "taskshared"))
            taspr::Leak.LeakMemType = STOMA_LEAK_TASKSHARED;
        else if (startsWith(value, "taskprivate"))
            taspr::Leak.LeakMemType = STOMA_LEAK_TASKPRIVATE;
        else if (startsWith(value, "heap"))
            taspr::Leak.LeakMemType = STOMA_LEAK_HEAP;
        else {
            char line[300];
            std::snprintf(line, sizeof line, "Memory option %s is not supported", value);
            disable({line, "Supported options are taskshared, taskprivate and heap"});
            return;
        }
    }
    if (TasPR_GetTokenArgs(env, "TIMESTAMP", value) == 0)
        taspr::Leak.LeakTimestamp = std::strcmp(value, "ON") == 0 || std::strcmp(value, "on") == 0;
    if (TasPR_GetTokenArgs(env, "TRAN", value) == 0)
        eachToken(value, [](const char *t) {
            if (taspr::Leak.LeakTranCount == TASPR_LEAK_MAX_TRANS) return false;
            char *entry = taspr::Leak.LeakTranList[taspr::Leak.LeakTranCount++];
            std::memset(entry, ' ', 4);
            std::memcpy(entry, t, strnlen(t, 4));
            return true;
        });
    taspr::Leak.LeakDebugLevel = TasPR_GetTokenArgs(env, "DEBUGLEVEL", value) == 0 ? std::atoi(value) : 1;
    report();
}

KOVA_EXPORT void TasPR_LeakDebugLog(const char *format, ...) {
    if (gLog == nullptr) return;
    if (taspr::Leak.LeakTimestamp) {
        char stamp[32];
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
        std::fputs(stamp, gLog);
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(gLog, format, args);
    va_end(args);
}

void TasPR_LeakRunStart(int32_t method, const char *tranId, const char *path, int32_t loadBefore,
                        int32_t loadAfter) {
    if (!taspr::Leak.LeakEnabled || !logsMethod(method)) return;
    taspr::Leak.LeakTaskActive = 1;
    if (taspr::Leak.LeakTranCount > 0) {
        taspr::Leak.LeakTaskActive = 0;
        for (uint32_t i = 0; i < taspr::Leak.LeakTranCount; ++i)
            if (std::strncmp(taspr::Leak.LeakTranList[i], tranId, 4) == 0) taspr::Leak.LeakTaskActive = 1;
    }
    if (!taspr::Leak.LeakTaskActive || !openLog()) return;
    const int32_t figure = TasPR_LeakFigure();
    taspr::Leak.LeakBefore = figure;
    std::fputs("\n", gLog);
    if (loadBefore != 0 && loadAfter != 0)
        TasPR_LeakDebugLog("%*c[BL %d AL %d\n", indent(), ' ', loadBefore, loadAfter);
    TasPR_LeakDebugLog("%*c{\n", indent(), ' ');
    ++taspr::Leak.LeakDepth;
    TasPR_LeakDebugLog("%*cBE %d %.4s %s (LANGMETHOD = %s)\n", indent(), ' ', figure, tranId, path,
                       methodName(method));
    closeLog();
}

void TasPR_LeakRunEnd(int32_t method) {
    if (!taspr::Leak.LeakEnabled || !taspr::Leak.LeakTaskActive || !logsMethod(method) || !openLog()) return;
    const int32_t figure = TasPR_LeakFigure();
    TasPR_LeakDebugLog("%*cAE %d\n", indent(), ' ', figure);
    if (taspr::Leak.LeakDepth > 0) --taspr::Leak.LeakDepth;
    if (figure == taspr::Leak.LeakBefore)
        TasPR_LeakDebugLog("%*c}\n", indent(), ' ');
    else
        TasPR_LeakDebugLog("%*c} = %d\n", indent(), ' ', figure - taspr::Leak.LeakBefore);
    closeLog();
}

void TasPR_LeakUnload(int32_t method, int32_t before, int32_t after) {
    if (!taspr::Leak.LeakTaskActive || !logsMethod(method) || !openLog()) return;
    TasPR_LeakDebugLog("%*cBUL %d AUL %d]\n", indent(), ' ', before, after);
    closeLog();
}

int32_t TasPR_LeakFigure(void) {
    return int32_t(StoMA_GetLeakInfo(int32_t(taspr::Leak.LeakMemType)));
}

int32_t TasPR_LeakUnloadLogged(int32_t method) {
    return taspr::Leak.LeakTaskActive && logsMethod(method) ? 1 : 0;
}

namespace {

// The language-method bit a command's language code selects; 0 for codes that are never logged.
uint16_t commandLanguageBit(uint32_t language) {
    static constexpr uint16_t kBits[] = {0x1, 0x2, 0x4, 0x8, 0, 0x10, 0x10, 0x20, 0x40, 0x100};
    return language < sizeof kBits / sizeof kBits[0] ? kBits[language] : 0;
}

} // namespace

void TasPR_LeakCommandBefore(TasPR_LeakCommand *command, uint32_t language, uint32_t function,
                             const char *name, int32_t statementNo) {
    *command = TasPR_LeakCommand{};
    if (!taspr::Leak.LeakTaskActive || (taspr::Leak.LeakLangMask & commandLanguageBit(language)) == 0) return;
    if (!openLog()) return;
    command->Logged = 1;
    const bool nests = function == KOVA_FN_LINK || function == KOVA_FN_SIGNOFF_PRIV;
    if (nests || taspr::Leak.LeakDebugLevel > 1) {
        command->Shown = 1;
        command->Before = TasPR_LeakFigure();
        if (statementNo != -1)
            TasPR_LeakDebugLog("%*c<%05d>(%s %d ", indent(), ' ', int(statementNo), name, command->Before);
        else
            TasPR_LeakDebugLog("%*c(%s %d ", indent(), ' ', name, command->Before);
        if (nests) {
            ++taspr::Leak.LeakDepth;
            command->Marked = 1;
        }
    }
    closeLog();
}

void TasPR_LeakCommandAfter(TasPR_LeakCommand *command, const char *name) {
    if (!command->Logged || !openLog()) return;
    if (command->Shown) {
        if (command->Marked) {
            if (taspr::Leak.LeakDepth > 0) --taspr::Leak.LeakDepth;
            TasPR_LeakDebugLog("%*c%s ", indent(), ' ', name);
        } else {
            std::fprintf(gLog, "%s ", name);
        }
        // The figure ends the command's line, so it carries no time stamp of its own.
        const int32_t figure = TasPR_LeakFigure();
        if (figure == command->Before)
            std::fprintf(gLog, "%d)\n", figure);
        else
            std::fprintf(gLog, "%d) = %d\n", figure, figure - command->Before);
    }
    closeLog();
}
