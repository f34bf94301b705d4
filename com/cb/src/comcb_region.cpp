// Object request support: region start, shutdown and clean-up calls region control makes. The start makes
// the empty object cache.
#include "com/cb/comcb.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

// ComCB_Section casts the RCA's ComCB_RCA field to this type, so a section of another size would
// leave part of the field unused or run into what follows it.
static_assert(sizeof(ComCB_RCASection) == sizeof(RCA::ComCB_RCA), "the section fills its place in the RCA");

KOVA_EXPORT ComCB_RCASection *ComCB_Section(void) {
    return reinterpret_cast<ComCB_RCASection *>(ConCO_RCAptr->ComCB_RCA);
}

KOVA_EXPORT void ComCB_Startup(void) {
    ComCB_RCASection *s = ComCB_Section();
    std::memcpy(s->Eyecatcher, "QMVB5RCA", 8);
    // The pointer stays null until the new block has been zeroed below, so the section goes from
    // no cache straight to an empty one.
    s->ObjectCache = nullptr;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ComCB_ObjectCache), nullptr, 115, &block) != QMV_OK)
        SUPER_ABEND_TASK("ComCB_Startup unable to get region storage for Object Cache", 115, 1, "");
    std::memset(block, 0, sizeof(ComCB_ObjectCache));
    s->ObjectCache = static_cast<ComCB_ObjectCache *>(block);
    SupPR_MutexInitOnce(&s->CacheMutex, SUPPR_MUTEXTYPE_CRUCIAL, ComCB_RCASection::CacheMutexSignature);
}
