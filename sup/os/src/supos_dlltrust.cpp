// Whether a library may be loaded into the region's processes: code that runs in every process of the
// region is loaded only when nobody but root and the region's own user can change it or put another in its
// place.
#include "sup/os/supos_dll.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

KOVA_EXPORT int32_t SupOS_LibraryTrusted(const char *path, char *reason, uint32_t size) {
    const uid_t me = geteuid();
    char dir[PATH_MAX];
    const char *slash = std::strrchr(path, '/');
    const size_t dirLength = slash == nullptr || slash == path ? 0 : size_t(slash - path);
    if (dirLength >= sizeof dir) {
        if (size != 0) std::snprintf(reason, size, "%s is too long to be examined", path);
        return 0;
    }
    if (dirLength == 0)
        std::snprintf(dir, sizeof dir, "/");
    else
        std::snprintf(dir, sizeof dir, "%.*s", int(dirLength), path);
    const char *const paths[] = {path, dir};
    for (const char *p : paths) {
        struct stat st;
        const char *why = nullptr;
        if (::stat(p, &st) != 0)
            why = "cannot be examined";
        else if (st.st_uid != 0 && st.st_uid != me)
            why = "belongs to another user";
        else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            why = "may be written by other users";
        if (why != nullptr) {
            if (size != 0) std::snprintf(reason, size, "%s %s", p, why);
            return 0;
        }
    }
    if (size != 0) reason[0] = '\0';
    return 1;
}
