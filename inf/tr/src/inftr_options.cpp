// The option language that sets a master trace area: blank-separated pairs "-X value", from the region
// definition and the environment at start-up and from the trace-control pipe while the region runs. Each
// setting is a single word or text stored in place; a bad pair is reported and the rest still applies.
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The next token of rest (blanks, tabs and newlines separate tokens), removed from rest; empty at the end.
std::string_view nextToken(std::string_view &rest) {
    const size_t start = rest.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t\n"), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// An unsigned decimal that fits 32 bits.
bool parseDecimal(std::string_view text, uint32_t &value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void setText(char (&field)[256], std::string_view text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

struct Flag {
    char letter;
    uint32_t InfTR_MasterTraceArea::*field;
    const char *name;
};
constexpr Flag kFlags[] = {
    {'A', &InfTR_MasterTraceArea::TraceFlagAux, "TraceFlagAux"},
    {'B', &InfTR_MasterTraceArea::TraceFlagBuffer, "TraceFlagBuffer"},
    {'E', &InfTR_MasterTraceArea::TraceFlagExec, "TraceFlagExec"},
    {'M', &InfTR_MasterTraceArea::TraceFlagMaster, "TraceFlagMaster"},
    {'S', &InfTR_MasterTraceArea::TraceFlagSystem, "TraceFlagSystem"},
    {'U', &InfTR_MasterTraceArea::TraceFlagUser, "TraceFlagUser"},
    {'X', &InfTR_MasterTraceArea::TraceFlagExternal, "TraceFlagExternal"},
};

// Applies single options to one area, reporting as it goes.
class Applier {
  public:
    Applier(InfTR_MasterTraceArea *area, const char *options, bool log)
        : area_(area), options_(options), log_(log) {}

    // Returns whether the option was an accepted -t (the level tables are then to be rebuilt).
    bool apply(char letter, const std::string &option, const std::string &value) {
        for (const Flag &f : kFlags) {
            if (f.letter == letter) {
                setFlag(f, value);
                return false;
            }
        }
        switch (letter) {
        case 'a':
            setSize(area_->TraceMaxSizeAux, "TraceMaxSizeAux", value, 816, 817, [](uint32_t v) {
                return v != 0 && v < INFTR_MIN_AUX_SIZE ? uint32_t(INFTR_MIN_AUX_SIZE) : v;
            });
            return false;
        case 'b':
            setSize(area_->TraceMaxSizeBuffer, "TraceMaxSizeBuffer", value, 818, 819, [](uint32_t v) {
                if (v < INFTR_MIN_RING_SIZE) return uint32_t(INFTR_MIN_RING_SIZE);
                return v > 0xFFFFFFFCu ? 0xFFFFFFFCu : (v + 3) & ~3u;
            });
            return false;
        case 'd':
            setDirectory(area_->TraceDirectorySystem, "TraceDirectorySystem", true, value, 820, 821);
            return false;
        case 'u':
            setDirectory(area_->TraceDirectoryUser, "TraceDirectoryUser", false, value, 822, 823);
            return false;
        case 't':
            if (value.size() >= sizeof area_->TraceSystemSpec) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV049036E, 825, "TraceSystemSpec");
                return false;
            }
            setText(area_->TraceSystemSpec, value);
            setting(824, "TraceSystemSpec", value.c_str());
            return true;
        default:
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049034E, 846, option.c_str(), options_);
            return false;
        }
    }

  private:
    void setting(uint32_t msn, const char *name, const char *value) {
        if (log_) SupER_Log(SUPER_CONSOLE, kova::msg::QMV049011I, msn, name, value);
    }

    void setFlag(const Flag &f, const std::string &value) {
        uint32_t on;
        if (value == "ON" || value == "on") {
            on = 1;
        } else if (value == "OFF" || value == "off") {
            on = 0;
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049037E, 814, f.name, value.c_str());
            return;
        }
        area_->*f.field = on;
        setting(815, f.name, on ? "ON" : "OFF");
    }

    template <typename Adjust>
    void setSize(uint32_t &field, const char *name, const std::string &value, uint32_t badMsn, uint32_t msn,
                 Adjust adjust) {
        uint32_t v = 0;
        if (!parseDecimal(value, v)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049037E, badMsn, name, value.c_str());
            return;
        }
        field = adjust(v);
        setting(msn, name, std::to_string(field).c_str());
    }

    void setDirectory(char (&field)[256], const char *name, bool system, const std::string &value,
                      uint32_t longMsn, uint32_t msn) {
        char directory[256];
        if (value.size() >= sizeof directory) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049036E, longMsn, name);
            inftr::defaultDirectory(directory, system);
        } else if (SupOS_CheckEffectiveRights(value.c_str(), 2) != 0) {
            inftr::defaultDirectory(directory, system);
        } else {
            std::snprintf(directory, sizeof directory, "%s", value.c_str());
        }
        setText(field, directory);
        setting(msn, name, directory);
    }

    InfTR_MasterTraceArea *area_;
    const char *options_;
    bool log_;
};

} // namespace

void inftr::defaultDirectory(char *out, bool system) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (system) {
        std::snprintf(out, 256, "%s%cdumps%cdir1", region ? region : "", '/', '/');
    } else {
        // User trace holds command texts with user data: in the region's own directory, never in a shared
        // one where another user could take the file names first.
        std::snprintf(out, 256, "%s", region != nullptr && region[0] != 0 ? region : ".");
    }
}

void InfTR_UpdateMasterTrace(InfTR_MasterTraceArea *area, const char *options, int32_t log) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p, %.256s, %d)", static_cast<void *>(area), options ? options : "",
                     log);
    if (area == nullptr || options == nullptr) INFTR_RETURN_VOID();
    Applier applier(area, options, log != 0);
    bool specGiven = false;
    std::string_view rest(options);
    for (;;) {
        const std::string_view token = nextToken(rest);
        if (token.empty()) break;
        if (token.size() != 2 || token[0] != '-') {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049034E, 812, std::string(token).c_str(), options);
            continue;
        }
        const std::string_view value = nextToken(rest);
        if (value.empty()) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049035E, 813, std::string(token).c_str(), options);
            break;
        }
        if (applier.apply(token[1], std::string(token), std::string(value))) specGiven = true;
    }
    // Once, however many -t the string held: each rebuild flips the selector.
    if (specGiven) InfTR_UpdateTraceSpecTable(area);
    InfTR_SelectionChanged(area);
    INFTR_EXIT_VOID();
}
