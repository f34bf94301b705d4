// The debug heap: the heap-dump block with one slot per pool, and the heap operations that keep one record
// per live block in the slot's shared debug area while the slot is enabled. A slot's lock, a process-shared
// mutex, serialises its area across the region's processes; the area is mapped for each operation and
// protected again after it. Private pools' areas are shared-memory pools 1 to 30; the region pool's and the
// task-shared pool's are named mappings "<region>.heapdebug.31" and ".32".
#include "sto/ma/src/stoma_heapdump.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/os/supos_clock.h"
#include "sup/os/supos_stack.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

int32_t identity() {
    return TasTA_MyTCA()->AppSrvId;
}

bool privateSlot(uint32_t n) {
    return n >= 1 && n <= STOMA_LAST_PRIVATE_SLOT;
}

// The slot of a heap's pool: 0 for a private pool of a process whose identity has none.
uint32_t slotOf(const StoMA_HeapHeader *heap) {
    if (heap->Kind == STOMA_TYPE_KOVA_RUNTIME) return STOMA_SLOT_RUNTIME;
    if (heap->Kind == STOMA_TYPE_TASK_SHARED) return STOMA_SLOT_TASK_SHARED;
    const int32_t id = identity();
    return id > 0 && privateSlot(uint32_t(id)) ? uint32_t(id) : 0;
}

// ---- the areas of slots 31 and 32: named mappings, kept mapped in a process once it used them ----
SupOS_NamedShMem gNamed[2];

SupOS_NamedShMem &named(uint32_t n) {
    SupOS_NamedShMem &r = gNamed[n - STOMA_SLOT_RUNTIME];
    // Named for the region of the moment while it is not mapped: a process that starts another region (a
    // repeated test program) must not make or map the last one's.
    if (r.Name[0] == '\0' || (r.View == nullptr && r.MapHandle < 0)) {
        const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
        std::snprintf(r.Name, sizeof r.Name, "%s.heapdebug.%u", region != nullptr ? region : "", n);
        r.MapHandle = -1;
    }
    return r;
}

// The area of slot n mapped here for one operation, or null (error set).
StoMA_DebugRecord *attachArea(uint32_t n, int32_t *error) {
    void *base = nullptr;
    if (privateSlot(n)) {
        if (SupOS_SharedMemAttach(int32_t(n), nullptr, &base, error) != 0) return nullptr;
    } else {
        SupOS_NamedShMem &r = named(n);
        if (r.View == nullptr && SupOS_NamedSharedMemOpen(&r, error) != 0) return nullptr;
        if (r.Size < STOMA_DEBUG_AREA_SIZE) {
            *error = EINVAL;
            return nullptr;
        }
        base = r.View;
    }
    return static_cast<StoMA_DebugRecord *>(base);
}

void detachArea(uint32_t n, StoMA_DebugRecord *area) {
    int32_t error = 0;
    if (privateSlot(n)) SupOS_SharedMemDetach(int32_t(n), area, &error);
}

// Removes slot n's area from this process and its name from the system; the platform error, or 0.
int32_t removeArea(uint32_t n) {
    int32_t error = 0, unlinkError = 0;
    if (privateSlot(n)) {
        if (SupOS_ShMemArray[n].MapHandle >= 0) SupOS_SharedMemDestroy(int32_t(n), &error);
        SupOS_SharedMemUnlink(int32_t(n), &unlinkError);
    } else {
        SupOS_NamedShMem &r = named(n);
        if (r.View != nullptr) SupOS_NamedSharedMemClose(&r, &error);
        SupOS_NamedSharedMemUnlink(&r, &unlinkError);
    }
    return error != 0 ? error : unlinkError;
}

// ---- records ----
constexpr size_t kClearedBytes = 17; // the four words and the first byte of the trace

StoMA_DebugRecord *freeRecord(StoMA_DebugRecord *area) {
    for (uint32_t i = 0; i < STOMA_DEBUG_RECORDS; ++i)
        if (area[i].Time == 0) return &area[i];
    return nullptr;
}

