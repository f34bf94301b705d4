// The benchmarks' temporary region: a data path with a registry file naming it and a region named from the
// letter and the process id, set in the environment (before any thread starts) so that the region's names
// resolve; everything goes again at the end.
#pragma once

#include "sup/pr/suppr_names.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class BenchRegionNames {
  public:
    explicit BenchRegionNames(char letter) {
        char dir[] = "/tmp/kovabench.XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        root_ = dir;
        char name[16];
        std::snprintf(name, sizeof name, "%c%07X", letter, static_cast<unsigned>(getpid()) & 0xFFFFFFFu);
        std::filesystem::create_directories(root_ + "/data/kova_regions/" + name);
        std::ofstream(root_ + "/registry")
            << "[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" << root_ << "/data\n";
        setenv("KOVA_REGISTRY", (root_ + "/registry").c_str(), 1);
        setenv("KOVAREGION", name, 1);
        ok_ = SupPR_InitNames(nullptr) == 0;
    }
    ~BenchRegionNames() {
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    BenchRegionNames(const BenchRegionNames &) = delete;
    BenchRegionNames &operator=(const BenchRegionNames &) = delete;
    // Whether the names of the region resolve.
    bool ok() const { return ok_; }

  private:
    std::string root_;
    bool ok_ = false;
};
