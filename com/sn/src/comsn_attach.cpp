// The SNA attach block as the listener builds it from what the node brings, and the start data of an
// attach's work item.
#include "com/sn/comsn_attach.h"

#include "com/dl/comdl.h"

#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace {

// Offsets in the RECEIVE_ALLOCATE verb block and in an attach indication.
constexpr size_t VERB_BYTE3 = 3, VERB_TPNAME = 12, VERB_INDICATION_BYTES = 166;
constexpr size_t INDICATION_BYTES = 20, INDICATION_TPNAME = 28;

} // namespace

KOVA_EXPORT void ComSN_AttachTemplate(ComSN_AttachData_t *Attach) {
    std::memset(static_cast<void *>(Attach), 0, sizeof *Attach);
    Attach->Source = COMSN_SOURCE_ATTACH_MANAGER;
    Attach->ListenerPid = uint32_t(getpid());
}

KOVA_EXPORT uint32_t ComSN_AttachFromIndication(const ComSN_AttachData_t *Template, const void *Indication,
                                                uint32_t Length, ComSN_AttachData_t *Attach) {
    if (Indication == nullptr || Length < COMSN_INDICATION_MIN) return COMDL_INVALID_PARAMETER;
    const auto *in = static_cast<const uint8_t *>(Indication);
    std::memcpy(static_cast<void *>(Attach), Template, sizeof *Attach);
    std::memcpy(Attach->TPName, in + INDICATION_TPNAME, sizeof Attach->TPName);
    std::memcpy(Attach->VerbBlock, &COMSN_OP_RECEIVE_ALLOCATE, 2);
    Attach->VerbBlock[2] = 0;
    Attach->VerbBlock[VERB_BYTE3] = 1;
    std::memcpy(Attach->VerbBlock + VERB_TPNAME, in + INDICATION_TPNAME, sizeof Attach->TPName);
    std::memcpy(Attach->VerbBlock + VERB_INDICATION_BYTES, in + INDICATION_BYTES, 8);
    return 0;
}

KOVA_EXPORT void ComSN_AttachFromReceived(const void *VerbBlock, ComSN_AttachData_t *Attach) {
    Attach->Source = COMSN_SOURCE_RECEIVED_ALLOCATE;
    Attach->ListenerPid = uint32_t(getpid());
    std::memcpy(Attach->VerbBlock, VerbBlock, sizeof Attach->VerbBlock);
    std::memcpy(Attach->TPName, Attach->VerbBlock + VERB_TPNAME, sizeof Attach->TPName);
}

static_assert(offsetof(ComSN_StartData_t, Attach) + sizeof(ComSN_AttachData_t) == COMSN_START_DATA_FIXED);

KOVA_EXPORT uint32_t ComSN_FillStartData(void *buffer, const ComSN_AttachData_t *attach, const void *user,
                                         uint32_t userLength) {
    auto *out = static_cast<uint8_t *>(buffer);
    std::memset(out, 0, COMSN_START_DATA_FIXED);
    const uint32_t one = 1, length = 250 + userLength;
    std::memcpy(out, &one, 4);
    std::memcpy(out + offsetof(ComSN_StartData_t, Length), &length, 4);
    out[offsetof(ComSN_StartData_t, Tag)] = 'L';
    std::memcpy(out + offsetof(ComSN_StartData_t, Attach), attach, sizeof *attach);
    if (userLength != 0) std::memcpy(out + COMSN_START_DATA_FIXED, user, userLength);
    return COMSN_START_DATA_FIXED + userLength;
}
