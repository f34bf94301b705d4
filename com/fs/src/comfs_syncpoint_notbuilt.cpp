// Function shipping's syncpoint calls until the requester is built: no task has a mirror session, so there is
// nothing to prepare, exchange or unchain.
#include "com/fs/comfs_syncpoint.h"

KOVA_EXPORT void ComFS_PreSyncpoint(uint32_t) {
    KOVA_NOT_BUILT("ComFS_PreSyncpoint");
}

KOVA_EXPORT uint32_t ComFS_PostSyncpoint(uint32_t) {
    KOVA_NOT_BUILT("ComFS_PostSyncpoint");
    return 0;
}

KOVA_EXPORT void ComFS_TranAbend(void) {
    KOVA_NOT_BUILT("ComFS_TranAbend");
}

KOVA_EXPORT void ComFS_CleanUp(void) {
    KOVA_NOT_BUILT("ComFS_CleanUp");
}
