// A shared pool's memory in one process: usable, unusable and removed, through the shared-memory pools of
// the operating-system layer. Protection is per process: other processes are not affected.
#include "sto/ma/stoma.h"

#include "inf/tr/inftr.h"
#include "sto/ma/src/stoma_error.h"
#include "sup/er/super.h"

#include <cerrno>

namespace {

// The platform's error for a failed call: the system error, or the call's own code when it gave none.
uint32_t platformError(uint32_t rc, int32_t error) {
    return error != 0 ? uint32_t(error) : rc;
}

} // namespace

uint32_t StoMA_Attach(int32_t id, void *address, void **base) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%d, %p, %p)", id, address, static_cast<void *>(base));
    void *userArea = nullptr;
    int32_t error = 0;
    const uint32_t rc = SupOS_SharedMemAttach(id, address, &userArea, &error);
    if (rc != 0) INFTR_RETURN_RC(platformError(rc, error));
    if (base != nullptr) *base = userArea;
    INFTR_RETURN_RC(0);
}

uint32_t StoMA_Detach(PoolHandle *handle) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p)", static_cast<void *>(handle));
    if (handle == nullptr || handle->ShMemId < 0) INFTR_RETURN_RC(EINVAL);
    int32_t error = 0;
    const uint32_t rc = SupOS_SharedMemDetach(handle->ShMemId, handle->Base, &error);
    INFTR_RETURN_RC(rc != 0 ? platformError(rc, error) : 0);
}

int32_t StoMA_DestroyShMemId(int32_t id) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%d)", id);
    int32_t error = 0;
    uint32_t rc = SupOS_SharedMemDestroy(id, &error);
    // The name goes too, even when unmapping failed: a pool left under its name would come back with its old
    // contents at the next start.
    int32_t unlinkError = 0;
    const uint32_t unlinkRc = SupOS_SharedMemUnlink(id, &unlinkError);
    if (rc == 0 && unlinkRc != 0) rc = unlinkRc, error = unlinkError;
    if (rc != 0) {
        STOMA_ERROR(SUPER_CONSOLE, 0x0F00701Eu, 41, 1, 0, platformError(rc, error),
                    "Failure removing shared memory segment");
        INFTR_RETURN_RC(0);
    }
    INFTR_RETURN_RC(1);
}
