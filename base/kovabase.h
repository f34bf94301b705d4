// Base definitions every module of the region library includes: export markers, the marker for calls into
// subsystems that are not built yet, and layout checks for records in region memory and in files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// An entry point that other libraries, host programs or loaded modules may call.
#define KOVA_EXPORT extern "C" __attribute__((visibility("default")))
// Exported data: defined once with KOVA_EXPORT_DATA, declared in headers with KOVA_EXTERN_DATA.
#define KOVA_EXTERN_DATA extern "C" __attribute__((visibility("default")))

// Pins the size of a record whose layout other processes or files depend on. Such a record is also plain:
// standard layout (so offsetof and the byte layout mean what they say) and trivially copyable (so another
// process, a dump or a file may copy its bytes).
#define KOVA_LAYOUT_SIZE(type, size)                                                                         \
    static_assert(sizeof(type) == (size), #type " must be " #size " bytes");                                 \
    static_assert(std::is_standard_layout_v<type>, #type " must be standard layout");                        \
    static_assert(std::is_trivially_copyable_v<type>, #type " must be trivially copyable")
#define KOVA_LAYOUT_AT(type, field, offset)                                                                  \
    static_assert(offsetof(type, field) == (offset), #type "." #field " must lie at offset " #offset)

// A call into a subsystem whose owner has not been built yet: reported once per name and process to the
// reporter that the error component installs (trace and the region's note file "notbuilt", never the
// console nor the symptom files), and lets the caller return the owner's failure code. Every use marks
// work that the owner's issue replaces. A site that names a literal reports once and then costs one flag
// test (some stand in on every command); a name computed at run time goes to kova_not_built on every
// call, which says each name once.
#define KOVA_NOT_BUILT(name)                                                                                 \
    do {                                                                                                     \
        static bool kova_not_built_said_ = false;                                                            \
        if (!__builtin_constant_p(name) ||                                                                   \
            (!__atomic_load_n(&kova_not_built_said_, __ATOMIC_RELAXED) &&                                    \
             !__atomic_exchange_n(&kova_not_built_said_, true, __ATOMIC_RELAXED)))                           \
            kova_not_built((name), __FILE__, __LINE__);                                                      \
    } while (0)
KOVA_EXPORT void kova_not_built(const char *name, const char *file, int line);
// A source file's own name, without the directories __FILE__ gives it: where the build tree lay is no
// business of the region's files and messages.
KOVA_EXPORT const char *kova_source_name(const char *file);
// The reporter of not-built calls: name, and where as "file.cpp:line" (the source file's own name, no
// directory). Names met while none is installed are handed to the next one at its installation, in the
// order met. Returns the reporter it replaces.
typedef void (*kova_not_built_reporter)(const char *name, const char *where);
KOVA_EXPORT kova_not_built_reporter kova_set_not_built_reporter(kova_not_built_reporter reporter);
