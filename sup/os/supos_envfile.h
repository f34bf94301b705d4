// The region's environment file for processes outside the region: the assignments of
// <DataPath>/kova_regions/<region>/environment put into the process environment, in file order.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_ENVFILE_LINE 512      // a longer line is read as several
#define SUPOS_ENVFILE_EXPANDED 4096 // an assignment whose expansion is longer is not applied

// Reads the environment file of region (at most 8 characters used) and applies each line "NAME=value":
// leading blanks and trailing white space dropped, "#" lines skipped, names of letters, digits and '_'
// only, one pair of enclosing quotes (" or ') removed, %VAR% replaced by VAR's value when VAR is set, and
// "NAME=" unsets NAME. A missing file is normal and says nothing; a file that is not the user's own or
// root's, is reached through a link, or that others than its owner may write is not read (said on standard
// error). Process start-up only, before other threads read the environment.
KOVA_EXPORT void SupOS_Environment(const char *region);
// One line's assignment as SupOS_Environment applies it, into out (at least SUPOS_ENVFILE_EXPANDED + 1
// bytes): 1 when line is an assignment, 0 when it is skipped.
int32_t SupOS_EnvironmentLine(const char *line, char *out);
