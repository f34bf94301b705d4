// What function shipping writes into a task's part of a dump: its task area and each mirror session, with
// the session's password cleared. A damaged chain is left for a scan of the task's storage by the sessions'
// tag.
#include "com/fs/comfs.h"

#include "base/procwords.h"

#include "com/fs/comfs_mirror.h"
#include "inf/du/infdu.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
enum : uint32_t { REC_START = 2648, REC_END = 2649, REC_TASK_AREA = 2650, REC_SESSION = 2651 };
constexpr const char *TAG = "QMV27CML";

uint32_t writeSession(const ComFS_MirrorElem_t *m) {
    ComFS_MirrorElem_t copy;
    std::memcpy(static_cast<void *>(&copy), m, sizeof copy);
    std::memset(copy.Attributes.Password, 0, sizeof copy.Attributes.Password);
    // Buffered STARTs would follow each session here; none are buffered yet.
    return InfDU_Write(REC_SESSION, &copy, sizeof copy);
}

// The dump may be written on another thread of the process: the task is the process's.
uint32_t walkChain(int32_t) {
    for (auto *m = static_cast<const ComFS_MirrorElem_t *>(TasTA_TheTCA->Task.TCA_ComFS.MirrorChain.get());
         m != nullptr; m = static_cast<const ComFS_MirrorElem_t *>(m->Next.get()))
        if (const uint32_t rc = writeSession(m)) return rc;
    return 0;
}

uint32_t scanStorage(int32_t) {
    StoTA_EnumCursor cursor{};
    cursor.Restart = 1;
    while (void *block = StoTA_DoEnumSearch(TAG, &cursor))
        if (const uint32_t rc = writeSession(static_cast<const ComFS_MirrorElem_t *>(block))) return rc;
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_Dump(int32_t Scope) {
    if (Scope == 0) return 0;
    if (Scope != 1) SUPER_ABEND_TASK("(Scope == 1)", COMPONENT, 30, "Invalid Scope supplied to COMFS Dump");
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || InfDU_Write(REC_START, nullptr, 0) != 0) return 0;
    if (InfDU_Write(REC_TASK_AREA, &tca->Task.TCA_ComFS.Area, sizeof(ComFS_TaskArea)) != 0) return 0;
    uint32_t rc = SupER_GuardedDump(walkChain, Scope);
    if (rc == SUPER_DUMP_EXCEPTION) {
        rc = SupER_GuardedDump(scanStorage, Scope);
        if (rc == SUPER_DUMP_EXCEPTION) return SUPER_DUMP_EXCEPTION;
    }
    if (rc != 0) return 0;
    (void)InfDU_Write(REC_END, nullptr, 0);
    return 0;
}
