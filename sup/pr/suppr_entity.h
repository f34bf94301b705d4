// Entity search: the path of the program, table or map set that a definition names, found in one fixed order
// through the region's directories, the installation's, the current directory and KOVA_PROGRAM_PATH.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Entity types: each selects the directories a simple name is looked for in.
enum : uint32_t {
    SUPPR_ENTITY_PROGRAM = 3, // region bin, install bin, current directory
    SUPPR_ENTITY_TABLE = 7,   // region data, install data, current directory
    SUPPR_ENTITY_MAPSET = 8,  // region maps, install maps, current directory; in each the caller's
                              // subdirectory, then "prime", then the directory itself
};

#define SUPPR_ENTITY_PATH_SIZE 256 // the caller's buffer: a path found holds at most 255 characters

enum : uint32_t {
    SUPPR_ENTITY_NOT_FOUND = 0x1C20000Au, // no candidate is an existing file
};

// Finds the file that entity names and writes its path into fullPath (at least SUPPR_ENTITY_PATH_SIZE
// bytes). entity may hold the templates of SupPR_ExpandNames. Order of the search:
// - an absolute name (leading '/') is tested as its expansion alone;
// - a name with a directory part ('/' or '\', which counts as '/') is tried under the region directory,
//   then under the regions base directory, and nowhere else; a part ".." makes it not found;
// - a simple name, as written (not expanded), is tried in the type's directories, then its expansion in
//   each ';'-separated component of KOVA_PROGRAM_PATH.
// A candidate counts when it exists and is not a directory; names are compared with case. subdirectory is
// read for map sets only (NULL, empty, or holding '/', '\' or being "." or "..": not tried). A directory
// entry that is empty because the process has no region name is skipped. Returns 0, or
// SUPPR_ENTITY_NOT_FOUND with fullPath empty, except that it keeps the expansion after an absolute name or a
// name with a directory part was not found. A NULL entity or fullPath, or an unknown type for a simple
// name, abends the task (A57A).
KOVA_EXPORT uint32_t SupPR_SearchForEntity(const char *entity, uint32_t type, const char *subdirectory,
                                           char *fullPath);
