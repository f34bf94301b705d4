// Whether a library may be loaded into the region's processes: code that runs in every process of the
// region is loaded only when nobody but root and the region's own user can change it or put another in its
// place.
#include "sup/os/supos_dll.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

KOVA_EXPORT int32_t SupOS_LibraryTrusted(const char *path, char *reason, uint32_t size) {
    const uid_t me = geteuid();
    std::string dir(path);
    const size_t slash = dir.find_last_of('/');
    dir.resize(slash == std::string::npos ? 0 : slash);
    if (dir.empty()) dir = "/";
    for (const std::string &p : {std::string(path), dir}) {
        struct stat st;
        const char *why = nullptr;
        if (::stat(p.c_str(), &st) != 0)
            why = "cannot be examined";
        else if (st.st_uid != 0 && st.st_uid != me)
            why = "belongs to another user";
        else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            why = "may be written by other users";
        if (why != nullptr) {
            if (size != 0) std::snprintf(reason, size, "%s %s", p.c_str(), why);
            return 0;
        }
    }
    if (size != 0) reason[0] = '\0';
    return 1;
}
