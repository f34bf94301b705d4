// The converter operations as region code calls them from anywhere: region memory is attached for the
// length of the call when it is not, and released again after. An application server moves its memory
// share lock to the region-code class and back; any other process attaches and detaches.
#include "sup/os/supos_icnv.h"
#include "sup/os/src/supos_memclass.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cerrno>

namespace {

// How region memory was taken for the call, so that exactly that is given back.
enum class Taken { Nothing, ShareLock, Attached };

// The converters read the region's tables: without region memory the process cannot convert at all, so a
// failed attach halts the region (U5802).
Taken attach(const char *routine) {
    if (ConCO_RegionMemoryAttached()) return Taken::Nothing;
    uint32_t result;
    Taken taken;
    if (ConCO_ProcIsAppServer == 1) {
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_ATTACH);
        TasTA_SetState(0);
        result = SupPR_MemUpcallParameter.AttachResult;
        taken = Taken::ShareLock;
    } else {
        result = ConCO_Attach();
        taken = Taken::Attached;
    }
    if (result != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058133E, 40, routine, result);
        SupER_AssertFail("(AttachResult == 0)", routine, __LINE__, __FILE__, KOVA_COMP_SUPOS, 40, "U5802", 0,
                         SUPER_HALT_REGION, result, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                         "ConCO_Attach failed in %s", routine);
    }
    return taken;
}

void release(Taken taken) {
    if (taken == Taken::ShareLock) {
        TasTA_SetState(1);
        supos::moveMemoryShareLock(SUPPR_SHARELOCK_DETACH);
    } else if (taken == Taken::Attached) {
        ConCO_Detach();
    }
}

} // namespace

SupOS_Icnv SupOS_IcnvOpen(const char *target, const char *source) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %s)", target ? target : "(null)", source ? source : "(null)");
    const Taken taken = attach("SupOS_IcnvOpen");
    SupOS_Icnv handle = SupOS_SafeIcnvOpen(target, source);
    const int saved = errno;
    release(taken);
    errno = saved;
    INFTR_EXIT_VALUE(handle, 0);
    return handle;
}

int32_t SupOS_IcnvCode(SupOS_Icnv handle, const char **source, uint32_t *sourceLength, char **target,
                       uint32_t *targetLength) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", handle);
    const Taken taken = attach("SupOS_IcnvCode");
    const int32_t rc = SupOS_SafeIcnvCode(handle, source, sourceLength, target, targetLength);
    const int saved = errno; // what the caller reads of the conversion, not of the release
    release(taken);
    errno = saved;
    INFTR_RETURN_RC(rc);
}

int32_t SupOS_IcnvClose(SupOS_Icnv handle) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", handle);
    const Taken taken = attach("SupOS_IcnvClose");
    const int32_t rc = SupOS_SafeIcnvClose(handle);
    release(taken);
    INFTR_RETURN_RC(rc);
}
