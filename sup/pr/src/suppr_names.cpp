// The name table: built in full by each SupPR_InitNames from the registry, KOVAPATH and the region name, read
// in place by index. A composed entry never holds a cut path: one that would exceed 255 characters stays
// empty, since a shortened directory name could name some other directory.
#include "sup/pr/suppr_names.h"

#include "inf/tr/inftr.h"
#include "platform/netcall/netcall.h"
#include "sup/er/super.h"
#include "sup/os/supos_registry.h"
#include "sup/os/supos_security.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef KOVA_DEFAULT_INSTALL_DIR
#define KOVA_DEFAULT_INSTALL_DIR "/opt/kova"
#endif

namespace {

char SupPR_NameTable[SUPPR_NAME_COUNT][SUPPR_NAME_SIZE];

constexpr const char *kProduct = "kova";
constexpr const char *kLevel = "0620";
constexpr const char *kStanzaLevel = "ml13";
constexpr const char *kDefaultDataPath = "/var";
constexpr size_t kMaxText = SUPPR_NAME_SIZE - 1;

// The region entries: empty while no usable region name exists.
constexpr int32_t kRegionEntries[] = {
    SUPPR_NAME_REGION,      SUPPR_NAME_REGION_DIR,     SUPPR_NAME_REGION_BIN,      SUPPR_NAME_REGION_MAPS,
    SUPPR_NAME_REGION_DATA, SUPPR_NAME_REGION_CLASSES, SUPPR_NAME_REGION_DATABASE, SUPPR_NAME_RESERVED,
    SUPPR_NAME_TS_NAME,     SUPPR_NAME_TRPC_NAME,      SUPPR_NAME_PRINCIPAL};

// dir + "/" + leaf, without doubling a slash that dir ends with.
std::string join(std::string_view dir, std::string_view leaf) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    out += leaf;
    return out;
}