void clearRecord(StoMA_DebugRecord *area, const void *address) {
    const uint32_t word = uint32_t(reinterpret_cast<uintptr_t>(address));
    for (uint32_t i = 0; i < STOMA_DEBUG_RECORDS; ++i)
        if (area[i].Address == word && area[i].Time != 0) {
            std::memset(&area[i], 0, kClearedBytes);
            return;
        }
}

// Records the block at address; false when no free record is left.
bool addRecord(StoMA_DebugRecord *area, uint32_t kind, const void *address, uint32_t size) {
    StoMA_DebugRecord *r = freeRecord(area);
    if (r == nullptr) return false;
    r->Kind = kind;
    r->Address = uint32_t(reinterpret_cast<uintptr_t>(address));
    r->Size = size;
    const uint32_t now = SupOS_ClockSeconds();
    r->Time = now != 0 ? now : 1; // 0 would mark the record free
    SupOS_StackWalkStub(SupOS_GetStackPosition(), r->Trace);
    return true;
}

enum class Op { Malloc, Free, Realloc };

// One debug operation: the slot's lock, its area mapped while it is enabled, the plain operation, the
// records, the area protected again.
template <typename Plain>
uint32_t debugOperation(StoMA_HeapHeader *heap, Op op, const void *oldAddress, uint32_t size, void **result,
                        Plain plain) {
    StoMA_HeapDumpBlock *b = StoMA_HeapDumpBlockNow();
    const uint32_t n = b != nullptr && heap != nullptr ? slotOf(heap) : 0;
    if (n == 0) return plain();
    StoMA_HeapDumpSlot &slot = b->Slots[n - 1];
    SupPR_ProcMutexLock(&slot.Lock);
    StoMA_DebugRecord *area = nullptr;
    if (slot.Enabled == 1) {
        int32_t error = 0;
        if (slot.ShMemId == 0) {
            if (StoMA_InitDebugArea(n) == 0) slot.Enabled = 0;
        }
        if (slot.Enabled == 1 && (area = attachArea(n, &error)) == nullptr) slot.Enabled = 0;
        if (area != nullptr) slot.Base = n;
    }
    const uint32_t rc = plain();
    if (area != nullptr && slot.Enabled == 1) {
        bool room = true;
        if (rc == 0) {
            if (op == Op::Malloc) {
                room = addRecord(area, STOMA_DEBUG_KIND_ALLOC, *result, size);
            } else if (op == Op::Free) {
                clearRecord(area, oldAddress);
            } else {
                if (oldAddress != nullptr) clearRecord(area, oldAddress);
                room = addRecord(area, STOMA_DEBUG_KIND_REALLOC, *result, size);
            }
        } else if (op == Op::Realloc && rc == STOMA_HEAP_ZEROSIZE && oldAddress != nullptr) {
            clearRecord(area, oldAddress); // a resize to 0 freed the block
        }
        if (!room) slot.Enabled = 0;
    }
    if (area != nullptr) {
        detachArea(n, area);
        slot.Base = 0;
    }
    SupPR_ProcMutexUnlock(&slot.Lock);
    return rc;
}

// KOVADUMPAPPSERVER: every number but the last may name slots 1 to 32, the last only 1 to 30.
void enableAppServers(StoMA_HeapDumpBlock *b, const char *list) {
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", list);
    char *save = nullptr;
    char *token = strtok_r(copy, " ", &save);
    while (token != nullptr) {
        char *next = strtok_r(nullptr, " ", &save);
        const int n = std::atoi(token);
        const int last = next == nullptr ? int(STOMA_LAST_PRIVATE_SLOT) : int(STOMA_NUMHEAPDUMPSLOTS);
        if (n >= 1 && n <= last) b->Slots[n - 1].Enabled = 1;
        token = next;
    }
}

} // namespace

int32_t StoMA_HeapDumpWanted(void) {
    for (const char *v : {"KOVAHEAPDUMP", "KOVADUMPRUNTIME", "KOVADUMPSHARED", "KOVADUMPAPPSERVER"})
        if (std::getenv(v) != nullptr) return 1;
    return 0;
}

