// The transaction programs' registration: an installed or departing transaction definition is offered to,
// or withdrawn from, the SNA listener. The peer-to-peer gateways are not offered it until they exist; both
// answer 0 as they always do.
#include "com/su/comsu.h"

#include "com/sn/comsn_setup.h"

KOVA_EXPORT uint32_t ComSU_AddSNATPN(const char *, void *IEntry) {
    KOVA_NOT_BUILT("ComSU_AddSNATPN: the peer-to-peer gateways' TPNs");
    if (IEntry != nullptr) ComSN_AddTPN(static_cast<const RegTR_IEntry *>(IEntry));
    return 0;
}

KOVA_EXPORT uint32_t ComSU_DeleteSNATPN(const char *, void *IEntry) {
    KOVA_NOT_BUILT("ComSU_DeleteSNATPN: the peer-to-peer gateways' TPNs");
    if (IEntry != nullptr) ComSN_DeleteTPN(static_cast<const RegTR_IEntry *>(IEntry));
    return 0;
}