// Copies text into a buffer of SUPPR_NAME_SIZE bytes; a text too long leaves it empty. Returns false then.
bool fitName(char *buffer, const std::string &text) {
    if (text.size() > kMaxText) {
        buffer[0] = 0;
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

// Sets entry index; returns false (and says so once on the service log) when text does not fit.
bool setEntry(int32_t index, const std::string &text) {
    if (fitName(SupPR_NameTable[index], text)) return true;
    SupER_ServiceLog("Name table entry %d would be %zu characters long, more than %zu; left empty\n", index,
                     text.size(), kMaxText);
    return false;
}

// The lexical absolute form of path: relative to the current directory, ".", ".." and repeated slashes
// resolved without looking at the file system. False when it cannot be formed in 255 characters.
bool absoluteLexical(const char *path, std::string &out) {
    std::string full;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        full = cwd;
        full += '/';
    }
    full += path;
    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    out.clear();
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    if (out.empty()) out = "/";
    return out.size() <= kMaxText;
}

// A region name becomes part of paths and object names: no separators, blanks or control characters, and
// nothing that reads as a hidden file or an option.
bool safeRegionName(const char *name) {
    if (name[0] == '.' || name[0] == '-') return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ' ' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

void clearRegionEntries() {
    for (int32_t i : kRegionEntries)
        SupPR_NameTable[i][0] = 0;
}

// Fills the entries made from the region name. False when one of the directories does not fit.
bool fillRegionEntries(const char *name, const char *base) {
    const std::string dir = join(base, name);
    bool ok = setEntry(SUPPR_NAME_REGION, name);
    ok = setEntry(SUPPR_NAME_REGION_DIR, dir) && ok;
    SupPR_NameTable[SUPPR_NAME_RESERVED][0] = 0;
    ok = setEntry(SUPPR_NAME_REGION_BIN, join(dir, "bin")) && ok;
    ok = setEntry(SUPPR_NAME_REGION_MAPS, join(dir, "maps")) && ok;
    ok = setEntry(SUPPR_NAME_REGION_DATA, join(dir, "data")) && ok;
    ok = setEntry(SUPPR_NAME_REGION_DATABASE, join(dir, "database")) && ok;
    ok = setEntry(SUPPR_NAME_REGION_CLASSES, join(dir, "classes")) && ok;
    setEntry(SUPPR_NAME_TS_NAME, std::string(kProduct) + "/" + name + "/ts");
    if (std::strlen(SupPR_NameTable[SUPPR_NAME_TS_NAME]) > SUPPR_TS_NAME_SIZE)
        SUPER_HALT_REGION_U5701("(strlen(TSName) <= SUPPR_TS_NAME_SIZE)", KOVA_COMP_SUPPR, 1,
                                "TS name exceeds %d in length", SUPPR_TS_NAME_SIZE);
    setEntry(SUPPR_NAME_TRPC_NAME, std::string(kProduct) + "/" + name + "/trpc");
    if (std::strlen(SupPR_NameTable[SUPPR_NAME_TRPC_NAME]) > SUPPR_TRPC_NAME_SIZE)
        SUPER_HALT_REGION_U5701("(strlen(TRPCName) <= SUPPR_TRPC_NAME_SIZE)", KOVA_COMP_SUPPR, 2,
                                "TRPC name exceeds %d in length", SUPPR_TRPC_NAME_SIZE);
    setEntry(SUPPR_NAME_PRINCIPAL, std::string("/.:/") + kProduct + "/" + name);
    return ok;
}

// The region name and where it came from: step 2 of the table's build. Returns 0 or the failure.
uint32_t chooseRegionName(const char *region, const char *base, std::string &name, bool &fromCaller) {
    fromCaller = region != nullptr && region[0] != 0;
    if (fromCaller) {
        name = region;
    } else {
        const char *env = std::getenv("KOVAREGION");
        if (env == nullptr || env[0] == 0) return SUPPR_NAMES_NO_REGION;
        name = env;
    }
    // Checked before any look at the file system, so that no path is built from an unsafe or over-long name.
    if (!safeRegionName(name.c_str()) || name.size() > SUPPR_REGION_NAME_MAX) return SUPPR_NAMES_BAD_NAME;
    if (base[0] == 0) return SUPPR_NAMES_NO_REGION; // B did not fit its entry
    if (!fromCaller && SupPR_ReadDefault(join(base, name).c_str()) == nullptr) return SUPPR_NAMES_NO_REGION;
    return 0;
}

// The install tree this program lies in: the directory above its bin directory, when that tree holds the
// message catalogue. A tool run from an install tree needs no registry and no KOVAPATH.
std::string ownInstallTree() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    const std::string path(exe, size_t(n));
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash < 4 || path.compare(slash - 4, 4, "/bin") != 0) return "";
    const std::string root = path.substr(0, slash - 4);
    struct stat st;
    return stat((root + "/msg/C/kova.cat").c_str(), &st) == 0 && S_ISREG(st.st_mode) ? root : "";
}

} // namespace

