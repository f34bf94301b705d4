// The temporary region a benchmark runs in: a data path with a registry file naming it, a region name made
// from letter and the process id, and the process's name table for that region. Header-only: each benchmark
// is a program of its own.
#pragma once

#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kovabench {

// Makes the region's directories and registry, points KOVA_REGISTRY and KOVAREGION at them and reads the
// names; *root receives the directory to remove at the end (empty when none was made). False on failure.
inline bool makeRegion(char letter, std::string *root) {
    char dir[] = "/tmp/kovabench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    *root = dir;
    char name[16];
    std::snprintf(name, sizeof name, "%c%07X", letter, static_cast<unsigned>(getpid()) & 0xFFFFFFFu);
    std::filesystem::create_directories(*root + "/data/kova_regions/" + name);
    std::ofstream(*root + "/registry")
        << "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" << *root << "/data\n";
    setenv("KOVA_REGISTRY", (*root + "/registry").c_str(), 1);
    setenv("KOVAREGION", name, 1);
    return SupPR_InitNames(nullptr) == 0;
}

} // namespace kovabench
