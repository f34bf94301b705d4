// What the programs that print a region's files (dumps, statistics, monitoring records) share: their command
// line of one file and one flag, and reading the file whole.
#pragma once

#include "hosts/hostsay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A file larger than this is refused (EFBIG) rather than read into memory.
constexpr size_t KOVA_MAX_PRINTED_FILE = size_t(1) << 30;

// The whole regular file, or false with errno (EISDIR, EINVAL for another kind of file, EFBIG).
inline bool kovaReadFile(const char *path, std::string *out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (size_t(st.st_size) > KOVA_MAX_PRINTED_FILE)
        error = EFBIG;
    char chunk[65536];
    while (error == 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
        } else if (n == 0) {
            break;
        } else if (out->size() + size_t(n) > KOVA_MAX_PRINTED_FILE) {
            error = EFBIG;
        } else {
            out->append(chunk, size_t(n));
        }
    }
    close(fd);
    errno = error;
    return error == 0;
}

// `PROGRAM [FLAG] FILE` or `--help`, FLAG one of flags: -1 to go on with *path (and *which, the index of the
// flag given, -1 for none), else the exit code (0 after the help, 2 for a wrong line, with the usage on
// standard error).
inline int kovaFileArgs(int argc, char **argv, std::initializer_list<const char *> flags, const char *usage,
                        int *which, const char **path) {
    *which = -1;
    *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        int flag = 0;
        for (const char *f : flags) {
            if (std::strcmp(argv[i], f) == 0) break;
            ++flag;
        }
        if (flag < int(flags.size()) && *which < 0) {
            *which = flag;
        } else if (argv[i][0] != '-' && *path == nullptr) {
            *path = argv[i];
        } else {
            kovaSayUnknown(argv[0], argv[i]);
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (*path != nullptr) return -1;
    std::fputs(usage, stderr);
    return 2;
}
inline int kovaFileArgs(int argc, char **argv, const char *flag, const char *usage, bool *flagGiven,
                        const char **path) {
    int which = -1;
    const int rc = kovaFileArgs(argc, argv, {flag}, usage, &which, path);
    *flagGiven = which == 0;
    return rc;
}
