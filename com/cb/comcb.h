// Object request support: the services the definition store and the object definitions class call, as
// class callbacks. The object cache is not built yet: the callbacks check a definition on its own, and its
// bodies say so.
#pragma once

#include "base/kovabase.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

// The owner's failure while it is not built.
#define COMCB_ENOT_BUILT 0x272001FFu

// The object request section of the region control area (RCA.ComCB_RCA).
struct ComCB_RCASection {
    SupPR_Mutex CacheMutex; // the object cache; taken before the definition store's locks
    SUPPR_MUTEX_SIGNATURE(CacheMutex, "QMVB501M");
    uint8_t Reserve[20];
};
KOVA_LAYOUT_SIZE(ComCB_RCASection, 80);
// This region's section (region memory attached).
KOVA_EXPORT ComCB_RCASection *ComCB_Section(void);

// Results of the object definitions' checks.
enum : uint32_t {
    COMCB_EDUPLICATE = 0x21200009u,  // an object of the same characteristics is cached
    COMCB_EINCOMPLETE = 0x2120000Bu, // Interface or OrbAdapterDllName empty, or a java object without Module
    COMCB_WMODULE_IN_USE = 0x39A00006u, // the definition's module is in the module add table
};

// ProcessInsert of class OD, and the check before an object definition's insert (Key may be null): 0,
// COMCB_EINCOMPLETE or COMCB_EDUPLICATE. Changes nothing.
KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *Key, void *IEntry);
// Completes a pinned object definition just inserted and adds it to the object cache: 0.
KOVA_EXPORT uint32_t ComCB_RegInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held), COMCB_WMODULE_IN_USE refuses it.
KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t ComCB_RegDelete(const char *Key, void *IEntry);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the object cache: sets up its mutex, before the definition store installs.
KOVA_EXPORT void ComCB_Startup(void);
// Clean-up of the object requests of the dead server of tca.
KOVA_EXPORT void ComCB_TaskTerminated(TCA *tca);
struct RegLI_IEntry;
// Prepares the IIOP configuration of the listener definition Definition before its listener process
// starts: 0, or a failure that leaves the listener unstarted.
KOVA_EXPORT uint32_t ComCB_SetupListener(RegLI_IEntry *Definition);
