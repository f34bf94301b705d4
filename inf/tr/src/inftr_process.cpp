// Process trace start: the process trace area with its ring (process memory) and the two thread data slots.
// The area is complete before InfTR_CachePtr is published, and InfTR_CachePtr before InfTR_TracePtr, so a
// thread that sees the master area also sees a whole process area.
#include "inf/tr/inftr_control.h"
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The ring's size from the master area's setting: never below the largest record (a smaller ring could not
// take one record in two copies), a multiple of 4.
uint32_t ringSize(uint32_t setting) {
    if (setting < INFTR_MIN_RING_SIZE) return INFTR_MIN_RING_SIZE;
    return setting > 0xFFFFFFFCu ? 0xFFFFFFFCu : (setting + 3) & ~3u;
}

void padded(char (&field)[8], const char *text) {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text, strnlen(text, sizeof field));
}

// The first 8 characters of the program's file name.
void processName(char (&name)[9], const char *path) {
    std::memset(name, 0, sizeof name);
    if (path == nullptr) return;
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    std::memcpy(name, base, strnlen(base, sizeof name - 1));
}

void initFile(InfTR_TraceFile &file) {
    drav_MutexInit(&file.Mutex);
    file.FileDescriptor = -1;
}

InfTR_ProcessTraceArea *newArea(uint32_t size, const char *programPath, const char *regionName,
                                int32_t serverId, int32_t processType) {
    const size_t bytes = sizeof(InfTR_ProcessTraceArea) + size;
    auto *p = static_cast<InfTR_ProcessTraceArea *>(drav_trace_Malloc(bytes, __FILE__, __LINE__));
    if (p == nullptr) return nullptr;
    std::memset(p, 0, bytes);
    std::memcpy(p->Tag, "QMV49PRC", 8);
    drav_MutexInit(&p->AuxListMutex);
    drav_MutexInit(&p->UserFileMutex);
    drav_MutexInit(&p->RingMutex);
    if (regionName != nullptr) std::memcpy(p->RegionName, regionName, strnlen(regionName, 8));
    p->RegionNamePtr = p->RegionName;
    processName(p->ProcessName, programPath);
    p->ProcessId = static_cast<int32_t>(getpid());
    p->ProcessTypeIndex = static_cast<uint32_t>(processType);
    p->ServerId = serverId;
    std::memcpy(p->TranId, "    ", 4);
    initFile(p->PublicUserFile);
    initFile(p->TaskUserFile);
    std::memcpy(p->Ring.Tag, "QMV49RNG", 8);
    p->Ring.Size = size;
    p->Ring.WriteOffset = 0;
    p->Ring.SpaceToEnd = size;
    padded(p->Ring.RegionName, p->RegionName);
    padded(p->Ring.ProcessName, p->ProcessName);
    return p;
}

} // namespace

int32_t InfTR_StartProcessTrace(InfTR_MasterTraceArea *master, const char *programPath,
                                const char *regionName, int32_t serverId, int32_t processType) {
    if (master == nullptr) return 1;
    if (InfTR_CachePtr != nullptr) return 0; // started already: its slots and ring stay
    InfTR_ProcessTraceArea *p =
        newArea(ringSize(master->TraceMaxSizeBuffer), programPath, regionName, serverId, processType);
    const uint32_t recordSlot = p != nullptr ? drav_ThreadAllocDataSlot() : UINT32_MAX;
    const uint32_t auxSlot = recordSlot != UINT32_MAX ? drav_ThreadAllocDataSlot() : UINT32_MAX;
    if (auxSlot == UINT32_MAX) {
        if (p != nullptr) drav_trace_Free(p);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049010E, 452);
        return 1;
    }
    inftr::RecordSlot = recordSlot;
    inftr::AuxSlot = auxSlot;
    __atomic_store_n(&InfTR_CachePtr, p, __ATOMIC_RELEASE);
    __atomic_store_n(&InfTR_TracePtr, master, __ATOMIC_RELEASE);
    inftr::useLevels(master, static_cast<uint32_t>(processType));
    InfTR_InitOmbrixTrace(p->ProcessName);
    return 0;
}

KOVA_EXPORT void InfTR_InitProcess(const char *programPath, const char *regionName, int32_t serverId, int32_t,
                                   int32_t processType) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%.256s, %.16s, %d, %d)", programPath ? programPath : "",
                     regionName ? regionName : "", serverId, processType);
    SupPR_InitNames(regionName);
    InfTR_StartProcessTrace(inftr::regionMaster(), programPath, regionName, serverId, processType);
    INFTR_EXIT_VOID();
}
