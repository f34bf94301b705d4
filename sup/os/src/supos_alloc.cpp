// Allocation wrappers: task-private and region storage for the operating-system layer. Each is one traced
// call of the storage manager; its exit record always carries the result (0 included) and the wrapper's
// exit id, which the trace reader uses to tell the six apart.
#include "sup/os/supos_alloc.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cinttypes>

namespace {

// Exit ids of the exit records; both deallocations share one.
enum : uint32_t {
    EXIT_ALLOCATE = 1,
    EXIT_REALLOCATE = 2,
    EXIT_DEALLOCATE = 3,
    EXIT_ALLOCATE_RE = 4,
    EXIT_REALLOCATE_RE = 5,
};

// StoRE_RegionDeallocate's halt flag: a block that is not one halts the region rather than being reported.
constexpr int32_t HALT_ON_BAD_BLOCK = 1;

} // namespace

uint32_t SupOS_Allocate(uint32_t size, void **result) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%" PRIu32 ", %p)", size, static_cast<void *>(result));
    inftr__exitword = EXIT_ALLOCATE;
    INFTR_RETURN_RC(StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, result, 0, KOVA_COMP_SUPOS));
}

uint32_t SupOS_Reallocate(void **block, uint32_t size) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %" PRIu32 ")", static_cast<void *>(block), size);
    inftr__exitword = EXIT_REALLOCATE;
    INFTR_RETURN_RC(StoTA_Reallocate(block, size));
}

KOVA_EXPORT uint32_t SupOS_Deallocate(void *block) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", block);
    inftr__exitword = EXIT_DEALLOCATE;
    INFTR_RETURN_RC(StoTA_Deallocate(block));
}

KOVA_EXPORT uint32_t SupOS_AllocateRE(uint32_t size, const char *tag, void **result) {
    // A tag fills its 8 bytes without a terminator.
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%" PRIu32 ", %.8s, %p)", size, tag != nullptr ? tag : "(none)",
                static_cast<void *>(result));
    inftr__exitword = EXIT_ALLOCATE_RE;
    INFTR_RETURN_RC(StoRE_RegionAllocate(size, tag, KOVA_COMP_SUPOS, result));
}

KOVA_EXPORT uint32_t SupOS_ReallocateRE(void **block, uint32_t size) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %" PRIu32 ")", static_cast<void *>(block), size);
    inftr__exitword = EXIT_REALLOCATE_RE;
    INFTR_RETURN_RC(StoRE_Reallocate(block, size));
}

uint32_t SupOS_DeallocateRE(void *block) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p)", block);
    inftr__exitword = EXIT_DEALLOCATE;
    INFTR_RETURN_RC(StoRE_RegionDeallocate(block, HALT_ON_BAD_BLOCK));
}
