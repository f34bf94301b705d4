// Event elements' storage: region storage blocks of 32 bytes, tag "QMV56EVL", owner component 56, or
// elements that live inside another record and are only ever cleared. A condition wait takes one and gives
// it back on every wait, so they go through the thread's block cache rather than the pool's mutex.
#include "sup/pr/src/suppr_element.h"

#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"

SupPR_EventElement *suppr_AllocEventElement(void) {
    void *block = nullptr;
    if (StoRE_RegionAllocateCached(sizeof(SupPR_EventElement), SUPPR_EVENT_TAG, KOVA_COMP_SUPPR, &block) != 0)
        return nullptr;
    return static_cast<SupPR_EventElement *>(block);
}

uint32_t suppr_ReleaseEventElement(SupPR_EventElement *element) {
    if (element->Static != 0) {
        *element = SupPR_EventElement{};
        element->Static = 1;
        return 0;
    }
    return StoRE_RegionDeallocateCached(element, 1);
}
