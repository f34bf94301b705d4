// Trace hooks: every traced function tests the level table at entry, at each return and at event points,
// and calls a record builder only when the test selects the record's class. A hook first reads one byte, the
// level its component traces at in this process (InfTR_LevelRow, kept by whoever changes the master area);
// only when that level selects the class does it run the full test on the master and process trace areas.
// Neither takes a lock.
#pragma once

#include "inf/tr/inftr_master.h"
#include "base/kovabase.h"

#include <cstdint>

// Record classes.
enum : uint32_t {
    INFTR_CLASS_EVENT = 2,
    INFTR_CLASS_ERROR = 8,
    INFTR_CLASS_EXCEPTION = 16,
    INFTR_CLASS_ENTRY = 64,
    INFTR_CLASS_ENTRY_FINE = 128,
    INFTR_CLASS_ERROR_EXIT = 256,
    INFTR_CLASS_TYPED_EXIT = 512,
    INFTR_CLASS_VOID_EXIT = 1024,
    INFTR_CLASS_USER = 4096,
    INFTR_CLASS_EXEC_ENTRY = 8192,
    INFTR_CLASS_EXEC_EXIT = 16384,
    INFTR_CLASS_MID = 32768,
    INFTR_CLASS_HEX = 65536,
};

struct PincaOptions;

KOVA_EXTERN_DATA InfTR_MasterTraceArea *InfTR_TracePtr;  // the master trace area, or null before trace start
KOVA_EXTERN_DATA InfTR_ProcessTraceArea *InfTR_CachePtr; // this process's trace area, or null
KOVA_EXTERN_DATA const uint32_t InfTR_ProductMaskTable[INFTR_LEVELS]; // classes selected by levels 0-5
// This process's levels, one byte per component: the active level table's column of its process type while
// the master and system flags are on, else 0; a row of zeros before trace start.
KOVA_EXTERN_DATA const int8_t *InfTR_LevelRow;

// The classes each level selects. Each level selects all that the level below it does, so a class is
// selected from one level upwards.
inline constexpr uint32_t INFTR_LEVEL_MASKS[INFTR_LEVELS] = {0x0, 0x38, 0x3C, 0x83F, 0xFFF, 0x18FFF};
constexpr int8_t InfTR_LowestLevel(uint32_t cls) {
    for (uint32_t level = 0; level < INFTR_LEVELS; ++level)
        if (INFTR_LEVEL_MASKS[level] & cls) return int8_t(level);
    return INT8_MAX;
}
constexpr bool InfTR_LevelsNest() {
    for (uint32_t level = 1; level < INFTR_LEVELS; ++level)
        if (INFTR_LEVEL_MASKS[level - 1] & ~INFTR_LEVEL_MASKS[level]) return false;
    return true;
}
static_assert(InfTR_LevelsNest());

// After changing the flags, a level table or the selector of a master area, its writer calls this, so that
// the hooks of every process using that area see the change (a change that only switches trace off is seen
// by the full test at once, but still belongs here).
void InfTR_SelectionChanged(const InfTR_MasterTraceArea *master);

// The trace test: whether component's level in this process selects class cls. Reads the master area's
// master and system flags, one byte of its active level table and one mask word; takes no lock.
inline bool InfTR_Selected(uint16_t component, uint32_t cls) {
    const InfTR_MasterTraceArea *master = InfTR_TracePtr;
    if (__builtin_expect(master == nullptr, 1)) return false;
    // TraceFlagMaster and TraceFlagSystem are neighbours: both tested with one load.
    uint64_t flags;
    __builtin_memcpy(&flags, &master->TraceFlagMaster, sizeof flags);
    if (flags != (uint64_t(1) << 32 | 1)) return false;
    const InfTR_ProcessTraceArea *process = InfTR_CachePtr;
    if (process == nullptr || process->ProcessTypeIndex >= INFTR_PROCESS_TYPES ||
        component >= INFTR_COMPONENTS)
        return false;
    const int8_t *table = master->Selector == 1 ? master->LevelTable1 : master->LevelTable2;
    const uint32_t level =
        static_cast<uint8_t>(table[component * INFTR_PROCESS_TYPES + process->ProcessTypeIndex]);
    return level < INFTR_LEVELS && (InfTR_ProductMaskTable[level] & cls) != 0;
}

// The test for API command records (classes 8192 and 16384), which no level selects: the master and exec
// flags ask for them; the user and system flags choose where they go.
inline bool InfTR_ExecWanted() {
    const InfTR_MasterTraceArea *master = InfTR_TracePtr;
    return master != nullptr && master->TraceFlagMaster == 1 && master->TraceFlagExec == 1;
}

