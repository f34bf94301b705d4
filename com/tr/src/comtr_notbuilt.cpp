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

KOVA_EXPORT uint32_t ComTR_APPCInit(uint32_t, char *) {
    KOVA_NOT_BUILT("ComTR_APPCInit");
    return COMTR_RC_NOT_RELAYED;
}

KOVA_EXPORT void ComTR_APPCTerm(int32_t, int32_t) {
    KOVA_NOT_BUILT("ComTR_APPCTerm");
}

// A terminal reached through routing fails its task as a relay that was not made does.
KOVA_EXPORT uint32_t ComTR_APPCSend(const void *, uint32_t) {
    KOVA_NOT_BUILT("ComTR_APPCSend");
    SupER_StoreAbend(SupER_StrToAb("A141", 0));
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t ComTR_APPCConverse(const void *, uint32_t, void *, uint32_t *replyLength) {
    KOVA_NOT_BUILT("ComTR_APPCConverse");
    if (replyLength != nullptr) *replyLength = 0;
    SupER_StoreAbend(SupER_StrToAb("A141", 0));
    return QMV_ABEND;
}

// No task is routed yet: no terminal output waits and no routing conversation exists.
KOVA_EXPORT void ComTR_PreSyncpoint(void) {
    KOVA_NOT_BUILT("ComTR_PreSyncpoint");
}

KOVA_EXPORT void ComTR_APPCSendLast(void) {
    KOVA_NOT_BUILT("ComTR_APPCSendLast");
}

KOVA_EXPORT uint32_t ComTR_RoutingHandle(void) {
    KOVA_NOT_BUILT("ComTR_RoutingHandle");
    return 0;
}

KOVA_EXPORT void ComTR_ForgetRoutingHandle(void) {
    KOVA_NOT_BUILT("ComTR_ForgetRoutingHandle");
}
