// What the dump component's sources share: the errors retried after the back-off, the process's dump state
// and the region's dump control area.
#pragma once

#include "inf/du/infdu.h"

#include <cerrno>
#include <cstdint>

namespace infdu {

enum : uint32_t {
    COMPONENT = 52,
    CLASS_USER_DATA = 0x0040,
    CLASS_TASK = 0x0400,
    MASK_SYSTEM = 0x143F,    // a system dump
    MASK_ABEND = 0x6400,     // an abend dump
    MASK_SECOND = 0x2D00,    // the second pass of a system dump
    MASK_OTHER_TASK = 0x0D00 // the part another task writes into a system dump
};

// The errors after which a dump file's open, write or close is tried again after the back-off.
inline bool transient(int error) {
    return error == EINTR || error == EIO || error == EAGAIN || error == ENOSPC;
}

// The region's dump control area and its body, or null while the region has none (or dumps are not set up).
InfDU_DumpControl *control();
InfDU_DumpBody *body();

// A copy of d in region storage (its ring's links rebased), through which a system dump writes so that the
// other processes' parts can follow it; null without storage. Freed by freeRegionCopy.
InfDU_DumpD *regionCopy(const InfDU_DumpD *d);
void freeRegionCopy(InfDU_DumpD *r);

// d's directory ring from the subdirectories of its RegionDumpDir (InfDU_GetDir after taking the directory
// from the region definition).
void buildRing(InfDU_DumpD *d);

// The descriptor the calling thread's records go to.
InfDU_DumpD *writeDescriptor();

// The process's native copy of the DUMP TRANSACTION FROM area (it may lie above 4 GiB).
extern const void *UserDataAddress;

// The path of d's current file: RegionDumpDir/CurrDir->DirName/FileName and FileSeq (false when it does not
// fit).
bool filePath(const InfDU_DumpD *d, char *path, size_t size);

// Counts a failed dump write under the control area's mutex (tried only while a system dump holds it).
void countWriteError();

// The dump thread mark of the calling thread: set it (true when this call set it) and take it off.
bool markThread();
void unmarkThread();
bool threadMarked();

// Writes the environment records 3262, 3263 (secret values masked), 3265 (3264 when listing failed).
uint32_t writeEnvironment();

// Writes the restart record of module 52: the dump number as four digits.
void saveDumpNumber();

// The dump user exit: false when it asks for no dump.
bool callUserExit(uint32_t kind, const char *code);

} // namespace infdu
