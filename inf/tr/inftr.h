// >>> EVERY DEVELOPER: read /work/main/.helper-rules.txt (rules, tests, build) before writing code. <<<
// Trace hooks: every traced function tests the level table at entry, at each return and at event points,
// and calls a record builder only when the test selects the record's class. The test is a load and a branch
// while this process has no trace area (InfTR_TracePtr null).
#pragma once

#include "sup/os/kovabase.h"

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

struct InfTR_Record;

KOVA_EXTERN_DATA void *InfTR_TracePtr;               // the master trace area in region memory, or null
KOVA_EXTERN_DATA void *InfTR_CachePtr;               // this process's trace area, or null
KOVA_EXTERN_DATA uint32_t InfTR_ProductMaskTable[6]; // classes selected by trace levels 0-5

KOVA_EXPORT InfTR_Record *InfTR_EntryArgs(const char *format, ...) __attribute__((format(printf, 1, 2)));
KOVA_EXPORT void InfTR_TraceFnEntry(uint16_t component, const char *name, uint32_t cls, InfTR_Record *record);
KOVA_EXPORT void InfTR_TraceVoidExit(uint16_t component, const char *name, uint32_t kind);
KOVA_EXPORT void InfTR_TraceErrorExit(uint16_t component, const char *name, uint32_t code, uint32_t exitWord);
KOVA_EXPORT void InfTR_TraceTypedExit(uint16_t component, const char *name, uint32_t size, const void *value,
                                      uint32_t type);
KOVA_EXPORT void InfTR_TraceEvent(uint16_t component, uint32_t event, uint32_t length, const void *data);

// The part of the test that reads the master and process trace areas.
KOVA_EXPORT int InfTR_ClassSelected(uint16_t component, uint32_t cls);

inline bool InfTR_Selected(uint16_t component, uint32_t cls) {
    if (__builtin_expect(InfTR_TracePtr == nullptr, 1)) return false;
    return InfTR_ClassSelected(component, cls) != 0;
}

// ---- the hooks ----
// INFTR_ENTRY(component, "(fmt)", args...) opens a traced function; the exits and events then use its
// component. INFTR_ENTRY_FINE chooses the finer entry class.
#define INFTR_ENTRY_CLASS(component, cls, ...)                                                                \
    const uint16_t inftr__component = (component);                                                           \
    [[maybe_unused]] uint32_t inftr__exitword = 0;                                                           \
    if (InfTR_Selected(inftr__component, (cls)))                                                              \
        InfTR_TraceFnEntry(inftr__component, __func__, (cls), InfTR_EntryArgs(__VA_ARGS__))
#define INFTR_ENTRY(component, ...) INFTR_ENTRY_CLASS(component, INFTR_CLASS_ENTRY, __VA_ARGS__)
#define INFTR_ENTRY_FINE(component, ...) INFTR_ENTRY_CLASS(component, INFTR_CLASS_ENTRY_FINE, __VA_ARGS__)

#define INFTR_EXIT_VOID()                                                                                     \
    do {                                                                                                      \
        if (InfTR_Selected(inftr__component, INFTR_CLASS_VOID_EXIT))                                          \
            InfTR_TraceVoidExit(inftr__component, __func__, 0);                                               \
    } while (0)
#define INFTR_EXIT_RC(rc)                                                                                     \
    do {                                                                                                      \
        if (InfTR_Selected(inftr__component, INFTR_CLASS_ERROR_EXIT))                                         \
            InfTR_TraceErrorExit(inftr__component, __func__, uint32_t(rc) & 0x1FFFFFu, inftr__exitword);      \
    } while (0)
#define INFTR_EXIT_VALUE(value, type)                                                                         \
    do {                                                                                                      \
        if (InfTR_Selected(inftr__component, INFTR_CLASS_TYPED_EXIT))                                         \
            InfTR_TraceTypedExit(inftr__component, __func__, sizeof(value), &(value), (type));                \
    } while (0)
// Returns a return code with its exit record.
#define INFTR_RETURN_RC(rc)                                                                                   \
    do {                                                                                                      \
        const uint32_t inftr__rc = (rc);                                                                      \
        INFTR_EXIT_RC(inftr__rc);                                                                             \
        return inftr__rc;                                                                                     \
    } while (0)
#define INFTR_RETURN_VOID()                                                                                   \
    do {                                                                                                      \
        INFTR_EXIT_VOID();                                                                                    \
        return;                                                                                               \
    } while (0)
#define INFTR_EVENT(component, event, length, data)                                                           \
    do {                                                                                                      \
        if (InfTR_Selected((component), INFTR_CLASS_EVENT))                                                   \
            InfTR_TraceEvent((component), (event), (length), (data));                                         \
    } while (0)
