// Dynamic libraries: loading a library by path with one named entry point, resolving further entry points,
// describing a loaded library and unloading it. The caller may ask for region memory to be released while
// the library's own initialisation or termination code runs, as around application code.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPOS_DLL_LOAD_FAILED = 0x1D200001u,   // not loaded, or without the entry point asked for
    SUPOS_DLL_UNLOAD_FAILED = 0x1D200002u, // not unloaded: the library stays loaded
};

// What SupOS_QueryDLO reports about a loaded library. Process memory only: Base and Size are 64 bits wide
// (the library's address space lies above 4 GiB), so the record is 280 bytes where a 32-bit one was 272.
struct SupOS_ModuleData {
    char FileName[256];  // the file name the loader holds (at most 255 characters)
    uint64_t Base;       // start of the mapping that holds the library's "main", or 0
    uint64_t Size;       // its length in bytes, or 0
    uint8_t Reserved[8]; // zero
};
KOVA_LAYOUT_SIZE(SupOS_ModuleData, 280);
KOVA_LAYOUT_AT(SupOS_ModuleData, Base, 256);

// Loads the library at Path (a '\' counts as '/', a final ".dll" in any case means ".so"; a name without
// '/' goes through the loader's own search) with all its symbols bound now and kept local, and resolves
// EntryPointName. Returns 0 with *HandleP and *EntryPointAddressP set, or SUPOS_DLL_LOAD_FAILED with both
// unchanged; a library without the entry point is unloaded again. release nonzero: region memory is
// released around the load (on the task's own thread); a failure to take it back halts the region (U5802).
// log 1: a load failure is a logged error; any other value makes a missing file a silent miss, while other
// load failures still leave a symptom record. NULL or empty Path or EntryPointName, or a NULL HandleP or
// EntryPointAddressP, abend the task (A57A).
KOVA_EXPORT uint32_t SupOS_LoadDLO2(const char *Path, const char *EntryPointName, void **HandleP,
                                    void **EntryPointAddressP, int32_t release, int32_t log);
// 1 when the library at path (absolute) and its directory belong to root or this process's user and no one
// else may write them, so nobody else can change the code loaded or put other code in its place; else 0
// with why not ("<file> belongs to another user", ...) in reason (size bytes, cut to fit).
KOVA_EXPORT int32_t SupOS_LibraryTrusted(const char *path, char *reason, uint32_t size);
// Stores the address of entry point name of the library *HandleP and returns 0; else logs the failure,
// leaves *EntryPointAddressP unchanged and returns SUPOS_DLL_LOAD_FAILED (also for NULL arguments).
// Writes no trace records.
KOVA_EXPORT uint32_t SupOS_QueryDLL(void **HandleP, const char *name, void **EntryPointAddressP);
// Fills *DataP for library handle (NULL: the program itself) and returns 0; Base and Size stay 0 when the
// library has no "main". A NULL DataP abends the task (A57A).
KOVA_EXPORT uint32_t SupOS_QueryDLO(void *handle, SupOS_ModuleData *DataP);
// Region memory released around a call into a library's own code that must not touch it (its initialisation
// or termination, a user monitoring module), on the task's own thread: an application server moves its
// memory share lock to the detach class (task state 1), another process with region memory attached
// detaches it. What was done, for SupOS_TakeBackRegionMemory.
enum : int32_t { SUPOS_RELEASED_NOTHING = 0, SUPOS_RELEASED_SHARELOCK = 1, SUPOS_RELEASED_DETACHED = 2 };
KOVA_EXPORT int32_t SupOS_ReleaseRegionMemory(void);
// Undoes SupOS_ReleaseRegionMemory's released: the attach result, 0 when region memory is back.
KOVA_EXPORT uint32_t SupOS_TakeBackRegionMemory(int32_t released);
// Unloads the library *HandleP (left as it is) and returns 0, or SUPOS_DLL_UNLOAD_FAILED after logging
// (also for a NULL HandleP or handle). release as for SupOS_LoadDLO2.
KOVA_EXPORT uint32_t SupOS_UnloadDLO(void **HandleP, int32_t release);
