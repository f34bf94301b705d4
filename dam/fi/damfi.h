// File control: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with DAMFI_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"

#include <cstdint>

// The owner's failure while it is not built.
#define DAMFI_ENOT_BUILT 0x0AA001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamFI_RegInsert(const char *Key, void *IEntry);
// PostInsert: the new entry is chained and its lock held by the caller.
KOVA_EXPORT void DamFI_RegPostInsert(void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamFI_RegDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t DamFI_RegUpdate(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                     void *Status);

// Start-up recovery: files left open or browsing by a previous run are reset.
KOVA_EXPORT void DamFI_CAIN(void);
// Region shutdown of file control.
KOVA_EXPORT void DamFI_Shutdown(void);
// A process's start: file control's area in its task control area.
KOVA_EXPORT void DamFI_TaskInit(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of file control.
KOVA_EXPORT void DamFI_Initialise(void);

// File control's part of a file definition in dumps and in the region's self-check: the run-time file
// entries chained to the definition. RegPrivateDump writes them: 0 or the dump writer's code.
// RegPrivateIntrospect checks them: 0, or 0x5200001 after logging what it found.
KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *Key, void *IEntry);
KOVA_EXPORT uint32_t DamFI_RegPrivateIntrospect(const char *Key, void *IEntry, int32_t Level);
