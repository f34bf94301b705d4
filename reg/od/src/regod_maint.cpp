// Maintenance and start-up install of the object definitions: RegOD's members over the store's shared
// fronts, with the class's own InsertRun and DeleteRun, which change the store and object request support's
// cache as one step under the cache's mutex.
#include "reg/od/regod.h"

#include "com/cb/comcb.h"
#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "reg/dc/regdc.h"

const RegDC_Front RegOD_Front = REGDC_FRONT(RegOD, 66, REGDC_CLASS_OD, 1);

REGDC_DEFINE_NO_STATS(RegOD)

REGDC_DEFINE_DIAG(RegOD, 66, REGDC_CLASS_OD)

namespace {

constexpr uint16_t COMPONENT = 66;

const RegDC_MaintFront maint = REGDC_MAINT_FRONT_OWN(RegOD, RegOD_IEntry, 0, nullptr, "OD", 0x10804050u,
                                                     0x10805055u, RegOD_InsertRun, 0);

} // namespace

REGDC_DEFINE_MAINT_STANZAS(RegOD, maint)

// clang-format off
KOVA_EXPORT uint32_t RegOD_InsertRun(const char *Key, void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%s %p)", Key != nullptr ? Key : "", IEntry);
    RegOD_InitStats(IEntry);
    SupPR_Mutex *cache = &ComCB_Section()->CacheMutex;
    SupPR_MutexLockFP(cache);
    volatile uint32_t rc = QMV_OK;
    // The cache mutex is let go however the block is left; an exception passes on.
    TRY
        const uint32_t check = ComCB_RegValidInsert(nullptr, IEntry);
        if (check != QMV_OK) {
            // Incomplete and duplicate give one code; the check's own is in the trace.
            INFTR_EXIT_RC(check);
            rc = REGOD_EINVALID;
        } else {
            rc = RegDC_InsertRun(REGDC_CLASS_OD, Key, IEntry);
            void *pinned = nullptr;
            if (RegDC_GetPtrRun(REGDC_CLASS_OD, Key, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
                rc = REGOD_ENO_PIN;
            } else {
                if (rc == QMV_OK) ComCB_RegInsert(Key, pinned);
                RegDC_DeltaIEntry(REGDC_CLASS_OD, pinned, nullptr, REGDC_DELTAMODE_QUICK);
            }
        }
    FINALLY
        SupPR_MutexUnlockFP(cache);
    ENDTRY
    INFTR_RETURN_RC(RegDC_Restamp(COMPONENT, rc));
}
// clang-format on

// The cache mutex before the store's: the delete takes the definition out of the cache under the store's
// bucket lock, and an insert holds the cache mutex while it takes that lock.
KOVA_EXPORT uint32_t RegOD_DeleteRun(const char *Key) {
    SupPR_Mutex *cache = &ComCB_Section()->CacheMutex;
    SupPR_MutexLockFP(cache);
    const uint32_t rc = RegDC_FrontDeleteRun(maint, Key);
    SupPR_MutexUnlockFP(cache);
    // The only refusal of the class's check: the caller learns that the module is recorded as deployed.
    return rc == REGOD_WDELETE_REJECTED ? uint32_t(COMCB_WMODULE_IN_USE) : rc;
}
