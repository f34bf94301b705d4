// Program files and languages: a program name resolves to a readable file in the region's directories or
// KOVA_PROGRAM_PATH, its extension gives the language, and the language gives the method and the path of its
// language support library. A C program is a shared object ("X.so" where the system names "X.dll").
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMax = 256;

struct ExtRow {
    const char *ext;
    int32_t code;
};
constexpr ExtRow kExtensions[] = {{".xelmcpp", 5}, {".snt", 8},     {".cbmfnt", 8}, {".gnt", 1}, {".int", 8},
                                  {".xelmcob", 2}, {".xelmpli", 3}, {".cpp", 6},    {".acu", 9}};
constexpr ExtRow kLater[] = {{".xelmcob", 2}, {".acu", 9}, {".xelmpli", 3}, {".xelmcpp", 5}, {".cpp", 6}};
constexpr const char *kCLibraryExt = ".so";

bool readable(const std::string &path) {
    return SupOS_CheckEffectiveRights(path.c_str(), 4) == 0;
}

// The text after the last '.' of the last path element, with the dot; "" when none.
std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

bool endsWith(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool cobolSwitchOn() {
    return false; // the process's COBOL setting: no COBOL run time is configured on this platform
}

void store(char *buffer, const std::string &path) {
    std::strncpy(buffer, path.c_str(), kMax - 1);
    buffer[kMax - 1] = '\0';
}

const char *entry(int32_t index) {
    const char *e = SupPR_GetNames(index);
    return e == nullptr ? "" : e;
}

} // namespace

KOVA_EXPORT int32_t PinCA_CheckEffectiveRights(char *path) {
    std::string p(path);
    const std::string ext = extensionOf(p);
    if (!ext.empty()) {
        for (const ExtRow &r : kExtensions)
            if (ext == r.ext && readable(p)) return r.code;
    }
    static const char *const kCobolOn[] = {".int", ".gnt"};
    static const char *const kCobolOff[] = {".cbmfnt", ".gnt", ".int"};
    const bool on = cobolSwitchOn();
    const char *const *list = on ? kCobolOn : kCobolOff;
    const size_t count = on ? 2 : 3;
    for (size_t i = 0; i < count; ++i) {
        const std::string candidate = ext == list[i] ? p : p + list[i];
        if (readable(candidate)) {
            store(path, candidate);
            return 8;
        }
    }
    const std::string c = endsWith(p, kCLibraryExt) ? p : p + kCLibraryExt;
    if (readable(c)) {
        store(path, c);
        return 0;
    }
    for (const ExtRow &r : kLater) {
        const std::string candidate = ext == r.ext ? p : p + r.ext;
        if (readable(candidate)) {
            store(path, candidate);
            return r.code;
        }
    }
    return 10;
}

namespace {

// Walks the candidates of a program name in search order, leaving each in name, until test gives a code
// other than 10; that code, or 10 (name then holds the last candidate).
template <typename Test> int32_t search(char *name, Test test) {
    const std::string n(name);
    if (n.empty()) return 10;
    if (extensionOf(n) == ".class") return 7;
    if (n[0] == '/') return test(name);
    int32_t code = 10;
    auto tryIn = [&](const char *dir) {
        if (dir[0] == '\0') return false;
        const std::string candidate = std::string(dir) + "/" + n;
        if (candidate.size() >= kMax) return false;
        store(name, candidate);
        code = test(name);
        return code != 10;
    };
    if (n.size() > 1 && n.find('/') != std::string::npos) {
        if (tryIn(entry(SUPPR_NAME_REGION_DIR)) || tryIn(entry(SUPPR_NAME_REGIONS_DIR))) return code;
        return code;
    }
    if (tryIn(entry(SUPPR_NAME_REGION_BIN)) || tryIn(entry(SUPPR_NAME_INSTALL_BIN))) return code;
    const char *list = std::getenv("KOVA_PROGRAM_PATH");
    if (list == nullptr) return code;
    std::string rest(list);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string dir = rest.substr(0, semi);
        rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
        if (dir.empty() || dir.size() + n.size() + 1 >= 255) continue;
        if (tryIn(dir.c_str())) return code;
    }
    return code;
}

} // namespace

KOVA_EXPORT int32_t PinCA_GetProgPath(char *name) {
    return search(name, PinCA_CheckEffectiveRights);
}

KOVA_EXPORT int32_t PinCA_FindProgFile(char *name) {
    return search(name, [](char *candidate) { return readable(candidate) ? 0 : 10; }) != 10 ? 1 : 0;
}

KOVA_EXPORT int32_t PinCA_WhatLang(const char *name) {
    char copy[kMax];
    std::strncpy(copy, name == nullptr ? "" : name, kMax - 1);
    copy[kMax - 1] = '\0';
    return PinCA_GetProgPath(copy);
}

KOVA_EXPORT int32_t PinCA_GetMethod(char *name, char *library) {
    const char *bin = entry(SUPPR_NAME_INSTALL_BIN);
    if (bin[0] == '\0') return -1;
    const int32_t code = PinCA_GetProgPath(name);
    struct Row {
        int32_t method;
        const char *lib;
        bool regionFirst;
    };
    Row row;
    switch (code) {
    case 0:
        row = {0, "kovaprC", false};
        break;
    case 1:
        row = {1, "kovaprCOBOL", true};
        break;
    case 2:
        row = {2, "kovaprXELMCOB", false};
        break;
    case 3:
        row = {3, "kovaprXELMPLI", false};
        break;
    case 5:
    case 6:
        row = {4, "kovaprCpp", false};
        break;
    case 7:
        row = {5, "kovaprJAVA", false};
        break;
    case 8:
        row = {6, "kovaprCBMFNT", false};
        break;
    case 9:
        row = {8, "kovaprACUCOB", true};
        break;
    default:
        return -1;
    }
    const std::string file = std::string("/") + row.lib + kCLibraryExt;
    if (row.regionFirst) {
        const std::string inRegion = entry(SUPPR_NAME_REGION_BIN) + file;
        if (readable(inRegion)) {
            store(library, inRegion);
            return row.method;
        }
    }
    store(library, bin + file);
    return row.method;
}

KOVA_EXPORT void PinCA_LangInitialise(void) {
    const std::string cobol = std::string(entry(SUPPR_NAME_REGION_BIN)) + "/kovaprCOBOL";
    if (readable(cobol)) SupER_Log(SUPER_CONSOLE, kova::msg::QMV001019I, 0);
}
