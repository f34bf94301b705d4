// Entity search: a name from a definition becomes the path of an existing file. Every candidate is built as
// a std::string and must fit the caller's 256-byte buffer before it is tested; only a candidate that is
// found is copied out, so fullPath holds either the expansion, a path found, or nothing.
#include "sup/pr/suppr_entity.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr size_t kMaxCandidate = SUPPR_ENTITY_PATH_SIZE - 1;
constexpr uint32_t kNotFound = SUPPR_ENTITY_NOT_FOUND;

struct EntityDirectories {
    uint32_t type;
    int32_t directories[3]; // name-table entries; SUPPR_NAME_EMPTY is the current directory
    bool subdirectories;    // the caller's subdirectory, then "prime", then none
};
constexpr EntityDirectories kEntityDirectories[] = {
    {SUPPR_ENTITY_PROGRAM, {SUPPR_NAME_REGION_BIN, SUPPR_NAME_INSTALL_BIN, SUPPR_NAME_EMPTY}, false},
    {SUPPR_ENTITY_TABLE, {SUPPR_NAME_REGION_DATA, SUPPR_NAME_INSTALL_DATA, SUPPR_NAME_EMPTY}, false},
    {SUPPR_ENTITY_MAPSET, {SUPPR_NAME_REGION_MAPS, SUPPR_NAME_INSTALL_MAPS, SUPPR_NAME_EMPTY}, true},
};

// An existing file, not a directory: a directory that shares a program's or a map set's name ("prime" in
// the maps directory) must not end the search.
bool isFile(const std::string &path) {
    if (SupOS_CheckEffectiveRights(path.c_str(), 0) != 0) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Copies a found candidate (at most kMaxCandidate characters) out.
bool found(const std::string &candidate, char *fullPath) {
    if (!isFile(candidate)) return false;
    std::memcpy(fullPath, candidate.c_str(), candidate.size() + 1);
    return true;
}

// "<directory>/<name>", or name alone for an empty directory (the current directory).
std::string join(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

// A name with a ".." part reaches outside the directory it is tried under.
bool leavesItsDirectory(std::string_view name) {
    while (!name.empty()) {
        const size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

// A subdirectory choice that names one directory level below the directory searched.
bool usableSubdirectory(const char *subdirectory) {
    if (subdirectory == nullptr || subdirectory[0] == 0) return false;
    if (std::strcmp(subdirectory, ".") == 0 || std::strcmp(subdirectory, "..") == 0) return false;
    return std::strpbrk(subdirectory, "/\\") == nullptr;
}

// A name with a directory part under the region directory, then the regions base directory. A candidate
// too long for the buffer ends the search.
bool searchWithDirectory(const std::string &expanded, char *fullPath) {
    if (leavesItsDirectory(expanded)) {
        SupER_ServiceLog("Entity %s leaves the directory it is looked for in: not searched\n",
                         expanded.c_str());
        return false;
    }
    for (const int32_t entry : {SUPPR_NAME_REGION_DIR, SUPPR_NAME_REGIONS_DIR}) {
        const char *directory = SupPR_GetNames(entry);
        if (directory[0] == 0) continue; // no region name: not the current directory
        const std::string candidate = join(directory, expanded);
        if (candidate.size() > kMaxCandidate) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV056014E, 120);
            return false;
        }
        if (found(candidate, fullPath)) return true;
    }
    return false;
}

// A simple name as written, in the type's directories and subdirectory choices; candidates too long for the
// buffer are skipped.
bool searchTypeDirectories(const EntityDirectories &dirs, const char *entity, const char *subdirectory,
                           char *fullPath) {
    const char *choices[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    if (dirs.subdirectories) {
        if (usableSubdirectory(subdirectory)) choices[count++] = subdirectory;
        choices[count++] = "prime";
    }
    choices[count++] = ""; // none
    for (const int32_t entry : dirs.directories) {
        const char *directory = SupPR_GetNames(entry);
        if (directory[0] == 0 && entry != SUPPR_NAME_EMPTY) continue; // no region name
        for (size_t c = 0; c < count; ++c) {
            const std::string candidate = join(directory, join(choices[c], entity));
            if (candidate.size() > kMaxCandidate) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV056014E, 121);
                continue;
            }
            if (found(candidate, fullPath)) return true;
        }
    }
    return false;
}

// The expanded simple name in each component of KOVA_PROGRAM_PATH; an empty component is the root.
bool searchProgramPath(const std::string &expanded, char *fullPath) {
    const char *value = std::getenv("KOVA_PROGRAM_PATH");
    if (value == nullptr) return false;
    std::string_view rest(value);
    for (;;) {
        const size_t semicolon = rest.find(';');
        const std::string_view component = rest.substr(0, semicolon);
        const std::string candidate = std::string(component) + '/' + expanded;
        if (candidate.size() <= kMaxCandidate && found(candidate, fullPath)) return true;
        if (semicolon == std::string_view::npos) return false;
        rest.remove_prefix(semicolon + 1);
    }
}

} // namespace

KOVA_EXPORT uint32_t SupPR_SearchForEntity(const char *entity, uint32_t type, const char *subdirectory,
                                           char *fullPath) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s, %u, %s)", entity ? entity : "(null)", type,
                subdirectory ? subdirectory : "(null)");
    if (entity == nullptr) {
        SUPER_FAIL("(Entity != NULL)", KOVA_COMP_SUPPR, 122, "A57A", SUPER_HALT_TASK, "Entity pointer NULL");
        INFTR_RETURN_RC(SUPPR_ENTITY_NOT_FOUND);
    }
    if (fullPath == nullptr) {
        SUPER_FAIL("(FullPath != NULL)", KOVA_COMP_SUPPR, 123, "A57A", SUPER_HALT_TASK,
                   "FullPath pointer NULL");
        INFTR_RETURN_RC(SUPPR_ENTITY_NOT_FOUND);
    }
    if (SupPR_ExpandNames(entity, nullptr, nullptr, kMaxCandidate, fullPath) != 0) {
        fullPath[0] = 0;
        INFTR_RETURN_RC(SUPPR_ENTITY_NOT_FOUND);
    }
    SupOS_NormalisePath(fullPath); // definitions may separate directories with '\'
    const std::string expanded(fullPath);
    if (entity[0] == '/') INFTR_RETURN_RC(isFile(expanded) ? 0 : kNotFound);
    if (expanded.find('/') != std::string::npos)
        INFTR_RETURN_RC(searchWithDirectory(expanded, fullPath) ? 0 : kNotFound);

    const EntityDirectories *dirs = nullptr;
    for (const EntityDirectories &d : kEntityDirectories)
        if (d.type == type) dirs = &d;
    if (dirs == nullptr) {
        SUPER_FAIL("((Type == SUPPR_ENTITY_PROGRAM) || (Type == SUPPR_ENTITY_TABLE) || (Type == "
                   "SUPPR_ENTITY_MAPSET))",
                   KOVA_COMP_SUPPR, 124, "A57A", SUPER_HALT_TASK,
                   "Caller Coding Error - Unexpected Entity type: %d", static_cast<int>(type));
        fullPath[0] = 0;
        INFTR_RETURN_RC(SUPPR_ENTITY_NOT_FOUND);
    }
    if (searchTypeDirectories(*dirs, entity, subdirectory, fullPath) || searchProgramPath(expanded, fullPath))
        INFTR_RETURN_RC(0);
    fullPath[0] = 0;
    INFTR_RETURN_RC(SUPPR_ENTITY_NOT_FOUND);
}
