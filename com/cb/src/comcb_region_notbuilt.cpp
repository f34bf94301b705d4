// Object request support: region start, shutdown and clean-up calls region control makes. Only the object
// cache's mutex is set up yet: the object definitions' insert takes it.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"

static_assert(sizeof(ComCB_RCASection) == sizeof(RCA::ComCB_RCA), "the section fills its place in the RCA");

KOVA_EXPORT ComCB_RCASection *ComCB_Section(void) {
    return reinterpret_cast<ComCB_RCASection *>(ConCO_RCAptr->ComCB_RCA);
}

KOVA_EXPORT void ComCB_Startup(void) {
    KOVA_NOT_BUILT("ComCB_Startup: the object cache");
    SupPR_MutexInitOnce(&ComCB_Section()->CacheMutex, SUPPR_MUTEXTYPE_NONCRUCIAL,
                        ComCB_RCASection::CacheMutexSignature);
}

KOVA_EXPORT void ComCB_TaskTerminated(TCA *) {
    KOVA_NOT_BUILT("ComCB_TaskTerminated");
}

KOVA_EXPORT uint32_t ComCB_SetupListener(RegLI_IEntry *) {
    KOVA_NOT_BUILT("ComCB_SetupListener");
    return COMCB_ENOT_BUILT;
}
