// The log-file manager's own helpers: where its area and blocks live (the region's recovery-log area and
// region pool, or low process memory in a program outside a region such as the log reader), file names,
// whole reads and writes, the owner and mode checks of the files it opens, and the fault-injection hook of
// its write path. Internal to dam/jo.
#pragma once

#include "dam/jo/damjo_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>

namespace damjo_log {

// Offsets in the recovery-log area of the region control area.
enum : size_t {
    kRsnMutexAt = 224,
    kStatisticsAt = 344,
    kManagerAt = 580,
    kOldLogSlotsEnd = 224, // the least restart's old-log ids use the words below RsnMutex
};
// Statistics positions (0-based) the manager counts.
enum : uint32_t { kStatCushionRemovals = 9, kStatForcedWrites = 10, kStatTruncations = 11 };

DamJO_LogManagerArea *area();
void lockArea();
void unlockArea();
// A zeroed block (the tag in its first 8 bytes), below 4 GiB; null when none is left.
void *allocate(uint32_t size, const char *tag);
uint32_t release(void *block); // 0, or nonzero when the block was not one of ours
uint32_t processIdentity();
void countStatistic(uint32_t position);

std::string controlPath(const DamJO_LogDescriptor *log);
std::string extentPath(const DamJO_LogDescriptor *log, uint32_t extent);
std::string cushionPath();

// Opens a log file: read-only (never made), or read-write and made when create is set (*created), with
// O_DSYNC when writeThrough. An existing file must be a regular file of this user that others cannot write.
// -1 with errno otherwise.
int openLogFile(const std::string &path, bool readOnly, bool create, bool writeThrough, bool *created);
// Whether the directory (checked through its descriptor) is this user's and others cannot write it; says
// so on the service log when not.
bool ownDirectory(const char *path);
// Makes a new name in the log directory durable.
void syncDirectory();

bool readAll(int fd, uint64_t at, void *into, size_t length);
ssize_t readvAt(int fd, uint64_t at, const iovec *v, int count);
ssize_t writevAt(int fd, uint64_t at, const iovec *v, int count);

// Called after each system call that changes a log file (tests kill the process there).
extern void (*gAfterWrite)();
inline void afterWrite() {
    if (gAfterWrite != nullptr) gAfterWrite();
}

// The handle checks every operation begins with.
bool validHandle(const DamJO_LogDescriptor *log);
bool ownedHere(const DamJO_LogDescriptor *log);

// Writes the control record and flushes it: a new tail before extents go, a close, a log's first record.
uint32_t writeControlDurably(DamJO_LogDescriptor *log);
// Finds the log's true end beyond the control record (the open's last step).
uint32_t recoverEnd(DamJO_LogDescriptor *log);
// Commits every dirty extent of the log: false when one fails.
bool commitDirty(DamJO_LogDescriptor *log);
void freeExtent(DamJO_LogDescriptor *log, DamJO_ExtentDescriptor *e);

// Forgets the process-memory area (tests of programs outside a region).
void resetProcessArea();

} // namespace damjo_log
