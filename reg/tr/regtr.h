// Transaction definitions (class TD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGTR_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGTR_ENOT_BUILT 0x222001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegTR_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegTR_Introspect(int32_t Level);
// self-check of one entry.
KOVA_EXPORT uint32_t RegTR_IEntryIntrospect(const char *Key, void *IEntry, int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTR_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
// ProcessInsert of class TD: every transaction definition is accepted (0).
KOVA_EXPORT uint32_t RegTR_ProcessInsert(const char *Key, void *IEntry);

// Byte offset of DeadLockTimeout (signed 32-bit, seconds) in a transaction definition's entry: the store's
// 160-byte header and the fields before it in the entry's order, each on its natural boundary.
#define REGTR_DEADLOCKTIMEOUT_OFFSET 308
// The dead-lock time-out of the transaction definition entry IEntry: seconds, 0 for no limit.
KOVA_EXPORT int32_t RegTR_DeadLockTimeout(const void *IEntry);