// ---- record builders exported to every deliverable ----
// Each builds its record in the calling thread's own buffer and hands it to trace generation. None fails the
// caller: a record that cannot be built becomes an InfTR error record, or nothing once the thread has ended
// its trace. Records are made only while the master area sends them somewhere (TraceFlagBuffer or
// TraceFlagAux). The entry's argument text (printf rules) in the thread's record, or null. A text over 4,006
// characters abends the task (A57A).
KOVA_EXPORT InfTR_Record *InfTR_EntryArgs(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Completes the entry record from InfTR_EntryArgs (name cut to 30 characters); null: an InfTR error record.
KOVA_EXPORT void InfTR_TraceFnEntry(uint16_t component, const char *name, uint32_t cls, InfTR_Record *record);
KOVA_EXPORT void InfTR_TraceVoidExit(uint16_t component, const char *name, uint32_t kind);
// code: the return code (its low 21 bits are recorded); exitWord: the function's exit word.
KOVA_EXPORT void InfTR_TraceErrorExit(uint16_t component, const char *name, uint32_t code, uint32_t exitWord);
// Records the type code and the first min(size, 4) bytes of the value.
KOVA_EXPORT void InfTR_TraceTypedExit(uint16_t component, const char *name, uint32_t size, const void *value,
                                      uint32_t type);
// Records the event id and at most 4,032 bytes of data.
KOVA_EXPORT void InfTR_TraceEvent(uint16_t component, uint32_t event, uint32_t length, const void *data);

// ---- builders used inside the region library ----
// API command text before and after each command (at most 4,040 bytes); also made for user trace.
void InfTR_TraceExecEntry(uint32_t length, const void *data);
void InfTR_TraceExecExit(uint32_t length, const void *data);
// The ENTER command's user trace record (TRACEID, FROM, RESOURCE); needs master, user and the process's user
// trace on.
void InfTR_TraceUser(const PincaOptions *options);
// A logged message: its id and sequence number.
void InfTR_TraceError(uint16_t component, uint32_t messageId, uint32_t msn);
// Exception data from the symptom writer: a word and at most 4,032 bytes.
void InfTR_TraceException(uint16_t component, uint32_t word, uint32_t length, const void *data);
// Mid-function text: InfTR_MidArgs formats it (over 4,000 characters abends the task, A57A), InfTR_TraceMid
// completes the record.
InfTR_Record *InfTR_MidArgs(const char *format, ...) __attribute__((format(printf, 1, 2)));
void InfTR_TraceMid(uint16_t component, const char *name, uint32_t word, InfTR_Record *record);
// Hexadecimal data, one record per 2,048-byte chunk; flag nonzero is recorded as 1.
void InfTR_TraceHex(uint16_t component, const char *name, uint32_t word, const void *data, uint32_t length,
                    uint32_t flag);
// Reports that a record of class cls could not be built: a bare header (class 0), unless the thread has ended
// its trace.
void InfTR_TraceInfTRError(uint16_t component, uint32_t cls);
// Write only their own entry and exit records.
void InfTR_SuspendTrace(void);
void InfTR_ResumeTrace(void);
int32_t InfTR_CheckAvailable(void); // 1

// ---- the hooks ----
// Whether a hook makes its record: the one-byte test, then the full test.
#define INFTR_WANTED(component, cls)                                                                         \
    (__builtin_expect(                                                                                       \
         InfTR_LevelRow[uint32_t(component) < uint32_t(INFTR_COMPONENTS) ? uint32_t(component) : 0u] >=      \
             InfTR_LowestLevel(cls),                                                                         \
         0) &&                                                                                               \
     InfTR_Selected((component), (cls)))

// INFTR_ENTRY(component, "(fmt)", args...) opens a traced function; the exits then use its component.
// INFTR_ENTRY_FINE chooses the finer entry class. The arguments are evaluated only when the entry is
// selected.
#define INFTR_ENTRY_CLASS(component, cls, ...)                                                               \
    const uint16_t inftr__component = (component);                                                           \
    [[maybe_unused]] uint32_t inftr__exitword = 0;                                                           \
    if (INFTR_WANTED(inftr__component, (cls)))                                                               \
    InfTR_TraceFnEntry(inftr__component, __func__, (cls), InfTR_EntryArgs(__VA_ARGS__))
#define INFTR_ENTRY(component, ...) INFTR_ENTRY_CLASS(component, INFTR_CLASS_ENTRY, __VA_ARGS__)
#define INFTR_ENTRY_FINE(component, ...) INFTR_ENTRY_CLASS(component, INFTR_CLASS_ENTRY_FINE, __VA_ARGS__)

#define INFTR_EXIT_VOID()                                                                                    \
    do {                                                                                                     \
        if (INFTR_WANTED(inftr__component, INFTR_CLASS_VOID_EXIT))                                           \
            InfTR_TraceVoidExit(inftr__component, __func__, 0);                                              \
    } while (0)
#define INFTR_EXIT_RC(rc)                                                                                    \
    do {                                                                                                     \
        if (INFTR_WANTED(inftr__component, INFTR_CLASS_ERROR_EXIT))                                          \
            InfTR_TraceErrorExit(inftr__component, __func__, uint32_t(rc) & 0x1FFFFFu, inftr__exitword);     \
    } while (0)
#define INFTR_EXIT_VALUE(value, type)                                                                        \
    do {                                                                                                     \
        if (INFTR_WANTED(inftr__component, INFTR_CLASS_TYPED_EXIT))                                          \
            InfTR_TraceTypedExit(inftr__component, __func__, sizeof(value), &(value), (type));               \
    } while (0)
// Returns a return code with its exit record.
#define INFTR_RETURN_RC(rc)                                                                                  \
    do {                                                                                                     \
        const uint32_t inftr__rc = (rc);                                                                     \
        INFTR_EXIT_RC(inftr__rc);                                                                            \
        return inftr__rc;                                                                                    \
    } while (0)
#define INFTR_RETURN_VOID()                                                                                  \
    do {                                                                                                     \
        INFTR_EXIT_VOID();                                                                                   \
        return;                                                                                              \
    } while (0)
#define INFTR_EVENT(component, event, length, data)                                                          \
    do {                                                                                                     \
        if (INFTR_WANTED((component), INFTR_CLASS_EVENT))                                                    \
            InfTR_TraceEvent((component), (event), (length), (data));                                        \
    } while (0)
