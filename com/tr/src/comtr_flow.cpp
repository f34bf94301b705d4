// What routing's receives on a conversation share: the release of a received block and the syncpoint a
// received flow asks for.
#include "com/tr/comtr.h"

#include "com/tr/src/comtr_msg.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"

namespace comtr {

void release(void *block) {
    if (block == nullptr) return;
    const uint32_t rc = StoTA_Deallocate(block);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 70, "A57A", SUPER_HALT_TASK,
                 "Unexpected StoTADealloc failure RC=%x, Address=%#x", rc, uint32_t(uintptr_t(block)));
}

bool syncpointAborted(uint32_t flags) {
    return ComTR_Syncpoint(flags) == QMV_ABEND && TasLU_UnitOfWorkAborted() == 1;
}

} // namespace comtr