KOVA_EXPORT uint32_t SupPR_InitNames(const char *region) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s)", region ? region : "(null)");
    // 1. Install directory and the entries made from it, the level, the regions base directory.
    char install[SUPPR_NAME_SIZE];
    SupPR_GetPath(0, install);
    setEntry(SUPPR_NAME_INSTALL_DIR, install);
    setEntry(SUPPR_NAME_LEVEL, kLevel);
    SupPR_NameTable[SUPPR_NAME_EMPTY][0] = 0;
    static const struct {
        int32_t index;
        const char *leaf;
    } kInstallLeaves[] = {{SUPPR_NAME_INSTALL_BIN, "bin"},         {SUPPR_NAME_INSTALL_LIB, "lib"},
                          {SUPPR_NAME_INSTALL_ETC, "etc"},         {SUPPR_NAME_INSTALL_INCLUDE, "include"},
                          {SUPPR_NAME_INSTALL_DATA, "data"},       {SUPPR_NAME_INSTALL_MAPS, "maps"},
                          {SUPPR_NAME_INSTALL_MSG, "msg"},         {SUPPR_NAME_INSTALL_ROM, "rom"},
                          {SUPPR_NAME_INSTALL_CLASSES, "classes"}, {SUPPR_NAME_INSTALL_DEFAULT, "DEFAULT"}};
    for (const auto &leaf : kInstallLeaves)
        setEntry(leaf.index, join(install, leaf.leaf));
    setEntry(SUPPR_NAME_INSTALL_PATH, install);
    char base[SUPPR_NAME_SIZE];
    SupPR_GetPath(1, base);
    setEntry(SUPPR_NAME_REGIONS_DIR, base);

    // 2-4. The region name and the region entries.
    std::string name;
    bool fromCaller = false;
    uint32_t rc = chooseRegionName(region, base, name, fromCaller);
    if (rc == 0 && !fillRegionEntries(name.c_str(), base)) rc = SUPPR_NAMES_NO_REGION;
    if (rc != 0) {
        clearRegionEntries();
    } else if (SupOS_CheckEffectiveRights(SupPR_NameTable[SUPPR_NAME_REGION_DIR], 6) != 0) {
        rc = fromCaller ? SUPPR_NAMES_NO_ACCESS : SUPPR_NAMES_ENV_NO_ACCESS; // the entries stay filled
    }

    // 5. The profile name, with or without a region.
    setEntry(SUPPR_NAME_TS_PROFILE, std::string(kProduct) + "/profile/kova_profile");
    if (std::strlen(SupPR_NameTable[SUPPR_NAME_TS_PROFILE]) > SUPPR_PROFILE_NAME_SIZE)
        SUPER_HALT_REGION_U5701("(strlen(TSProfile) <= SUPPR_PROFILE_NAME_SIZE)", KOVA_COMP_SUPPR, 3,
                                "TS profile name exceeds %d in length", SUPPR_PROFILE_NAME_SIZE);

    // 6. The data directories.
    char data[SUPPR_NAME_SIZE];
    SupOS_GetRegistry("DataPath", data);
    if (data[0] == 0) std::strcpy(data, kDefaultDataPath);
    const std::string servers = join(data, "kova_servers");
    setEntry(SUPPR_NAME_SERVERS_DIR, servers);
    setEntry(SUPPR_NAME_SSD_DIR, join(servers, "SSD"));
    setEntry(SUPPR_NAME_LSD_DIR, join(servers, "LSD"));
    setEntry(SUPPR_NAME_GSD_DIR, join(servers, "GSD"));
    setEntry(SUPPR_NAME_SCD_DIR, join(servers, "SCD"));
    setEntry(SUPPR_NAME_CLIENTS_DIR, join(data, "kova_clients"));
    setEntry(SUPPR_NAME_STANZA_LEVEL, kStanzaLevel);
    setEntry(SUPPR_NAME_TMP_DIR, join(data, "kova_tmp"));
    // The RPC runtime keeps its host state (the endpoint map) there unless the user has a runtime directory.
    ncl_set_host_state_base(SupPR_NameTable[SUPPR_NAME_TMP_DIR]);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT const char *SupPR_GetNames(int32_t index) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%d)", index);
    const char *entry = (index >= 0 && index < SUPPR_NAME_COUNT) ? SupPR_NameTable[index] : nullptr;
    INFTR_EXIT_VOID();
    return entry;
}

KOVA_EXPORT const char *SupPR_GetPath(int32_t selector, char *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d)", selector);
    if (buffer == nullptr) {
        INFTR_EXIT_VOID();
        return "";
    }
    if (selector == 0) {
        // The registry comes first; its warning names the source that applies without it.
        const char *env = std::getenv("KOVAPATH");
        std::string absolute;
        const bool fromEnv = env != nullptr && env[0] != 0 && absoluteLexical(env, absolute);
        const std::string own = fromEnv ? std::string() : ownInstallTree();
        const std::string fallback = fromEnv ? "KOVAPATH (" + absolute + ")"
                                     : !own.empty()
                                         ? "this program's install tree (" + own + ")"
                                         : std::string("the built-in default ") + KOVA_DEFAULT_INSTALL_DIR;
        SupOS_GetRegistryOr("InstallPath", buffer, fallback.c_str());
        if (buffer[0] == 0)
            fitName(buffer, fromEnv ? absolute : !own.empty() ? own : std::string(KOVA_DEFAULT_INSTALL_DIR));
    } else {
        char data[SUPPR_NAME_SIZE];
        SupOS_GetRegistry("DataPath", data);
        if (data[0] == 0) std::strcpy(data, kDefaultDataPath);
        if (!fitName(buffer, join(data, "kova_regions")))
            SupER_ServiceLog("Regions directory under data path %s is longer than %zu characters\n", data,
                             kMaxText);
    }
    INFTR_EXIT_VOID();
    return buffer;
}

KOVA_EXPORT const char *SupPR_ReadDefault(const char *path) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%s)", path ? path : "(null)");
    struct stat st;
    const char *found = (path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? path : nullptr;
    INFTR_EXIT_VOID();
    return found;
}
