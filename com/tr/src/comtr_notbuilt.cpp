// Transaction routing: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/tr/comtr.h"

#include "sup/er/super.h"

KOVA_EXPORT uint32_t ComTR_RelayMain(const char *, const char *, const char *, int32_t, int32_t *, uint32_t *,
                                     uint32_t *) {
    KOVA_NOT_BUILT("ComTR_RelayMain");
    return COMTR_RC_NOT_RELAYED;
}

// A routing session's transaction is not relayed yet: CRTE tells its user and ends the session.
KOVA_EXPORT uint32_t ComTR_Relay(const char *, const char *, const void *, uint16_t, int32_t,
                                 char *NextTranId, uint8_t *Immediate) {
    KOVA_NOT_BUILT("ComTR_Relay");
    if (NextTranId != nullptr) NextTranId[0] = '\0';
    if (Immediate != nullptr) *Immediate = 0;
    return COMTR_RC_NOT_RELAYED;
}

KOVA_EXPORT void ComTR_CleanUp(TCA_Task *) {
    KOVA_NOT_BUILT("ComTR_CleanUp");
}
