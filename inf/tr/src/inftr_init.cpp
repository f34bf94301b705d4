// Region trace start in the main region process: the master trace area is built once, at the head of the
// task-shared pool, from an option string made of the region definition's settings and then the environment
// (later options override earlier ones), before any other region process starts and reads it.
#include "inf/tr/src/inftr_int.h"

#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Appends to a bounded text; false (the text unchanged) when the addition does not fit.
class Options {
  public:
    Options(char *out, size_t size) : out_(out), size_(size) {
        if (size_ > 0) out_[0] = 0;
    }
    bool add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (length_ >= size_) return false;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(out_ + length_, size_ - length_, format, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= size_ - length_) {
            out_[length_] = 0;
            return false;
        }
        length_ += size_t(n);
        return true;
    }

  private:
    char *out_;
    size_t size_;
    size_t length_ = 0;
};

const char *onOff(uint32_t flag) {
    return flag != 0 ? "ON" : "OFF";
}

// A definition text without its terminator stays within its field.
std::string field(const char (&text)[256]) {
    return std::string(text, strnlen(text, sizeof text));
}

} // namespace

void inftr::startOptions(const RegRE_IEntry *def, char *out, size_t size) {
    RegRE_IEntry none = {};
    if (def == nullptr) def = &none;
    Options options(out, size);
    // An empty value would take the next option for its value: such options are left out.
    const std::string system = field(def->TraceDirectorySystem), user = field(def->TraceDirectoryUser),
                      setting = field(def->TraceSystemSpec);
    if (!system.empty()) options.add("-d %s", system.c_str());
    if (!user.empty()) options.add(" -u %s", user.c_str());
    options.add(" -A %s -B %s -E %s -X %s -M %s -S %s -U %s", onOff(def->TraceFlagAux),
                onOff(def->TraceFlagBuffer), onOff(def->TraceFlagExec), onOff(def->TraceFlagExternal),
                onOff(def->TraceFlagMaster), onOff(def->TraceFlagSystem), onOff(def->TraceFlagUser));
    options.add(" -a %u -b %u", def->TraceMaxSizeAux, def->TraceMaxSizeBuffer);
    if (!setting.empty()) options.add(" -t %s", setting.c_str());
    options.add(" ");
    const char *trace = std::getenv("KOVATRACE");
    const char *external = std::getenv("KOVAEXTERNALTRACE");
    bool fits = true;
    if (trace != nullptr && std::string_view(trace) != "1") {
        std::string text(trace);
        for (char &c : text)
            if (c == '"') c = ' ';
        fits = options.add("%s", text.c_str());
    } else if (trace != nullptr || external != nullptr) {
        fits = options.add("%s%s -M ON -S ON", trace != nullptr ? " -A ON" : "",
                           external != nullptr ? " -X ON" : "");
    }
    if (!fits) SupER_Log(SUPER_CONSOLE, kova::msg::QMV049036E, 826, "KOVATRACE");
}

void InfTR_Init(const char *programPath, const char *regionName, int32_t serverId, int32_t processType) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%.256s, %.16s, %d, %d)", programPath ? programPath : "",
                     regionName ? regionName : "", serverId, processType);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049029I, 805);
    InfTR_MasterTraceArea *master = inftr::taskSharedHead();
    if (master != nullptr) {
        std::memset(master, 0, sizeof *master);
        std::memcpy(master->Tag, "QMV49MST", 8);
        ConCO_RCAptr->TraceMaster = master;
    }
    std::memset(&InfTR_LocalMaster, 0, sizeof InfTR_LocalMaster);
    std::memcpy(InfTR_LocalMaster.Tag, "QMV49MST", 8);
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    if (master != nullptr && def != nullptr && def->StartType == REGRE_START_AUTO) {
        uint32_t counter = 0;
        uint16_t length = sizeof counter;
        if (ConCO_RestRead(KOVA_COMP_TR, &counter, &length) == 0 && length == sizeof counter) {
            master->DumpCounter = counter;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049030I, 806);
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049031W, 807);
        }
    }
    char options[1024];
    inftr::startOptions(def, options, sizeof options);
    SupPR_InitNames(regionName);
    if (master != nullptr) {
        inftr::createRegionLevels(master);
        InfTR_UpdateMasterTrace(master, options, 1);
        // Left out of the options when the definition has none: the defaults apply.
        if (master->TraceDirectorySystem[0] == 0) inftr::defaultDirectory(master->TraceDirectorySystem, true);
        if (master->TraceDirectoryUser[0] == 0) inftr::defaultDirectory(master->TraceDirectoryUser, false);
    }
    if (ConCO_RCAptr != nullptr)
        SupPR_MutexInit(&ConCO_RCAptr->TraceMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, RCA::TraceMutexSignature);
    InfTR_InitProcess(programPath, regionName, serverId, 0, processType);
    SUPER_ASSERT(InfTR_TracePtr != NULL, KOVA_COMP_TR, 809, "A57A", SUPER_HALT_TASK,
                 "InfTR_InitProcess failed to set the InfTR_TracePtr");
    SUPER_ASSERT(InfTR_CachePtr != NULL, KOVA_COMP_TR, 810, "A57A", SUPER_HALT_TASK,
                 "InfTR_InitProcess failed to set the InfTR_CachePtr");
    InfTR_Save();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049033I, 811);
    INFTR_EXIT_VOID();
}
