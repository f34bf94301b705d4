// Transaction routing: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/tr/comtr.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t ComTR_RelayMain(const char *, const char *, const char *, int32_t, int32_t *, uint32_t *,
                                     uint32_t *) {
    KOVA_NOT_BUILT("ComTR_RelayMain");
    return COMTR_RC_NOT_RELAYED;
}

KOVA_EXPORT void ComTR_CleanUp(TCA_Task *) {
    KOVA_NOT_BUILT("ComTR_CleanUp");
}

KOVA_EXPORT uint32_t ComTR_Remdel_Single(const char *) {
    KOVA_NOT_BUILT("ComTR_Remdel_Single");
    return COMTR_RC_NOT_RELAYED;
}
