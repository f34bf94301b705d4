// Function shipping at the end of a unit of work: the task's mirror sessions are ended. The syncpoint
// messages that tell each mirror the outcome are not exchanged yet: a mirror learns it from the end of its
// conversation, which the partner's final syncpoint deallocates (its work then commits).
#include "com/fs/comfs_syncpoint.h"

#include "com/fs/comfs_ati.h"
#include "com/fs/comfs_mirror.h"
#include "reg/dc/regdc.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

namespace {

void unchainAll() {
    while (ComFS_MirrorElem_t *m = ComFS_MirrorChain())
        ComFS_ReqUnchainMirror(m);
}

} // namespace

KOVA_EXPORT void ComFS_PreSyncpoint(uint32_t) {
    comfs::flushAtSyncpoint();
    for (auto *m = ComFS_MirrorChain(); m != nullptr; m = static_cast<ComFS_MirrorElem_t *>(m->Next.get()))
        m->LastFunction = 0;
}

KOVA_EXPORT uint32_t ComFS_PostSyncpoint(uint32_t) {
    if (ComFS_MirrorChain() == nullptr) return 0;
    KOVA_NOT_BUILT("ComFS_PostSyncpoint: the syncpoint messages with the mirrors");
    unchainAll();
    return 0;
}

KOVA_EXPORT void ComFS_TranAbend(void) {
    unchainAll();
}

KOVA_EXPORT void ComFS_CleanUp(void) {
    unchainAll();
}
