// Function shipping's part in the end of a unit of work: the task's mirror sessions and buffered requests.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Before the commit (Rollback 0) or backout (1): the mirror sessions and buffered requests made ready.
KOVA_EXPORT void ComFS_PreSyncpoint(uint32_t Rollback);
// After a commit (0), or a backout or rolled-back commit (1): the syncpoint exchange with each mirror. 0, or
// non-zero when one failed.
KOVA_EXPORT uint32_t ComFS_PostSyncpoint(uint32_t Rollback);
// Every mirror session of the task unchained.
KOVA_EXPORT void ComFS_TranAbend(void);
// A mirror back end's final syncpoint: the connection uses its mirror sessions hold are ended.
KOVA_EXPORT void ComFS_CleanUp(void);
