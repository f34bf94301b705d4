// The run-as user and group of the region's processes: "kova" and "kovagroup" until the registry (the
// region's server entry, else the product key) or SupOS_SetKovaNames says otherwise. Loaded once per process.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Size of a run-as name buffer, terminator included.
#define SUPOS_RUNAS_NAME_SIZE 52

// Copy the run-as user or group into buffer (at least SUPOS_RUNAS_NAME_SIZE bytes), loading the names from
// the registry first when this process has not yet. The first argument is not used (callers pass 0).
// Return 0.
KOVA_EXPORT uint32_t SupOS_GetUserName(uint32_t reserved, char *buffer);
KOVA_EXPORT uint32_t SupOS_GetGroupName(uint32_t reserved, char *buffer);
// 1 when the run-as user (which 0) or group (which 1) was given by the registry or SupOS_SetKovaNames, 0
// while it is the built-in name.
KOVA_EXPORT int32_t SupOS_RunAsNameGiven(int32_t which);
// Sets both names (a NULL, empty or too long name leaves that one as it was) and marks them loaded.
KOVA_EXPORT void SupOS_SetKovaNames(const char *user, const char *group);
// Reads the names from the registry: with a region name in the name table, UserId and GroupId of its server
// entry "kova." + name (kind 0, read whole: a missing value of the six fails it); without one, those of the
// product key (both must be there). A failed read leaves both names as they were; a value that is empty or
// too long for SUPOS_RUNAS_NAME_SIZE leaves its name as it was. Marks the names loaded. Returns 0.
KOVA_EXPORT uint32_t SupOS_GetRegionIds(void);
