// START NOCHECK requests buffered in a mirror session: none is buffered until their buffering is built, so
// each session's chain is empty and these have nothing to send, queue, free or count.
#include "com/fs/comfs_syncpoint.h"

#include "com/fs/comfs_mirror.h"

KOVA_EXPORT uint32_t ComFS_FlushNOCHECKs(ComFS_MirrorElem_t **, TCA_Task *, uint32_t *Count) {
    *Count = 0;
    return 0;
}

KOVA_EXPORT void ComFS_QueueNOCHECKs(ComFS_MirrorElem_t *) {}

KOVA_EXPORT void ComFS_RemoveNOCHECKs(ComFS_MirrorElem_t *) {}

KOVA_EXPORT void ComFS_UpdateATIStats(const char *, uint32_t, int32_t) {}
