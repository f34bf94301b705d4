// >>> EVERY DEVELOPER: read /work/main/.helper-rules.txt (rules, tests, build) before writing code. <<<
// Process security: the access rights that system objects and files of the region carry (the run-as group
// may use region objects, others may not), run-as user and group checks, and files opened with those rights.
#pragma once

#include "sup/os/kovabase.h"

#include <cstdint>
#include <cstdio>

// What a creator of a system object or file passes on: the length of the record, whether the object is
// restricted to the region (mode and group below) and whether handles to it are inherited.
struct SupOS_SecurityAttributes {
    uint32_t Length;     // 12 when filled
    uint32_t Descriptor; // 0: default security; else the kind whose rights apply (see Mode, Group)
    int32_t Inherit;
    uint32_t Mode;       // permission bits for new objects and files (0660 for region kinds)
    int32_t Group;       // group to give them, -1 to leave the creator's
};

// Kinds: 1, 5, 7, 9, 11, 13 the region access list; 2, 3 the process access list; others unrestricted.
KOVA_EXPORT uint32_t SupOS_GetSecurityAttributes(uint32_t kind, int32_t inherit, SupOS_SecurityAttributes *out);
KOVA_EXPORT uint32_t SupOS_BuildSecurityAttributes(void);
// 0 when the process may access path in mode (0 exists, 2 write, 4 read, 6 read and write), -1 otherwise.
KOVA_EXPORT int32_t SupOS_CheckEffectiveRights(const char *path, int32_t mode);
