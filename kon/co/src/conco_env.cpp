// The region's "environment" file: NAME=value lines put into the main region process's environment at its
// start, before it runs threads of its own. References %NAME% are expanded from the environment; a line
// whose expansion would pass 4,096 characters is refused like a malformed line.
#include "kon/co/conco.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t LINE_MAX_CHARS = 511;
constexpr size_t EXPANDED_MAX = 4096;

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Expands %NAME% references of text; a reference to an unset variable stays as written. False when the
// result would pass EXPANDED_MAX characters.
bool expand(const std::string &text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        const char *value = nullptr;
        if (close != std::string::npos && close > i + 1)
            value = std::getenv(text.substr(i + 1, close - i - 1).c_str());
        if (value != nullptr) {
            out += value;
            i = close + 1;
        } else {
            out += text[i++];
        }
        if (out.size() > EXPANDED_MAX) return false;
    }
    return true;
}

} // namespace

int32_t ConCO_EnvironmentLine(const char *line, char *out, size_t outSize) {
    std::string text(line, strnlen(line, LINE_MAX_CHARS));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    text.erase(0, start);
    if (text.empty() || text[0] == '#') return 1;
    size_t name = 0;
    while (name < text.size() && isNameChar(text[name]))
        ++name;
    if (name == 0 || name >= text.size() || text[name] != '=') return -1;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::string value = text.substr(name + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string expanded;
    if (!expand(text.substr(0, name + 1) + value, expanded) || expanded.size() >= outSize) return -1;
    std::memcpy(out, expanded.c_str(), expanded.size() + 1);
    return 0;
}

void ConCO_Environment(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    const std::string path = std::string(dir != nullptr ? dir : "") + "/environment";
    // Without the region's names there is no region directory to read the file from.
    const int fd =
        dir != nullptr && dir[0] != '\0' ? open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    const int openError = errno;
    FILE *file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) close(fd);
        // The file is optional: a region without one has no variables to take, which is worth no warning.
        if (fd >= 0 || openError != ENOENT) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010105W, 20, path.c_str());
        INFTR_RETURN_VOID();
    }
    char line[LINE_MAX_CHARS + 1];
    char entry[EXPANDED_MAX + 1];
    for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
        // The rest of a line longer than the limit is not read as a line of its own.
        if (std::strchr(line, '\n') == nullptr && !std::feof(file)) {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        const int32_t kind = ConCO_EnvironmentLine(line, entry, sizeof entry);
        if (kind < 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010107W, 21, number);
        if (kind != 0) continue;
        // putenv keeps the string: it stays allocated for the life of the process.
        char *copy = strdup(entry);
        if (copy == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010119E, 22);
            std::fclose(file);
            InfTR_ProcessTerminate();
            SupOS_SetNoAbort();
            SupOS_Exit(1);
        }
        putenv(copy);
    }
    std::fclose(file);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t ConCO_GetEnvironmentValue(const char *name, int32_t dflt) {
    const char *value = name != nullptr ? std::getenv(name) : nullptr;
    return value != nullptr ? std::atoi(value) : dflt;
}
