// The start data of an SNA attach's work item.
#include "com/sn/comsn_attach.h"

#include <cstddef>
#include <cstring>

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