KOVA_EXPORT int32_t StoMA_SetupHeapDump(StoMA_HeapHeader *heap) {
    void *made = nullptr;
    if (ConCO_RCAptr == nullptr || StoMA_HeapMalloc(heap, sizeof(StoMA_HeapDumpBlock), &made) != 0) return 0;
    auto *b = static_cast<StoMA_HeapDumpBlock *>(made);
    std::memset(b, 0, sizeof *b);
    std::memcpy(b->Signature, "QMV60HDB", 8);
    for (StoMA_HeapDumpSlot &s : b->Slots)
        SupPR_ProcMutexInit(&s.Lock);
    if (std::getenv("KOVAHEAPDUMP") != nullptr) b->GeneralFlag = 1;
    if (std::getenv("KOVADUMPRUNTIME") != nullptr) b->Slots[STOMA_SLOT_RUNTIME - 1].Enabled = 1;
    if (std::getenv("KOVADUMPSHARED") != nullptr) b->Slots[STOMA_SLOT_TASK_SHARED - 1].Enabled = 1;
    if (const char *list = std::getenv("KOVADUMPAPPSERVER")) enableAppServers(b, list);
    ConCO_RCAptr->StoMA.HeapDump = b;
    return 1;
}

KOVA_EXPORT int32_t StoMA_InitDebugArea(uint32_t n) {
    StoMA_HeapDumpBlock *b = StoMA_HeapDumpBlockNow();
    if (b == nullptr || n < 1 || n > STOMA_NUMHEAPDUMPSLOTS) return 0;
    StoMA_HeapDumpSlot &slot = b->Slots[n - 1];
    // No area exists for this block: an object under the name is a crashed region's, records and all.
    removeArea(n);
    int32_t error = 0, id = 0;
    void *base = nullptr;
    if (privateSlot(n)) {
        if (SupOS_SharedMemCreate(STOMA_DEBUG_AREA_SIZE, nullptr, &base, int32_t(n), &id, &error) != 0)
            return 0;
    } else {
        SupOS_NamedShMem &r = named(n);
        r.Size = STOMA_DEBUG_AREA_SIZE;
        if (SupOS_NamedSharedMemCreate(&r, &error) != 0) return 0;
    }
    slot.ShMemId = int32_t(n);
    slot.RecordCount = STOMA_DEBUG_RECORDS;
    return 1;
}

KOVA_EXPORT uint32_t StoMA_HeapDebugMalloc(StoMA_HeapHeader *heap, uint32_t size, void **result) {
    return debugOperation(heap, Op::Malloc, nullptr, size, result,
                          [&] { return StoMA_HeapMalloc(heap, size, result); });
}

KOVA_EXPORT uint32_t StoMA_HeapDebugFree(StoMA_HeapHeader *heap, void *address) {
    return debugOperation(heap, Op::Free, address, 0, nullptr, [&] { return StoMA_HeapFree(heap, address); });
}

KOVA_EXPORT uint32_t StoMA_HeapDebugRealloc(StoMA_HeapHeader *heap, void *address, uint32_t size,
                                            void **result) {
    return debugOperation(heap, Op::Realloc, address, size, result,
                          [&] { return StoMA_HeapRealloc(heap, address, size, result); });
}

KOVA_EXPORT void StoMA_CleanUp(void) {
    StoMA_HeapDumpBlock *b = StoMA_HeapDumpBlockNow();
    if (b == nullptr) return;
    const int32_t id = identity();
    uint32_t slots[3];
    size_t count = 0;
    if (id > 0 && privateSlot(uint32_t(id))) slots[count++] = uint32_t(id);
    if (id == 1) {
        slots[count++] = STOMA_SLOT_RUNTIME;
        slots[count++] = STOMA_SLOT_TASK_SHARED;
    }
    for (size_t i = 0; i < count; ++i) {
        StoMA_HeapDumpSlot &slot = b->Slots[slots[i] - 1];
        SupPR_ProcMutexLock(&slot.Lock);
        if (slot.ShMemId != 0) {
            const int32_t error = removeArea(slots[i]);
            slot.ShMemId = 0;
            std::fprintf(stderr, "shmctl/UnmapViewOfFile/CloseHandle returned retcode=%d\n", int(error));
        }
        SupPR_ProcMutexUnlock(&slot.Lock);
    }
}
