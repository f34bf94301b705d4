// An install tree that is the stage's but for the empty Java and ORB language support beside its programs,
// which the IIOP mirror loads: the stage itself ships neither.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline std::string installTreeWithLanguages(const std::string &at) {
    const std::string stage = std::getenv("KOVAPATH");
    mkdir(at.c_str(), 0700);
    mkdir((at + "/bin").c_str(), 0700);
    if (DIR *d = opendir(stage.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "bin") {
                EXPECT_EQ(symlink((stage + "/" + name).c_str(), (at + "/" + name).c_str()), 0) << name;
            }
        }
        closedir(d);
    }
    if (DIR *d = opendir((stage + "/bin").c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                EXPECT_EQ(symlink((stage + "/bin/" + name).c_str(), (at + "/bin/" + name).c_str()), 0)
                    << name;
            }
        }
        closedir(d);
    }
    for (const char *lang : {"kovaprJAVA.so", "kovaprORB.so"})
        EXPECT_EQ(
            symlink((std::string(KOVA_COMCB_LANGS) + "/" + lang).c_str(), (at + "/bin/" + lang).c_str()), 0);
    return at;
}
