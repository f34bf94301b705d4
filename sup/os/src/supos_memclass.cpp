// The memory share lock moved between holder classes (see supos_memclass.h).
#include "sup/os/src/supos_memclass.h"

#include "base/procwords.h"
#include "sup/pr/suppr_sharelock.h"

void supos::moveMemoryShareLock(int32_t holderClass) {
    if (ConCO_PermAttached != 0) {
        SupPR_ShareLockLockUPermAtt(&SupPR_MemUpcallParameter);
        return;
    }
    SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    SupPR_ShareLockLockU(&SupPR_MemoryShareLock, holderClass, SupPR_MemAttachUpcall,
                         &SupPR_MemUpcallParameter, 0);
}
