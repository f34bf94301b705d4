// The least of the terminal area that program control's INPUTMSG needs until screen mapping is built: the
// buffer grows in task-shared storage, and nothing is ever pending to be sent (no output is built yet).
#include "ter/bm/terbm.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

namespace {
constexpr uint32_t LARGEST = 65280; // the largest multiple of 256 that AllocatedLength holds
}

KOVA_EXPORT uint32_t TerBM_FlushTIOA(void *, TerBM_TIOA *, int32_t, int32_t, int32_t) {
    KOVA_NOT_BUILT("TerBM_FlushTIOA");
    return 0x13A001FFu;
}

KOVA_EXPORT uint32_t TerBM_ReallocTIOA(TerBM_TIOA *tioa, uint16_t length) {
    KOVA_NOT_BUILT("TerBM_ReallocTIOA: no message or symptom record");
    const uint32_t size = (length == 0 ? 1u : (uint32_t(length) - 1) / 256 + 1) * 256;
    void *buffer = tioa->Data.get();
    uint32_t rc = STORE_EINVALIDREQ;
    if (size <= LARGEST) {
        if (buffer == nullptr) {
            rc = StoRE_TaskSharedAllocate(size, nullptr, &buffer, 0, 62);
            if (rc == QMV_OK) std::memset(buffer, 0, size);
        } else {
            rc = StoRE_TaskShReallocate(&buffer, size);
        }
    }
    if (rc != QMV_OK || buffer == nullptr) {
        SupER_StoreAbend(SupER_StrToAb("A62F", 0));
        return QMV_ABEND;
    }
    tioa->Data = buffer;
    tioa->AllocatedLength = uint16_t(size);
    return QMV_OK;
}
