// The environment file: lines parsed one at a time, %VAR% references expanded against the environment as it
// stands (so a line sees what earlier lines set), each assignment copied into storage kept for the process's
// life, since putenv keeps the pointer.
#include "sup/os/supos_envfile.h"

#include "sup/os/supos_registry.h"
#include "sup/os/supos_security.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// %NAME% references replaced by the values of set variables; others kept as written. False when the result
// does not fit SUPOS_ENVFILE_EXPANDED.
bool expand(const std::string &text, std::string &out) {
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out.append(value);
            at = close + 1;
        } else {
            // Not a reference: the second '%' may open the next one.
            out.push_back('%');
            out.append(name);
            at = close;
        }
    }
    return out.size() <= SUPOS_ENVFILE_EXPANDED;
}

void apply(const char *assignment) {
    const char *equals = std::strchr(assignment, '=');
    const std::string name(assignment, equals);
    if (equals[1] == 0) {
        unsetenv(name.c_str());
        return;
    }
    char *copy = strdup(assignment);
    if (copy == nullptr) {
        std::fprintf(stderr, "No storage for the environment assignment of %s\n", name.c_str());
        std::exit(1);
    }
    putenv(copy);
}

// The file opened for reading when it may be trusted, else null (a missing file silently).
FILE *openTrusted(const std::string &path) {
    const int fd = SupOS_open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            std::fprintf(stderr, "The environment file %s is not read: %s\n", path.c_str(),
                         std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr, "The environment file %s is not read: others may change it\n", path.c_str());
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) close(fd);
    return file;
}

} // namespace

int32_t SupOS_EnvironmentLine(const char *line, char *out) {
    out[0] = 0;
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line == 0 || *line == '#') return 0;
    const char *equals = std::strchr(line, '=');
    if (equals == nullptr || equals == line) return 0;
    for (const char *c = line; c < equals; ++c)
        if (!nameChar(*c)) return 0;
    std::string value(equals + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string expanded;
    if (!expand(std::string(line, equals + 1) + value, expanded)) return 0;
    std::memcpy(out, expanded.c_str(), expanded.size() + 1);
    return 1;
}

KOVA_EXPORT void SupOS_Environment(const char *region) {
    char dataPath[SUPOS_REG_VALUE_SIZE];
    if (SupOS_GetRegistry("DataPath", dataPath) != 1 || dataPath[0] == 0) {
        std::fprintf(stderr, "The registry value DataPath is not set: the region's environment is unknown\n");
        std::exit(99);
    }
    const std::string path =
        std::string(dataPath) + "/kova_regions/" +
        std::string(region != nullptr ? region : "", region != nullptr ? strnlen(region, 8) : 0) +
        "/environment";
    if (path.size() >= PATH_MAX) return;
    FILE *file = openTrusted(path);
    if (file == nullptr) return;
    char line[SUPOS_ENVFILE_LINE];
    char assignment[SUPOS_ENVFILE_EXPANDED + 1];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
        if (SupOS_EnvironmentLine(line, assignment)) apply(assignment);
    }
    std::fclose(file);
}
