// Program loading tests' definitions and images: program definitions of class PD installed in the store of
// the definition store tests' region, image files in the region directory, and the copy of a key.
#pragma once

#include "reg/dc/test/regdc_region.h"
#include "reg/pr/regpr.h"
#include "sto/re/store.h"

#include <cstring>
#include <fstream>
#include <string>

namespace loadtest {

enum : uint32_t { TABLE = 0, PROGRAM = 154, MAP = 155, ENABLED = 23, DISABLED = 24 };

// Installs the program definition name of type at path. The insert's code.
inline uint32_t installProgram(const char *name, uint32_t type, const std::string &path,
                               uint32_t enable = ENABLED) {
    RegPR_IEntry e;
    std::memset(static_cast<void *>(&e), 0, sizeof e);
    e.ProgType = type;
    e.EnableStatus = enable;
    std::strncpy(e.PathName, path.c_str(), sizeof e.PathName - 1);
    return RegPR_InsertRun(name, &e);
}

// The live definition of name, or null.
inline RegPR_IEntry *program(const char *name) {
    return reinterpret_cast<RegPR_IEntry *>(dctest::liveEntry(REGDC_CLASS_PR, name));
}

// Writes an image file of size bytes (byte i is i mod 251) and returns its path.
inline std::string writeImage(const std::string &dir, const char *file, uint32_t size) {
    const std::string path = dir + "/" + file;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (uint32_t i = 0; i < size; ++i)
        out.put(char(i % 251));
    return path;
}

// The cached copy of a table's key, or null.
inline StoRE_LDB *copyOf(const char *key) {
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    for (uint32_t i = 0; i < s.LoadDataNumBuckets; ++i) {
        StoRE_LDB *ldb = static_cast<StoRE_LDB *>(s.LoadDataHashTable[i].First.get());
        for (uint32_t n = s.LoadDataHashTable[i].Count; n > 0 && ldb != nullptr; --n, ldb = ldb->Next)
            if (std::strcmp(ldb->Key, key) == 0) return ldb;
    }
    return nullptr;
}

} // namespace loadtest
