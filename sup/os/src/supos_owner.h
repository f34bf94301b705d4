// Whose is it: the checks the region makes before it uses a shared object or writes a file that someone
// else may have made first under the region's name (another local user planting a pool, an arena, a
// semaphore or a trace file). For the library's own modules, not its callers.
#pragma once

#include <cstdio>
#include <sys/stat.h>

namespace supos_own {

// Where the system keeps POSIX shared-memory objects and named semaphores ("sem." + name) as files.
constexpr const char *kShmDirectory = "/dev/shm/";

// Whether an existing shared object may be used: it belongs to this process's effective user or to root
// and gives nothing to others (group rights are the region group's). When not, says so on the service log
// (safe form: the mutex layer calls this) naming the object (kind and name) and its owner, and sets errno
// to EACCES.
bool ownObject(const struct stat &st, const char *kind, const char *name);
// ownObject over fstat of fd; false with errno set when fstat fails.
bool ownObjectFd(int fd, const char *kind, const char *name);
// Says on the service log that the object at path could not be removed (error, kept in errno), naming its
// owner when it can be seen.
void reportUnremovable(const char *kind, const char *path, int error);

// Opens path for writing (flags with O_WRONLY or O_RDWR, O_APPEND, O_TRUNC, O_CREAT as open(2) takes them)
// never through a symbolic link and never into another user's file: a file this call makes is created
// exclusively with createMode (*created true); an existing one is used only when the process's effective
// user owns it and it is a regular file, or when it is a character device (the null device, a terminal),
// which no ordinary user can plant; it is opened without blocking (a planted FIFO is refused, not waited
// on) and O_TRUNC is applied only after that check. Returns the descriptor (close-on-exec), or -1 with errno
// (EACCES: another user's file, ELOOP: a symbolic link). Async-signal-safe: the traceback writer uses it.
int openOwnFile(const char *path, int flags, mode_t createMode, bool *created);
// Opens path for reading (flags as open(2) takes them, without O_CREAT) never through a symbolic link, and
// only a regular file of the process's effective user or root, or a character device; opened without blocking
// (a FIFO in its place is refused, not waited on), the flag cleared after the check unless asked for.
// Returns the descriptor (close-on-exec), or -1 with errno (EACCES: another user's or not a file, ELOOP: a
// link). Async-signal-safe.
int openOwnRead(const char *path, int flags);
// openOwnRead as a stdio stream (mode "r"); null with errno.
FILE *fopenOwnRead(const char *path);
// Says on the service log (safe form) that the file at path is not written because another user owns it.
void reportForeignFile(const char *path);

} // namespace supos_own
