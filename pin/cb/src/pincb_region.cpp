// The object broker's region start and process clean-up. The area is made here; the IIOP group's checks
// and the gateway's object reference are not built yet.
#include "pin/cb/pincb.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

namespace {
constexpr uint32_t COMPONENT = 114;
}

KOVA_EXPORT void PinCB_InitRegion(void) {
    PinCB_RCASection *s = PinCB_Section();
    std::memcpy(s->Eyecatcher, "QMVB4RRD", 8);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(PinCB_OrbArea), "QMVB4ORB", COMPONENT, &block) != QMV_OK)
        SUPER_HALT_REGION_U5701("PinCB_InitRegion has no region storage for the object broker area",
                                COMPONENT, 1, "");
    auto *a = static_cast<PinCB_OrbArea *>(block);
    std::memcpy(a->DefaultId, "1234", 4);
    // Each table its own lock: left zero, both would share the one mutex of every never-set-up record.
    SupPR_MutexInit(&a->AddMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, PinCB_OrbArea::AddMutexSignature);
    SupPR_MutexInit(&a->UpdateMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, PinCB_OrbArea::UpdateMutexSignature);
    s->OrbArea = a;
    KOVA_NOT_BUILT("PinCB_InitRegion: the IIOP group's checks and the gateway object reference");
}

KOVA_EXPORT void PinCB_ProcessCleanUp(TCA *) {
    KOVA_NOT_BUILT("PinCB_ProcessCleanUp");
}
