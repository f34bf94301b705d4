// Object request support: the services the definition store calls, as class callbacks. Their owner's module
// is not built yet; its bodies say so and fail with COMCB_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define COMCB_ENOT_BUILT 0x272001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComCB_RegDelete(const char *Key, void *IEntry);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the object cache.
KOVA_EXPORT void ComCB_Startup(void);
// Clean-up of the object requests of the dead server of tca.
KOVA_EXPORT void ComCB_TaskTerminated(TCA *tca);
struct RegLI_IEntry;
// Prepares the IIOP configuration of the listener definition Definition before its listener process
// starts: 0, or a failure that leaves the listener unstarted.
KOVA_EXPORT uint32_t ComCB_SetupListener(RegLI_IEntry *Definition);
